#pragma once

// The MQTT start: builds the one client from the configured broker, queues the
// subscriptions, and starts the event loop and the health check. No network I/O happens here.

#include <chrono>
#include <functional>
#include <memory>

#include "core/result.hpp"
#include "doors/handler.hpp"
#include "doors/health.hpp"
#include "doors/link.hpp"
#include "doors/mqtt_client.hpp"

namespace tarvo::config {
struct AppConfig;
struct BrokerConfig;
}
namespace tarvo::ipc {
class AppHandle;
}

namespace tarvo::doors {

// MQTT's keep-alive is 16 bits and libmosquitto refuses 1 to 4 seconds (and 0).
inline constexpr std::uint64_t MIN_KEEP_ALIVE_SECS = 5;
inline constexpr std::uint64_t MAX_KEEP_ALIVE_SECS = 65535;

// The link settings for a broker section; a keep-alive outside 5..65535 is clamped with a WARN.
LinkSettings link_settings(config::BrokerConfig const& broker);

struct StartOptions {
    std::chrono::milliseconds reconnect_pause { 5000 };
    bool health_check = true;
    // Replaces the reconnect pause's wait (tests).
    std::function<void(std::chrono::milliseconds)> pause = {};
};

class MqttManager {
public:
    // Loads the configuration file itself for the broker settings ("Failed to load MQTT config: {}").
    static Result<std::shared_ptr<MqttClient>> start(ipc::AppHandle const& app, MessageHandlerHooks hooks);

    // The start over an already loaded configuration; each message is still handled against
    // the process-wide configuration.
    static Result<std::shared_ptr<MqttLink>> start_with_config(ipc::AppHandle const& app,
        config::AppConfig const& config, MessageHandlerHooks hooks, StartOptions options = {});
};

// The body of publish_mqtt_message.
Result<std::string> publish_mqtt_message(MqttClient& client, std::string const& topic, std::string const& payload);

} // namespace tarvo::doors
