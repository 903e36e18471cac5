/*
 * Pushes rows from a stock database to a scripted HTTP server, then checks what is written back to
 * the rows and what is logged. The first fixture pairs a good item with an odd one under event
 * e-1, and its tests take that event through the sync loop, single retries, refusals and a write
 * made mid-push. The second makes one row in each of four tables refuse the synced mark, so that
 * rows sent, rows marked and the server's own count all differ. A SyncLog must exist before the
 * pushes it observes, and its first count() or text() ends the capture, so log checks follow the
 * pushes.
 */
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <tuple>

#include "sync/pushers.hpp"
#include "sync/sync_queue.hpp"
#include "sync_fixture.hpp"

using namespace tarvo;
using namespace tarvo::sync;
using tarvo::testing::ScriptedResponse;

namespace {

// Starts with tarvo_tracking_lib, the target that SyncLog's TARVO_LOG filter sets to trace; the
// immediate pushes below must log under it for their lines to be found.
constexpr char const* LOG_TARGET = "tarvo_tracking_lib::test";
// Compared with the whole dumped items array, so it proves two things at once: the odd item is
// absent, and the sound item's NULL batch, expiry and reason add no keys.
constexpr char const* SOUND_ITEM = R"([{"inventoryId":"inv-1","quantity":1}])";

// Event e-1 with a sound item and a second one an old import left in a type the push cannot send.
class UnsendableItems : public sync::testing::SyncTest {
protected:
    // The product goes in already synced, and add_event_with_odd_item marks the position, which
    // leaves the event as the row to push.
    UnsendableItems()
    {
        add_product("P", 1, 1);
        add_position("inv-1", "P", 5, 1);
        serve_remote();
    }

    // Both items are inserted with valid values first, then `column` of the second is overwritten.
    // `value` is pasted in as SQL, so text brings its own quotes ('two') and NULL stands bare.
    // SQLite keeps foreign_keys per connection, so switching it off, updating and switching it on
    // again must stay in one batch on one connection; otherwise the update could run with the
    // check on, or a connection could go back with it off.
    void add_event_with_odd_item(std::string const& item_id, std::string const& column, std::string const& value)
    {
        exec("INSERT INTO events (id, type, user_id, timestamp) VALUES ('e-1', 'dispense', 'u-1', 100);"
             "INSERT INTO event_items (id, event_id, inventory_id, quantity) VALUES ('it-sound', 'e-1', 'inv-1', 1), "
             "('"
            + item_id + "', 'e-1', 'inv-1', 1); UPDATE cabinet_inventory SET synced = 1");
        // As an import tool with its own connection writes it, without the position's key check.
        exec("PRAGMA foreign_keys = OFF; UPDATE event_items SET " + column + " = " + value + " WHERE id = '" + item_id
            + "'; PRAGMA foreign_keys = ON");
    }

    // Items go first because they carry the event's id; this order leaves no item pointing at a
    // deleted event.
    void clear_events() { exec("DELETE FROM event_items; DELETE FROM events"); }

    // Includes the level and the closing newline, so a count of this text also fails if the level
    // changes or something is appended to the reason.
    std::string warning(std::string const& item_id, std::string const& reason) const
    {
        return "WARN  (SYNC_QUEUE): Sync queue: event e-1 item " + item_id
            + " cannot be sent and is left out: " + reason + "\n";
    }
};

struct OddValue {
    char const* item_id;
    char const* column;
    char const* value;
    char const* reason;
};

// The index in each reason is the column's place in the query that reads the items: inventory_id
// 0, quantity 1, batch_number 2, expiry_date 3, reason 4. Reordering that query changes these
// texts. Each row has an item id of its own, so its report can be counted apart from the others.
std::vector<OddValue> const ODD_VALUES {
    { "it-real-quantity", "quantity", "1.5", "Invalid column type Real at index: 1, name: quantity" },
    { "it-text-quantity", "quantity", "'two'", "Invalid column type Text at index: 1, name: quantity" },
    { "it-blob-position", "inventory_id", "X'696E762D31'", "Invalid column type Blob at index: 0, name: inventory_id" },
    { "it-text-expiry", "expiry_date", "'2027-01'", "Invalid column type Text at index: 3, name: expiry_date" },
    { "it-real-expiry", "expiry_date", "1900000000.5", "Invalid column type Real at index: 3, name: expiry_date" },
    { "it-blob-batch", "batch_number", "X'4C2D31'", "Invalid column type Blob at index: 2, name: batch_number" },
    { "it-blob-reason", "reason", "X'00FF'", "Invalid column type Blob at index: 4, name: reason" },
};

// The start-up pass sends the event once without the odd item, the server takes it and the row is
// marked; the next two cycles send nothing and the item is reported once.
TEST_F(UnsendableItems, AnAcceptedEventIsMarkedSyncedAndNotSentAgain)
{
    for (auto const& odd : ODD_VALUES) {
        SCOPED_TRACE(odd.item_id);
        // Each round inserts e-1 and it-sound again under the same ids, so the previous round's
        // rows have to go first.
        clear_events();
        add_event_with_odd_item(odd.item_id, odd.column, odd.value);
        sync::testing::SyncLog log;
        std::vector<std::vector<Json>> sent;
        // The double keeps its requests across rounds, while run_passes reports 0 as the first
        // index of pass 0. Without this offset the second round's start-up pass would also count
        // the first round's push.
        auto earlier = m_server.requests().size();
        run_passes(3, [&](std::size_t pass, std::size_t first) {
            sent.push_back(event_pushes(m_server, pass == 0 ? earlier : first));
        });
        // Has to be fatal, as sent[0] to sent[2] are indexed below.
        ASSERT_EQ(sent.size(), 3u);
        ASSERT_EQ(sent[0].size(), 1u);
        EXPECT_EQ(sent[0][0]["items"].dump(), SOUND_ITEM);
        EXPECT_TRUE(sent[1].empty());
        EXPECT_TRUE(sent[2].empty());
        // One attempt in three passes: the later cycles did not even try the event.
        EXPECT_EQ(rows("SELECT synced, sync_attempts FROM events WHERE id = 'e-1'"), "1|1");
        EXPECT_EQ(log.count(warning(odd.item_id, odd.reason)), 1u) << log.text();
        // Wider than the check above: the item id may not turn up in any other line either.
        EXPECT_EQ(log.count(odd.item_id), 1u);
        EXPECT_EQ(log.count("INFO  (SYNC_QUEUE): Sync queue: 1 events synced\n"), 1u);
    }
}

// While the server is away the event is read at every cycle and by the movement's own push, yet
// its odd item is reported once; the first accepted push marks it.
TEST_F(UnsendableItems, AnItemIsReportedOnceHoweverOftenItsEventIsRead)
{
    add_event_with_odd_item("it-odd", "quantity", "1.5");
    sync::testing::SyncLog log;
    // The double still records the requests it answers with 503, so refused pushes count in
    // event_pushes below.
    m_server.set_handler([](auto const&) { return ScriptedResponse::reply(503, "away"); });
    push_event(client(), ApiEvent { "e-1", "dispense", "u-1", std::nullopt, 100 }, *m_database, SYNC_LOG_TARGET);
    for (int cycle = 0; cycle < 3; ++cycle)
        EXPECT_FALSE(retry_unsynced_events(*m_database, client()));
    // One immediate push and three retries make four attempts, each counted although refused.
    EXPECT_EQ(rows("SELECT synced, sync_attempts FROM events"), "0|4");

    serve_remote();
    EXPECT_TRUE(retry_unsynced_events(*m_database, client()));
    // Nothing is due any more, so this call succeeds without a request.
    EXPECT_TRUE(retry_unsynced_events(*m_database, client()));
    auto pushes = event_pushes(m_server);
    // Four refused pushes and one accepted; a sixth would mean that the second retry sent the
    // marked event again.
    ASSERT_EQ(pushes.size(), 5u);
    for (auto const& body : pushes)
        EXPECT_EQ(body["items"].dump(), SOUND_ITEM);
    EXPECT_EQ(rows("SELECT synced, sync_attempts FROM events"), "1|5");
    EXPECT_EQ(log.count("item it-odd cannot be sent"), 1u) << log.text();
    EXPECT_EQ(log.count("Sync queue: 1 events synced\n"), 1u);

    // Broken another way: a new reason is a new report.
    exec("UPDATE event_items SET quantity = 'x' WHERE id = 'it-odd'; UPDATE events SET synced = 0");
    // Only one stderr capture can be open at a time. This one can start because log.count() above
    // has already ended the first.
    sync::testing::SyncLog later;
    EXPECT_TRUE(retry_unsynced_events(*m_database, client()));
    EXPECT_EQ(later.count("WARN  (SYNC_QUEUE): Sync queue: event e-1 item it-odd cannot be sent and is left out: "
                          "Invalid column type Text at index: 1, name: quantity\n"),
        1u)
        << later.text();
}

// What an item left out does not change: a write made while the push is on its way (batch data,
// a video) still keeps the event due for the next cycle, on both roads.
TEST_F(UnsendableItems, AWriteDuringThePushStillKeepsTheEventDue)
{
    add_event_with_odd_item("it-odd", "quantity", "1.5");
    // The first statement changes only an item and the second only the event row, so a push has to
    // notice a change in either table before it marks the event.
    std::vector<std::pair<char const*, char const*>> writes {
        { "batch data", "UPDATE event_items SET batch_number = 'L-1', expiry_date = 1900000000 WHERE id = 'it-sound'" },
        { "a video", "UPDATE events SET video_filename = 'v.mp4'" },
    };
    for (auto const& pusher : event_pushers("dispense")) {
        for (auto const& [name, write] : writes) {
            SCOPED_TRACE(std::string(pusher.name) + ", " + name);
            // Puts back what the previous round wrote, so that `write` really changes a value and
            // the attempts start from 0.
            exec("UPDATE events SET synced = 0, sync_attempts = 0, video_filename = NULL; UPDATE event_items SET "
                 "batch_number = NULL, expiry_date = NULL WHERE id = 'it-sound'");
            tarvo::testing::HttpDouble server;
            // `write` runs after the request has reached the server and before the answer is
            // released, that is, between the push's read and its write-back.
            ASSERT_TRUE(push_while_held(server, pusher.push, [&] { exec(write); }));
            // The attempt is counted even though the mark is withheld.
            EXPECT_EQ(rows("SELECT synced, sync_attempts FROM events"), "0|1");
            // Goes to this round's own double, whose handler accepts the event once the held
            // answer is used up.
            EXPECT_TRUE(retry_unsynced_events(*m_database, client_at(server.url())));
            EXPECT_EQ(rows("SELECT synced, sync_attempts FROM events"), "1|2");
        }
    }
}

// A position removed from the cabinet leaves its items without a position id: they are left out
// as before, without a report, and do not keep the event from being marked.
TEST_F(UnsendableItems, AnItemWithoutAPositionIsLeftOutQuietly)
{
    add_event_with_odd_item("it-unlinked", "inventory_id", "NULL");
    sync::testing::SyncLog log;
    EXPECT_TRUE(retry_unsynced_events(*m_database, client()));
    auto pushes = event_pushes(m_server);
    ASSERT_EQ(pushes.size(), 1u);
    EXPECT_EQ(pushes[0]["items"].dump(), SOUND_ITEM);
    EXPECT_EQ(rows("SELECT synced FROM events"), "1");
    // Searches for the bare id, so a report in any wording or at any level would fail the test.
    EXPECT_EQ(log.count("it-unlinked"), 0u) << log.text();
}

// Every "synced" line counts the rows marked, not the rows the server took or says it took: one
// row per table refuses to be marked (as a row changed meanwhile would be) and the server answers
// with counts of its own.
class SyncedLines : public sync::testing::SyncTest {
protected:
    SyncedLines()
    {
        // Three rows per table, of which the triggers below let two be marked: a right line says
        // 2, one counting rows sent says 3, and one repeating the server's figure says 7.
        for (int i = 0; i < 3; ++i) {
            add_product(fmt::format("P-{}", i), 10 + i);
            add_position(fmt::format("inv-{}", i), fmt::format("P-{}", i), 5, 10 + i);
            add_event(fmt::format("e-{}", i), 100 + i, fmt::format("inv-{}", i));
            exec(fmt::format(
                "INSERT INTO patients (id, name, status, created_at) VALUES ('pat-{}', 'N', 'active', {})", i, i));
        }
        // RAISE(IGNORE) skips the update of that row without an error, and SQLite leaves the row
        // out of the change count. The condition matches only a change from 0 to 1, so the resets
        // to 0 between roads still go through.
        for (auto const& [table, key, id] : std::vector<std::tuple<char const*, char const*, char const*>> {
                 { "events", "id", "e-1" }, { "patients", "id", "pat-1" }, { "product_catalog", "sku", "P-1" },
                 { "cabinet_inventory", "id", "inv-1" } })
            exec(fmt::format("CREATE TRIGGER keep_{0}_due BEFORE UPDATE OF synced ON {0} WHEN OLD.synced = 0 AND "
                             "NEW.synced = 1 AND OLD.{1} = '{2}' BEGIN SELECT RAISE(IGNORE); END",
                table, key, id));
        exec("UPDATE cabinet_inventory SET synced = 0");
        m_server.set_handler([](tarvo::testing::RecordedRequest const& request) {
            if (request.path() == "/tarvo/tracking/config/catalog")
                return ScriptedResponse::reply(200, R"({"data":{"processed":7}})");
            if (request.path() == "/tarvo/tracking/inventory/sync")
                return ScriptedResponse::reply(200, R"({"synced":7})");
            return ScriptedResponse::reply(200, "{}");
        });
    }

    // Gives one row with the four id lists in the order events, patients, products, positions. A
    // table with nothing due would show as "null", since group_concat over no rows is NULL.
    std::string unsynced()
    {
        return rows("SELECT (SELECT group_concat(id) FROM events WHERE synced = 0), (SELECT group_concat(id) FROM "
                    "patients WHERE synced = 0), (SELECT group_concat(sku) FROM product_catalog WHERE synced = 0), "
                    "(SELECT group_concat(id) FROM cabinet_inventory WHERE synced = 0)");
    }
};

TEST_F(SyncedLines, CountOnlyTheRowsMarkedSynced)
{
    auto api = client();
    struct Road {
        char const* name;
        std::function<void()> push;
        // Each of these has to appear exactly once; a closing newline keeps "products synced" from
        // matching "products synced on startup".
        std::vector<std::string> lines;
        char const* left_unsynced; // events | patients | products | positions
    };
    std::vector<Road> roads {
        { "the cycle's retries",
            [&] {
                EXPECT_TRUE(retry_unsynced_products(*m_database, api));
                EXPECT_TRUE(retry_unsynced_inventory(*m_database, api));
                EXPECT_TRUE(retry_unsynced_patients(*m_database, api));
                EXPECT_TRUE(retry_unsynced_events(*m_database, api));
            },
            { "INFO  (SYNC_QUEUE): Sync queue: 2 products synced\n",
                "INFO  (SYNC_QUEUE): Sync queue: 2 inventory items synced\n",
                "INFO  (SYNC_QUEUE): Sync queue: 2 patients synced\n",
                "INFO  (SYNC_QUEUE): Sync queue: 2 events synced\n",
                "DEBUG (SYNC_QUEUE): Sync queue: event e-1 accepted, but its row changed meanwhile: due again\n",
                "DEBUG (SYNC_QUEUE): Sync queue: patient pat-1 accepted, but its row changed meanwhile: due again\n" },
            "e-1|pat-1|P-1|inv-1" },
        { "the start-up pushes",
            [&] {
                // These two calls push only products and positions, so all events and patients
                // stay due in this road's expected state.
                sync_products_on_startup(*m_database, api);
                sync_inventory_snapshot(*m_database, api);
            },
            { "INFO  (SYNC_QUEUE): Sync queue: 2 products synced on startup\n",
                "INFO  (SYNC_QUEUE): Sync queue: 2 inventory items synced on startup\n" },
            "e-0,e-1,e-2|pat-0,pat-1,pat-2|P-1|inv-1" },
        { "the immediate pushes",
            [&] {
                // No position is pushed here, which is why inv-0 to inv-2 are all expected to stay
                // due.
                for (int i = 0; i < 3; ++i) {
                    push_product(api, *m_database, ApiProduct { fmt::format("P-{}", i), "N" }, LOG_TARGET);
                    push_patient(api, *m_database,
                        ApiPatient { fmt::format("pat-{}", i), "N", std::nullopt, std::nullopt, "active", i },
                        LOG_TARGET);
                    push_event(api, ApiEvent { fmt::format("e-{}", i), "adjust", "u-1", std::nullopt, 100 + i },
                        *m_database, LOG_TARGET);
                }
            },
            { "API sync: product P-0 synced OK\n", "API sync: product P-2 synced OK\n",
                "API sync: product P-1 accepted, but its row changed meanwhile: left for the sync loop\n",
                "API sync: patient pat-0 synced OK\n", "API sync: patient pat-2 synced OK\n",
                "API sync: patient pat-1 accepted, but its row changed meanwhile: left for the sync loop\n",
                "API sync: event e-0 synced OK\n", "API sync: event e-2 synced OK\n",
                "API sync: event e-1 accepted, but its row changed meanwhile: left for the sync loop\n" },
            "e-1|pat-1|P-1|inv-0,inv-1,inv-2" },
    };
    for (auto const& road : roads) {
        SCOPED_TRACE(road.name);
        exec("UPDATE events SET synced = 0; UPDATE patients SET synced = 0; UPDATE product_catalog SET synced = 0; "
             "UPDATE cabinet_inventory SET synced = 0");
        // Created after the reset and destroyed at the end of each round, which frees stderr for
        // the next road's capture.
        sync::testing::SyncLog log;
        road.push();
        for (auto const& line : road.lines)
            EXPECT_EQ(log.count(line), 1u) << line << log.text();
        // No "synced" line names the row kept due or a count of rows sent or of the server's.
        std::istringstream lines(log.text());
        for (std::string line; std::getline(lines, line);) {
            // The "accepted, but its row changed meanwhile" lines do not contain " synced" and are
            // passed over, so they may name the rows ending in -1.
            if (line.find(" synced") == std::string::npos)
                continue;
            EXPECT_EQ(line.find("-1 synced"), std::string::npos) << line;
            EXPECT_EQ(line.find(" 3 "), std::string::npos) << line;
            EXPECT_EQ(line.find(" 7 "), std::string::npos) << line;
        }
        // Compares the rows themselves, so correct log lines over wrongly marked rows still fail.
        EXPECT_EQ(unsynced(), road.left_unsynced);
    }
}

} // namespace
