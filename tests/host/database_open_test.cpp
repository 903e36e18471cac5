// The stock database's open through the host: a full file system and a lock are tried again until
// they pass, a file that is not a database answers one clear error, a command that meets a try
// under way waits for it, and a clean stop leaves the database file alone holding every write.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/mount.h>
#include <vector>

#include "db/sqlite.hpp"
#include "host_log.hpp"
#include "kiosk_fixture.hpp"
#include "support/http_double.hpp"
#include "support/lock_holder.hpp"
#include "support/stock_query.hpp"
#include "support/sync_server.hpp"

using tarvo::Json;
using tarvo::testing::HostProcess;
using tarvo::testing::LockedKiosk;
using tarvo::testing::LockHolder;
using tarvo::testing::NOT_OPEN;
using tarvo::testing::wait_for_log;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The database's directory on a small tmpfs of the test's own, unmounted when the test ends.
struct SmallFileSystem {
    fs::path dir;
    std::string failure;

    explicit SmallFileSystem(fs::path where)
        : dir(std::move(where))
    {
        fs::create_directories(dir);
        if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=2m") != 0)
            failure = std::strerror(errno);
    }
    ~SmallFileSystem()
    {
        if (failure.empty())
            ::umount2(dir.c_str(), MNT_DETACH);
    }

    // Fills what is left with one file, but for `leaving` bytes.
    void fill(std::uintmax_t leaving = 0)
    {
        {
            std::ofstream filler(dir / "filler", std::ios::binary);
            std::vector<char> block(4096, 'x');
            while (filler.write(block.data(), static_cast<std::streamsize>(block.size())))
                filler.flush();
        }
        auto size = fs::file_size(dir / "filler");
        fs::resize_file(dir / "filler", size > leaving ? size - leaving : 0);
    }
    void free_space() { fs::remove(dir / "filler"); }
};

// A clean stop by the host's input or by SIGTERM; the host ends within the bound.
void stop_cleanly(HostProcess& host, bool by_signal)
{
    if (by_signal)
        host.terminate();
    else
        host.close_input();
    auto status = host.wait_exit(15s);
    ASSERT_TRUE(status) << host.stderr_text();
    EXPECT_EQ(*status, 0) << host.stderr_text();
}

// The log after the stop began: nothing may start there.
std::string log_after_stop(HostProcess& host)
{
    auto log = host.stderr_text();
    auto stop = log.find("Stopping:");
    return stop == std::string::npos ? std::string() : log.substr(stop);
}

void expect_nothing_started(std::string const& after_stop)
{
    for (char const* start :
        { "Dorivaza Cabinet database initialized at:", "HTTP portal server listening", "Sync queue: starting" }) {
        SCOPED_TRACE(start);
        EXPECT_EQ(after_stop.find(start), std::string::npos) << after_stop;
    }
}

} // namespace

TEST(DatabaseOpen, AFullFileSystemIsTriedAgainUntilSpaceIsFreed)
{
    LockedKiosk kiosk;
    SmallFileSystem disk(kiosk.database.parent_path());
    if (!disk.failure.empty())
        GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.failure;

    // A kiosk that ran before: its file and its stock are there when the disk fills up.
    kiosk.start();
    auto inventory_id = kiosk.add_stock();
    ASSERT_FALSE(inventory_id.empty());
    stop_cleanly(*kiosk.host, false);

    disk.fill();
    kiosk.start();
    auto& host = *kiosk.host;
    ASSERT_TRUE(wait_for_log(host, "Database file system is out of space, opening it again (attempt 2)"))
        << host.stderr_text();
    auto patients = host.call("get_patients");
    EXPECT_EQ(patients.value("err", ""), NOT_OPEN) << patients.dump();

    disk.free_space();
    ASSERT_TRUE(kiosk.database_opened()) << host.stderr_text();
    kiosk.expect_dispensed("after the space came back", inventory_id, 9);
    EXPECT_EQ(host.stderr_text().find("state not managed"), std::string::npos) << host.stderr_text();
}

// The first start after an upgrade finds too little space to make the kept totals: that try
// fails as a full disk does (not for good, as when the sweep of removed positions met no totals),
// and the try after the space came back makes them equal to the events' sums and opens.
TEST(DatabaseOpen, TotalsThatCouldNotBeMadeAreMadeAtTheNextTry)
{
    LockedKiosk kiosk;
    SmallFileSystem disk(kiosk.database.parent_path());
    if (!disk.failure.empty())
        GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.failure;

    kiosk.start();
    auto inventory_id = kiosk.add_stock();
    ASSERT_FALSE(inventory_id.empty());
    kiosk.expect_dispensed("before the upgrade", inventory_id, 9);
    stop_cleanly(*kiosk.host, false);

    // The file as a build before the totals left it, with dispenses of positions removed since,
    // enough of them that their totals need more than the space left.
    auto drops = tarvo::testing::query_rows(kiosk.database,
        "SELECT group_concat('DROP ' || type || ' IF EXISTS ' || name, ';') FROM sqlite_schema "
        "WHERE type IN ('table', 'trigger') AND (name LIKE 'count_dispensed%' OR name LIKE 'dispensed%')");
    {
        auto outside = tarvo::db::Connection::open(kiosk.database.string());
        ASSERT_TRUE(outside) << outside.error();
        auto written = outside->execute_batch(drops
            + ";INSERT INTO events (id, type, user_id, timestamp) VALUES ('ev-gone', 'dispense', 'u-1', 1);"
              "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 800) "
              "INSERT INTO event_items (id, event_id, inventory_id, quantity) "
              "SELECT 'gone-' || i, 'ev-gone', 'position-removed-long-ago-' || i, 1 FROM n;");
        ASSERT_TRUE(written) << written.error();
    }

    disk.fill(48 * 1024);
    kiosk.start();
    auto& host = *kiosk.host;
    ASSERT_TRUE(wait_for_log(host, "Database file system is out of space, opening it again (attempt 2)"))
        << host.stderr_text();
    EXPECT_NE(host.stderr_text().find("Failed to build dispensed totals"), std::string::npos) << host.stderr_text();

    disk.free_space();
    ASSERT_TRUE(kiosk.database_opened()) << host.stderr_text();
    EXPECT_EQ(host.stderr_text().find("no such table"), std::string::npos) << host.stderr_text();
    kiosk.expect_dispensed("after the space came back", inventory_id, 8);
    auto const kept = "SELECT inventory_id || '|' || quantity || '|' || items FROM dispensed_by_location "
                      "WHERE items > 0 ORDER BY 1";
    auto const summed
        = "SELECT ei.inventory_id || '|' || SUM(ei.quantity) || '|' || COUNT(*) FROM events e JOIN event_items ei ON "
          "ei.event_id = e.id WHERE e.type = 'dispense' AND ei.inventory_id IS NOT NULL GROUP BY ei.inventory_id "
          "ORDER BY 1";
    EXPECT_EQ(tarvo::testing::query_rows(kiosk.database, kept), inventory_id + "|2|2");
    EXPECT_EQ(tarvo::testing::query_rows(kiosk.database, kept), tarvo::testing::query_rows(kiosk.database, summed));
}

// A start on a file that holds the right values already changes nothing: the log stays empty.
TEST(DatabaseOpen, AStartWritesNothingItDoesNotChange)
{
    LockedKiosk kiosk;
    kiosk.start();
    ASSERT_FALSE(kiosk.add_stock().empty());
    stop_cleanly(*kiosk.host, false);

    kiosk.start();
    // The portal starts after the migrations and the door reconciliation.
    ASSERT_TRUE(wait_for_log(*kiosk.host, "HTTP portal server listening")) << kiosk.host->stderr_text();
    auto wal = fs::path(kiosk.database.string() + "-wal");
    std::error_code missing;
    EXPECT_EQ(fs::file_size(wal, missing), 0u) << kiosk.host->stderr_text();
}

TEST(DatabaseOpen, AFileThatIsNotADatabaseAnswersOneClearError)
{
    LockedKiosk kiosk;
    kiosk.dir.write("data/io.tarvo.tracking/tracking_cabinet.db", std::string(8192, 'z'));
    kiosk.start();
    auto& host = *kiosk.host;
    for (char const* command : { "get_patients", "get_events_count" }) {
        SCOPED_TRACE(command);
        auto answer = host.call(command);
        EXPECT_EQ(
            answer.value("err", ""), "Stock database cannot be opened: Failed to set WAL mode: file is not a database")
            << answer.dump();
    }
    auto log = host.stderr_text();
    EXPECT_NE(
        log.find("Failed to initialize Dorivaza Cabinet database: Failed to set WAL mode: file is not a database"),
        std::string::npos)
        << log;
    EXPECT_EQ(log.find("opening it again"), std::string::npos) << log;
}

// Held for less than a statement's wait, the lock never fails the open's try: every command sent
// before, during or right after it waits for that try and runs.
TEST(DatabaseOpen, CommandsSentWhileTheOpenIsUnderWayWaitForIt)
{
    LockedKiosk kiosk;
    LockHolder holder(kiosk.database);
    ASSERT_TRUE(holder.holding()) << holder.output();
    kiosk.start();
    auto& host = *kiosk.host;
    std::vector<std::string> sent;
    auto send = [&](std::string id) {
        host.send(id, "get_patients");
        sent.push_back(std::move(id));
    };
    send("before");
    ASSERT_TRUE(wait_for_log(host, "Initializing database at:")) << host.stderr_text();
    send("during");
    // Held a second longer, during which the commands wait instead of failing.
    EXPECT_FALSE(host.answer("during", 1s)) << host.stderr_text();
    holder.release();
    for (char const* id : { "right after 1", "right after 2", "right after 3" })
        send(id);
    for (auto const& id : sent) {
        SCOPED_TRACE(id);
        auto answer = host.answer(id);
        ASSERT_TRUE(answer) << host.stderr_text();
        EXPECT_TRUE(answer->contains("ok")) << answer->dump() << host.stderr_text();
    }
}

TEST(DatabaseOpen, ACleanStopLeavesEveryDispenseInTheFileAlone)
{
    for (bool by_signal : { false, true }) {
        SCOPED_TRACE(by_signal ? "SIGTERM" : "input closed");
        LockedKiosk kiosk;
        kiosk.start();
        auto inventory_id = kiosk.add_stock();
        ASSERT_FALSE(inventory_id.empty());
        for (int i = 0; i < 5; ++i)
            kiosk.expect_dispensed("dispense " + std::to_string(i), inventory_id, 9 - i);
        stop_cleanly(*kiosk.host, by_signal);
        EXPECT_NE(kiosk.host->stderr_text().find("Stock database closed"), std::string::npos)
            << kiosk.host->stderr_text();

        auto base = kiosk.database.string();
        EXPECT_FALSE(fs::exists(base + "-wal"));
        EXPECT_FALSE(fs::exists(base + "-shm"));
        // What an administrator copies as the backup of a stopped kiosk.
        auto copy = kiosk.dir.path() / "copy.db";
        fs::copy_file(kiosk.database, copy);
        EXPECT_EQ(
            tarvo::testing::query_rows(copy, "SELECT CAST(COUNT(*) AS TEXT) FROM events WHERE type = 'dispense'"), "5");
        EXPECT_EQ(tarvo::testing::query_rows(copy, "SELECT CAST(stock AS TEXT) FROM cabinet_inventory"), "5");
    }
}

TEST(DatabaseOpen, AStopDuringALateOpenEndsItAndStartsNothing)
{
    LockedKiosk kiosk;
    LockHolder holder(kiosk.database, "BEGIN EXCLUSIVE");
    ASSERT_TRUE(holder.holding()) << holder.output();
    kiosk.start();
    auto& host = *kiosk.host;
    ASSERT_TRUE(wait_for_log(host, "Initializing database at:")) << host.stderr_text();
    stop_cleanly(host, false);
    auto after_stop = log_after_stop(host);
    EXPECT_NE(after_stop.find("Stock database open ended by the stop"), std::string::npos) << host.stderr_text();
    expect_nothing_started(after_stop);
    EXPECT_EQ(host.stderr_text().find("opening it again"), std::string::npos) << host.stderr_text();
}

TEST(DatabaseOpen, AStopDuringAPullEndsItAndStartsNothing)
{
    tarvo::testing::TempDir dir;
    tarvo::testing::HttpDouble remote;
    dir.write("resources/config/default.yaml", tarvo::testing::shipped_config_syncing_to(remote.url()));
    remote.set_handler([](tarvo::testing::RecordedRequest const& request) {
        return tarvo::testing::sync_server_answer(request, "{}");
    });
    remote.enqueue_for("GET", "/tarvo/tracking/changes",
        tarvo::testing::ScriptedResponse::hold(tarvo::testing::ScriptedResponse::reply(200, "{}")));
    HostProcess host(tarvo::testing::kiosk_host_options(dir, 1));
    for (int i = 0; i < 600 && remote.held_count() == 0; ++i)
        host.wait_event("", 50ms);
    ASSERT_GT(remote.held_count(), 0u) << host.stderr_text();
    stop_cleanly(host, false);
    auto after_stop = log_after_stop(host);
    ASSERT_FALSE(after_stop.empty()) << host.stderr_text();
    expect_nothing_started(after_stop);
    EXPECT_EQ(after_stop.find("Sync loop did not stop"), std::string::npos) << after_stop;
    EXPECT_FALSE(fs::exists(dir.path() / "data/io.tarvo.tracking/tracking_cabinet.db-wal"));
}
