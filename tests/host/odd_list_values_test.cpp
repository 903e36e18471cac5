// Values an outside tool leaves in a column a list reads (NULL, a blob, a real, a text where a
// number belongs, numbers outside the field's range): a value that converts without loss reads as
// that value, a NULL the column allows as absent or as the column's default, and any other row is
// left out of the list with one warning, while the start, a dispense, the rest of the list and a
// pull go on as on a sound file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fmt/format.h>
#include <optional>
#include <string>

#include "app/kiosk_host.hpp"
#include "db/sqlite.hpp"
#include "host_log.hpp"
#include "kiosk_fixture.hpp"
#include "odd_value_writer.hpp"
#include "support/host_process.hpp"
#include "support/http_double.hpp"
#include "support/shipped_config.hpp"
#include "support/stock_query.hpp"
#include "support/sync_server.hpp"
#include "support/temp_dir.hpp"

using tarvo::Json;
using tarvo::testing::HostProcess;
using tarvo::testing::query_rows;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Named, not anonymous: the unity build joins this file with the other host tests.
namespace odd_list {

// Relative to a kiosk's directory, so the same path serves the seed's file and the copy each case
// makes of it.
constexpr char const* DATABASE = "data/io.tarvo.tracking/tracking_cabinet.db";
// The log line waited for before the first call to a host, in the seed and in each case.
constexpr char const* OPENED = "Dorivaza Cabinet database initialized at:";

// What the remote answers to the startup pull. Its `serverTimestamp`, 1700000999, is the value the
// check later looks for in `sync_metadata`. Product PN and its position in CAB-001 may therefore
// turn up in the lists beside the seeded rows.
constexpr char const* CHANGES = R"({"data":{"products":[{"id":"cat-PN","sku":"PN","name":"Nuevo",)"
                                R"("requiresTracking":false,"createdAt":10}],"inventory":[{"id":"inv-n",)"
                                R"("cabinetId":"CAB-001","sku":"PN","door":"B","shelf":"1","positionRange":"1",)"
                                R"("stock":4,"createdAt":10}],"patients":[],"serverTimestamp":1700000999}})";

// Takes one unit from a position and returns the whole reply, for the caller to look for "ok".
// Without a patient the id goes out as JSON null.
Json dispense(HostProcess& host, std::string const& inventory_id, Json patient_id = nullptr)
{
    return host.call("dispense",
        { { "request",
            { { "user_id", "u-1" }, { "patient_id", std::move(patient_id) },
                { "items", Json::array({ { { "inventory_id", inventory_id }, { "quantity", 1 } } }) },
                { "notes", nullptr } } } });
}

// A stock file as the kiosk leaves it: the sound product PARA on door A, the product ODD on door
// C that the cases spoil, two patients each dispensed one of each.
struct Seed {
    // Held as a member so that the stock file lives as long as the ids below, which name rows in
    // it.
    tarvo::testing::TempDir dir;
    std::string sound;
    std::string odd;
    std::string patient;
    std::string other_patient;

    // A constructor cannot use the ASSERT macros, so a start that fails is recorded and leaves the
    // ids empty, which the test checks before its first case.
    Seed()
    {
        dir.write("resources/config/default.yaml", tarvo::testing::shipped_config());
        HostProcess host(tarvo::testing::kiosk_host_options(dir, 1));
        if (!tarvo::testing::wait_for_log(host, OPENED, 10s)) {
            ADD_FAILURE() << host.stderr_text();
            return;
        }
        sound = tarvo::testing::add_paracetamol_stock(host);
        auto product = host.call("create_product",
            { { "sku", "ODD" }, { "name", "Ibuprofeno" }, { "manufacturer", nullptr }, { "category", nullptr },
                { "requiresTracking", false }, { "unitType", nullptr }, { "description", nullptr } });
        EXPECT_TRUE(product.contains("ok")) << product.dump();
        auto location = host.call("add_inventory_item",
            { { "cabinetId", "CAB-001" }, { "sku", "ODD" }, { "door", "C" }, { "shelf", "1" }, { "positionRange", "1" },
                { "initialStock", 10 } });
        // A reply without `/ok/id` gives an empty id instead of throwing.
        odd = location.value("/ok/id"_json_pointer, std::string());
        // Two patients, each with both products, so that each list a case reads holds a sound row
        // beside the one it spoils: the other patient in the patients' list, the PARA item in the
        // spoiled patient's dispensations.
        for (auto* id : { &patient, &other_patient }) {
            auto made
                = host.call("create_temporal_patient", { { "descriptor", id == &patient ? "cama 1" : "cama 2" } });
            *id = made.value("/ok/id"_json_pointer, std::string());
            EXPECT_TRUE(dispense(host, sound, *id).contains("ok"));
            EXPECT_TRUE(dispense(host, odd, *id).contains("ok"));
        }
        // The host must be gone before the file is opened here, so that nothing still holds the
        // database during the checkpoint.
        host.close_input();
        EXPECT_TRUE(host.wait_exit(20s)) << host.stderr_text();
        auto connection = tarvo::db::Connection::open((dir / DATABASE).string());
        // Cases copy the database file alone, so rows still in the write-ahead log would be
        // missing from their copies.
        EXPECT_TRUE(connection && connection->execute_batch("PRAGMA wal_checkpoint(TRUNCATE)"));
    }
};

Seed const& seed()
{
    // Built once, at the first call. Cases spoil copies and never this file, so no case sees
    // another's value.
    static Seed const made;
    return made;
}

// Counts matches that do not overlap. `text` must not be empty, or the search would never move
// forward.
std::size_t lines_holding(std::string const& log, std::string const& text)
{
    std::size_t count = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size()))
        ++count;
    return count;
}

// What a case's list read answers for the spoiled row: its field's value, or nothing when the row
// is left out.
struct Read {
    std::string command;
    Json args;
    std::string key; // of the row among the others
    std::string field;
};

// `literal` is SQL, pasted into the UPDATE as it stands; `name` only labels the case in a
// failure's trace.
struct Value {
    std::string literal;
    std::string name;
};

TEST(OddListValues, AnOddValueLeavesOutOnlyItsRowAndALosslessOneReadsAsItsValue)
{
    auto const& made = seed();
    ASSERT_FALSE(made.odd.empty());
    ASSERT_FALSE(made.patient.empty());
    // The literal's form decides the stored type: 5.0 is a real and '5' a text, and both convert
    // to 5 without loss, while 1.5 does not. The text that is not UTF-8 and the one with a NUL
    // both begin with a 5, so a reader that stopped at the bad byte would wrongly answer 5.
    Value const values[] = {
        { "NULL", "NULL" },
        { "''", "empty text" },
        { "X'0535'", "a blob" },
        { "CAST(X'35FF' AS TEXT)", "text that is not UTF-8" },
        { "'5' || char(0) || '5'", "text with a NUL" },
        { "1.5", "1.5" },
        { "-1", "-1" },
        { "9223372036854775807", "2^63-1" },
        { "printf('%.*c', 100000, '7')", "100,000 characters" },
        { "5.0", "5.0" },
        { "'5'", "'5'" },
    };
    struct Column {
        std::string table;
        std::string column;
        std::string where;
        Read read;
        std::string row; // as the warning names it
        // The field's value per literal; absent: the row is left out.
        std::function<std::optional<Json>(std::string const&)> reads_as;
    };
    // Expected readings of a number column. `if_null` is what a NULL reads as: a Json null there
    // still means the row is listed, with a null field, unlike an empty optional, which means no
    // row. `wide` tells whether the field holds 2^63-1: `admission_date` does, `stock` does not
    // and loses the row.
    auto const integer_or = [](std::optional<Json> if_null, bool wide) {
        return [if_null, wide](std::string const& literal) -> std::optional<Json> {
            if (literal == "NULL")
                return if_null;
            if (literal == "-1")
                return Json(-1);
            if (literal == "9223372036854775807")
                return wide ? std::optional<Json>(Json(9223372036854775807LL)) : std::nullopt;
            if (literal == "5.0" || literal == "'5'")
                return Json(5);
            return std::nullopt;
        };
    };
    // Any whole number other than zero reads as true, so 2^63-1 is no overflow here as it is for
    // `stock`. 1.5 still leaves the row out.
    auto const flag = [](std::string const& literal) -> std::optional<Json> {
        if (literal == "NULL")
            return Json(false);
        if (literal == "-1" || literal == "9223372036854775807" || literal == "5.0" || literal == "'5'")
            return Json(true);
        return std::nullopt;
    };
    auto const inventory = Read { "get_cabinet_inventory", { { "cabinetId", "CAB-001" } }, "sku", "" };
    // `requires_tracking` comes three times because three commands read it. The warning names the
    // row that holds the value, so it says `product_catalog` even when the list is of positions or
    // dispensations.
    Column const columns[] = {
        { "cabinet_inventory", "stock", "sku = 'ODD'", { inventory.command, inventory.args, "sku", "stock" },
            fmt::format("cabinet_inventory row '{}' holds", made.odd), integer_or(Json(0), false) },
        { "product_catalog", "requires_tracking", "sku = 'ODD'",
            { inventory.command, inventory.args, "sku", "requires_tracking" }, "product_catalog row 'ODD' holds",
            flag },
        { "product_catalog", "requires_tracking", "sku = 'ODD'",
            { "get_product_catalog", Json::object(), "sku", "requires_tracking" }, "product_catalog row 'ODD' holds",
            flag },
        { "patients", "admission_date", fmt::format("id = '{}'", made.patient),
            { "get_patients", Json::object(), "id", "admission_date" },
            fmt::format("patients row '{}' holds", made.patient), integer_or(Json(nullptr), true) },
        { "product_catalog", "requires_tracking", "sku = 'ODD'",
            { "get_patient_dispensations", { { "patientId", made.patient } }, "inventory_id", "requires_tracking" },
            "product_catalog row 'ODD' holds", flag },
    };

    // An ASSERT that fails in here returns from the lambda only, so the remaining cases still run.
    auto const check = [&](Column const& c, Value const& v) {
        tarvo::testing::TempDir dir;
        tarvo::testing::HttpDouble remote;
        dir.write("resources/config/default.yaml", tarvo::testing::shipped_config_syncing_to(remote.url()));
        remote.set_handler([](tarvo::testing::RecordedRequest const& request) {
            return tarvo::testing::sync_server_answer(request, CHANGES);
        });
        auto const file = dir / DATABASE;
        fs::create_directories(file.parent_path());
        fs::copy_file(made.dir / DATABASE, file);
        // Spoiled before the host starts, so the start, the dispense and the pull all meet the
        // value too.
        tarvo::testing::write_odd_value(file, c.table, c.column, v.literal, c.where);

        HostProcess host(tarvo::testing::kiosk_host_options(dir, 1));
        ASSERT_TRUE(tarvo::testing::wait_for_log(host, OPENED, 10s)) << host.stderr_text();
        // Dispenses from the sound position, which must work whatever the spoiled row holds.
        auto dispensed = dispense(host, made.sound);
        EXPECT_TRUE(dispensed.contains("ok")) << dispensed.dump() << host.stderr_text();

        auto const expected = c.reads_as(v.literal);
        // The spoiled row's identity under the list's key: its SKU, the patient's id, or the
        // position's id for dispensations.
        auto const key_of_spoiled = c.read.key == "sku" ? std::string("ODD")
            : c.read.key == "id"                        ? made.patient
                                                        : made.odd;
        // Read twice: the row is named once a run, however many reads leave it out.
        for (int pass = 0; pass < 2; ++pass) {
            auto list = host.call(c.read.command, c.read.args);
            ASSERT_TRUE(list.contains("ok") && list["ok"].is_array()) << list.dump() << host.stderr_text();
            std::optional<Json> spoiled;
            std::size_t others = 0;
            for (auto const& row : list["ok"]) {
                if (row.at(c.read.key) == key_of_spoiled)
                    spoiled = row;
                else
                    ++others;
            }
            // A lower bound and not an exact count, since the pull may add its rows before or
            // after these reads.
            EXPECT_GE(others, 1u) << list.dump();
            if (expected) {
                ASSERT_TRUE(spoiled) << list.dump();
                EXPECT_EQ(spoiled->at(c.read.field), *expected) << list.dump();
            } else {
                EXPECT_FALSE(spoiled) << list.dump();
            }
        }

        // The pull runs beside the calls above, so it must be over before the input is closed.
        ASSERT_TRUE(tarvo::testing::wait_for_log(host, "Sync queue: startup pull: config=false", 30s))
            << host.stderr_text();
        host.close_input();
        EXPECT_TRUE(host.wait_exit(20s)) << host.stderr_text();
        // The timestamp CHANGES carries, stored only if the pull went through despite the spoiled
        // row.
        EXPECT_EQ(query_rows(file, "SELECT value FROM sync_metadata WHERE key = 'last_pull_timestamp'"), "1700000999");
        auto log = host.stderr_text();
        // With `stock` at 1.5 both passes leave the row out, yet one line is expected; at '5' it
        // is listed and none is.
        EXPECT_EQ(lines_holding(log, "Left out of the list: " + c.row), expected ? 0u : 1u) << log;
        EXPECT_EQ(lines_holding(log, "Failed to initialize"), 0u) << log;
        EXPECT_EQ(lines_holding(log, "Failed to sync cabinet doors"), 0u) << log;
    };
    // Five columns by eleven values: 55 runs, each with its own directory, host and remote.
    for (auto const& c : columns) {
        for (auto const& v : values) {
            SCOPED_TRACE(fmt::format("{}.{} read by {} = {}", c.table, c.column, c.read.command, v.name));
            check(c, v);
        }
    }
}

} // namespace odd_list
