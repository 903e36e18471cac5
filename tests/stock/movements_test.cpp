/*
 * Runs the four stock movements, dispense, return, load and adjust, as commands with JSON
 * arguments, then reads their effect back from the database, the recorded door calls, the
 * published messages and the log. The builders at the top shape the requests; ok and err run them
 * and give the answer or the error text. The expected stocks start from 10 at inv-a1 and inv-a2, 5
 * at inv-b1 and 2 at inv-c1, and the lines for inv-a2 and inv-b1 are controlled. Time comes from a
 * clock the tests can set, so NOW can be compared exactly.
 */
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "stock_fixture.hpp"
#include "support/log_capture.hpp"

using namespace tarvo;
using tarvo::stock::testing::line;
using tarvo::stock::testing::StockTest;

namespace {

// Takes the object by value and returns the changed copy, so calls can be nested to set several
// fields and the line passed in stays as it was. A key that is already there is overwritten.
Json with(Json object, std::string const& key, Json value)
{
    object[key] = std::move(value);
    return object;
}

Json request(Json body) { return { { "request", std::move(body) } }; }

// A missing patient or note is sent as an explicit JSON null and not left out. The tests expect
// both to end up as NULL in the event row.
Json dispense_request(Json items, Json patient = nullptr, Json notes = nullptr)
{
    return request({ { "user_id", "u-1" }, { "patient_id", patient }, { "items", items }, { "notes", notes } });
}

// The patient defaults to a real one here, unlike in a dispense, so the tests can show that a
// return leaves that patient's last_dispensation alone.
Json return_request(Json items, Json patient = "pat-1")
{
    return request({ { "user_id", "u-1" }, { "patient_id", patient }, { "items", items }, { "notes", nullptr } });
}

Json load_request(Json items, Json notes = nullptr)
{
    return request({ { "user_id", "u-1" }, { "items", items }, { "notes", notes } });
}

// An adjustment line carries a signed quantity_delta in place of a quantity, and a reason of its
// own.
Json adjust_line(std::string const& id, std::int64_t delta, std::string const& reason)
{
    return { { "inventory_id", id }, { "quantity_delta", delta }, { "reason", reason } };
}

// The default note is there because blank notes are refused; a test that wants that refusal passes
// its own blank text.
Json adjust_request(Json items, std::string const& notes = "conteo semanal")
{
    return request({ { "user_id", "u-1" }, { "items", items }, { "notes", notes } });
}

// Accepts the 36-character form in lower case, with the version digit 7 at index 14, the first
// character of the third group.
bool is_uuid_v7(std::string const& id)
{
    if (id.size() != 36 || id[14] != '7')
        return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        // Demands a hyphen at the four places and forbids it elsewhere: a digit at index 8 fails,
        // and so does a hyphen at index 9.
        if (hyphen != (id[i] == '-'))
            return false;
        // The cast matters because the character functions are undefined for a negative char.
        if (!hyphen && !std::isxdigit(static_cast<unsigned char>(id[i])))
            return false;
        if (std::isupper(static_cast<unsigned char>(id[i])))
            return false;
    }
    return true;
}

// Sorts a copy of the door list, so that a test does not depend on the order in which a movement
// names its doors.
std::vector<std::string> sorted(Json const& list)
{
    auto out = list.get<std::vector<std::string>>();
    std::sort(out.begin(), out.end());
    return out;
}

// The movements' log lines of one action without their time, an event id shown as <id>.
template <typename Action> std::vector<std::string> movement_log(Action&& action)
{
    // Runs the action while the log is captured, with a filter that names the movements' own log
    // target at debug level. Debug is needed, since most of the step lines are written at that
    // level.
    auto log = tarvo::testing::captured_log_of("tarvo_tracking_lib::commands::events=debug", action);
    // The time is the bracketed group at the start of a line. It has to go, along with the ids,
    // because both change from run to run and the tests compare whole lines.
    static std::regex const time_of_day(R"(^\[[^\]]*\] )");
    static std::regex const uuid("[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}");
    std::vector<std::string> lines;
    std::istringstream in(log);
    // Inside the loop this variable hides the line() builder imported above.
    for (std::string line; std::getline(in, line);)
        lines.push_back(std::regex_replace(std::regex_replace(line, time_of_day, ""), uuid, "<id>"));
    return lines;
}

} // namespace

// Adds to the stock fixture a location that the schema would reject and a common check for refused
// commands.
class Movements : public StockTest {
protected:
    // A location whose SKU has no catalogue row, which the schema normally forbids.
    void add_uncatalogued_location()
    {
        exec("PRAGMA foreign_keys = OFF; INSERT INTO cabinet_inventory (id, cabinet_id, sku, door, shelf, "
             "position_range, stock, created_at, updated_at) VALUES ('inv-x', 'CAB-001', 'GONE', 'D', '1', '1', 3, 1, "
             "1); PRAGMA foreign_keys = ON;");
    }

    struct CheckCase {
        char const* name;
        std::string command;
        Json args;
        std::string error;
    };

    // Each case fails with its text and leaves the database as it was.
    void expect_refused(std::vector<CheckCase> const& cases)
    {
        for (auto const& one : cases) {
            SCOPED_TRACE(one.name);
            // The snapshot is taken anew for each case, so a change is blamed on the case that
            // made it and does not spoil the following ones.
            auto before = snapshot();
            EXPECT_EQ(err(one.command, one.args), one.error);
            EXPECT_EQ(snapshot(), before);
        }
        // The recorded calls gather over the whole test. Call this helper before any load or
        // adjustment that succeeds, or its door call would be found here.
        EXPECT_TRUE(m_doors->calls.empty()) << "a refused movement opens no door";
        EXPECT_TRUE(m_mqtt->published().empty());
    }
};

// A controlled line is split into units: 3 of inv-a2 become three rows of quantity 1. The two
// lines of inv-a1 are neither split nor merged and stay rows of 5 and 1. That makes five rows,
// while the answer counts the three lines of the request.
TEST_F(Movements, DispenseWritesOneRowPerControlledUnitAndLowersStockThroughTriggers)
{
    auto answer = ok("dispense",
        dispense_request(Json::array({ line("inv-a2", 3), line("inv-a1", 5), line("inv-a1", 1) }), "pat-1", "turno"));
    auto event_id = answer["event_id"].get<std::string>();
    EXPECT_TRUE(is_uuid_v7(event_id)) << event_id;
    // Comparing the whole dump also catches a field too many. All three lines lie behind door A,
    // which is listed once.
    EXPECT_EQ(answer.dump(),
        Json({ { "event_id", event_id }, { "items_dispensed", 3 }, { "doors_opened", { "A" } },
                 { "doors_failed", false }, { "timestamp", NOW } })
            .dump());

    auto where = " WHERE id = '" + event_id + "'";
    EXPECT_EQ(text("SELECT type || '|' || user_id || '|' || patient_id || '|' || timestamp || '|' || notes FROM events"
                  + where),
        fmt::format("dispense|u-1|pat-1|{}|turno", NOW));
    // COALESCE is needed because one NULL in an SQL concatenation turns the whole text into NULL.
    // A fresh event is marked as not synced and has no attempt behind it.
    EXPECT_EQ(text("SELECT synced || '|' || sync_attempts || '|' || COALESCE(last_sync_attempt, 'null') || '|' || "
                   "COALESCE(video_filename, 'null') FROM events"
                  + where),
        "0|0|null|null");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM event_items WHERE inventory_id = 'inv-a2' AND quantity = 1 AND "
                     "batch_number IS NULL AND expiry_date IS NULL AND reason IS NULL"),
        3);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM event_items WHERE inventory_id = 'inv-a1'"), 2);
    EXPECT_EQ(scalar("SELECT SUM(quantity) FROM event_items WHERE inventory_id = 'inv-a1'"), 6);
    EXPECT_EQ(scalar("SELECT COUNT(DISTINCT id) FROM event_items"), 5);
    // 10 - 3 = 7 for the controlled line and 10 - 5 - 1 = 4 for the two plain ones; inv-c1 is not
    // in the request and keeps its 2.
    EXPECT_EQ(stock_of("inv-a2"), 7);
    EXPECT_EQ(stock_of("inv-a1"), 4);
    EXPECT_EQ(stock_of("inv-c1"), 2);
    // A location whose stock changes loses its synced mark, while an untouched one keeps it.
    EXPECT_EQ(scalar("SELECT synced FROM cabinet_inventory WHERE id = 'inv-a1'"), 0);
    EXPECT_EQ(scalar("SELECT synced FROM cabinet_inventory WHERE id = 'inv-c1'"), 1);
    EXPECT_EQ(scalar("SELECT last_dispensation FROM patients WHERE id = 'pat-1'"), NOW);
    EXPECT_TRUE(m_doors->calls.empty()) << "a dispense leaves the doors to the front end";
    EXPECT_TRUE(m_mqtt->published().empty());
}

TEST_F(Movements, DispenseWithoutOrWithUnknownPatientAndBeyondTheStock)
{
    // The location holds 2, so taking 5 leaves -3.
    auto first = ok("dispense", dispense_request(Json::array({ line("inv-c1", 5) })));
    EXPECT_EQ(text("SELECT COALESCE(patient_id, 'null') || COALESCE(notes, 'null') FROM events WHERE id = '"
                  + first["event_id"].get<std::string>() + "'"),
        "nullnull");
    EXPECT_EQ(stock_of("inv-c1"), -3) << "dispensing more than a location holds is allowed";

    // The unknown patient id is kept in the event as given, and neither this dispense nor the one
    // without a patient touches a row in patients.
    auto second = ok("dispense", dispense_request(Json::array({ line("inv-a1", 1) }), "nobody"));
    EXPECT_EQ(
        text("SELECT patient_id FROM events WHERE id = '" + second["event_id"].get<std::string>() + "'"), "nobody");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM patients WHERE last_dispensation IS NOT NULL"), 0);

    auto doors
        = ok("dispense", dispense_request(Json::array({ line("inv-c1", 1), line("inv-a1", 1), line("inv-b1", 1) })));
    EXPECT_EQ(sorted(doors["doors_opened"]), (std::vector<std::string> { "A", "B", "C" }));
}

TEST_F(Movements, DispenseChecksInOrderAndChangeNothing)
{
    add_uncatalogued_location();
    Json too_many = Json::array();
    // One line above the limit of 1000; the next test sends exactly 1000 and passes.
    for (int i = 0; i < 1001; ++i)
        too_many.push_back(line("inv-a1", 1));
    // inv-a1 needs no batch itself. Giving it one still obliges the controlled inv-a2 line in the
    // same request to have both batch and expiry date, though without any batch in the request
    // such a line passes.
    auto with_batch = with(line("inv-a1", 1), "batch_number", "L-1");

    // Item numbers count from zero, so "item 2" is the third line. The negative quantity on inv-zz
    // is reported before the id is found to be unknown. Unknown ids are listed once per line that
    // names them, which is why 'inv-zz' appears twice. In the unit bound case 5000 of the plain
    // inv-a1 go by and 1001 of the controlled inv-a2 are refused.
    expect_refused({
        { "no items", "dispense", dispense_request(Json::array()),
            "At least one item is required for dispense operation" },
        { "1001 items", "dispense", dispense_request(too_many),
            "Too many items in dispense request: 1001. Maximum allowed: 1000" },
        { "quantity 0 at line 2", "dispense",
            dispense_request(Json::array({ line("inv-a1", 2), line("inv-a1", 1), line("inv-a1", 0) })),
            "Invalid quantity 0 for item 2 (inventory_id: inv-a1). Quantity must be positive." },
        { "negative before unknown id", "dispense", dispense_request(Json::array({ line("inv-zz", -1) })),
            "Invalid quantity -1 for item 0 (inventory_id: inv-zz). Quantity must be positive." },
        { "unknown ids", "dispense",
            dispense_request(Json::array({ line("inv-zz", 1), line("inv-a1", 1), line("inv-zz", 1) })),
            "The following inventory IDs do not exist: 'inv-zz', 'inv-zz'. Please check cabinet inventory." },
        { "a batch anywhere makes controlled lines need both", "dispense",
            dispense_request(Json::array({ line("inv-a2", 3), with_batch })),
            "Traceability validation failed for controlled substances:\n"
            "  - Inventory 'inv-a2' requires tracking but missing: batch_number, expiry_date" },
        { "controlled line above 1000 units", "dispense",
            dispense_request(Json::array({ line("inv-a1", 5000), line("inv-a2", 1001) })),
            "Invalid quantity 1001 for item 1 (inventory_id: inv-a2). Controlled products allow at most 1000 units per "
            "line." },
        { "location without catalogue row", "dispense",
            dispense_request(Json::array({ line("inv-a1", 1), line("inv-x", 1) })),
            "Inventory 'inv-x' not found in tracking query results" },
    });
}

TEST_F(Movements, DispenseBoundsThatPass)
{
    Json thousand = Json::array();
    for (int i = 0; i < 1000; ++i)
        thousand.push_back(line("inv-a1", 1));
    // The limit concerns lines, not distinct locations: a thousand lines for the same one are
    // accepted, and 10 - 1000 gives -990.
    EXPECT_EQ(ok("dispense", dispense_request(thousand))["items_dispensed"], 1000);
    EXPECT_EQ(stock_of("inv-a1"), -990);

    // The unit bound concerns controlled lines only, and 1000 units still pass.
    ok("dispense", dispense_request(Json::array({ line("inv-c1", 5000), line("inv-b1", 1000) })));
    // The controlled line grows to a thousand rows while the 5000 plain units stay in one. Either
    // way the stock falls by the full amount: 5 - 1000 = -995 and 2 - 5000 = -4998.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM event_items WHERE inventory_id = 'inv-b1'"), 1000);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM event_items WHERE inventory_id = 'inv-c1'"), 1);
    EXPECT_EQ(stock_of("inv-b1"), -995);
    EXPECT_EQ(stock_of("inv-c1"), -4998);
}

TEST_F(Movements, AFailingLaterInsertRollsBackEverything)
{
    // The second unit of the controlled line fails: the event, the first unit and its stock
    // change are gone, and the connection works for the next movement.
    exec("CREATE TEMP TRIGGER fail_second_unit BEFORE INSERT ON main.event_items "
         "WHEN NEW.inventory_id = 'inv-a2' AND (SELECT COUNT(*) FROM event_items WHERE inventory_id = 'inv-a2') >= 1 "
         "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END;");
    auto before = snapshot();
    // By the time the trigger fires, a unit of inv-a2 has been inserted, so there is work to undo.
    // The text passes on the trigger's own message after the colon.
    EXPECT_EQ(err("dispense", dispense_request(Json::array({ line("inv-a1", 4), line("inv-a2", 3) }), "pat-1")),
        "Failed to insert event item 2 for inventory_id 'inv-a2': disk I/O error");
    EXPECT_EQ(snapshot(), before);

    exec("DROP TRIGGER fail_second_unit; CREATE TEMP TRIGGER fail_c1 BEFORE INSERT ON main.event_items "
         "WHEN NEW.inventory_id = 'inv-c1' BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
    // The number 1 matches the zero-based place of inv-c1 in the request, although the line before
    // it stands for two units.
    EXPECT_EQ(err("dispense", dispense_request(Json::array({ line("inv-a2", 2), line("inv-c1", 1) }))),
        "Failed to insert event item 1 for inventory_id 'inv-c1': disk full");
    // The same trigger gives each movement its own wording: a dispense numbers the item, an
    // adjustment names the delta and a load names the quantity. All three requests put a good line
    // first, so a partial write would show in the snapshot below.
    EXPECT_EQ(err("adjust_inventory",
                  adjust_request(Json::array({ adjust_line("inv-a1", 2, "r"), adjust_line("inv-c1", 1, "r") }))),
        "Failed to insert event item for inventory_id 'inv-c1' with delta 1: disk full");
    EXPECT_EQ(err("load_inventory", load_request(Json::array({ line("inv-a1", 2), line("inv-c1", 7) }))),
        "Failed to insert event item for inventory_id 'inv-c1' with quantity 7: disk full");
    EXPECT_EQ(snapshot(), before);
    EXPECT_TRUE(m_doors->calls.empty()) << "a failed load opens no door";

    exec("DROP TRIGGER fail_c1");
    // 2 - 1 = 1 shows that the failed dispense, adjustment and load left no trace in this stock.
    ok("dispense", dispense_request(Json::array({ line("inv-c1", 1) })));
    EXPECT_EQ(stock_of("inv-c1"), 1);
}

TEST_F(Movements, AFailedCommitAnswersItsOwnTextAndLeavesNothing)
{
    // A deferred foreign key fails only at COMMIT.
    exec("CREATE TEMP TABLE parent (id TEXT PRIMARY KEY); "
         "CREATE TEMP TABLE child (parent_id TEXT REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED); "
         "CREATE TEMP TRIGGER orphan AFTER INSERT ON main.event_items BEGIN INSERT INTO child VALUES ('none'); END;");
    auto before = snapshot();
    // The trigger writes a child whose parent 'none' does not exist. The deferred key lets that
    // insert pass, so the return gets through all its writes before it fails.
    EXPECT_EQ(err("return_items", return_request(Json::array({ line("inv-a1", 1) }))),
        "Failed to commit transaction: FOREIGN KEY constraint failed");
    EXPECT_EQ(snapshot(), before);

    exec("DROP TRIGGER orphan");
    // SQLite keeps a transaction open when COMMIT fails on a deferred key. Without a rollback
    // after that failure, the next movement could not begin its own. 10 + 1 = 11 and a single
    // event show that just this second return was stored.
    ok("return_items", return_request(Json::array({ line("inv-a1", 1) })));
    EXPECT_EQ(stock_of("inv-a1"), 11) << "the connection is not left inside the failed transaction";
    EXPECT_EQ(count("events"), 1);
}

TEST_F(Movements, ReturnWritesOneRowPerLineAsReceived)
{
    // The reason and batch are stored as received, without trimming: " roto " keeps its blanks.
    // Optional fields that are not sent end up as NULL, as the line of 3 shows.
    auto answer = ok("return_items",
        return_request(Json::array({
            with(with(line("inv-a1", 2), "reason", "no_administrado"), "batch_number", ""),
            line("inv-a1", 3),
            with(with(line("inv-b1", 1), "batch_number", "L-9"), "reason", " roto "),
        })));
    EXPECT_EQ(answer["items_returned"], 3);
    EXPECT_EQ(answer["doors_failed"], false);
    EXPECT_EQ(answer["timestamp"], NOW);
    EXPECT_EQ(sorted(answer["doors_opened"]), (std::vector<std::string> { "A", "B" }));
    auto event_id = answer["event_id"].get<std::string>();
    EXPECT_EQ(text("SELECT type || patient_id FROM events WHERE id = '" + event_id + "'"), "returnpat-1");
    // Both lines for the location count: 10 + 2 + 3 = 15.
    EXPECT_EQ(stock_of("inv-a1"), 15);
    EXPECT_EQ(stock_of("inv-b1"), 6) << "a controlled product with a batch but no expiry is accepted";
    EXPECT_EQ(count("event_items"), 3);
    EXPECT_EQ(text("SELECT batch_number FROM event_items WHERE reason = 'no_administrado'"), "");
    EXPECT_EQ(text("SELECT reason FROM event_items WHERE inventory_id = 'inv-b1'"), " roto ");
    EXPECT_EQ(
        scalar("SELECT COUNT(*) FROM event_items WHERE quantity = 3 AND reason IS NULL AND batch_number IS NULL"), 1);
    // The return names pat-1, yet last_dispensation stays empty, since the date belongs to
    // dispenses.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM patients WHERE last_dispensation IS NOT NULL"), 0);
    EXPECT_TRUE(m_doors->calls.empty());

    ok("return_items", return_request(Json::array({ line("inv-a1", 1) }), ""));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM events WHERE patient_id = ''"), 1);
}

TEST_F(Movements, ReturnChecks)
{
    // The last case has an expiry date but no batch and fails, whereas the test above returns a
    // controlled product with a batch and no expiry. It fails at the insert, after the line for
    // inv-a1 was written, so the unchanged snapshot also proves a rollback.
    expect_refused({
        { "no items", "return_items", return_request(Json::array()),
            "At least one item is required for return operation" },
        { "quantity 0 first", "return_items", return_request(Json::array({ line("inv-zz", 0) })),
            "Invalid quantity 0 for item 0 (inventory_id: inv-zz). Quantity must be positive." },
        { "negative third", "return_items",
            return_request(Json::array({ line("inv-a1", 1), line("inv-a1", 1), line("inv-c1", -4) })),
            "Invalid quantity -4 for item 2 (inventory_id: inv-c1). Quantity must be positive." },
        { "unknown id", "return_items", return_request(Json::array({ line("inv-zz", 1) })),
            "The following inventory IDs do not exist: 'inv-zz'. Please check cabinet inventory." },
        { "controlled without batch, after a good line", "return_items",
            return_request(Json::array({ line("inv-a1", 1), with(line("inv-a2", 1), "expiry_date", NOW) })),
            "Failed to insert event item for inventory_id 'inv-a2' with quantity 1: Batch number and expiry date "
            "required for tracked items" },
    });
}

TEST_F(Movements, LoadRecordsStockThenOpensDoorsWithoutTheLock)
{
    // The prepared response speaks of door A alone, while the load touches A and C. The answer
    // must still list both, because it names the doors of the loaded locations and not those in
    // the response.
    m_doors->answer = tarvo::stock::testing::doors_response({ { "A", true, std::nullopt, 1, 1 } });
    auto answer = ok("load_inventory",
        load_request(Json::array({ with(with(line("inv-a2", 4), "batch_number", "L-1"), "expiry_date", NOW + 86400),
                         line("inv-c1", 3), line("inv-c1", 2) }),
            "Carga"));
    EXPECT_EQ(answer["items_loaded"], 3);
    EXPECT_EQ(answer["doors_failed"], false);
    EXPECT_EQ(sorted(answer["doors_opened"]), (std::vector<std::string> { "A", "C" }));
    // 10 + 4 = 14 for the tracked line, and 2 + 3 + 2 = 7 for the two lines that share a location.
    EXPECT_EQ(stock_of("inv-a2"), 14);
    EXPECT_EQ(stock_of("inv-c1"), 7);
    EXPECT_EQ(text("SELECT type || COALESCE(patient_id, '-') || notes FROM events"), "load-Carga");
    EXPECT_EQ(text("SELECT batch_number || expiry_date FROM event_items WHERE inventory_id = 'inv-a2'"),
        fmt::format("L-1{}", NOW + 86400));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM event_items WHERE reason IS NULL"), 3);

    // The size is asserted before the first call is read, as indexing an empty list would be
    // undefined.
    ASSERT_EQ(m_doors->calls.size(), 1u);
    auto const& call = m_doors->calls[0];
    EXPECT_EQ(call.operation, "load");
    // Compared without sorting: the doors are handed over in the same order in which the answer
    // lists them.
    EXPECT_EQ(call.doors, answer["doors_opened"].get<std::vector<std::string>>());
    EXPECT_TRUE(call.database_free) << "the connection is released before the doors open";
}

// The stock is committed before the doors are opened, so a door problem shows as doors_failed in a
// successful answer and not as an error.
TEST_F(Movements, DoorProblemsNeverUndoTheMovement)
{
    struct Case {
        char const* name;
        Result<doors::OpenDoorsResponse> answer;
        bool failed;
    };
    // Failure comes in two forms, a response in which one door did not open and an opening that
    // returned an error as a whole. Both must lead to the same flag.
    std::vector<Case> cases {
        { "all opened", tarvo::stock::testing::doors_response({ { "C", true, std::nullopt, 1, 2 } }), false },
        { "a door did not open",
            tarvo::stock::testing::doors_response(
                { { "C", false, "Door 'C' not configured in cabinet.doors", std::nullopt, std::nullopt } }),
            true },
        { "opening failed as a whole", Result<doors::OpenDoorsResponse>(fail_text("Global config not initialized")),
            true },
    };
    int loads = 0;
    for (auto const& one : cases) {
        SCOPED_TRACE(one.name);
        m_doors->answer = one.answer;
        auto load = ok("load_inventory", load_request(Json::array({ line("inv-c1", 1) })));
        EXPECT_EQ(load["doors_failed"], one.failed);
        EXPECT_EQ(load["doors_opened"], Json::array({ "C" }));
        auto adjust = ok("adjust_inventory", adjust_request(Json::array({ adjust_line("inv-c1", 1, "hallado") })));
        EXPECT_EQ(adjust["doors_failed"], one.failed);
        // Each case adds one unit by load and one by adjustment, so the stock reads 4, 6 and 8
        // after the three cases.
        loads += 2;
        EXPECT_EQ(stock_of("inv-c1"), 2 + loads);
    }
    // Three cases with two movements each give six calls; loads and adjustments alternate, so
    // index 1 is the first adjustment.
    ASSERT_EQ(m_doors->calls.size(), 6u);
    EXPECT_EQ(m_doors->calls[1].operation, "adjust");
    for (auto const& call : m_doors->calls)
        EXPECT_TRUE(call.database_free);
}

TEST_F(Movements, LoadChecks)
{
    // The expired line names an unknown id and is refused for its date, so dates are checked
    // before ids are looked up. A missing batch on a controlled line is found later, at the
    // insert, after the line for inv-a1 was already written.
    expect_refused({
        { "no items", "load_inventory", load_request(Json::array()),
            "At least one item is required for load operation" },
        { "quantity before expiry", "load_inventory",
            load_request(Json::array({ line("inv-a1", 0), with(line("inv-a1", 1), "expiry_date", NOW - 1) })),
            "Invalid quantity 0 for item 0 (inventory_id: inv-a1). Quantity must be positive." },
        { "expiry one second ago", "load_inventory",
            load_request(Json::array({ line("inv-a1", 1), with(line("inv-zz", 1), "expiry_date", NOW - 1) })),
            "Invalid expiry date for item 1 (inventory_id: inv-zz). Expiry date is in the past." },
        { "unknown id", "load_inventory", load_request(Json::array({ line("inv-zz", 1) })),
            "The following inventory IDs do not exist: 'inv-zz'. Please check cabinet inventory." },
        { "controlled without batch", "load_inventory",
            load_request(Json::array({ line("inv-a1", 1), line("inv-b1", 2) })),
            "Failed to insert event item for inventory_id 'inv-b1' with quantity 2: Batch number and expiry date "
            "required for tracked items" },
    });

    // The current second passes; a controlled line with a batch and no expiry is accepted.
    ok("load_inventory",
        load_request(Json::array({ with(with(line("inv-b1", 1), "expiry_date", NOW), "batch_number", "") })));
    ok("load_inventory", load_request(Json::array({ with(line("inv-b1", 1), "batch_number", "L") })));
    // 5 + 1 + 1 = 7: the two accepted loads count and the refused ones above added nothing.
    EXPECT_EQ(stock_of("inv-b1"), 7);
}

TEST_F(Movements, AClockBeforeTheEpochIsRefused)
{
    // Set before the snapshot and left there, so all four commands see a time ten seconds before
    // the epoch.
    m_clock->store(-10);
    auto before = snapshot();
    // The load has an expiry of 5, which is later than -10, so its refusal is due to the clock and
    // not to an expired product.
    for (auto const& [command, args] : std::vector<std::pair<std::string, Json>> {
             { "dispense", dispense_request(Json::array({ line("inv-a1", 1) })) },
             { "return_items", return_request(Json::array({ line("inv-a1", 1) })) },
             { "load_inventory", load_request(Json::array({ with(line("inv-a1", 1), "expiry_date", 5) })) },
             { "adjust_inventory", adjust_request(Json::array({ adjust_line("inv-a1", 1, "r") })) },
         }) {
        SCOPED_TRACE(command);
        EXPECT_EQ(err(command, args), "System time is before UNIX epoch - clock may be misconfigured");
    }
    EXPECT_EQ(snapshot(), before);
}

TEST_F(Movements, AdjustmentAppliesSignedDeltas)
{
    auto answer = ok("adjust_inventory",
        adjust_request(Json::array({ adjust_line("inv-c1", -3, "caducado"), adjust_line("inv-a2", 5, " hallado "),
                           adjust_line("inv-a1", 2, "r"), adjust_line("inv-a1", -1, "r") }),
            "  conteo  "));
    // The count is of lines, so the two for inv-a1 count separately, while their shared door is
    // listed once.
    EXPECT_EQ(answer["items_adjusted"], 4);
    EXPECT_EQ(sorted(answer["doors_opened"]), (std::vector<std::string> { "A", "C" }));
    // 2 - 3 = -1.
    EXPECT_EQ(stock_of("inv-c1"), -1) << "an adjustment may take the stock below zero";
    EXPECT_EQ(stock_of("inv-a2"), 15);
    // The deltas of the two lines add up: 10 + 2 - 1 = 11.
    EXPECT_EQ(stock_of("inv-a1"), 11);
    // Blanks matter for the check that notes are present, but the stored text keeps them.
    EXPECT_EQ(
        text("SELECT type || '|' || COALESCE(patient_id, '-') || '|' || notes FROM events"), "adjust|-|  conteo  ");
    EXPECT_EQ(text("SELECT reason FROM event_items WHERE inventory_id = 'inv-a2'"), " hallado ");
    // The delta keeps its sign in the quantity column, so a removal is a negative row.
    EXPECT_EQ(scalar("SELECT quantity FROM event_items WHERE inventory_id = 'inv-c1'"), -3);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM event_items WHERE batch_number IS NULL AND expiry_date IS NULL"), 4);
    // Four lines lead to one door call for the whole movement.
    ASSERT_EQ(m_doors->calls.size(), 1u);
    EXPECT_EQ(m_doors->calls[0].operation, "adjust");
}

TEST_F(Movements, AdjustmentChecks)
{
    // Several cases break two rules at once to fix the order: missing items come before empty
    // notes, notes before a delta of 0, the delta before the reason, and the delta before an
    // unknown id. Blank means white space in the wide sense, with tabs, no-break and ideographic
    // spaces.
    expect_refused({
        { "no items even with empty notes", "adjust_inventory", adjust_request(Json::array(), ""),
            "At least one item is required for adjust operation" },
        { "blank notes", "adjust_inventory",
            adjust_request(Json::array({ adjust_line("inv-a1", 0, "") }), " \t\u3000 "),
            "Notes are mandatory for inventory adjustments (audit requirement)" },
        { "delta 0", "adjust_inventory", adjust_request(Json::array({ adjust_line("inv-zz", 0, "r") })),
            "Invalid quantity_delta 0 for item 0 (inventory_id: inv-zz). Delta must be non-zero." },
        { "blank reason", "adjust_inventory",
            adjust_request(Json::array({ adjust_line("inv-a1", 1, "r"), adjust_line("inv-a1", -1, " \u00a0") })),
            "Reason is required for item 1 (inventory_id: inv-a1)" },
        { "delta before reason", "adjust_inventory", adjust_request(Json::array({ adjust_line("inv-a1", 0, "") })),
            "Invalid quantity_delta 0 for item 0 (inventory_id: inv-a1). Delta must be non-zero." },
        { "unknown id", "adjust_inventory", adjust_request(Json::array({ adjust_line("inv-zz", 1, "r") })),
            "The following inventory IDs do not exist: 'inv-zz'. Please check cabinet inventory." },
    });
}

TEST_F(Movements, DoorsOpenThroughTheLockBoardsInTheConfiguredMode)
{
    // With a configuration in place of a prepared answer, the opening goes on to the message
    // client, so this test can look at real topics and payloads.
    config::AppConfig config;
    config.cabinet.door_mode = config::DoorMode::Kerong;
    config.cabinet.unlock_time_ms = 700;
    // The mode belongs to the operation, so the load and the adjustment below behave differently
    // with the same doors.
    config.cabinet.door_opening_modes
        = { { "load", config::DoorOpeningMode::Sequential }, { "adjust", config::DoorOpeningMode::Batch } };
    // The pair fills the topic template in order, board and then lock: door B becomes
    // "kerong/1/lock/2/command".
    config.cabinet.doors = { { "A", { 1, 1 } }, { "B", { 1, 2 } } }; // C has no lock board
    config.mqtt.topics.kerong.command_template = "kerong/{boardId}/lock/{lockNumber}/command";
    m_doors->config = config;

    // inv-b1 is controlled and needs a batch to be loaded at all; it is in the request to bring in
    // a second door.
    auto load = ok("load_inventory",
        load_request(Json::array({ line("inv-a1", 1), with(line("inv-b1", 1), "batch_number", "L") })));
    EXPECT_EQ(load["doors_failed"], false);
    auto listed = load["doors_opened"].get<std::vector<std::string>>();
    ASSERT_EQ(listed.size(), 2u);
    auto published = m_mqtt->published();
    ASSERT_EQ(published.size(), 1u) << "sequential: only the first door of the list";
    // The order of the two doors is not fixed here, so the expected topic follows whichever door
    // the answer lists first.
    EXPECT_EQ(published[0].topic, listed[0] == "A" ? "kerong/1/lock/1/command" : "kerong/1/lock/2/command");
    EXPECT_EQ(published[0].payload, R"({"action":"unlock","unlockTime":700})");

    // Messages add up between movements; without clearing, the load's message would be counted
    // with those of the adjustment.
    m_mqtt->clear();
    // In batch mode the doors with a lock board are all sent a command at once. Door C sets the
    // failed flag but does not hold back A and B.
    auto adjust = ok("adjust_inventory",
        adjust_request(Json::array(
            { adjust_line("inv-a1", 1, "r"), adjust_line("inv-b1", 1, "r"), adjust_line("inv-c1", 1, "r") })));
    EXPECT_EQ(adjust["doors_failed"], true) << "door C has no lock board";
    EXPECT_EQ(sorted(adjust["doors_opened"]), (std::vector<std::string> { "A", "B", "C" }));
    std::vector<std::string> topics;
    for (auto const& one : m_mqtt->published())
        topics.push_back(one.topic);
    std::sort(topics.begin(), topics.end());
    EXPECT_EQ(topics, (std::vector<std::string> { "kerong/1/lock/1/command", "kerong/1/lock/2/command" }));
    // 2 + 1 = 3.
    EXPECT_EQ(stock_of("inv-c1"), 3) << "the adjustment stands";
}

// The four movements share one road: the same steps in the same order, each with its own texts,
// and only a dispense and an adjustment look for stock below zero.
TEST_F(Movements, EachMovementLogsItsOwnStepsInOrder)
{
    struct Case {
        char const* command;
        Json args;
        std::vector<std::string> log;
    };
    // With the stock set to -5, the dispense ends at -6 and the other three at -4. The return and
    // the load also end below zero but must not warn. "Inserted 3" counts rows: one for inv-c1 and
    // two units of the controlled inv-b1. The line about opened doors is missing for a dispense
    // and a return, which open none.
    std::vector<Case> cases {
        { "dispense", dispense_request(Json::array({ line("inv-c1", 1), line("inv-b1", 2) })),
            {
                "INFO  (EVENTS): Starting dispense for user: u-1",
                "DEBUG (EVENTS): Created dispense event: <id>",
                "DEBUG (EVENTS): Inserted 3 event items",
                R"(DEBUG (EVENTS): Transaction committed. Opening 2 doors: ["B", "C"])",
                "WARN  (EVENTS): Inventory 'inv-c1' (SKU: PARA) now has negative stock: -6",
            } },
        { "return_items", return_request(Json::array({ line("inv-c1", 1) })),
            {
                "INFO  (EVENTS): Starting return_items for user: u-1, patient: pat-1",
                "DEBUG (EVENTS): Created return event: <id>",
                "DEBUG (EVENTS): Inserted 1 event items",
                R"(DEBUG (EVENTS): Return transaction committed. Opening 1 doors: ["C"])",
            } },
        { "load_inventory", load_request(Json::array({ line("inv-c1", 1) })),
            {
                "INFO  (EVENTS): Starting load_inventory for user: u-1",
                "DEBUG (EVENTS): Created load event: <id>",
                "DEBUG (EVENTS): Inserted 1 event items",
                R"(DEBUG (EVENTS): Transaction committed. Opening 1 doors: ["C"])",
                R"(INFO  (EVENTS): All doors opened successfully (1 doors: ["C"]))",
            } },
        { "adjust_inventory", adjust_request(Json::array({ adjust_line("inv-c1", 1, "r") })),
            {
                "INFO  (EVENTS): Starting adjust_inventory for user: u-1",
                "DEBUG (EVENTS): Created adjust event: <id>",
                "DEBUG (EVENTS): Inserted 1 event items",
                R"(DEBUG (EVENTS): Adjust transaction committed. Opening 1 doors: ["C"])",
                "WARN  (EVENTS): Inventory 'inv-c1' (SKU: PARA) now has negative stock: -4",
                R"(INFO  (EVENTS): All doors opened successfully (1 doors: ["C"]))",
            } },
    };
    // The load and the adjustment log that all doors opened just because this response reports
    // success for door C.
    m_doors->answer = tarvo::stock::testing::doors_response({ { "C", true, std::nullopt, 1, 1 } });
    for (auto const& one : cases) {
        SCOPED_TRACE(one.command);
        // Resets the stock before each movement, so the figures in the warnings do not depend on
        // the cases that ran earlier.
        exec("UPDATE cabinet_inventory SET stock = -5 WHERE id = 'inv-c1'");
        EXPECT_EQ(movement_log([&] { ok(one.command, one.args); }), one.log);
    }
}

// A step that fails answers its own text (the movement's own where it has one), leaves nothing
// behind, opens no door and logs none of the steps after it.
TEST_F(Movements, EachMovementAnswersTheStepThatFailed)
{
    // The type is kept apart from the command because they differ: return_items writes a "return"
    // event, and the error texts use the type.
    struct Movement {
        char const* command;
        Json args;
        char const* type;
        std::string start;
    };
    std::vector<Movement> movements {
        { "dispense", dispense_request(Json::array({ line("inv-c1", 1) })), "dispense",
            "INFO  (EVENTS): Starting dispense for user: u-1" },
        { "return_items", return_request(Json::array({ line("inv-c1", 1) })), "return",
            "INFO  (EVENTS): Starting return_items for user: u-1, patient: pat-1" },
        { "load_inventory", load_request(Json::array({ line("inv-c1", 1) })), "load",
            "INFO  (EVENTS): Starting load_inventory for user: u-1" },
        { "adjust_inventory", adjust_request(Json::array({ adjust_line("inv-c1", 1, "r") })), "adjust",
            "INFO  (EVENTS): Starting adjust_inventory for user: u-1" },
    };
    // Below zero on purpose: a dispense or an adjustment that went on after its failure would log
    // the stock warning and break the comparison of lines.
    exec("UPDATE cabinet_inventory SET stock = -5 WHERE id = 'inv-c1'");
    auto before = snapshot();

    exec("CREATE TEMP TRIGGER no_event BEFORE INSERT ON main.events BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
    for (auto const& one : movements) {
        SCOPED_TRACE(std::string("event insert: ") + one.command);
        std::string error;
        // The start line is written before the event is inserted, so it is all that a failure at
        // this step leaves in the log. The error is carried out of the lambda to be checked
        // separately.
        EXPECT_EQ(movement_log([&] { error = err(one.command, one.args); }), std::vector<std::string> { one.start });
        EXPECT_EQ(error, fmt::format("Failed to create {} event for user u-1: disk full", one.type));
        EXPECT_EQ(snapshot(), before);
    }

    // A deferred foreign key fails only at COMMIT, after the event and its items were written.
    exec("DROP TRIGGER no_event; CREATE TEMP TABLE parent (id TEXT PRIMARY KEY); "
         "CREATE TEMP TABLE child (parent_id TEXT REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED); "
         "CREATE TEMP TRIGGER orphan AFTER INSERT ON main.event_items BEGIN INSERT INTO child VALUES ('none'); END;");
    for (auto const& one : movements) {
        SCOPED_TRACE(std::string("commit: ") + one.command);
        std::string error;
        // The log ends at the inserted items: the line about the committed transaction must not
        // appear when COMMIT fails.
        EXPECT_EQ(movement_log([&] { error = err(one.command, one.args); }),
            (std::vector<std::string> { one.start, fmt::format("DEBUG (EVENTS): Created {} event: <id>", one.type),
                "DEBUG (EVENTS): Inserted 1 event items" }));
        EXPECT_EQ(error, "Failed to commit transaction: FOREIGN KEY constraint failed");
        EXPECT_EQ(snapshot(), before);
    }
    EXPECT_TRUE(m_doors->calls.empty());

    // A connection lock broken by a holder that left through an exception refuses every movement,
    // after the clock: a clock before the epoch is reported first.
    try {
        // The exception has to be thrown while the guard is alive, as its release during unwinding
        // is what breaks the lock. This stage comes last because the lock stays broken for the
        // movements that follow.
        auto guard = m_database->get_connection();
        throw std::runtime_error("holder failed");
    } catch (std::runtime_error const&) {
    }
    // The lock is broken in both rounds. With the clock at -10 the clock's text must win, and with
    // NOW the lock's own text appears, which proves that the clock is read first.
    for (std::int64_t clock : { std::int64_t { -10 }, NOW }) {
        m_clock->store(clock);
        for (auto const& one : movements) {
            SCOPED_TRACE(fmt::format("lock, clock {}: {}", clock, one.command));
            std::string error;
            // The start line is there in both rounds, so it is logged before either the clock or
            // the lock is checked.
            EXPECT_EQ(
                movement_log([&] { error = err(one.command, one.args); }), std::vector<std::string> { one.start });
            EXPECT_EQ(error,
                clock < 0 ? "System time is before UNIX epoch - clock may be misconfigured"
                          : "Failed to lock database connection: poisoned lock: another task failed inside");
        }
    }
    EXPECT_TRUE(m_doors->calls.empty());
}
