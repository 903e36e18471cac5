#pragma once

// The fingerprint reader as the back end sees it: control messages to the reader service over
// MQTT (it answers on its own topics, handled by the MQTT message handler), the process-wide
// record of what was last learned about that service, and the permissions of its serial
// device. Every routine that needs the configuration takes it as a pointer; null means the
// process-wide configuration is unset.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "db/records.hpp"

namespace tarvo::config {
struct AppConfig;
}
namespace tarvo::doors {
class MqttClient;
}

namespace tarvo::users {

// Where the reader's USB serial adapters appear.
inline constexpr char const* SERIAL_BY_ID_DIR = "/dev/serial/by-id/";

// FINGERPRINT_STATUS: starts as "unknown", not running, no times.
db::FingerprintStatus get_fingerprint_status();
// Records a report about the reader service: true with "running" or false with "stopped".
// A running report also moves last_response to now.
void update_fingerprint_status(bool running, std::string const& status);
// Starts the slot afresh, as at process start (tests).
void reset_fingerprint_status();

// {"container_id":...,"user":...}: compact, members in name order.
std::string enroll_request_payload(std::string const& cabinet_id, std::string const& user_rut);

Result<std::string> enable_fingerprint_reader(doors::MqttClient& client, config::AppConfig const* config);
Result<std::string> disable_fingerprint_reader(doors::MqttClient& client, config::AppConfig const* config);
// The same against the process-wide configuration (the login confirmation calls it).
Result<std::string> disable_fingerprint_reader(doors::MqttClient& client);
Result<std::string> start_fingerprint_enroll(
    doors::MqttClient& client, std::string const& user_rut, config::AppConfig const* config);
Result<std::string> cancel_fingerprint_enroll(doors::MqttClient& client, config::AppConfig const* config);
Result<std::string> delete_all_fingerprints(doors::MqttClient& client, config::AppConfig const* config);
// Always answers "Ping sent"; last_ping records every attempt.
std::string ping_fingerprint_service(doors::MqttClient& client, config::AppConfig const* config);

// The back end keeps no reader state: always "waiting" with no user.
db::FingerprintStateEvent get_fingerprint_state();
std::string reset_fingerprint_state();

// The slot, asking PM2 first while it has learned nothing yet.
Result<db::FingerprintStatus> get_fingerprint_runtime_status();

// chmod 666 of devices_dir/device_name through sudo, the password on sudo's standard input.
Result<std::string> set_fingerprint_permissions(std::string const& device_name, config::AppConfig const* config,
    std::filesystem::path const& devices_dir = SERIAL_BY_ID_DIR);

} // namespace tarvo::users
