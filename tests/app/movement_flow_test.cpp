// The five stock movements end to end through the headless host: the kiosk's own set-up with a
// real broker and the remote tracking server's double, the stock read back from the database
// file the host writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <thread>

#include "db/sqlite.hpp"
#include "kiosk_host.hpp"
#include "support/host_process.hpp"
#include "support/http_double.hpp"
#include "support/mosquitto.hpp"
#include "support/stock_query.hpp"
#include "support/sync_server.hpp"
#include "support/temp_dir.hpp"

using tarvo::Json;
using tarvo::testing::HostProcess;
using tarvo::testing::HttpDouble;

namespace {

// Each fixture test starts a fresh host with one untracked product, 10 units behind door A, and
// one tracked product, 5 units behind door B. It then sends movement commands and checks the
// answers against the rows in the database file and the events the HTTP double received, with the
// event id from the answer linking them. Pushes and their write-back may come later than the
// answer, so those checks poll. The last test builds its own host and double and follows the sync
// loop from start-up to exit.
constexpr std::int64_t NEXT_YEAR_OFFSET = 365LL * 24 * 3600;

// Unix time in whole seconds, the unit of the expiry dates sent below. Adding NEXT_YEAR_OFFSET
// puts an expiry 31,536,000 s ahead.
std::int64_t now_seconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

Json line(std::string const& id, std::int32_t quantity) { return { { "inventory_id", id }, { "quantity", quantity } }; }

class MovementFlow : public ::testing::Test {
protected:
    // The board subscribes before the host starts, so no unlock message can come before its
    // subscription. Products are created before the locations that refer to them by SKU.
    MovementFlow()
    {
        // The shipped configuration, with the remote server pointed at the double.
        dir.write("resources/config/default.yaml", tarvo::testing::shipped_config_syncing_to(remote.url(), "flow-key"));
        board.subscribe("/pcb/control");
        tarvo::testing::start_kiosk_host(host, tarvo::testing::kiosk_host_options(dir, broker.port()));

        add_product("PARA", "Paracetamol 1 g", false);
        add_product("MORF", "Morfina 10 mg", true);
        plain = add_location("PARA", "A", 10);
        controlled = add_location("MORF", "B", 5);
        remote.wait_for_requests(2);
    }

    void add_product(std::string const& sku, std::string const& name, bool tracked)
    {
        auto answer = host->call("create_product",
            { { "sku", sku }, { "name", name }, { "manufacturer", nullptr }, { "category", nullptr },
                { "requiresTracking", tracked }, { "unitType", nullptr }, { "description", nullptr } });
        // A fatal failure here leaves only this helper, and the constructor goes on. GoogleTest
        // then skips the test body, because the fixture failed fatally while it was being built.
        ASSERT_TRUE(answer.contains("ok")) << answer.dump() << host->stderr_text();
    }

    std::string add_location(std::string const& sku, std::string const& door, std::int32_t stock)
    {
        auto answer = host->call("add_inventory_item",
            { { "cabinetId", "CAB-001" }, { "sku", sku }, { "door", door }, { "shelf", "1" },
                { "positionRange", "1:2" }, { "initialStock", stock } });
        // The function returns a value, so it can't use ASSERT. This failure is not fatal and the
        // test body still runs, which is why the tests check that the returned id is not empty
        // before they use it.
        EXPECT_TRUE(answer.contains("ok")) << answer.dump();
        return answer.value("/ok/id"_json_pointer, std::string());
    }

    // Reads the host's database file beside it, as any second reader of a WAL database may.
    std::string query(std::string const& sql)
    {
        return tarvo::testing::query_rows(dir.path() / "data/io.tarvo.tracking/tracking_cabinet.db", sql);
    }

    std::string stock(std::string const& id)
    {
        // The cast makes the number come back as text, so the tests compare stock with strings
        // such as "7" or "-3".
        return query("SELECT CAST(stock AS TEXT) FROM cabinet_inventory WHERE id = '" + id + "'");
    }

    std::string items_of(std::string const& event_id)
    {
        // Columns come back joined by `|`, rows by `;`, and SQL nulls as "null". The sort makes
        // the result independent of insertion order, and expected strings that list the plain item
        // first rely on its id sorting before the controlled one.
        return query("SELECT inventory_id, CAST(quantity AS TEXT), batch_number, reason FROM event_items WHERE "
                     "event_id = '"
            + event_id + "' ORDER BY inventory_id, batch_number");
    }

    // The pushed event with this id, once the double has it.
    Json pushed(std::string const& event_id)
    {
        // Up to 100 looks 50 ms apart, about 5 s in all. Each look goes through the whole list of
        // recorded requests again, so a push that arrived before the call is found too.
        for (int attempt = 0; attempt < 100; ++attempt) {
            for (auto const& request : remote.requests()) {
                if (request.path() != "/tarvo/tracking/events")
                    continue;
                // With exceptions off, a body that is not JSON becomes a discarded value, fails
                // `is_object` and is passed over.
                auto body = Json::parse(request.body, nullptr, false);
                if (body.is_object() && body.value("id", "") == event_id) {
                    EXPECT_EQ(request.header("x-api-key"), "flow-key");
                    return body;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << "event " << event_id << " never pushed";
        return Json();
    }

    // Every push of the event with this id the double received so far, in order.
    std::vector<Json> pushes_of(std::string const& event_id)
    {
        // Looks once and never waits, so a caller that expects a further push has to repeat the
        // call. An event sent twice appears twice.
        std::vector<Json> bodies;
        for (auto const& request : remote.requests()) {
            if (request.path() != "/tarvo/tracking/events")
                continue;
            auto body = Json::parse(request.body, nullptr, false);
            if (body.is_object() && body.value("id", "") == event_id)
                bodies.push_back(std::move(body));
        }
        return bodies;
    }

    // Whether `read` answers `expected` within a few seconds: the host writes back after its push.
    static bool settles(std::function<std::string()> const& read, std::string const& expected)
    {
        // 200 reads 25 ms apart give the host at least 5 s. A time-out records no failure of its
        // own, so callers wrap the result in ASSERT_TRUE or EXPECT_TRUE.
        for (int attempt = 0; attempt < 200; ++attempt) {
            if (read() == expected)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    }

    std::string ok_event(Json const& answer)
    {
        // Not fatal: after a refused command the id is empty, and the lookups that use it fail as
        // well. The host's stderr is printed because the answer alone may not show the cause.
        EXPECT_TRUE(answer.contains("ok")) << answer.dump() << "\n" << host->stderr_text();
        return answer.value("/ok/event_id"_json_pointer, std::string());
    }

    // The order matters twice. `board` reads `broker.port()` in its initializer, so the broker has
    // to be declared earlier, and `host` comes after everything it talks to, so it is destroyed
    // before them.
    HttpDouble remote;
    tarvo::testing::TempDir dir;
    tarvo::testing::MosquittoBroker broker;
    tarvo::testing::MqttPeer board { broker.port(), "lock-board" };
    std::optional<HostProcess> host;
    // Inventory ids of the untracked item (door A, 10 units) and the tracked one (door B, 5
    // units). They stay empty if set-up could not add the location.
    std::string plain;
    std::string controlled;
};

} // namespace

// A dispense takes stock through the triggers (one row per controlled unit), the
// traceability update fills those rows, and a return puts units back; each event reaches the
// remote server.
TEST_F(MovementFlow, DispenseTraceabilityAndReturn)
{
    ASSERT_FALSE(plain.empty());
    auto dispensed = host->call("dispense",
        { { "request",
            { { "user_id", "u-7" }, { "patient_id", nullptr }, { "items", { line(plain, 3), line(controlled, 2) } },
                { "notes", "turno de noche" } } } });
    auto event_id = ok_event(dispensed);
    auto const& answer = dispensed["ok"];
    // Counts the lines of the request, not units or rows. The two lines here take 3 and 2 units
    // and become three event rows: one with quantity 3 for the plain item and two with quantity 1
    // for the controlled one.
    EXPECT_EQ(answer["items_dispensed"], 2);
    EXPECT_EQ(answer["doors_opened"], Json::array({ "A", "B" }));
    EXPECT_EQ(answer["doors_failed"], false);
    // 10 - 3 = 7 for the plain item, and 5 - 2 = 3 for the controlled one on the next line.
    EXPECT_EQ(stock(plain), "7");
    EXPECT_EQ(stock(controlled), "3");
    EXPECT_EQ(items_of(event_id), fmt::format("{0}|3|null|null;{1}|1|null|null;{1}|1|null|null", plain, controlled));
    EXPECT_EQ(query("SELECT type || '|' || user_id || '|' || notes FROM events WHERE id = '" + event_id + "'"),
        "dispense|u-7|turno de noche");

    auto sent = pushed(event_id);
    EXPECT_EQ(sent["type"], "dispense");
    EXPECT_EQ(sent["userId"], "u-7");
    // The push carries the event's rows, not the request's two lines, so each controlled unit
    // travels as an item of its own.
    EXPECT_EQ(sent["items"].size(), 3u);

    auto expiry = now_seconds() + NEXT_YEAR_OFFSET;
    // Both entries name the same inventory id, and each fills one of the two rows that still have
    // no batch. The blanks around the first batch number must be gone from the stored value.
    auto traced = host->call("update_dispense_traceability",
        { { "request",
            { { "event_id", event_id },
                { "items",
                    { { { "inventory_id", controlled }, { "batch_number", "  L-001 " }, { "expiry_date", expiry } },
                        { { "inventory_id", controlled }, { "batch_number", "L-002" },
                            { "expiry_date", expiry } } } } } } });
    ASSERT_TRUE(traced.contains("ok")) << traced.dump();
    EXPECT_EQ(traced["ok"]["event_id"], event_id);
    EXPECT_EQ(traced["ok"]["items_updated"], 2);
    EXPECT_EQ(items_of(event_id), fmt::format("{0}|3|null|null;{1}|1|L-001|null;{1}|1|L-002|null", plain, controlled));

    // Both rows already carry a batch: a third update finds none.
    auto again = host->call("update_dispense_traceability",
        { { "request",
            { { "event_id", event_id },
                { "items",
                    { { { "inventory_id", controlled }, { "batch_number", "L-003" },
                        { "expiry_date", expiry } } } } } } });
    EXPECT_EQ(again["err"],
        fmt::format("Event item not found for event '{}' and inventory_id '{}', or all items "
                    "already have traceability data. Cannot update traceability.",
            event_id, controlled));

    ASSERT_TRUE(host->call("create_temporal_patient", { { "descriptor", "Cama 12" } }).contains("ok"));
    // The command's answer is checked only for success, so the patient's id is read from the
    // table, where the test has just added one patient.
    auto patient = query("SELECT id FROM patients LIMIT 1");
    auto returned = host->call("return_items",
        { { "request",
            { { "user_id", "u-7" }, { "patient_id", patient },
                { "items",
                    { { { "inventory_id", controlled }, { "quantity", 1 }, { "reason", "no administrada" },
                        { "batch_number", "L-001" }, { "expiry_date", expiry } } } },
                { "notes", nullptr } } } });
    auto return_id = ok_event(returned);
    EXPECT_EQ(returned["ok"]["items_returned"], 1);
    EXPECT_EQ(returned["ok"]["doors_opened"], Json::array({ "B" }));
    // The dispense left 3 controlled units and one comes back, which makes 4. The return is an
    // event of its own, with its own id and row.
    EXPECT_EQ(stock(controlled), "4");
    EXPECT_EQ(items_of(return_id), fmt::format("{}|1|L-001|no administrada", controlled));
    EXPECT_EQ(pushed(return_id)["patientId"], patient);
}

// The server took the dispense before its batch and expiry were entered: a refused update
// leaves the event as the server has it, an accepted one makes it due, and the loop's next cycle
// sends it again with both.
TEST_F(MovementFlow, ABatchEnteredAfterThePushReachesTheServerWithTheNextCycle)
{
    ASSERT_FALSE(controlled.empty());
    // The cycle reaches its event retry only past product, inventory and pull steps the server answers.
    remote.set_handler([](tarvo::testing::RecordedRequest const& request) {
        using tarvo::testing::ScriptedResponse;
        // Empty lists give the pull nothing to apply, so the stock and the event under test change
        // only through the commands below.
        if (request.path() == "/tarvo/tracking/changes")
            return ScriptedResponse::reply(200, R"({"data":{"products":[],"inventory":[],"patients":[]}})");
        if (request.path() == "/tarvo/tracking/config/catalog")
            return ScriptedResponse::reply(200, R"({"data":{"processed":1}})");
        if (request.path() == "/tarvo/tracking/inventory/sync")
            return ScriptedResponse::reply(200, R"({"synced":1,"conflicts":0,"skippedIds":[]})");
        return ScriptedResponse::reply(200, "{}");
    });
    auto dispensed = host->call("dispense",
        { { "request",
            { { "user_id", "u-7" }, { "patient_id", nullptr }, { "items", { line(plain, 1), line(controlled, 1) } },
                { "notes", nullptr } } } });
    auto event_id = ok_event(dispensed);
    // Searches the dump of the whole array, so the key may not appear in any item, not even with a
    // null value.
    EXPECT_EQ(pushed(event_id)["items"].dump().find("batchNumber"), std::string::npos);
    // Reads the event's flag afresh on each call: "1" once the host has noted that the server took
    // the event, "0" while it is due to be sent.
    auto synced = [&] { return query("SELECT CAST(synced AS TEXT) FROM events WHERE id = '" + event_id + "'"); };
    // Without this wait the flag could still be "0" from the dispense itself, and the "0" expected
    // after the update would prove nothing.
    ASSERT_TRUE(settles(synced, "1")) << host->stderr_text();

    auto expiry = now_seconds() + NEXT_YEAR_OFFSET;
    // Builds a request with one item. The refused and the accepted update below differ only in the
    // inventory id, so the id alone decides between them.
    auto batch_of = [&](std::string const& inventory_id) {
        return Json { { "request",
            { { "event_id", event_id },
                { "items",
                    { { { "inventory_id", inventory_id }, { "batch_number", "L-7" },
                        { "expiry_date", expiry } } } } } } };
    };
    auto refused = host->call("update_dispense_traceability", batch_of(plain));
    EXPECT_TRUE(refused.contains("err")) << refused.dump();
    EXPECT_EQ(synced(), "1");

    auto traced = host->call("update_dispense_traceability", batch_of(controlled));
    ASSERT_TRUE(traced.contains("ok")) << traced.dump();
    // Read once, not polled: the flag has to be cleared by the time the command answers, and the
    // next successful push sets it back to "1".
    EXPECT_EQ(synced(), "0");

    // The first cycle comes 30 s after the start-up pass. Before the batch was entered, the
    // start-up pass's retry may have sent the event too, beside the dispense's own push.
    auto has_batch
        = [](Json const& push) { return push.value("items", Json()).dump().find("batchNumber") != std::string::npos; };
    std::optional<Json> resent;
    // At least 60 s of waiting when nothing matches, twice the 30 s interval, so one late cycle
    // does not fail the test. Pushes without a batch are ignored, however many there are.
    for (int attempt = 0; attempt < 1200 && !resent; ++attempt) {
        auto sent = pushes_of(event_id);
        if (auto found = std::find_if(sent.begin(), sent.end(), has_batch); found != sent.end())
            resent = *found;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(resent) << host->stderr_text();
    // Maps each inventory id to "batch/expiry", with "-" for a missing key, so the order of the
    // pushed items does not matter. The controlled item must give "L-7/" and the expiry, while the
    // plain one stays "-/-".
    std::map<std::string, std::string> batches;
    for (auto const& item : (*resent)["items"])
        batches[item["inventoryId"].get<std::string>()]
            = item.value("batchNumber", "-") + "/" + (item.contains("expiryDate") ? item["expiryDate"].dump() : "-");
    EXPECT_EQ(batches,
        (std::map<std::string, std::string> { { controlled, "L-7/" + std::to_string(expiry) }, { plain, "-/-" } }))
        << resent->dump();
    // The second push has to be noted as well, or the event would stay due and be sent again.
    EXPECT_TRUE(settles(synced, "1")) << host->stderr_text();
}

// Loads and adjustments open the first door of their list on the lock board, and an
// adjustment below zero is still recorded.
TEST_F(MovementFlow, LoadAndAdjustOpenTheDoorAndChangeTheStock)
{
    ASSERT_FALSE(plain.empty());
    auto expiry = now_seconds() + NEXT_YEAR_OFFSET;
    auto loaded = host->call("load_inventory",
        { { "request",
            { { "user_id", "u-8" },
                { "items",
                    { line(plain, 20),
                        { { "inventory_id", controlled }, { "quantity", 4 }, { "batch_number", "M-9" },
                            { "expiry_date", expiry } } } },
                { "notes", nullptr } } } });
    auto load_id = ok_event(loaded);
    // Two lines again count as two items. The stock rises from 10 to 30 and from 5 to 9.
    EXPECT_EQ(loaded["ok"]["items_loaded"], 2);
    // The answer names the doors of both lines, though the board gets a message for just one of
    // them, as the check on `unlocks` shows.
    EXPECT_EQ(loaded["ok"]["doors_opened"], Json::array({ "A", "B" }));
    EXPECT_EQ(loaded["ok"]["doors_failed"], false);
    EXPECT_EQ(stock(plain), "30");
    EXPECT_EQ(stock(controlled), "9");
    auto unlocks = board.wait_for(1);
    ASSERT_EQ(unlocks.size(), 1u) << "sequential mode opens only the first door";
    EXPECT_EQ(unlocks[0].topic, "/pcb/control");
    EXPECT_EQ(pushed(load_id)["type"], "load");

    // The change is signed: 9 loaded units minus 12 leaves -3. The command must succeed, store -12
    // as the row's quantity and log a warning with the new stock.
    auto adjusted = host->call("adjust_inventory",
        { { "request",
            { { "user_id", "u-8" },
                { "items",
                    { { { "inventory_id", controlled }, { "quantity_delta", -12 }, { "reason", "recuento" } } } },
                { "notes", "inventario mensual" } } } });
    auto adjust_id = ok_event(adjusted);
    EXPECT_EQ(adjusted["ok"]["items_adjusted"], 1);
    EXPECT_EQ(adjusted["ok"]["doors_opened"], Json::array({ "B" }));
    EXPECT_EQ(stock(controlled), "-3");
    EXPECT_EQ(items_of(adjust_id), fmt::format("{}|-12|null|recuento", controlled));
    // The board's count runs from its subscription, so this is the load's one message plus one for
    // the adjustment.
    EXPECT_EQ(board.wait_for(2).size(), 2u);
    EXPECT_EQ(pushed(adjust_id)["notes"], "inventario mensual");
    EXPECT_NE(
        host->stderr_text().find(fmt::format("Inventory '{}' (SKU: MORF) now has negative stock: -3", controlled)),
        std::string::npos);
}

// A refused movement answers its check's text and writes nothing at all.
TEST_F(MovementFlow, RefusedMovementsWriteNothing)
{
    ASSERT_FALSE(plain.empty());
    // `error` is a piece of text the answer's `err` has to contain, not the whole message.
    struct Case {
        char const* command;
        Json request;
        std::string error;
    };
    // In the first three cases the first line is valid and the second is not; messages number
    // lines from 0, hence "item 1". A host that wrote line by line would leave the plain stock at
    // 9 after a dispense or 11 after a load instead of 10. In the adjustment case the notes hold
    // only spaces and a no-break space, which must count as missing.
    std::vector<Case> const cases {
        { "dispense", { { "user_id", "u-1" }, { "items", { line(plain, 1), line(controlled, 1001) } } },
            fmt::format("Invalid quantity 1001 for item 1 (inventory_id: {}). Controlled products allow at most 1000 "
                        "units per line.",
                controlled) },
        { "dispense", { { "user_id", "u-1" }, { "items", { line(plain, 1), line("nowhere", 1) } } },
            "The following inventory IDs do not exist: 'nowhere'. Please check cabinet inventory." },
        { "load_inventory", { { "user_id", "u-1" }, { "items", { line(plain, 1), line(plain, 0) } } },
            fmt::format("Invalid quantity 0 for item 1 (inventory_id: {}). Quantity must be positive.", plain) },
        { "adjust_inventory",
            { { "user_id", "u-1" },
                { "items", { { { "inventory_id", plain }, { "quantity_delta", 2 }, { "reason", "x" } } } },
                { "notes", " \u00a0 " } },
            "Notes are mandatory for inventory adjustments (audit requirement)" },
        { "return_items", { { "user_id", "u-1" }, { "items", { line(plain, 1) } } }, "missing field `patient_id`" },
    };
    for (auto const& one : cases) {
        SCOPED_TRACE(one.command);
        auto answer = host->call(one.command, { { "request", one.request } });
        // An answer without `err` gives an empty string here, so a command that wrongly succeeds
        // fails this check too.
        EXPECT_NE(answer.value("err", std::string()).find(one.error), std::string::npos) << answer.dump();
    }
    // Checked once after all the cases, on the same database, so a single write by any of them
    // shows up here.
    EXPECT_EQ(query("SELECT CAST(COUNT(*) AS TEXT) FROM events"), "0");
    EXPECT_EQ(stock(plain), "10");
    EXPECT_EQ(stock(controlled), "5");
}

// The host starts the sync loop: its start-up pass pushes and pulls through the double, the
// pulled rows land with their conflict rows, and the host still exits promptly at the end of
// its input while the double holds a request of the loop.
TEST(SyncLoopFlow, TheHostRunsTheLoopAndStopsItAtExit)
{
    using tarvo::testing::RecordedRequest;
    using tarvo::testing::ScriptedResponse;
    HttpDouble remote;
    // What the double returns for a pull: a cabinet configuration, a product, an inventory row
    // that uses its SKU, and a server timestamp whose storage the test takes as the sign that the
    // pull has landed.
    std::string const changes
        = R"({"data":{"config":{"id":"singleton","cabinetId":"CAB-001","numDoors":4,"numShelves":4,)"
          R"("numPositionsPerShelf":8,"createdAt":1,"updatedAt":1},"products":[{"id":"cat-RP","sku":"RP",)"
          R"("name":"Remoto","requiresTracking":false,"createdAt":10}],"inventory":[{"id":"inv-r",)"
          R"("cabinetId":"CAB-001","sku":"RP","door":"A","shelf":"1","positionRange":"1","stock":10,)"
          R"("createdAt":10}],"patients":[],"serverTimestamp":1700000123}})";
    // The text is captured by copy because `changes` is destroyed before `remote`, which keeps the
    // handler until its own end.
    remote.set_handler(
        [changes](RecordedRequest const& request) { return tarvo::testing::sync_server_answer(request, changes); });
    tarvo::testing::TempDir dir;
    tarvo::testing::MosquittoBroker broker;
    auto config = tarvo::testing::read_file(TARVO_SOURCE_DIR "/config/default.yaml");
    // Fills in the empty `sync` block of the shipped configuration. The pattern covers the exact
    // line breaks and indentation; if it does not match, the text stays as it was and the wait for
    // the timestamp below runs out.
    config = std::regex_replace(config, std::regex("sync:\n  url: \"\"\n  api_key: \"\""),
        "sync:\n  url: \"" + remote.url() + "\"\n  api_key: \"flow-key\"");
    dir.write("resources/config/default.yaml", config);
    auto options = tarvo::testing::kiosk_host_options(dir, broker.port());
    auto database = (dir.path() / "data/io.tarvo.tracking/tracking_cabinet.db").string();
    // Opens a new connection for each query. "none" means no row or a statement that could not be
    // prepared, such as one on a table that does not exist yet, so the polling below can start
    // early; "null" means a row with an SQL null.
    auto query = [&](std::string const& sql) {
        auto connection = tarvo::db::Connection::open(database);
        auto statement = connection->prepare(sql);
        if (!statement || !statement->step().value_or(false))
            return std::string("none");
        return statement->column_optional_text(0).value_or(std::nullopt).value_or("null");
    };
    {
        // Lives in a block of its own, so the first process is gone before a second host starts on
        // the same directory and database.
        std::optional<HostProcess> host;
        tarvo::testing::start_kiosk_host(host, options);
        // Up to 200 reads 50 ms apart, at least 10 s. The checks after it read just once, so they
        // depend on the pull being finished here.
        for (int i = 0; i < 200 && query("SELECT value FROM sync_metadata") != "1700000123"; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(query("SELECT value FROM sync_metadata"), "1700000123") << host->stderr_text();
        // Stock 10 as sent, with the synced flag already set, so a row that came from the server
        // is not due to go back to it.
        EXPECT_EQ(query("SELECT stock || '|' || synced FROM cabinet_inventory WHERE id = 'inv-r'"), "10|1");
        EXPECT_EQ(query("SELECT winner FROM local_conflicts WHERE table_name = 'cabinet_config'"), "local");
        std::vector<std::string> paths;
        for (auto const& request : remote.requests())
            paths.push_back(request.path());
        ASSERT_FALSE(paths.empty());
        // Only the two ends of the pass are fixed, the configuration first and the pull last. The
        // requests between them may change without breaking this test.
        EXPECT_EQ(paths.front(), "/tarvo/tracking/config/CAB-001");
        EXPECT_EQ(paths.back(), "/tarvo/tracking/changes");
        EXPECT_TRUE(std::filesystem::exists(database + ".backup"));
        host->close_input();
        EXPECT_TRUE(host->wait_exit(std::chrono::seconds(10)));
    }

    // Second start: the double holds the loop's first request until the host has gone.
    remote.enqueue_for(
        "PUT", "/tarvo/tracking/config/CAB-001", ScriptedResponse::hold(ScriptedResponse::reply(200, "{}")));
    std::optional<HostProcess> host;
    tarvo::testing::start_kiosk_host(host, options);
    // The input may be closed only once the loop is really waiting on the double. Closed earlier,
    // the host could stop before it sent anything, and the exit would prove nothing about a held
    // request.
    for (int i = 0; i < 200 && remote.held_count() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(remote.held_count(), 1u);
    // The loop's stop must end the held request itself: a host that gave up on the loop says so,
    // and one that waited the request out would still be running at the client's 10 s time-out.
    host->close_input();
    EXPECT_TRUE(host->wait_exit(std::chrono::seconds(8)));
    EXPECT_EQ(host->stderr_text().find("Sync loop did not stop within 2 s"), std::string::npos) << host->stderr_text();
}
