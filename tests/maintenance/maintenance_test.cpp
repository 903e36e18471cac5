/*
 * Runs the maintenance commands against a database with the real schema, either as direct calls
 * that take a configuration or through the dispatcher, where the process-wide configuration
 * applies. The tests check who is refused, what is deleted or created, the exact reply and error
 * texts, and what is left after a failure. Temporary triggers named boom make a chosen statement
 * fail. Database and client state last for a whole test, so loops over cases have to clear or
 * refill the tables themselves.
 */
#include <chrono>
#include <functional>

#include "maintenance/demo_inventory_generator.hpp"
#include "maintenance/demo_patients.hpp"
#include "maintenance/maintenance.hpp"
#include "maintenance/quick_reset.hpp"
#include "maintenance_fixture.hpp"
#include "support/http_double.hpp"

namespace tarvo::maintenance::testing {
namespace {

// The text must match the log output exactly, including the two spaces after INFO. It can be
// searched as plain text because LogCapture switches colour off.
constexpr char const* RESYNC_LINE
    = "INFO  (DATABASE): API: database reset detected — initial sync will run on next startup";

// One command as a body that takes its configuration; the open ones ignore it.
struct Body {
    std::string name;
    // True for commands that must refuse unless they get a configuration with dev_mode on.
    bool gated;
    // A null pointer stands for "no configuration". The result is Json so that commands answering
    // text and commands answering numbers fit in one list.
    std::function<Result<Json>(config::AppConfig const*)> run;
};

// The error passes through unchanged, so tests can compare it with the command's own text.
template <typename T> Result<Json> as_json(Result<T> result)
{
    if (!result)
        return Unexpected(result.error());
    return Json(*result);
}

class Maintenance : public MaintenanceTest {
protected:
    // The lambdas outlive this call. They may capture database and api by reference because both
    // names refer to objects held by the fixture; a local copy here would be gone by the time a
    // body runs.
    std::vector<Body> bodies()
    {
        auto const& database = *m_database;
        auto const& api = *m_api;
        return {
            { "clean_database", true, [&](auto config) { return as_json(clean_database(config, database, api)); } },
            { "create_demo_inventory", true,
                [&](auto config) { return as_json(create_demo_inventory(config, database, { "C" })); } },
            { "delete_all_events", true, [&](auto config) { return as_json(delete_all_events(config, database)); } },
            { "delete_all_inventory", true,
                [&](auto config) { return as_json(delete_all_inventory(config, database)); } },
            { "delete_all_patients", true,
                [&](auto config) { return as_json(delete_all_patients(config, database)); } },
            { "quick_reset_database", true,
                [&](auto config) { return as_json(quick_reset_database(config, database, api)); } },
            { "create_demo_patients", false, [&](auto) { return as_json(create_demo_patients(database, 2)); } },
            { "get_events_count", false, [&](auto) { return as_json(get_events_count(database)); } },
            { "get_event_items_count", false, [&](auto) { return as_json(get_event_items_count(database)); } },
        };
    }

    void refill()
    {
        // Event items go first because they hold foreign keys to the inventory rows. The tables
        // must be empty before the refill, which inserts the same fixed ids each time.
        exec("DELETE FROM event_items; DELETE FROM events; DELETE FROM patients; DELETE FROM cabinet_inventory; DELETE "
             "FROM product_catalog;");
        fill_used_database();
    }
};

TEST_F(Maintenance, GateRefusesEveryDeletingCommandUnlessDevelopmentModeIsOn)
{
    auto on = dev_config(true);
    auto off = dev_config(false);
    struct Case {
        std::string label;
        config::AppConfig const* config;
    };
    // Each of the three configurations meets all nine bodies. The open commands have to work with
    // dev_mode off and with no configuration at all, so a gate added to one of them by mistake
    // would show here.
    for (auto const& [label, config] :
        std::vector<Case> { { "dev_mode true", &on }, { "dev_mode false", &off }, { "no configuration", nullptr } }) {
        for (auto const& body : bodies()) {
            SCOPED_TRACE(label + ": " + body.name);
            // Bodies that succeed change the tables, so every round starts from the same rows. The
            // snapshot must come after the refill and before the run, or it could not show that a
            // refusal wrote nothing.
            refill();
            auto before = snapshot();
            auto result = body.run(config);
            // Compares addresses: only the case that points at the configuration with dev_mode on
            // lets a gated body through.
            bool refused = body.gated && config != &on;
            if (refused) {
                ASSERT_FALSE(result);
                EXPECT_EQ(result.error(), DEV_MODE_REFUSAL);
                EXPECT_EQ(snapshot(), before);
            } else {
                // Deleting inventory that event items still use fails on its own terms, not the gate's.
                if (body.name == "delete_all_inventory")
                    EXPECT_EQ(result.error(), "Failed to delete inventory: FOREIGN KEY constraint failed");
                else
                    EXPECT_TRUE(result) << result.error();
            }
        }
    }
}

TEST_F(Maintenance, GateAnswersBeforeTheConnectionIsTaken)
{
    auto off = dev_config(false);
    // The test keeps the connection for its whole length. A body that asked for it before checking
    // the gate would have to wait for this guard and miss the five seconds below.
    auto guard = m_database->get_connection();
    ASSERT_TRUE(guard);
    for (auto const& body : bodies()) {
        if (!body.gated)
            continue;
        SCOPED_TRACE(body.name);
        // The launch policy matters: a deferred task would not start until get(), and wait_for
        // would report deferred, never ready.
        auto answer = std::async(std::launch::async, [&] { return body.run(&off); });
        ASSERT_EQ(answer.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        EXPECT_EQ(answer.get().error(), DEV_MODE_REFUSAL);
    }
}

// This binary never sets the process-wide configuration, so the rows' gate refuses; the
// descriptors still decode the database first.
TEST_F(Maintenance, RowsGateOnTheProcessWideConfigurationAfterTheDescriptors)
{
    for (auto const* name : { "clean_database", "delete_all_events", "delete_all_inventory", "delete_all_patients",
             "quick_reset_database" }) {
        SCOPED_TRACE(name);
        EXPECT_EQ(call(name).error, DEV_MODE_REFUSAL);
    }
    // The door list has to be valid, since arguments are decoded before the gate is asked; a
    // missing or wrong list would give an "invalid args" error in place of the refusal.
    EXPECT_EQ(call("create_demo_inventory", { { "selectedDoors", { "A" } } }).error, DEV_MODE_REFUSAL);

    // An app without managed state shows the order of the checks: the missing database is
    // reported, although the gate would have refused as well.
    auto bare = std::make_shared<ipc::App>();
    ipc::Dispatcher without_state(ipc::AppHandle(bare), m_runtime);
    without_state.add(commands());
    // The answer comes through a callback, so the promise lets the test wait for it. The callback
    // refers to this local, which therefore has to live until the reply is in.
    std::promise<ipc::Answer> answer;
    without_state.handle(ipc::Call {
        "quick_reset_database", Json::object(), [&](ipc::Answer reply) { answer.set_value(std::move(reply)); } });
    EXPECT_EQ(Json::parse(answer.get_future().get().json),
        "state not managed for field `db` on command `quick_reset_database`. You must call `.manage()` before using "
        "this command");
}

TEST_F(Maintenance, CleanDatabaseEmptiesTheFourTablesAndKeepsTheRest)
{
    auto config = dev_config();
    // Rows in tables that the command must leave alone. The first run then finds nothing to delete
    // and still succeeds, with four zeros in its reply.
    exec("INSERT INTO product_catalog (sku, name, created_at) VALUES ('SOLO', 'Solo', 1);INSERT INTO sync_metadata "
         "(key, value, updated_at) VALUES ('last_pull_timestamp', '99', 1)");
    EXPECT_EQ(clean_database(&config, *m_database, *m_api).value(),
        "Database cleaned successfully. Deleted: 0 event_items, 0 events, 0 patients, 0 inventory items. Products "
        "preserved.");

    fill_used_database();
    auto cabinet = rows("SELECT * FROM cabinet_config");
    // The three inventory items include inv-other, which belongs to CAB-OTHER: the command empties
    // the table for all cabinets, not just the active one.
    EXPECT_EQ(clean_database(&config, *m_database, *m_api).value(),
        "Database cleaned successfully. Deleted: 6 event_items, 3 events, 2 patients, 3 inventory items. Products "
        "preserved.");
    for (auto const* table : { "event_items", "events", "patients", "cabinet_inventory" })
        EXPECT_EQ(count(table), 0) << table;
    EXPECT_EQ(rows("SELECT sku, name, synced FROM product_catalog ORDER BY sku"),
        (std::vector<std::string> { "MORF|Morfina local|0", "PARA|Paracetamol local|0", "SOLO|Solo|0" }));
    EXPECT_EQ(rows("SELECT * FROM cabinet_config"), cabinet);
    EXPECT_EQ(rows("SELECT value FROM sync_metadata"), (std::vector<std::string> { "99" }));
}

TEST_F(Maintenance, DeletesAnswerTheirChangeCountsAndCountsAreNumbers)
{
    auto config = dev_config();
    fill_used_database();
    EXPECT_EQ(call("get_events_count").value, Json(3));
    // Json compares numbers by value whatever their signedness, so the equality below would not
    // notice a signed count; the kind needs its own check.
    EXPECT_TRUE(call("get_event_items_count").value.is_number_unsigned());
    EXPECT_EQ(call("get_event_items_count").value, Json(6));

    // Event items still use the inventory rows: the delete is refused as a whole.
    EXPECT_EQ(delete_all_inventory(&config, *m_database).error(),
        "Failed to delete inventory: FOREIGN KEY constraint failed");
    EXPECT_EQ(count("cabinet_inventory"), 3);

    // The reply counts the 3 events only, though their 6 items go too. With the items gone,
    // nothing refers to the inventory any more and the delete refused above goes through.
    EXPECT_EQ(delete_all_events(&config, *m_database).value(), "Deleted 3 events");
    EXPECT_EQ(call("get_events_count").value, Json(0));
    EXPECT_EQ(call("get_event_items_count").value, Json(0));
    EXPECT_EQ(delete_all_inventory(&config, *m_database).value(), "Deleted 3 inventory items");
    EXPECT_EQ(delete_all_patients(&config, *m_database).value(), "Deleted 2 patients");
    EXPECT_EQ(delete_all_patients(&config, *m_database).value(), "Deleted 0 patients");
    EXPECT_EQ(count("product_catalog"), 2);
}

TEST_F(Maintenance, PatientsGoWhileEventsKeepTheirIds)
{
    auto config = dev_config();
    fill_used_database();
    // Unlike inventory rows in use, patients can be deleted while events still name them. The
    // three events keep pat-1, pat-2 and pat-1, hence two distinct ids.
    EXPECT_EQ(delete_all_patients(&config, *m_database).value(), "Deleted 2 patients");
    EXPECT_EQ(rows("SELECT DISTINCT patient_id FROM events ORDER BY patient_id"),
        (std::vector<std::string> { "pat-1", "pat-2" }));
}

// A database error on a command's own statement: the text names the statement, and the
// transactional commands leave every table as it was.
TEST_F(Maintenance, FailingDeleteNamesItsTableAndTransactionsChangeNothing)
{
    auto config = dev_config();
    struct Case {
        std::string table;
        std::function<Result<std::string>()> run;
        std::string error;
    };
    auto clean = [&] { return clean_database(&config, *m_database, *m_api); };
    auto events = [&] { return delete_all_events(&config, *m_database); };
    for (auto const& [table, run, error] : std::vector<Case> {
             { "event_items", clean, "Failed to delete event_items: boom" },
             { "events", clean, "Failed to delete events: boom" },
             { "patients", clean, "Failed to delete patients: boom" },
             { "cabinet_inventory", clean, "Failed to delete inventory: boom" },
             { "event_items", events, "Failed to delete event_items: boom" },
             { "events", events, "Failed to delete events: boom" },
             { "patients", [&] { return delete_all_patients(&config, *m_database); },
                 "Failed to delete patients: boom" },
             { "cabinet_inventory", [&] { return delete_all_inventory(&config, *m_database); },
                 "Failed to delete inventory: boom" },
         }) {
        SCOPED_TRACE(error);
        // This runs with no trigger in place. The refill matters for the failure too: the trigger
        // fires per deleted row, so a delete on an empty table would succeed.
        exec("DELETE FROM event_items; DELETE FROM events; DELETE FROM patients; DELETE FROM cabinet_inventory; DELETE "
             "FROM product_catalog;");
        fill_used_database();
        // ABORT undoes only the failing statement and leaves an open transaction open, so the
        // command must roll back what it deleted earlier. A temporary trigger exists only on the
        // connection that made it, so this relies on the command using the same one as exec.
        exec("CREATE TEMP TRIGGER boom BEFORE DELETE ON " + table + " BEGIN SELECT RAISE(ABORT, 'boom'); END");
        auto before = snapshot();
        EXPECT_EQ(run().error(), error);
        EXPECT_EQ(snapshot(), before);
        // Must go before the next round, whose clearing deletes would otherwise raise boom
        // themselves.
        exec("DROP TRIGGER temp.boom");
        // The connection is usable again: no transaction was left open.
        auto guard = m_database->get_connection();
        EXPECT_FALSE(guard->connection().in_transaction());
    }
}

TEST_F(Maintenance, ResetsNoteTheResyncOnceWithAClientAndSendNothing)
{
    auto config = dev_config();
    tarvo::testing::HttpDouble remote;
    for (bool with_client : { false, true }) {
        // The tables are never filled in this test, so the line depends on the client being there
        // and not on rows having been deleted.
        m_api->client.reset();
        if (with_client)
            use_api(remote.url());
        for (auto const& [name, run] : std::vector<std::pair<std::string, std::function<Result<std::string>()>>> {
                 { "clean_database", [&] { return clean_database(&config, *m_database, *m_api); } },
                 { "quick_reset_database", [&] { return quick_reset_database(&config, *m_database, *m_api); } },
                 { "delete_all_events", [&] { return delete_all_events(&config, *m_database); } },
             }) {
            SCOPED_TRACE(name + (with_client ? " with a client" : " without a client"));
            // Has to exist before the run, and each run needs a new one: the first read of its
            // text ends the capture and switches the log off.
            LogCapture log;
            EXPECT_TRUE(run());
            EXPECT_EQ(log.count(RESYNC_LINE), with_client && name != "delete_all_events" ? 1u : 0u) << log.text();
        }
    }
    EXPECT_TRUE(remote.requests().empty());
}

TEST_F(Maintenance, DemoPatientsTakeTheNamesAndBedsInOrder)
{
    struct Case {
        std::vector<std::uint32_t> calls;
        std::size_t rows;
        std::string reply;
    };
    // 1000 is cut to the 15 names there are. Two calls of 2 give four rows, but the reply counts
    // only the last call's.
    for (auto const& [calls, expected_rows, reply] : std::vector<Case> {
             { { 0 }, 0, "Created 0 patients" },
             { { 3 }, 3, "Created 3 patients" },
             { { 1000 }, 15, "Created 15 patients" },
             { { 2, 2 }, 4, "Created 2 patients" },
         }) {
        SCOPED_TRACE(expected_rows);
        exec("DELETE FROM patients");
        std::string last;
        for (auto num : calls)
            last = call("create_demo_patients", { { "numPatients", num } }).value.get<std::string>();
        EXPECT_EQ(last, reply);
        auto stored = rows("SELECT name, bed, status, synced, unixepoch() - admission_date, length(id), substr(id, 15, "
                           "1) FROM patients ORDER BY rowid");
        ASSERT_EQ(stored.size(), expected_rows);
        auto per_call = calls.front();
        for (std::size_t i = 0; i < stored.size(); ++i) {
            // Each call starts again at the first name, so for calls of 2 and 2 the rows have
            // index 0, 1, 0, 1. With a count of 0 there are no rows and the remainder is never
            // taken.
            auto index = i % std::min<std::size_t>(per_call, DEMO_PATIENT_NAMES);
            // The first patient was admitted one day ago, the next two days ago, and so on: index
            // 2 gives 3 * 86400 = 259200 seconds.
            auto days = static_cast<std::int64_t>(index + 1) * 86400;
            // Admission dates are the database's "now" minus whole days; allow the seconds the test takes.
            auto expected_prefix
                = fmt::format("{}|{}-{}|active|0|", demo_patient_name(index), 100 + index, index % 2 == 0 ? 'A' : 'B');
            EXPECT_EQ(stored[i].substr(0, expected_prefix.size()), expected_prefix) << stored[i];
            auto rest = stored[i].substr(expected_prefix.size());
            auto age = std::stoll(rest.substr(0, rest.find('|')));
            EXPECT_GE(age, days);
            EXPECT_LE(age, days + 5);
            // The id is a 36-character UUID whose 15th character, the version digit, is 7.
            EXPECT_EQ(rest.substr(rest.find('|')), "|36|7");
        }
    }
    // Looks at the rows left by the last case: names and beds repeat between its two calls, but
    // the ids must not.
    EXPECT_EQ(scalar("SELECT COUNT(DISTINCT id) FROM patients"), 4);
    EXPECT_EQ(rows("SELECT bed FROM patients").back(), "101-B");
    exec("DELETE FROM patients");
    call("create_demo_patients", { { "numPatients", 15 } });
    EXPECT_EQ(rows("SELECT bed FROM patients ORDER BY rowid").back(), "114-A");
}

TEST_F(Maintenance, DemoPatientsStopAtTheFirstFailureAndKeepTheRowsBefore)
{
    // Bed 102-A belongs to index 2, so the third of five inserts fails. The two rows before it
    // stay, which means the inserts do not share one transaction, unlike the deletes of
    // clean_database.
    exec("CREATE TEMP TRIGGER boom BEFORE INSERT ON patients WHEN NEW.bed = '102-A' BEGIN SELECT RAISE(ABORT, 'boom'); "
         "END");
    EXPECT_EQ(call("create_demo_patients", { { "numPatients", 5 } }).error,
        fmt::format("Failed to create patient {}: boom", demo_patient_name(2)));
    EXPECT_EQ(rows("SELECT bed FROM patients ORDER BY rowid"), (std::vector<std::string> { "100-A", "101-B" }));
}

TEST_F(Maintenance, DescriptorsRefuseWhatIsNotTheirKind)
{
    struct Case {
        std::string command;
        Json args;
        std::string key;
    };
    // 4294967296 is one more than an unsigned 32-bit number can hold. Nothing is converted or
    // rounded, and one wrong element refuses the whole door list.
    for (auto const& [command, args, key] : std::vector<Case> {
             { "create_demo_patients", { { "numPatients", -1 } }, "numPatients" },
             { "create_demo_patients", { { "numPatients", 1.5 } }, "numPatients" },
             { "create_demo_patients", { { "numPatients", 4294967296LL } }, "numPatients" },
             { "create_demo_patients", { { "numPatients", "3" } }, "numPatients" },
             { "create_demo_patients", Json::object(), "numPatients" },
             { "create_demo_inventory", { { "selectedDoors", "A" } }, "selectedDoors" },
             { "create_demo_inventory", { { "selectedDoors", { "A", 1 } } }, "selectedDoors" },
             { "create_demo_inventory", Json::object(), "selectedDoors" },
         }) {
        SCOPED_TRACE(args.dump());
        auto error = call(command, args).error;
        // Only the start of the message is fixed; the explanation after the colon may vary.
        auto prefix = "invalid args `" + key + "` for command `" + command + "`: ";
        EXPECT_EQ(error.substr(0, prefix.size()), prefix) << error;
        EXPECT_EQ(count("patients"), 0);
    }
}

} // namespace
} // namespace tarvo::maintenance::testing
