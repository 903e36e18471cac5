// Another process holds the stock database's write lock: an administrator's sqlite3 shell, a
// backup tool, a second kiosk. A dispense waits for it within a bound and answers the lock's error
// past the bound; a start goes on without the database and opens it once the lock goes.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <optional>
#include <string>

#include "host_log.hpp"
#include "kiosk_fixture.hpp"
#include "support/host_process.hpp"
#include "support/lock_holder.hpp"
#include "support/stock_query.hpp"

using tarvo::Json;
using tarvo::testing::HostProcess;
using tarvo::testing::LockedKiosk;
using tarvo::testing::LockHolder;
using tarvo::testing::NOT_OPEN;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The set-up goes on once the open meets the lock, so the host answers; a command waits for the
// open's try within the bound and, with the lock still held, answers that the database is not
// open yet. The next try opens the database once the lock goes.
TEST(LockedDatabase, StartUpGoesOnWhileTheOpenWaitsForALockHeldAMoment)
{
    LockedKiosk kiosk;
    LockHolder holder(kiosk.database);
    ASSERT_TRUE(holder.holding()) << holder.output();
    kiosk.start();
    auto patients = kiosk.host->call("get_patients");
    EXPECT_EQ(patients.value("err", ""), NOT_OPEN) << patients.dump() << kiosk.host->stderr_text();
    EXPECT_EQ(kiosk.host->stderr_text().find("Database initialization complete"), std::string::npos);
    holder.release();
    EXPECT_TRUE(kiosk.database_opened()) << kiosk.host->stderr_text();
    kiosk.expect_database();
}

TEST(LockedDatabase, StartUpOpensAgainWhileTheLockOutlastsTheWait)
{
    LockedKiosk kiosk;
    LockHolder holder(kiosk.database);
    ASSERT_TRUE(holder.holding()) << holder.output();
    kiosk.start();
    ASSERT_TRUE(tarvo::testing::wait_for_log(
        *kiosk.host, "Database still locked by another connection, opening it again (attempt 2)"))
        << kiosk.host->stderr_text();
    holder.release();
    EXPECT_TRUE(kiosk.database_opened()) << kiosk.host->stderr_text();
    kiosk.expect_database();
}

// A lock that outlasts the opens a start used to make: the opens go on, a few seconds apart,
// every command that needs the database answers that it is not open yet, and once the lock
// goes the kiosk has its database without a restart.
TEST(LockedDatabase, ALockPastTheFirstOpensLeavesTheStockCommandsWaitingForTheDatabase)
{
    LockedKiosk kiosk;
    LockHolder holder(kiosk.database, "BEGIN EXCLUSIVE");
    ASSERT_TRUE(holder.holding()) << holder.output();
    kiosk.start();
    auto& host = *kiosk.host;
    auto expect_not_open = [&] {
        struct Case {
            char const* command;
            Json args;
        };
        Case const cases[] = {
            { "get_patients", Json::object() },
            { "get_cabinet_inventory", { { "cabinetId", "CAB-001" } } },
            { "get_events_count", Json::object() },
            { "get_top_dispensed", Json::object() },
            { "dispense",
                { { "request",
                    { { "user_id", "u-1" }, { "patient_id", nullptr },
                        { "items", Json::array({ { { "inventory_id", "inv-1" }, { "quantity", 1 } } }) },
                        { "notes", nullptr } } } } },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.command);
            auto answer = host.call(c.command, c.args);
            EXPECT_EQ(answer.value("err", ""), NOT_OPEN) << answer.dump();
        }
    };
    ASSERT_TRUE(tarvo::testing::wait_for_log(host, "Initializing database at:")) << host.stderr_text();
    expect_not_open();

    // Three opens were the old bound; the fourth comes after three busy waits and two pauses.
    ASSERT_TRUE(tarvo::testing::wait_for_log(
        host, "Database still locked by another connection, opening it again (attempt 4)", 90s))
        << host.stderr_text();
    expect_not_open();
    holder.release();

    ASSERT_TRUE(kiosk.database_opened()) << host.stderr_text();
    auto inventory_id = kiosk.add_stock();
    ASSERT_FALSE(inventory_id.empty());
    kiosk.expect_dispensed("after the lock", inventory_id, 9);
    auto log = host.stderr_text();
    EXPECT_EQ(log.find("Failed to initialize Dorivaza Cabinet database"), std::string::npos) << log;
    EXPECT_EQ(log.find("state not managed"), std::string::npos) << log;
}

TEST(LockedDatabase, ADispenseWaitsForTheLockWithinTheBound)
{
    LockedKiosk kiosk;
    kiosk.start();
    auto inventory_id = kiosk.add_stock();
    ASSERT_FALSE(inventory_id.empty());
    auto& host = *kiosk.host;

    {
        LockHolder holder(kiosk.database);
        ASSERT_TRUE(holder.holding()) << holder.output();
        kiosk.send_dispense("waits", inventory_id);
        // Held for a second, during which the dispense waits instead of failing.
        EXPECT_FALSE(host.answer("waits", 1s));
        holder.release();
        auto answer = host.answer("waits");
        ASSERT_TRUE(answer);
        EXPECT_TRUE(answer->contains("ok")) << answer->dump();
    }
    {
        LockHolder holder(kiosk.database);
        ASSERT_TRUE(holder.holding()) << holder.output();
        kiosk.send_dispense("past the bound", inventory_id);
        auto answer = host.answer("past the bound");
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->value("err", ""), "Failed to create dispense event for user u-1: database is locked");
        holder.release();
    }
    kiosk.expect_dispensed("after", inventory_id, 8);
}

// A file whose positions still carry another cabinet's id: the start's door reconciliation moves
// them to the configured one. A late open hands the database to the commands only after that
// move, so a read of the positions sent while the open waits, or right after it, answers either
// that the database is not open yet or the moved positions, never an empty cabinet.
TEST(LockedDatabase, ALateOpenAnswersThePositionsOnlyOnceTheyAreMoved)
{
    struct Case {
        char const* name;
        char const* release_after; // the log line after which the lock goes
    };
    Case const cases[] = {
        { "released while the first try waits", "Initializing database at:" },
        { "released while a later try waits", "opening it again (attempt 2)" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        LockedKiosk kiosk;
        kiosk.start();
        auto inventory_id = kiosk.add_stock();
        ASSERT_FALSE(inventory_id.empty());
        kiosk.host->close_input();
        ASSERT_EQ(kiosk.host->wait_exit(15s), std::optional<int>(0)) << kiosk.host->stderr_text();
        // Another cabinet's file; in rollback mode the outside lock keeps even the open's reads out.
        ASSERT_EQ(tarvo::testing::query_rows(
                      kiosk.database, "UPDATE cabinet_inventory SET cabinet_id = 'CAB-OLD' RETURNING 'moved'"),
            "moved");
        ASSERT_EQ(tarvo::testing::query_rows(
                      kiosk.database, "UPDATE cabinet_config SET cabinet_id = 'CAB-OLD' RETURNING 'renamed'"),
            "renamed");
        ASSERT_EQ(tarvo::testing::query_rows(kiosk.database, "PRAGMA journal_mode=DELETE"), "delete");

        LockHolder holder(kiosk.database, "BEGIN EXCLUSIVE");
        ASSERT_TRUE(holder.holding()) << holder.output();
        kiosk.start();
        auto& host = *kiosk.host;
        ASSERT_TRUE(tarvo::testing::wait_for_log(host, c.release_after, 60s)) << host.stderr_text();

        // Reads kept in flight across the release, so some are waiting when the open ends.
        std::deque<std::string> in_flight;
        int sent = 0;
        auto send = [&] {
            auto id = "read " + std::to_string(sent++);
            host.send(id, "get_cabinet_inventory", { { "cabinetId", "CAB-001" } });
            in_flight.push_back(id);
        };
        for (int i = 0; i < 6; ++i)
            send();
        holder.release();
        int full = 0;
        while (full < 12 && sent < 400) {
            auto id = in_flight.front();
            in_flight.pop_front();
            auto answer = host.answer(id);
            ASSERT_TRUE(answer) << id << host.stderr_text();
            if (answer->contains("err")) {
                EXPECT_EQ(answer->value("err", ""), NOT_OPEN) << id << ": " << answer->dump();
            } else {
                auto const& positions = answer->value("ok", Json());
                ASSERT_TRUE(positions.is_array()) << id << ": " << answer->dump();
                ASSERT_EQ(positions.size(), 1u) << id << ": " << answer->dump() << host.stderr_text();
                EXPECT_EQ(positions[0].value("id", ""), inventory_id) << answer->dump();
                ++full;
            }
            send();
        }
        EXPECT_EQ(full, 12) << host.stderr_text();
        for (auto const& id : in_flight)
            EXPECT_TRUE(host.answer(id)) << id;
    }
}
