#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/app_config.hpp"
#include "db/database.hpp"
#include "doors/mqtt_client.hpp"
#include "ipc/dispatcher.hpp"
#include "stock/commands.hpp"
#include "support/recording_mqtt.hpp"
#include "support/temp_dir.hpp"
#include "sync/api_client.hpp"

namespace tarvo::stock::testing {

// A door opening that records its calls and answers as scripted, or runs the real door
// opening over `config` when one is given. It also notes whether the stock database's lock
// was free while it ran: another thread must get the connection.
struct ScriptedDoors {
    struct Call {
        std::vector<std::string> doors;
        std::string operation;
        bool database_free = false;
    };

    std::mutex mutex;
    std::vector<Call> calls;
    Result<doors::OpenDoorsResponse> answer = doors::OpenDoorsResponse {};
    std::shared_ptr<db::Database> database;
    std::optional<config::AppConfig> config;

    Result<doors::OpenDoorsResponse> open(
        doors::MqttClient& client, std::vector<std::string> const& door_ids, std::string_view operation)
    {
        bool free = false;
        if (database) {
            auto taken = std::async(std::launch::async, [db = database] { return db->get_connection().has_value(); });
            free = taken.wait_for(std::chrono::seconds(10)) == std::future_status::ready && taken.get();
        }
        std::lock_guard lock(mutex);
        calls.push_back({ door_ids, std::string(operation), free });
        if (config)
            return doors::open_doors_with_mode(client, door_ids, operation, &*config);
        return answer;
    }
};

// One line of a movement request.
inline Json line(std::string const& id, std::int64_t quantity)
{
    return { { "inventory_id", id }, { "quantity", quantity } };
}

inline doors::OpenDoorsResponse doors_response(std::vector<doors::DoorOpenResult> results)
{
    doors::OpenDoorsResponse response;
    for (auto const& result : results)
        ++(result.success ? response.successful : response.failed);
    response.total_doors = results.size();
    response.results = std::move(results);
    return response;
}

// The stock database on disk with the real schema, a small catalogue and inventory, and the
// five commands behind the real dispatcher with the shared state registered.
//
// Catalogue: PARA (untracked), MORF (tracked). Inventory: inv-a1 PARA door A stock 10,
// inv-a2 MORF door A stock 10, inv-b1 MORF door B stock 5, inv-c1 PARA door C stock 2.
class StockTest : public ::testing::Test {
protected:
    static constexpr std::int64_t NOW = 1750000000;

    StockTest();
    ~StockTest() override;

    // Answer of one call: the JSON value on success, or the error text.
    struct Reply {
        bool ok = false;
        Json value;
        std::string error;
    };
    Reply call(std::string const& command, Json const& args);
    Json ok(std::string const& command, Json const& args);
    std::string err(std::string const& command, Json const& args);

    void use_api(std::string const& url, std::string const& key = "test-key");

    // Runs statements on the connection between commands.
    void exec(std::string const& sql);
    std::int64_t scalar(std::string const& sql);
    std::optional<std::string> text(std::string const& sql);
    std::int64_t stock_of(std::string const& inventory_id);
    std::int64_t count(std::string const& table);
    // A snapshot of what a movement may change: events, items, stock and patient rows.
    std::string snapshot();

    // Waits (bounded) until the event's push has written its attempt back.
    bool wait_for_sync_attempt(std::string const& event_id, std::chrono::seconds timeout = std::chrono::seconds(15));

    tarvo::testing::TempDir m_dir;
    std::shared_ptr<db::Database> m_database;
    std::shared_ptr<tarvo::testing::RecordingMqttClient> m_mqtt;
    std::shared_ptr<sync::OptionalApiClient> m_api;
    std::shared_ptr<ScriptedDoors> m_doors;
    std::shared_ptr<std::atomic<std::int64_t>> m_clock;
    std::shared_ptr<ipc::App> m_app;
    Runtime m_runtime { 4, 2 };
    std::unique_ptr<ipc::Dispatcher> m_dispatcher;
};

} // namespace tarvo::stock::testing
