/*
 * Runs the sync loop and its single steps against a scripted HTTP server and a real database, then
 * judges them by the requests sent, the rows left behind, the waits asked for and the exact log
 * text. The loop makes one start-up pass, asks its wait callback, and runs one cycle each time the
 * callback answers true, so tests change the server or the rows from inside that callback. A cycle
 * pushes products, inventory, patients and events, in that order, and then pulls. Two tests use a
 * real loop thread with held replies to check stopping, and the last two need neither server nor
 * database. Log wording is part of what is checked, so rewording a message in the sync code breaks
 * tests here.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <thread>

#include "sync/pull_sync.hpp"
#include "sync/sync_queue.hpp"
#include "sync_fixture.hpp"

using namespace tarvo;
using namespace tarvo::sync;
using tarvo::testing::ScriptedResponse;

namespace {

// Given to the loop in place of the real clock, so the time it reads is the same at each call and
// in each run.
std::chrono::system_clock::time_point fixed_clock()
{
    return std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
}

class SyncQueue : public sync::testing::SyncTest {
protected:
    // Runs the loop on this thread; `on_wait` sees each wait's index and ends the loop by
    // answering false.
    std::vector<std::int64_t> run_loop(std::function<bool(std::size_t)> on_wait)
    {
        // The size is taken after the push, so indexes start at 1. Wait 1 falls between the
        // start-up pass and the first cycle, and answering false at wait n gives n recorded waits
        // but only n - 1 cycles. The callback returns at once, so no real time passes.
        std::vector<std::int64_t> waits;
        auto api = client();
        run_sync_loop(
            *m_database, api, "CAB-001",
            [&](std::chrono::seconds wait) {
                waits.push_back(wait.count());
                return on_wait(waits.size());
            },
            fixed_clock);
        return waits;
    }

    // Where the tests look for the backup the loop makes. If this name and the loop's ever differ,
    // the checks that no backup exists would still pass while proving nothing.
    std::filesystem::path backup() const { return m_dir / "tracking_cabinet.db.backup"; }
};

// With an empty database the pushes have nothing to send, so it is the pull that fails each cycle.
// The failed start-up pull does not count as a failure: the first wait is still 30.
TEST_F(SyncQueue, BackoffGrowsWhileTheServerIsDownAndResetsOnce)
{
    m_server.set_handler([](auto const&) { return ScriptedResponse::reply(503, "down"); });
    sync::testing::SyncLog log;
    auto waits = run_loop([&](std::size_t index) {
        // Wait 7 is the one that follows the sixth failed cycle. Restoring the server here makes
        // cycles 7 and 8 succeed, which gives the two closing waits of 30.
        if (index == 7)
            serve_remote();
        return index < 9;
    });
    EXPECT_EQ(waits, (std::vector<std::int64_t> { 30, 60, 120, 240, 300, 300, 300, 30, 30 }));
    // Failures and the wait each one leads to: 30 doubles to 60, 120 and 240, then the next
    // doubling, 480, is cut to 300. The newline in the searched text keeps the match to a whole
    // line.
    std::vector<std::pair<int, int>> lines { { 1, 60 }, { 2, 120 }, { 3, 240 }, { 4, 300 }, { 5, 300 }, { 6, 300 } };
    for (auto [failures, wait] : lines) {
        EXPECT_EQ(
            log.count(fmt::format("DEBUG (SYNC_QUEUE): Sync queue: failures={}, next retry in {}s\n", failures, wait)),
            1u)
            << failures;
    }
    EXPECT_EQ(log.count("WARN  (SYNC_QUEUE): Sync queue: startup pull failed: API pull changes failed: 503 Service "
                        "Unavailable - down"),
        1u)
        << log.text();
    // Nine waits mean eight cycles: six failed pulls, two good ones, and eight push starts. The
    // recovery line appears once because the second good cycle has no failures left to reset.
    EXPECT_EQ(log.count("WARN  (SYNC_QUEUE): Pull sync failed: "), 6u);
    EXPECT_EQ(log.count("INFO  (SYNC_QUEUE): Sync queue: connection recovered, resetting backoff"), 1u);
    EXPECT_EQ(log.count("INFO  (SYNC_QUEUE): Pull sync: no changes"), 2u);
    EXPECT_EQ(log.count("INFO  (SYNC_QUEUE): Sync queue: push sync starting (products → inventory → events)"), 8u);
}

// Each case runs a start-up pass and exactly one cycle, and compares only the requests of that
// cycle. A refused product push must keep the inventory push and the pull from being tried.
TEST_F(SyncQueue, ACycleStopsAtItsFirstFailure)
{
    struct Case {
        char const* name;
        int catalog_status;
        int changes_status;
        std::string changes;
        // The paths requested during the cycle, in order. Patients and events are absent because
        // no case leaves any of them waiting to be pushed.
        std::vector<std::string> cycle_paths;
        bool backup_made;
        char const* closing_line;
    };
    // The patient is the same at every pull; the pull that holds it still backs up first.
    std::string with_patient = R"({"products":[],"inventory":[],"patients":[{"id":"pa-1","name":"Ana",)"
                               R"("status":"active","createdAt":10}],"serverTimestamp":1700000500})";
    std::vector<std::string> all_paths { "/tarvo/tracking/config/catalog", "/tarvo/tracking/inventory/sync",
        "/tarvo/tracking/changes" };
    // The last two cases end with the same log line but differ in the backup: an answer that holds
    // a record triggers one even when applying it changes nothing, while an empty answer does not.
    std::vector<Case> cases {
        { "product push refused", 500, 200, NO_CHANGES, { "/tarvo/tracking/config/catalog" }, false,
            "Sync queue: failures=1, next retry in 60s" },
        { "pull answered 500", 200, 500, with_patient, all_paths, false, "Sync queue: failures=1, next retry in 60s" },
        { "nothing to pull", 200, 200, NO_CHANGES, all_paths, false, "INFO  (SYNC_QUEUE): Pull sync: no changes" },
        { "a record to pull", 200, 200, with_patient, all_paths, true, "INFO  (SYNC_QUEUE): Pull sync: no changes" },
    };
    int number = 0;
    for (auto const& one : cases) {
        SCOPED_TRACE(one.name);
        // The database lives through all cases, so each case needs its own sku and position id to
        // insert without a clash.
        auto sku = fmt::format("P-{}", ++number);
        add_product(sku, 100);
        add_position("inv-" + sku, sku, 3, 100);
        serve_remote(one.changes);
        sync::testing::SyncLog log;
        std::size_t before = 0;
        run_loop([&](std::size_t index) {
            if (index == 1) {
                // The rows the start-up pass marked are due again; the cycle's answers are
                // scripted.
                exec("UPDATE product_catalog SET synced = 0; UPDATE cabinet_inventory SET synced = 0");
                // The start-up pull may already have made a backup, as it does in the last case.
                // Removing it means a file found afterwards can only come from the cycle.
                std::filesystem::remove(backup());
                // The server keeps recording across cases and passes, so this count marks where
                // the cycle's requests begin.
                before = m_server.requests().size();
                m_server.enqueue_for("POST", "/tarvo/tracking/config/catalog",
                    ScriptedResponse::reply(one.catalog_status, R"({"data":{"processed":1}})"));
                if (one.changes_status != 200)
                    m_server.enqueue_for("GET", "/tarvo/tracking/changes", ScriptedResponse::reply(500, "boom"));
            }
            // True at wait 1 and false at wait 2, which lets one cycle run.
            return index < 2;
        });
        auto all = m_server.requests();
        std::vector<std::string> paths;
        for (auto i = before; i < all.size(); ++i)
            paths.push_back(all[i].path());
        EXPECT_EQ(paths, one.cycle_paths);
        EXPECT_EQ(std::filesystem::exists(backup()), one.backup_made);
        EXPECT_EQ(log.count(one.closing_line), 1u) << log.text();
    }
}

// A cabinet with nothing to push and a server with nothing new: the cycles write no byte to the
// database and make no backup.
TEST_F(SyncQueue, IdleCyclesWriteNothing)
{
    serve_remote();
    sync::testing::SyncLog log;
    std::vector<std::uintmax_t> log_sizes;
    run_loop([&](std::size_t index) {
        // Wait 1 follows the start-up pass, whose own writes are cleared away here. Waits 2, 3 and
        // 4 each come after an idle cycle and record a size, which gives the three zeros expected
        // below.
        if (index == 1)
            truncate_log();
        else
            log_sizes.push_back(log_size());
        return index < 4;
    });
    EXPECT_EQ(log_sizes, (std::vector<std::uintmax_t> { 0, 0, 0 }));
    EXPECT_FALSE(std::filesystem::exists(backup()));
    EXPECT_EQ(log.count("INFO  (SYNC_QUEUE): Pull sync: no changes"), 3u) << log.text();
    EXPECT_EQ(log.count("backup"), 0u);
}

// The backup holds the database as it was before the pull's first change, and a backup that
// fails is reported before that change is written, which is still applied.
TEST_F(SyncQueue, TheBackupPrecedesThePullsFirstChange)
{
    add_product("OLD", 1, 1);
    serve_remote(R"({"products":[{"id":"cat-NEW","sku":"NEW","name":"New","requiresTracking":false,)"
                 R"("createdAt":10}],"inventory":[],"patients":[],"serverTimestamp":1700000500})");
    for (bool backup_fails : { false, true }) {
        SCOPED_TRACE(backup_fails ? "backup fails" : "backup made");
        // The second round must start like the first: with NEW still present the pull would have
        // nothing to insert, and the log line searched for below would be missing.
        exec("DELETE FROM product_catalog WHERE sku = 'NEW'; DELETE FROM sync_metadata");
        // Without this, the backup from the first round would still be there when the failing
        // round checks that none exists.
        std::filesystem::remove(backup());
        // The copy is written beside the backup first; a directory in its way fails it.
        auto partial = std::filesystem::path(backup().string() + ".partial");
        // The inner directory keeps the outer one from being empty, so removing the path as a
        // single file or an empty directory cannot clear it.
        if (backup_fails)
            std::filesystem::create_directories(partial / "in-the-way");
        sync::testing::SyncLog log;
        // Answering false at the first wait ends the loop after the start-up pass, so the backup
        // and the insert both belong to the start-up pull.
        run_loop([](std::size_t) { return false; });
        std::filesystem::remove_all(partial);

        EXPECT_EQ(rows("SELECT sku FROM product_catalog ORDER BY sku"), "NEW;OLD");
        auto applied = log.text().find("DEBUG (PULL_SYNC): Pull sync: inserted product NEW");
        ASSERT_NE(applied, std::string::npos) << log.text();
        if (backup_fails) {
            EXPECT_FALSE(std::filesystem::exists(backup()));
            auto failed = log.text().find("WARN  (DB): Pre-sync backup failed: ");
            // This also proves that the warning is there: a failed find gives npos, the largest
            // possible value, which is never less than a real position.
            EXPECT_LT(failed, applied) << log.text();
            EXPECT_EQ(log.count("Pre-sync backup created"), 0u);
            continue;
        }
        EXPECT_LT(log.text().find("DEBUG (SYNC_QUEUE): Pre-sync backup created: " + backup().string() + "\n"), applied)
            << log.text();
        // The backup is opened as a database of its own. Finding OLD without NEW shows that the
        // copy was taken before the insert, which the order of the log lines alone would not
        // prove.
        auto copy = db::Connection::open(backup().string());
        ASSERT_TRUE(copy) << copy.error();
        auto skus = copy->prepare("SELECT group_concat(sku) FROM product_catalog");
        ASSERT_TRUE(skus && skus->step().value_or(false));
        EXPECT_EQ(skus->column_text(0).value_or(""), "OLD");
    }
}

// The start-up pass sends the configuration, the catalogue, this cabinet's positions, patients and
// events, and then pulls. Catalogue and positions go in chunks of at most 50, so 120 products
// become 50, 50 and 20, and 60 positions become 50 and 10.
TEST_F(SyncQueue, StartupPassSendsTheWholePictureInChunks)
{
    for (int i = 0; i < 120; ++i)
        add_product(fmt::format("P{:03}", i), 1000 + i, i % 2);
    for (int i = 0; i < 60; ++i)
        add_position(fmt::format("inv-{:02}", i), "P000", i, 2000);
    add_position("inv-other", "P000", 1, 2000, "CAB-OTHER");
    add_event("e-1", 10, "inv-00");
    exec("INSERT INTO patients (id, name, status, created_at) VALUES ('p-1', 'Ana', 'active', 5)");
    serve_remote();
    sync::testing::SyncLog log;
    run_loop([](std::size_t) { return false; });

    // Path and item count of each request in order. A count of 0 means the number of items is not
    // checked, not that the request carries none.
    std::vector<std::pair<std::string, std::size_t>> expected { { "/tarvo/tracking/config/CAB-001", 0 },
        { "/tarvo/tracking/config/catalog", 50 }, { "/tarvo/tracking/config/catalog", 50 },
        { "/tarvo/tracking/config/catalog", 20 }, { "/tarvo/tracking/inventory/sync", 50 },
        { "/tarvo/tracking/inventory/sync", 10 }, { "/tarvo/tracking/patients", 0 }, { "/tarvo/tracking/events", 0 },
        { "/tarvo/tracking/changes", 0 } };
    auto seen = m_server.requests();
    ASSERT_EQ(seen.size(), expected.size()) << log.text();
    for (std::size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i].path(), expected[i].first);
        if (expected[i].second > 0) {
            EXPECT_EQ(Json::parse(seen[i].body)["items"].size(), expected[i].second);
        }
        // The snapshot is limited to the cabinet the loop was started for, so the other cabinet's
        // position must not appear in any request, and its row stays unsynced.
        EXPECT_EQ(seen[i].body.find("inv-other"), std::string::npos);
    }
    // A start-up send marks rows as synced without counting an attempt or setting the attempt
    // time. Only the retry functions count attempts.
    EXPECT_EQ(rows("SELECT COUNT(*), SUM(synced), SUM(sync_attempts), COUNT(last_sync_attempt) FROM product_catalog"),
        "120|120|0|0");
    // Grouping folds equal rows together, so a single 1|0 shows that all 60 positions ended in the
    // same state.
    EXPECT_EQ(rows("SELECT synced, sync_attempts FROM cabinet_inventory WHERE cabinet_id = 'CAB-001' GROUP BY synced, "
                   "sync_attempts"),
        "1|0");
    EXPECT_EQ(rows("SELECT synced FROM cabinet_inventory WHERE id = 'inv-other'"), "0");
    // Two, because the last chunk reports its own number, 20.
    EXPECT_EQ(log.count("INFO  (SYNC_QUEUE): Sync queue: 50 products synced on startup"), 2u);
    EXPECT_EQ(log.count("INFO  (SYNC_QUEUE): Sync queue: startup sync complete, entering retry loop"), 1u);
    EXPECT_EQ(log.count("DEBUG (SYNC_QUEUE): Sync queue: startup pull: no changes"), 1u);
    // Nothing was pulled, so nothing needed a backup.
    EXPECT_FALSE(std::filesystem::exists(backup()));
}

// Chunks are marked one at a time. The first 50 are accepted and stay marked, the second chunk is
// refused and stays unmarked, and the third is never sent, hence two requests instead of three.
TEST_F(SyncQueue, AFailedCatalogChunkEndsTheStartupCatalogue)
{
    for (int i = 0; i < 120; ++i)
        add_product(fmt::format("P{:03}", i), 1000 + i);
    serve_remote();
    m_server.enqueue_for(
        "POST", "/tarvo/tracking/config/catalog", ScriptedResponse::reply(200, R"({"data":{"processed":50}})"));
    m_server.enqueue_for("POST", "/tarvo/tracking/config/catalog", ScriptedResponse::reply(500, "no"));
    sync::testing::SyncLog log;
    sync_products_on_startup(*m_database, client());
    EXPECT_EQ(requests_to("/tarvo/tracking/config/catalog").size(), 2u);
    EXPECT_EQ(rows("SELECT SUM(synced), SUM(sync_attempts) FROM product_catalog"), "50|0");
    // Products carry creation times 1000 to 1119. With 50 marked and 1049 the latest of them, the
    // first chunk was exactly the 50 oldest.
    EXPECT_EQ(rows("SELECT MAX(created_at) FROM product_catalog WHERE synced = 1"), "1049");
    EXPECT_EQ(log.count("WARN  (SYNC_QUEUE): Sync queue: product sync failed on startup: API sync products failed: "
                        "500 Internal Server Error - no"),
        1u)
        << log.text();
}

// Timestamps fall as the ids rise, from e-000 at 1000 down to e-119 at 881, so sending in
// insertion or id order would be caught.
TEST_F(SyncQueue, EventRetriesDrainOldestFirstInRunsOfFifty)
{
    add_product("P", 1);
    add_position("inv-1", "P", 5, 1);
    for (int i = 0; i < 120; ++i)
        add_event(fmt::format("e-{:03}", i), 1000 - i, "inv-1");
    serve_remote();
    auto api = client();
    // One call handles at most 50 events and sends each in its own request. Draining 120 takes
    // three calls; the fourth finds nothing, sends nothing, logs no count and still returns true.
    for (std::size_t expected : { 50u, 50u, 20u, 0u }) {
        SCOPED_TRACE(expected);
        sync::testing::SyncLog log;
        auto before = m_server.requests().size();
        EXPECT_TRUE(retry_unsynced_events(*m_database, api));
        EXPECT_EQ(m_server.requests().size() - before, expected);
        EXPECT_EQ(log.count(fmt::format("INFO  (SYNC_QUEUE): Sync queue: {} events synced", expected)),
            expected > 0 ? 1u : 0u);
    }
    // Oldest first: the first request carried the event with the lowest timestamp.
    EXPECT_EQ(Json::parse(m_server.requests().front().body)["id"], "e-119");
    EXPECT_EQ(rows("SELECT SUM(synced), SUM(sync_attempts) FROM events"), "120|120");
}

// There are 55 rows of each unsendable kind, more than a run of 50, and they are older than the
// good rows. If they took up places in the run, the good rows behind them would never be reached.
TEST_F(SyncQueue, RetriesPassOverRowsThatCannotBeSent)
{
    add_product("P", 1);
    add_position("inv-1", "P", 5, 1);
    // Older than every sendable row: without items, with only an unlinked item, unreadable.
    for (int i = 0; i < 55; ++i)
        add_event(fmt::format("e-empty-{:02}", i), 10 + i);
    exec("INSERT INTO events (id, type, user_id, timestamp) VALUES ('e-unlinked', 'adjust', 'u', 1)");
    exec("INSERT INTO event_items (id, event_id, inventory_id, quantity) VALUES ('it-u', 'e-unlinked', NULL, 1)");
    exec("INSERT INTO events (id, type, user_id, timestamp, notes) VALUES ('e-blob', 'adjust', 'u', 2, x'00ff')");
    exec("INSERT INTO event_items (id, event_id, inventory_id, quantity) VALUES ('it-b', 'e-blob', 'inv-1', 0)");
    for (int i = 0; i < 3; ++i)
        add_event(fmt::format("e-good-{}", i), 500 + i, "inv-1");
    for (int i = 0; i < 55; ++i)
        exec(fmt::format(
            "INSERT INTO patients (id, name, status, created_at) VALUES ('p-bad-{}', 'X', NULL, {})", i, i));
    exec("INSERT INTO patients (id, name, status, created_at) VALUES ('p-good', 'Ana', 'active', 900)");
    for (int i = 0; i < 55; ++i)
        exec(fmt::format("INSERT INTO product_catalog (sku, name, requires_tracking, created_at) VALUES ('B{}', 'X', "
                         "'yes', {})",
            i, i));
    add_product("GOOD", 900);
    // P was only needed for the position to refer to. Marking it synced leaves GOOD as the one
    // product that can be sent.
    exec("UPDATE product_catalog SET synced = 1 WHERE sku = 'P'");

    serve_remote();
    auto api = client();
    sync::testing::SyncLog log;
    EXPECT_TRUE(retry_unsynced_events(*m_database, api));
    EXPECT_TRUE(retry_unsynced_patients(*m_database, api));
    EXPECT_TRUE(retry_unsynced_products(*m_database, api));

    auto events = requests_to("/tarvo/tracking/events");
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(Json::parse(events[0].body)["id"], "e-good-0");
    EXPECT_EQ(rows("SELECT id FROM events WHERE synced = 1 ORDER BY id"), "e-good-0;e-good-1;e-good-2");
    // Rows that are passed over do not count an attempt, since no request was made for them.
    EXPECT_EQ(rows("SELECT SUM(sync_attempts) FROM events WHERE synced = 0"), "0");
    EXPECT_EQ(log.count("DEBUG (SYNC_QUEUE): Sync queue: event e-unlinked has no items, skipping"), 1u);
    ASSERT_EQ(requests_to("/tarvo/tracking/patients").size(), 1u);
    EXPECT_EQ(log.count("INFO  (SYNC_QUEUE): Sync queue: 1 patients synced"), 1u);
    auto products = requests_to("/tarvo/tracking/config/catalog");
    ASSERT_EQ(products.size(), 1u);
    EXPECT_EQ(Json::parse(products[0].body)["items"].size(), 1u);
    EXPECT_EQ(rows("SELECT sku FROM product_catalog WHERE synced = 1 AND sku != 'P'"), "GOOD");
}

// Events and patients are sent one per request, so each row follows its own answer. A refusal in
// the middle makes the call return false but does not stop the rows after it.
TEST_F(SyncQueue, WriteBacksFollowTheServersAnswer)
{
    add_product("P", 1);
    add_position("inv-1", "P", 5, 1);
    for (int i = 0; i < 3; ++i)
        add_event(fmt::format("e-{}", i), 100 + i, "inv-1");
    for (int i = 0; i < 3; ++i)
        exec(fmt::format(
            "INSERT INTO patients (id, name, status, created_at) VALUES ('p-{}', 'N', 'active', {})", i, i));
    add_position("inv-other", "P", 2, 1, "CAB-OTHER");
    exec("UPDATE cabinet_inventory SET synced = 0");
    serve_remote();
    // Answers are used in order and rows go oldest first, so the 500 reaches e-1 and p-1 while the
    // rows on either side succeed.
    for (auto const* path : { "/tarvo/tracking/events", "/tarvo/tracking/patients" }) {
        m_server.enqueue_for("POST", path, ScriptedResponse::reply(200, "{}"));
        m_server.enqueue_for("POST", path, ScriptedResponse::reply(500, "no"));
        m_server.enqueue_for("POST", path, ScriptedResponse::reply(200, "{}"));
    }
    m_server.enqueue_for(
        "POST", "/tarvo/tracking/config/catalog", ScriptedResponse::reply(200, R"({"data":{"processed":0}})"));
    auto api = client();
    sync::testing::SyncLog log;
    EXPECT_FALSE(retry_unsynced_events(*m_database, api));
    EXPECT_FALSE(retry_unsynced_patients(*m_database, api));
    EXPECT_TRUE(retry_unsynced_products(*m_database, api));
    EXPECT_TRUE(retry_unsynced_inventory(*m_database, api));

    // Every row that was sent counts an attempt, whether accepted or refused; only the accepted
    // ones become synced.
    EXPECT_EQ(rows("SELECT id, synced, sync_attempts FROM events ORDER BY id"), "e-0|1|1;e-1|0|1;e-2|1|1");
    EXPECT_EQ(rows("SELECT id, synced, sync_attempts FROM patients ORDER BY id"), "p-0|1|1;p-1|0|1;p-2|1|1");
    // The two retries report partial success differently: events log how many got through, while
    // patients log no count once one of them has failed.
    EXPECT_EQ(log.count("INFO  (SYNC_QUEUE): Sync queue: 2 events synced"), 1u);
    EXPECT_EQ(log.count("patients synced"), 0u);
    EXPECT_EQ(log.count("WARN  (SYNC_QUEUE): Sync queue: event e-1 retry failed: API sync event failed: 500 "
                        "Internal Server Error - no"),
        1u)
        << log.text();
    // processed 0 still marks what was sent; another cabinet's positions are retried too.
    EXPECT_EQ(rows("SELECT synced, sync_attempts FROM product_catalog"), "1|1");
    EXPECT_EQ(rows("SELECT id, synced, sync_attempts FROM cabinet_inventory ORDER BY id"), "inv-1|1|1;inv-other|1|1");
}

// A push may mark a position as synced only if the row has not changed since it was read.
// Otherwise the server would keep the old stock and the new value would never be sent.
TEST_F(SyncQueue, AMovementDuringTheInventoryPushKeepsThePositionUnsynced)
{
    add_product("P", 1);
    add_position("inv-1", "P", 10, 1);
    serve_remote();
    m_server.enqueue_for("POST", "/tarvo/tracking/inventory/sync",
        ScriptedResponse::hold(ScriptedResponse::reply(200, R"({"synced":1})")));
    auto api = client();
    bool pushed = false;
    std::thread retry([&] { pushed = retry_unsynced_inventory(*m_database, api); });
    // Waits up to five seconds for the request to reach the server. The movement has to happen
    // after the position was read for sending and before the answer arrives.
    for (int i = 0; i < 500 && m_server.held_count() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(m_server.held_count(), 1u);

    // The dispense commits while the push is held: the connection is free.
    exec("INSERT INTO events (id, type, user_id, timestamp) VALUES ('d-1', 'dispense', 'u', 5); "
         "INSERT INTO event_items (id, event_id, inventory_id, quantity) VALUES ('di-1', 'd-1', 'inv-1', 2)");
    // The request is still held after the insert, so the movement did not have to wait for the
    // push to finish.
    EXPECT_EQ(m_server.held_count(), 1u);
    m_server.release_held();
    retry.join();
    // The flag is written by the other thread and may be read only after the join.
    EXPECT_TRUE(pushed);
    // Inserting the dispense alone takes the stock from 10 to 8. The push itself succeeded and
    // counts an attempt, but the row stays due, and the next retry sends 8.
    EXPECT_EQ(rows("SELECT stock, synced, sync_attempts FROM cabinet_inventory"), "8|0|1");

    EXPECT_TRUE(retry_unsynced_inventory(*m_database, api));
    auto sent = requests_to("/tarvo/tracking/inventory/sync");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(Json::parse(sent[1].body)["items"][0]["stock"], 8);
    EXPECT_EQ(rows("SELECT synced, sync_attempts FROM cabinet_inventory"), "1|2");
}

// Deleting a tombstoned position also clears the link from its event items. Both must happen
// together: when the delete is refused, the items have to keep their link.
TEST_F(SyncQueue, ATombstoneWhoseDeleteFailsKeepsItsItemsLinked)
{
    add_product("P", 1);
    for (auto const* id : { "inv-x", "inv-y" }) {
        add_position(id, "P", 1, 1);
        add_event(std::string("e-") + id, 1, id);
    }
    // Makes the database refuse to delete inv-x only, so one answer covers a failed delete, a
    // successful one and an id that does not exist here.
    exec("CREATE TRIGGER refuse_x BEFORE DELETE ON cabinet_inventory WHEN OLD.id = 'inv-x' BEGIN SELECT "
         "RAISE(ABORT, 'refused'); END");
    serve_remote(NO_CHANGES, R"(["inv-x","inv-y","inv-missing"])");
    sync::testing::SyncLog log;
    // The retry and the start-up snapshot both handle tombstones and must leave the same rows. By
    // the second pass inv-y is already gone, which is why its deletion is logged once for the two.
    for (auto kind : { "retry", "startup" }) {
        SCOPED_TRACE(kind);
        if (std::string(kind) == "retry")
            EXPECT_TRUE(retry_unsynced_inventory(*m_database, client()));
        else
            sync_inventory_snapshot(*m_database, client());
        EXPECT_EQ(rows("SELECT id FROM cabinet_inventory"), "inv-x");
        EXPECT_EQ(
            rows("SELECT event_id, inventory_id FROM event_items ORDER BY event_id"), "e-inv-x|inv-x;e-inv-y|null");
        // Foreign key checks must still be on afterwards, even though one of the deletes failed.
        EXPECT_EQ(rows("PRAGMA foreign_keys"), "1");
    }
    EXPECT_EQ(log.count("INFO  (SYNC_QUEUE): Sync queue: deleted tombstoned inventory inv-y\n"), 1u) << log.text();
    EXPECT_EQ(log.count("inv-x"), 0u);
    EXPECT_EQ(log.count("inv-missing"), 0u);
}

TEST_F(SyncQueue, TheLoopThreadStopsWhileARequestIsHeld)
{
    m_server.set_handler([](auto const&) { return ScriptedResponse::hold(ScriptedResponse::reply(200, "{}")); });
    // Here the loop runs on its own thread, and its very first request is held, so it is stopped
    // in the middle of the start-up pass.
    auto loop = spawn_sync_loop(client(), "CAB-001", *m_database);
    for (int i = 0; i < 500 && m_server.held_count() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(m_server.held_count(), 1u);
    // The double never answers, so only the stop itself can end the request: `stop` reports
    // whether the thread ended within its bound.
    EXPECT_TRUE(loop->stop(std::chrono::seconds(2)));
    // Stopping a loop that has already ended is allowed and also reports true.
    EXPECT_TRUE(loop->stop(std::chrono::seconds(2)));
}

// The events a page delivered before the loop was stopped are marked, the abandoned one counts
// an attempt: a page's outcomes are written back even when its last send never came back.
TEST_F(SyncQueue, AStoppedLoopWritesBackThePageItWasSending)
{
    add_product("P", 1);
    add_position("inv-1", "P", 5, 1);
    for (int i = 0; i < 3; ++i)
        add_event(fmt::format("e-{}", i), 100 + i, "inv-1");
    // The handler shares ownership of the counter, so it stays valid as long as the handler does,
    // and it is atomic because requests are handled outside the test's thread.
    auto events_seen = std::make_shared<std::atomic<int>>(0);
    m_server.set_handler([events_seen](tarvo::testing::RecordedRequest const& request) {
        auto reply = ScriptedResponse::reply(200, R"({"data":{"processed":1}})");
        // The path is tested first, so other requests do not advance the counter. The third event
        // is the one held.
        if (request.path() == "/tarvo/tracking/events" && ++*events_seen == 3)
            return ScriptedResponse::hold(reply);
        return reply;
    });
    auto loop = spawn_sync_loop(client(), "CAB-001", *m_database);
    for (int i = 0; i < 500 && m_server.held_count() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(m_server.held_count(), 1u);
    // Two events have been answered by now, yet nothing is written: outcomes go to the database
    // only when the page is done. The rows are identical here, so the order in which they are
    // joined does not matter.
    EXPECT_EQ(rows("SELECT group_concat(synced || '/' || sync_attempts) FROM events"), "0/0,0/0,0/0");
    EXPECT_TRUE(loop->stop(std::chrono::seconds(2)));
    EXPECT_EQ(rows("SELECT group_concat(id || ':' || synced || '/' || sync_attempts) FROM (SELECT * FROM events "
                   "ORDER BY id)"),
        "e-0:1/1,e-1:1/1,e-2:0/1");
}

// A step that throws is logged once with its text; in a cycle it fails the cycle as a refused push
// would (the steps after it do not run and the wait grows), in the start-up pass it only logs.
TEST(SyncLoopSteps, AThrowingStepIsLoggedAndFailsItsCycle)
{
    struct Case {
        std::string step;
        std::size_t throwing_pass; // 0 the start-up pass, 1 the first cycle
        std::string line;
        std::vector<std::int64_t> waits;
        std::vector<std::string> first_cycle;
    };
    // The steps of a full cycle in the order they must run.
    std::vector<std::string> whole { "retry_unsynced_products", "retry_unsynced_inventory", "retry_unsynced_patients",
        "retry_unsynced_events", "pull" };
    std::vector<Case> cases {
        { "sync_config_on_startup", 0, "ERROR (SYNC_QUEUE): Sync queue: sync_config_on_startup failed: boom",
            { 30, 30, 30 }, whole },
        { "retry_unsynced_events", 0, "ERROR (SYNC_QUEUE): Sync queue: retry_unsynced_events failed: boom",
            { 30, 30, 30 }, whole },
        { "pull", 0, "WARN  (SYNC_QUEUE): Sync queue: startup pull failed: boom", { 30, 30, 30 }, whole },
        { "retry_unsynced_products", 1, "ERROR (SYNC_QUEUE): Sync queue: retry_unsynced_products failed: boom",
            { 30, 60, 30 }, { "retry_unsynced_products" } },
        { "retry_unsynced_patients", 1, "ERROR (SYNC_QUEUE): Sync queue: retry_unsynced_patients failed: boom",
            { 30, 60, 30 }, { "retry_unsynced_products", "retry_unsynced_inventory", "retry_unsynced_patients" } },
        { "pull", 1, "WARN  (SYNC_QUEUE): Pull sync failed: boom", { 30, 60, 30 }, whole },
    };
    for (auto const& one : cases) {
        SCOPED_TRACE(one.step + " in pass " + std::to_string(one.throwing_pass));
        // 0 during the start-up pass, then the number of waits so far, which is the number of the
        // cycle about to run.
        std::size_t pass = 0;
        std::vector<std::string> called;
        auto run = [&](std::string const& name) {
            // The name is recorded before the throw, so the failing step is the last one listed
            // for its cycle.
            if (pass == 1)
                called.push_back(name);
            if (name == one.step && pass == one.throwing_pass)
                throw std::runtime_error("boom");
            return true;
        };
        // The name is captured by value because the parameter is gone once the step is built; run
        // can be captured by reference since it outlives the loop call. The second helper drops
        // the result for steps that return nothing.
        auto step = [&](std::string name) { return [&run, name] { return run(name); }; };
        auto startup = [&](std::string name) { return [&run, name] { run(name); }; };
        // The steps are given by position, so their order here must follow the fields of
        // LoopSteps; a swap between steps of the same type would still compile.
        LoopSteps steps { startup("sync_config_on_startup"), startup("sync_products_on_startup"),
            startup("sync_inventory_snapshot"), step("retry_unsynced_products"), step("retry_unsynced_inventory"),
            step("retry_unsynced_patients"), step("retry_unsynced_events"),
            [&]() -> Result<PullSummary> { return run("pull"), PullSummary {}; } };
        std::vector<std::int64_t> waits;
        sync::testing::SyncLog log;
        run_sync_loop(steps, [&](std::chrono::seconds wait) {
            waits.push_back(wait.count());
            pass = waits.size();
            // Three waits give two cycles: the first may fail and the second succeeds, so a
            // failure shows up as 30, 60, 30.
            return waits.size() < 3;
        });
        EXPECT_EQ(waits, one.waits);
        EXPECT_EQ(called, one.first_cycle);
        EXPECT_EQ(log.count(one.line), 1u) << log.text();
        bool cycle_failed = one.throwing_pass == 1;
        EXPECT_EQ(log.count("Sync queue: failures=1, next retry in 60s"), cycle_failed ? 1u : 0u);
        EXPECT_EQ(log.count("Sync queue: connection recovered, resetting backoff"), cycle_failed ? 1u : 0u);
    }
}

// The wait is 30 times two to the number of failures, capped at 300: 3 failures give 240, and 4
// would give 480. The last case is the largest 32-bit count, where doubling without a limit would
// overflow.
TEST(SyncBackoff, WaitDoublesUpToItsCap)
{
    std::vector<std::pair<std::uint32_t, std::int64_t>> cases { { 0, 30 }, { 1, 60 }, { 2, 120 }, { 3, 240 },
        { 4, 300 }, { 5, 300 }, { 4294967295u, 300 } };
    for (auto [failures, wait] : cases)
        EXPECT_EQ(backoff_wait(failures).count(), wait) << failures;
}

} // namespace
