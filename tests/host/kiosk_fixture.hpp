#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "app/kiosk_host.hpp"
#include "host_log.hpp"
#include "support/host_process.hpp"
#include "support/shipped_config.hpp"
#include "support/temp_dir.hpp"

namespace tarvo::testing {

using namespace std::chrono_literals;

// What every command that needs the stock database answers while it cannot open yet.
inline constexpr char const* NOT_OPEN = "Stock database is not open yet";

// One product and one position of ten on door A: what a test dispenses from. Answers the
// position's id, or an empty text when the kiosk refused either.
inline std::string add_paracetamol_stock(HostProcess& host)
{
    auto product = host.call("create_product",
        { { "sku", "PARA" }, { "name", "Paracetamol 1 g" }, { "manufacturer", nullptr }, { "category", nullptr },
            { "requiresTracking", false }, { "unitType", nullptr }, { "description", nullptr } });
    EXPECT_TRUE(product.contains("ok")) << product.dump();
    auto location = host.call("add_inventory_item",
        { { "cabinetId", "CAB-001" }, { "sku", "PARA" }, { "door", "A" }, { "shelf", "1" }, { "positionRange", "1:2" },
            { "initialStock", 10 } });
    EXPECT_TRUE(location.contains("ok")) << location.dump();
    return location.value("/ok/id"_json_pointer, std::string());
}

// Starts the kiosk of `dir` on the host (port 1 on loopback refuses MQTT at once) and waits for
// its stock database.
inline bool start_kiosk(std::optional<HostProcess>& host, TempDir const& dir)
{
    host.emplace(kiosk_host_options(dir, 1));
    auto opened = wait_for_log(*host, "Dorivaza Cabinet database initialized at:", 10s);
    EXPECT_TRUE(opened) << host->stderr_text();
    return opened;
}

// A stop by closed input, as the service manager's own.
inline void stop_kiosk(std::optional<HostProcess>& host)
{
    host->close_input();
    EXPECT_TRUE(host->wait_exit(20s)) << host->stderr_text();
}

// The kiosk on the host with its stock database's path known before the start.
struct LockedKiosk {
    TempDir dir;
    std::filesystem::path database = dir.path() / "data/io.tarvo.tracking/tracking_cabinet.db";
    std::optional<HostProcess> host;

    LockedKiosk()
    {
        dir.write("resources/config/default.yaml", shipped_config());
        std::filesystem::create_directories(database.parent_path());
    }

    // Port 1 on loopback refuses at once: the MQTT client is still registered, the broker unused.
    void start() { host.emplace(kiosk_host_options(dir, 1)); }

    // Waits for the line that follows the database's registration, also of a late open.
    bool database_opened(std::chrono::milliseconds timeout = 30s)
    {
        return wait_for_log(*host, "Dorivaza Cabinet database initialized at:", timeout);
    }

    void expect_database()
    {
        auto patients = host->call("get_patients");
        EXPECT_TRUE(patients.contains("ok") && patients["ok"].is_array()) << patients.dump() << host->stderr_text();
        EXPECT_EQ(host->stderr_text().find("Failed to initialize Dorivaza Cabinet database"), std::string::npos);
    }

    std::string add_stock() { return add_paracetamol_stock(*host); }

    void send_dispense(std::string const& id, std::string const& inventory_id)
    {
        host->send(id, "dispense",
            { { "request",
                { { "user_id", "u-1" }, { "patient_id", nullptr },
                    { "items", Json::array({ { { "inventory_id", inventory_id }, { "quantity", 1 } } }) },
                    { "notes", nullptr } } } });
    }

    // A dispense of one that succeeds and leaves `stock_left` at the location.
    void expect_dispensed(std::string const& id, std::string const& inventory_id, int stock_left)
    {
        send_dispense(id, inventory_id);
        auto answer = host->answer(id);
        ASSERT_TRUE(answer);
        EXPECT_TRUE(answer->contains("ok")) << answer->dump();
        auto stock = host->call("get_cabinet_inventory", { { "cabinetId", "CAB-001" } });
        ASSERT_TRUE(stock.contains("ok")) << stock.dump();
        EXPECT_EQ(stock["ok"].at(0).at("stock"), stock_left);
    }
};

} // namespace tarvo::testing
