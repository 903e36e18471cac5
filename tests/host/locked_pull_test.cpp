// Another process holds the stock database's write lock while the sync loop applies a pull: the
// pull's writes wait for it within the bound like every other write, and past the bound the pull
// fails without moving its since value, so the next cycle brings the same records again.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <thread>

#include "app/kiosk_host.hpp"
#include "host_log.hpp"
#include "support/host_process.hpp"
#include "support/http_double.hpp"
#include "support/lock_holder.hpp"
#include "support/stock_query.hpp"
#include "support/sync_server.hpp"
#include "support/temp_dir.hpp"

using tarvo::Json;
using tarvo::testing::HostProcess;
using tarvo::testing::LockHolder;
using tarvo::testing::RecordedRequest;
using tarvo::testing::ScriptedResponse;
using tarvo::testing::wait_for_log;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr char const* CHANGES = R"({"data":{"products":[{"id":"cat-PN","sku":"PN","name":"Nuevo",)"
                                R"("requiresTracking":false,"createdAt":10}],"inventory":[{"id":"inv-n",)"
                                R"("cabinetId":"CAB-001","sku":"PN","door":"B","shelf":"1","positionRange":"1",)"
                                R"("stock":4,"createdAt":10}],"patients":[],"serverTimestamp":1700000999}})";

constexpr char const* APPLIED = "products_new=1 products_updated=0 products_deleted=0 inventory=1 "
                                "inventory_deleted=0 patients=0 conflicts=0";

// The kiosk with the remote server's double; the double holds the first pull's answer until the
// test has taken the lock.
struct PullingKiosk {
    tarvo::testing::TempDir dir;
    fs::path database = dir.path() / "data/io.tarvo.tracking/tracking_cabinet.db";
    tarvo::testing::HttpDouble remote;
    std::optional<HostProcess> host;

    explicit PullingKiosk(std::string const& changes = CHANGES)
    {
        dir.write("resources/config/default.yaml", tarvo::testing::shipped_config_syncing_to(remote.url()));
        remote.set_handler(
            [changes](RecordedRequest const& request) { return tarvo::testing::sync_server_answer(request, changes); });
        remote.enqueue_for(
            "GET", "/tarvo/tracking/changes", ScriptedResponse::hold(ScriptedResponse::reply(200, changes)));
        // Port 1 on loopback refuses at once: the broker is not used here.
        host.emplace(tarvo::testing::kiosk_host_options(dir, 1));
    }

    // Once the start-up pass has asked for the changes: takes the lock, then lets the answer go.
    std::unique_ptr<LockHolder> answer_under_lock()
    {
        for (int i = 0; i < 600 && remote.held_count() == 0; ++i)
            std::this_thread::sleep_for(50ms);
        if (remote.held_count() == 0) {
            ADD_FAILURE() << "the pull was never asked: " << host->stderr_text();
            return nullptr;
        }
        auto holder = std::make_unique<LockHolder>(database);
        if (!holder->holding())
            ADD_FAILURE() << holder->output();
        remote.release_held();
        return holder;
    }

    std::string query(std::string const& sql) { return tarvo::testing::query_rows(database, sql); }

    std::string pulled_rows()
    {
        return query("SELECT (SELECT name FROM product_catalog WHERE sku = 'PN') || '|' || (SELECT stock || '/' || "
                     "synced FROM cabinet_inventory WHERE id = 'inv-n')");
    }

    std::vector<std::string> pull_targets() const
    {
        std::vector<std::string> targets;
        for (auto const& request : remote.requests()) {
            if (request.path() == "/tarvo/tracking/changes")
                targets.push_back(request.target);
        }
        return targets;
    }
};

} // namespace

TEST(LockedPull, APullWaitsForALockHeldAMoment)
{
    PullingKiosk kiosk;
    auto& host = *kiosk.host;
    auto holder = kiosk.answer_under_lock();
    ASSERT_TRUE(holder && holder->holding());
    // Held for a second, during which the pull waits instead of passing its records over.
    EXPECT_FALSE(wait_for_log(host, "Sync queue: startup pull", 1s)) << host.stderr_text();
    holder->release();
    ASSERT_TRUE(wait_for_log(host, std::string("Sync queue: startup pull: config=false ") + APPLIED))
        << host.stderr_text();
    EXPECT_EQ(host.stderr_text().find("not written"), std::string::npos) << host.stderr_text();
    EXPECT_EQ(kiosk.pulled_rows(), "Nuevo|4/1");
    EXPECT_EQ(kiosk.query("SELECT value FROM sync_metadata WHERE key = 'last_pull_timestamp'"), "1700000999");
}

TEST(LockedPull, ALockPastTheBoundFailsThePullAndTheNextCycleAppliesIt)
{
    PullingKiosk kiosk;
    auto& host = *kiosk.host;
    {
        auto holder = kiosk.answer_under_lock();
        ASSERT_TRUE(holder && holder->holding());
        ASSERT_TRUE(wait_for_log(
            host, "WARN  (SYNC_QUEUE): Sync queue: startup pull failed: Failed to apply products: database is locked"))
            << host.stderr_text();
        EXPECT_EQ(kiosk.query("SELECT CAST(COUNT(*) AS TEXT) FROM sync_metadata"), "0");
        EXPECT_EQ(kiosk.query("SELECT CAST(COUNT(*) AS TEXT) FROM product_catalog WHERE sku = 'PN'"), "0");
    }
    // The first cycle comes 30 s after the start-up pass and asks from the same point.
    ASSERT_TRUE(wait_for_log(host, std::string("INFO  (SYNC_QUEUE): Pull sync: config=false ") + APPLIED, 60s))
        << host.stderr_text();
    EXPECT_EQ(kiosk.pulled_rows(), "Nuevo|4/1");
    EXPECT_EQ(kiosk.query("SELECT value FROM sync_metadata WHERE key = 'last_pull_timestamp'"), "1700000999");
    auto targets = kiosk.pull_targets();
    ASSERT_EQ(targets.size(), 2u);
    for (auto const& target : targets)
        EXPECT_NE(target.find("since=0"), std::string::npos) << target;
    EXPECT_EQ(host.stderr_text().find("not written"), std::string::npos) << host.stderr_text();
}

// The stop gives the loop two seconds; a pull whose slices wait longer for the lock is still
// writing when the stop closes the database. The stop takes the connection between two slices,
// the rest of the pull meets the closed database, and the host ends with status 0.
TEST(LockedPull, AStopWhileThePullsSlicesOutlastItsWaitEndsWithStatusZero)
{
    // Many slices' worth of products, so that the pull goes on after the close.
    Json products = Json::array();
    for (int i = 0; i < 2000; ++i) {
        auto sku = "P" + std::to_string(i);
        products.push_back({ { "id", "cat-" + sku }, { "sku", sku }, { "name", "Producto " + std::to_string(i) },
            { "requiresTracking", false }, { "createdAt", 10 } });
    }
    Json changes = { { "data",
        { { "products", products }, { "inventory", Json::array() }, { "patients", Json::array() },
            { "serverTimestamp", 1700000999 } } } };
    PullingKiosk kiosk(changes.dump());
    auto& host = *kiosk.host;
    auto holder = kiosk.answer_under_lock();
    ASSERT_TRUE(holder && holder->holding());
    // The backup comes right before the pull's first write, which then waits for the lock.
    auto backup = fs::path(kiosk.database.string() + ".backup");
    for (int i = 0; i < 600 && !fs::exists(backup); ++i)
        host.wait_event("", 50ms);
    ASSERT_TRUE(fs::exists(backup)) << host.stderr_text();

    host.close_input();
    ASSERT_TRUE(wait_for_log(host, "Sync loop did not stop within 2 s")) << host.stderr_text();
    holder->release();
    auto status = host.wait_exit(30s);
    ASSERT_TRUE(status) << host.stderr_text();
    EXPECT_EQ(*status, 0) << host.stderr_text();
    auto log = host.stderr_text();
    EXPECT_NE(log.find("Stock database closed"), std::string::npos) << log;
    // The loop's own end, written before the process ended. The close and the loop's line come
    // from two threads, so only the stop's warning orders them.
    auto stopping = log.find("Sync loop did not stop within 2 s");
    EXPECT_NE(log.find("Sync queue: startup pull", stopping), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(kiosk.database.string() + "-wal"));
    EXPECT_EQ(kiosk.query("SELECT CAST(COUNT(*) AS TEXT) FROM sync_metadata"), "0")
        << "the pull ran to its end before the close";
}
