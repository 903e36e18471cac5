#pragma once

// Cabinet-wide lock and unlock over the control topic, and the manual door close.

#include <string>

#include "core/result.hpp"
#include "doors/mqtt_client.hpp"

namespace tarvo::config {
struct AppConfig;
}
namespace tarvo::ipc {
class AppHandle;
}

namespace tarvo::doors {

// Publish the configured unlock or lock text on the control topic, whatever the door mode.
Result<std::string> unlock_cabinet(MqttClient& client);
Result<std::string> unlock_cabinet(MqttClient& client, config::AppConfig const* config);
Result<std::string> lock_cabinet(MqttClient& client);
Result<std::string> lock_cabinet(MqttClient& client, config::AppConfig const* config);

// Tells the front end that a door was closed by hand; ends no session.
Result<void> mark_door_closed_manually(ipc::AppHandle const& app, std::string const& door_id);

} // namespace tarvo::doors
