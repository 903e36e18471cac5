#pragma once

// What every incoming MQTT message means: front-end events, the login of an identified user,
// the session end when a door reports closed, the reader service's state.

#include <functional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "doors/mqtt_client.hpp"

namespace tarvo::config {
struct AppConfig;
}
namespace tarvo::ipc {
class AppHandle;
}

namespace tarvo::doors {

// The calls into the sessions and reader code, which depends on this folder and so cannot be
// called from it directly. The set-up fills them in before the MQTT start.
struct MessageHandlerHooks {
    // The authentication pipeline for an identified user (session start, navigation to the
    // menu); `user` is the user data as the reader service sent it.
    std::function<Result<void>(ipc::AppHandle const& app, Json const& user, MqttClient& client)> on_identified;
    // Ends the current user session; succeeds also when none is active.
    std::function<Result<void>()> end_session_on_door_close;
    // Records the reader service's state in the process-wide fingerprint status.
    std::function<void(bool running, std::string const& status)> update_fingerprint_status;
};

inline constexpr std::string_view ENROLL_STEP_TOPICS[] = {
    "/pulsedock/enroll/step/1",
    "/pulsedock/enroll/step/2",
    "/pulsedock/enroll/step/3",
};

// Handles one message against the process-wide configuration: fails with "MQTT config not
// initialized" while it is unset, and with a front-end emission error on the routes that
// propagate it; everything else is logged and counts as success.
Result<void> handle_message(MqttClient& client, ipc::AppHandle const& app, std::string_view topic,
    std::string_view payload, MessageHandlerHooks const& hooks);

// The same against a given configuration (null: unset).
Result<void> handle_message(MqttClient& client, ipc::AppHandle const& app, std::string_view topic,
    std::string_view payload, MessageHandlerHooks const& hooks, config::AppConfig const* config);

// A Kerong board or lock number as the topic writes it: digits with an optional single "+",
// value 0 to 255.
bool is_kerong_number(std::string_view text);

} // namespace tarvo::doors
