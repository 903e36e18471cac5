// Another process holds the stock database's write lock: an administrator's sqlite3 shell, a
// backup tool, a second kiosk. The kiosk waits for it, at start-up and in a dispense, within a
// bound, and answers the lock's error past the bound.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/kiosk_host.hpp"
#include "host_log.hpp"
#include "support/host_process.hpp"
#include "support/lock_holder.hpp"
#include "support/shipped_config.hpp"
#include "support/temp_dir.hpp"

using tarvo::Json;
using tarvo::testing::HostProcess;
using tarvo::testing::LockHolder;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

struct LockedKiosk {
    tarvo::testing::TempDir dir;
    fs::path database = dir.path() / "data/io.tarvo.tracking/tracking_cabinet.db";
    std::optional<HostProcess> host;

    LockedKiosk()
    {
        dir.write("resources/config/default.yaml", tarvo::testing::shipped_config());
        fs::create_directories(database.parent_path());
    }

    // Port 1 on loopback refuses at once: the MQTT client is still registered, the broker unused.
    void start() { host.emplace(tarvo::testing::kiosk_host_options(dir, 1)); }

    void expect_database()
    {
        auto patients = host->call("get_patients");
        EXPECT_TRUE(patients.contains("ok") && patients["ok"].is_array()) << patients.dump() << host->stderr_text();
        EXPECT_EQ(host->stderr_text().find("Failed to initialize Dorivaza Cabinet database"), std::string::npos);
    }

    std::string add_stock()
    {
        auto product = host->call("create_product",
            { { "sku", "PARA" }, { "name", "Paracetamol 1 g" }, { "manufacturer", nullptr }, { "category", nullptr },
                { "requiresTracking", false }, { "unitType", nullptr }, { "description", nullptr } });
        EXPECT_TRUE(product.contains("ok")) << product.dump();
        auto location = host->call("add_inventory_item",
            { { "cabinetId", "CAB-001" }, { "sku", "PARA" }, { "door", "A" }, { "shelf", "1" },
                { "positionRange", "1:2" }, { "initialStock", 10 } });
        EXPECT_TRUE(location.contains("ok")) << location.dump();
        return location.value("/ok/id"_json_pointer, std::string());
    }

    void send_dispense(std::string const& id, std::string const& inventory_id)
    {
        host->send(id, "dispense",
            { { "request",
                { { "user_id", "u-1" }, { "patient_id", nullptr },
                    { "items", Json::array({ { { "inventory_id", inventory_id }, { "quantity", 1 } } }) },
                    { "notes", nullptr } } } });
    }
};

} // namespace

TEST(LockedDatabase, StartUpWaitsForALockHeldAMoment)
{
    LockedKiosk kiosk;
    LockHolder holder(kiosk.database);
    ASSERT_TRUE(holder.holding()) << holder.output();
    kiosk.start();
    ASSERT_TRUE(tarvo::testing::wait_for_log(*kiosk.host, "Initializing database at:"));
    // The lock is held for a second while the set-up waits on it, and the set-up cannot finish
    // meanwhile.
    EXPECT_FALSE(tarvo::testing::wait_for_log(*kiosk.host, "Database initialization complete", 1s));
    holder.release();
    EXPECT_TRUE(tarvo::testing::wait_for_log(*kiosk.host, "Database initialization complete"));
    kiosk.expect_database();
}

TEST(LockedDatabase, StartUpOpensAgainWhileTheLockOutlastsTheWait)
{
    LockedKiosk kiosk;
    LockHolder holder(kiosk.database);
    ASSERT_TRUE(holder.holding()) << holder.output();
    kiosk.start();
    ASSERT_TRUE(tarvo::testing::wait_for_log(
        *kiosk.host, "Database still locked by another connection, opening it again (attempt 2 of 3)"))
        << kiosk.host->stderr_text();
    holder.release();
    EXPECT_TRUE(tarvo::testing::wait_for_log(*kiosk.host, "Database initialization complete"));
    kiosk.expect_database();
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
    kiosk.send_dispense("after", inventory_id);
    auto after = host.answer("after");
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->contains("ok")) << after->dump();
    auto stock = host.call("get_cabinet_inventory", { { "cabinetId", "CAB-001" } });
    ASSERT_TRUE(stock.contains("ok")) << stock.dump();
    EXPECT_EQ(stock["ok"].at(0).at("stock"), 8);
}
