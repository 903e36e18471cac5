/*
 * Checks how temporary patients are created, listed and pushed to a remote API, and how a
 * patient's returnable dispensations are worked out. Most tests seed rows with raw SQL, call a
 * command by name through the fixture's ok or err, and compare the JSON answer or read columns
 * back with scalar. PatientsTest adds two stocked locations and helpers that write events and
 * fetch dispensations, while lines flattens such an answer into short strings. One test calls
 * create_temporal_patient directly so that it can supply its own clock, and another scripts the
 * HTTP replies before creating patients.
 */
#include <gtest/gtest.h>

#include <regex>

#include "catalog_fixture.hpp"
#include "stock/patients.hpp"
#include "support/http_double.hpp"

using namespace tarvo;
using namespace tarvo::stock;
using tarvo::stock::testing::CatalogTest;
using tarvo::testing::HttpDouble;
using tarvo::testing::ScriptedResponse;

namespace {

// GoogleTest builds a new fixture object for each test, so the constructor's seed rows are
// inserted again every time and tests can reuse ids such as e1 or i1.
class PatientsTest : public CatalogTest {
protected:
    PatientsTest()
    {
        // The two products differ in requires_tracking, 0 for PARA and 1 for MORF, so that both
        // JSON values can be checked. The catalogue rows go in first because the inventory rows
        // below name their sku.
        exec("INSERT INTO product_catalog (sku, name, requires_tracking, created_at) VALUES "
             "('PARA', 'Paracetamol', 0, 1), ('MORF', 'Morfina', 1, 1)");
        // Door, shelf and position range differ between the two locations, so an answer built from
        // the wrong inventory row shows up in the full JSON comparison.
        exec("INSERT INTO cabinet_inventory (id, cabinet_id, sku, door, shelf, position_range, stock, created_at, "
             "updated_at) VALUES "
             "('inv-p', 'CAB-1', 'PARA', 'A', '1', '1:2', 100, 1, 1), "
             "('inv-m', 'CAB-1', 'MORF', 'B', '3', '4', 100, 1, 1)");
    }

    // One event with its items: {item id, location, quantity, batch, expiry}.
    struct Item {
        char const* id;
        char const* inventory_id;
        int quantity;
        char const* batch; // null: NULL
        // An empty optional is written as NULL, which is a different key from any expiry number
        // when returns are matched to dispenses.
        std::optional<std::int64_t> expiry;
    };
    // Writes the event row first and then its items, which refer to it by event_id. Values are
    // pasted straight into the SQL text, so ids, types and batches passed here must not contain a
    // single quote.
    void event(char const* id, char const* type, char const* patient, std::int64_t timestamp, std::vector<Item> items)
    {
        exec(
            fmt::format("INSERT INTO events (id, type, user_id, patient_id, timestamp) VALUES ('{}', '{}', 'u1', '{}', "
                        "{})",
                id, type, patient, timestamp));
        for (auto const& item : items) {
            exec(
                fmt::format("INSERT INTO event_items (id, event_id, inventory_id, quantity, batch_number, expiry_date) "
                            "VALUES ('{}', '{}', '{}', {}, {}, {})",
                    item.id, id, item.inventory_id, item.quantity,
                    item.batch ? fmt::format("'{}'", item.batch) : std::string("NULL"),
                    item.expiry ? std::to_string(*item.expiry) : std::string("NULL")));
        }
    }

    // Goes through ok, so a test using it expects the command to succeed even when the patient is
    // unknown and the list is empty.
    Json dispensations(char const* patient) { return ok("get_patient_dispensations", { { "patientId", patient } }); }
};

// (inventory, batch, expiry, quantity, available) of each answered line, in order.
std::vector<std::string> lines(Json const& answer)
{
    // The available amount is printed before the dispensed one, and a null batch or expiry becomes
    // a dash. For example, "inv-p - - 1/4" means no batch, no expiry and 1 left of 4 dispensed.
    std::vector<std::string> out;
    for (auto const& line : answer)
        out.push_back(fmt::format("{} {} {} {}/{}", line.at("inventory_id").get<std::string>(),
            line.at("batch_number").is_null() ? "-" : line.at("batch_number").get<std::string>(),
            line.at("expiry_date").is_null() ? "-" : std::to_string(line.at("expiry_date").get<std::int64_t>()),
            line.at("available_quantity").get<std::int64_t>(), line.at("quantity").get<std::int64_t>()));
    return out;
}

using Lines = std::vector<std::string>;

} // namespace

TEST_F(PatientsTest, TemporaryPatientIsStoredTrimmedAndListedAtOnce)
{
    // The descriptor is padded with a space, a no-break space and a tab, so trimming must handle
    // more than ASCII blanks while keeping the inner spaces and the dash.
    auto patient = ok("create_temporal_patient", { { "descriptor", " \u00a0Cama 12 – urgencias\t" } });
    auto id = patient.at("id").get<std::string>();
    // The five characters of "TEMP-" plus a 36-character UUID give 41. The pattern below also
    // fixes the version digit to 7 and the variant digit to 8, 9, a or b.
    EXPECT_EQ(id.size(), 41u);
    EXPECT_TRUE(
        std::regex_match(id, std::regex("TEMP-[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << id;
    auto created = patient.at("created_at").get<std::int64_t>();
    EXPECT_GT(created, 1700000000);
    // Comparing the dumped text pins key order and null fields as well as values. The trimmed
    // descriptor appears twice, prefixed in name and bare in bed, and admission_date equals
    // created_at.
    EXPECT_EQ(patient.dump(),
        fmt::format(R"({{"id":"{}","name":"Temporal: Cama 12 – urgencias","bed":"Cama 12 – urgencias",)"
                    R"("admission_date":{},"status":"active","last_dispensation":null,"created_at":{}}})",
            id, created, created));
    EXPECT_EQ(ok("get_patients"), Json::array({ patient }));
    // This test never calls use_api, so the new row stays unsynced with no attempt counted.
    EXPECT_EQ(scalar("SELECT synced FROM patients"), 0);
    EXPECT_EQ(scalar("SELECT sync_attempts FROM patients"), 0);
    EXPECT_EQ(scalar("SELECT updated_at FROM patients"), -1); // not set

    // Two patients never share an id.
    auto other = ok("create_temporal_patient", { { "descriptor", "Cama 12 – urgencias" } });
    EXPECT_NE(other.at("id"), patient.at("id"));
}

TEST_F(PatientsTest, BadDescriptorsAreRefusedAndChangeNothing)
{
    struct Case {
        std::string descriptor;
        char const* error;
    };
    // In UTF-8 "é" takes two bytes, so this string has fewer than 100 characters yet goes over the
    // limit, which shows that the limit counts bytes.
    std::string two_byte_60;
    for (int i = 0; i < 60; ++i)
        two_byte_60 += "é";
    // Covers blank input, including Unicode spaces that trim to nothing, and input that is too
    // long. The padded case still has 101 bytes after trimming, so removing its spaces does not
    // save it.
    for (auto const& c : std::vector<Case> {
             { "", "El identificador no puede estar vacío" }, { "   \t\n", "El identificador no puede estar vacío" },
             { "\u3000\u2003\u00a0", "El identificador no puede estar vacío" },
             { std::string(101, 'x'), "El identificador no puede exceder 100 caracteres" },
             { " " + std::string(101, 'x') + " ", "El identificador no puede exceder 100 caracteres" },
             { two_byte_60, "El identificador no puede exceder 100 caracteres" }, // 60 characters, 120 bytes
         }) {
        SCOPED_TRACE(c.descriptor);
        EXPECT_EQ(err("create_temporal_patient", { { "descriptor", c.descriptor } }), c.error);
        // Checked after each case, so a refusal that still inserted a row is pinned to the
        // descriptor that caused it.
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM patients"), 0);
    }
    // Exactly 100 bytes after trimming is allowed.
    std::string two_byte_50;
    for (int i = 0; i < 50; ++i)
        two_byte_50 += "é";
    // The raw input is 104 bytes and only fits because trimming comes before the length check.
    ok("create_temporal_patient", { { "descriptor", "  " + std::string(100, 'x') + "  " } });
    ok("create_temporal_patient", { { "descriptor", two_byte_50 } });
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM patients"), 2);
}

TEST_F(PatientsTest, AClockBefore1970IsRefused)
{
    // An empty client means there is nothing to push to, so these direct calls exercise only the
    // clock and the database.
    sync::OptionalApiClient none;
    auto created = create_temporal_patient(
        *m_database, none, "Cama 1", [] { return std::chrono::system_clock::time_point(std::chrono::seconds(-5)); });
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error(), "Failed to get current timestamp: second time provided was later than self");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM patients"), 0);

    // Milliseconds are cut off, not rounded: 1750000000999 ms is stored as 1750000000 s, although
    // the next second is only 1 ms away.
    auto fixed = create_temporal_patient(*m_database, none, "Cama 1",
        [] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(1750000000999)); });
    ASSERT_TRUE(fixed) << fixed.error();
    EXPECT_EQ(fixed->created_at, 1750000000);
    EXPECT_EQ(fixed->admission_date, 1750000000);
}

TEST_F(PatientsTest, TemporaryPatientIsPushedAndTheOutcomeRecorded)
{
    HttpDouble server;
    // Replies are used in order, so the first patient gets the 201 and the second the 503. Both
    // are queued before any patient is created.
    server.enqueue(ScriptedResponse::reply(201, "{}"));
    server.enqueue(ScriptedResponse::reply(503, "later"));
    use_api(server.url());

    auto first = ok("create_temporal_patient", { { "descriptor", "Cama 3" } });
    // The push may arrive after the command has answered, so the test waits before taking the
    // first recorded request.
    ASSERT_TRUE(server.wait_for_requests(1));
    auto id = first.at("id").get<std::string>();
    auto created = first.at("created_at").get<std::int64_t>();
    auto request = server.requests().at(0);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/tarvo/tracking/patients");
    EXPECT_EQ(request.header("x-api-key"), "test-key");
    // The pushed body is not the command's answer: its keys are camelCase, it leaves out
    // last_dispensation and created_at, and it sends the creation time as updatedAt.
    EXPECT_EQ(request.body,
        fmt::format(R"({{"id":"{}","name":"Temporal: Cama 3","bed":"Cama 3","admissionDate":{},"status":"active",)"
                    R"("updatedAt":{}}})",
            id, created, created));
    auto attempts_of = [&](std::string const& patient) {
        return scalar("SELECT sync_attempts FROM patients WHERE id = '" + patient + "'");
    };
    // The server seeing the request does not mean the outcome is stored yet. Waiting for the
    // attempt count to reach 1 comes first, and synced is read only after that.
    EXPECT_TRUE(eventually([&] { return attempts_of(id) == 1; }));
    EXPECT_EQ(scalar("SELECT synced FROM patients WHERE id = '" + id + "'"), 1);

    auto second = ok("create_temporal_patient", { { "descriptor", "Cama 4" } }).at("id").get<std::string>();
    ASSERT_TRUE(server.wait_for_requests(2));
    EXPECT_TRUE(eventually([&] { return attempts_of(second) == 1; }));
    // A 503 counts as an attempt and sets last_sync_attempt but leaves synced at 0, so the patient
    // still reads as not delivered.
    EXPECT_EQ(scalar("SELECT synced FROM patients WHERE id = '" + second + "'"), 0);
    EXPECT_GT(scalar("SELECT last_sync_attempt FROM patients WHERE id = '" + second + "'"), 0);
    // Creating the second patient must not push the first one again, so its count stays at 1.
    EXPECT_EQ(attempts_of(id), 1);
}

TEST_F(PatientsTest, ListsOnlyActivePatientsByNameBytes)
{
    // Only status 'active' is listed, which drops p3 as discharged and p5 with its NULL status.
    // Order follows the name's bytes: 'Z' is 0x5A, 'a' is 0x61 and 'Á' starts with 0xC3, giving
    // Zoe, ana, Ángel.
    exec("INSERT INTO patients (id, name, bed, admission_date, status, last_dispensation, created_at) VALUES "
         "('p1', 'ana', NULL, NULL, 'active', NULL, 5), "
         "('p2', 'Zoe', 'B2', 100, 'active', 200, 6), "
         "('p3', 'Ben', NULL, NULL, 'discharged', NULL, 7), "
         "('p4', 'Ángel', NULL, NULL, 'active', NULL, 8), "
         "('p5', 'Carl', NULL, NULL, NULL, NULL, 9)");
    auto patients = ok("get_patients");
    std::vector<std::string> ids;
    for (auto const& patient : patients)
        ids.push_back(patient.at("id").get<std::string>());
    EXPECT_EQ(ids, (std::vector<std::string> { "p2", "p1", "p4" }));
    EXPECT_EQ(patients[0].dump(),
        R"({"id":"p2","name":"Zoe","bed":"B2","admission_date":100,"status":"active",)"
        R"("last_dispensation":200,"created_at":6})");

    // A value that converts without loss is read; any other leaves its patient out of the list.
    exec("UPDATE patients SET admission_date = '150' WHERE id = 'p1'");
    EXPECT_EQ(ok("get_patients").at(1).at("admission_date"), 150);
    // An unreadable value costs only its own row: the command still succeeds and p2 and p4 stay in
    // the list.
    exec("UPDATE patients SET admission_date = 'soon' WHERE id = 'p1'");
    ids.clear();
    for (auto const& patient : ok("get_patients"))
        ids.push_back(patient.at("id").get<std::string>());
    EXPECT_EQ(ids, (std::vector<std::string> { "p2", "p4" }));
}

TEST_F(PatientsTest, DispensationsLessMatchingReturnsPerLocationAndBatch)
{
    event("e1", "dispense", "pat", 100, { { "i1", "inv-m", 3, "L1", 2000 } });
    EXPECT_EQ(lines(dispensations("pat")), (Lines { "inv-m L1 2000 3/3" }));

    // Returns of another batch, another expiry, another location or another patient do not count.
    event("r1", "return", "pat", 110, { { "i2", "inv-m", 1, "L2", 2000 }, { "i3", "inv-m", 1, "L1", 2001 } });
    event("r2", "return", "pat", 111, { { "i4", "inv-p", 1, "L1", 2000 } });
    event("r3", "return", "other", 112, { { "i5", "inv-m", 1, "L1", 2000 } });
    EXPECT_EQ(lines(dispensations("pat")), (Lines { "inv-m L1 2000 3/3" }));

    // All parts match now, so 3 - 1 leaves 2 available while quantity keeps the dispensed total of
    // 3.
    event("r4", "return", "pat", 120, { { "i6", "inv-m", 1, "L1", 2000 } });
    auto answer = dispensations("pat");
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].dump(),
        R"({"id":"i1","event_id":"e1","inventory_id":"inv-m","product_name":"Morfina",)"
        R"("quantity":3,"available_quantity":2,"timestamp":100,"door":"B","shelf":"3",)"
        R"("position_range":"4","requires_tracking":true,"batch_number":"L1",)"
        R"("expiry_date":2000})");

    // Nothing left to return: the line is gone.
    event("r5", "return", "pat", 130, { { "i7", "inv-m", 2, "L1", 2000 } });
    EXPECT_EQ(dispensations("pat"), Json::array());
}

TEST_F(PatientsTest, MissingBatchesMatchEachOtherOnly)
{
    event("e1", "dispense", "pat", 100, { { "i1", "inv-p", 4, nullptr, std::nullopt } });
    event("e2", "dispense", "pat", 101, { { "i2", "inv-p", 2, "L9", std::nullopt } });
    // A return with a batch where the dispense had none reduces nothing of the unbatched line.
    event("r1", "return", "pat", 110, { { "i3", "inv-p", 1, "L8", std::nullopt } });
    // The unbatched line stays at 4/4, and L9 is untouched by the L8 return. L9 comes first
    // because its dispense at 101 is newer than the one at 100.
    EXPECT_EQ(lines(dispensations("pat")), (Lines { "inv-p L9 - 2/2", "inv-p - - 4/4" }));
    // NULL batch and expiry on both sides match.
    event("r2", "return", "pat", 111, { { "i4", "inv-p", 3, nullptr, std::nullopt } });
    event("r3", "return", "pat", 112, { { "i5", "inv-p", 2, "L9", std::nullopt } });
    // Returning 3 of the 4 unbatched units leaves 1, while L9 falls from 2 to 0 and disappears.
    EXPECT_EQ(lines(dispensations("pat")), (Lines { "inv-p - - 1/4" }));
}

TEST_F(PatientsTest, RepeatedDispensesOfOneBatchMakeOneLineNewestFirst)
{
    // The two inv-m dispenses, at 100 and 200, surround the inv-p one at 300 in insertion order,
    // so neither insertion order nor event id order gives the expected result.
    event("019a0000-0000-7000-8000-000000000001", "dispense", "pat", 100,
        { { "019a0000-0000-7000-8000-0000000000a1", "inv-m", 1, "L1", 2000 } });
    event("019a0000-0000-7000-8000-000000000002", "dispense", "pat", 300,
        { { "019a0000-0000-7000-8000-0000000000a2", "inv-p", 5, nullptr, std::nullopt } });
    event("019a0000-0000-7000-8000-000000000003", "dispense", "pat", 200,
        { { "019a0000-0000-7000-8000-0000000000a3", "inv-m", 2, "L1", 2000 } });
    event("019a0000-0000-7000-8000-000000000004", "dispense", "other", 400,
        { { "019a0000-0000-7000-8000-0000000000a4", "inv-m", 9, "L1", 2000 } });
    auto answer = dispensations("pat");
    // The inv-m quantities 1 and 2 merge into 3, without the 9 given to the other patient. The
    // merged line takes its timestamp, id and event_id from its newest dispense, and that
    // timestamp of 200 places it after inv-p at 300.
    EXPECT_EQ(lines(answer), (Lines { "inv-p - - 5/5", "inv-m L1 2000 3/3" }));
    ASSERT_EQ(answer.size(), 2u);
    EXPECT_EQ(answer[1].at("timestamp"), 200);
    EXPECT_EQ(answer[1].at("id"), "019a0000-0000-7000-8000-0000000000a3");
    EXPECT_EQ(answer[1].at("event_id"), "019a0000-0000-7000-8000-000000000003");
    EXPECT_EQ(answer[0].at("requires_tracking"), false);

    EXPECT_EQ(dispensations("nobody"), Json::array());
    // The patient id is compared as plain text: a wildcard or a piece of SQL matches nobody and
    // does not widen the result.
    EXPECT_EQ(dispensations("%"), Json::array());
    EXPECT_EQ(dispensations("' OR '1'='1"), Json::array());
}

TEST_F(PatientsTest, DispensesWhoseLocationIsGoneDropOut)
{
    exec("INSERT INTO product_catalog (sku, name, created_at) VALUES ('TMP', 'Temporal', 1)");
    exec("INSERT INTO cabinet_inventory (id, cabinet_id, sku, door, shelf, position_range, stock, created_at, "
         "updated_at) VALUES ('inv-t', 'CAB-1', 'TMP', 'C', '1', '1', 10, 1, 1)");
    event("e1", "dispense", "pat", 100, { { "i1", "inv-t", 1, nullptr, std::nullopt } });
    event("e2", "dispense", "pat", 101, { { "i2", "inv-p", 1, nullptr, std::nullopt } });
    // Item i1 still points at inv-t, so the location is deleted with foreign keys out of play. Its
    // line then vanishes while the inv-p line is still answered.
    exec_without_foreign_keys("DELETE FROM cabinet_inventory WHERE id = 'inv-t'");
    EXPECT_EQ(lines(dispensations("pat")), (Lines { "inv-p - - 1/1" }));

    // A timestamp that is not a number drops its line without failing the command. As e1 has
    // already lost its location, the list ends up empty.
    exec("UPDATE events SET timestamp = 'late' WHERE id = 'e2'");
    EXPECT_EQ(lines(dispensations("pat")), Lines {});
}
