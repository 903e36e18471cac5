#pragma once

// Unlocking doors through their lock boards: one message per distinct door, in the form the
// configured door mode asks for.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "doors/mqtt_client.hpp"

namespace tarvo::config {
struct AppConfig;
}

namespace tarvo::doors {

struct DoorOpenResult {
    std::string door_id;
    bool success = false;
    std::optional<std::string> error;
    std::optional<std::uint8_t> board_id;
    std::optional<std::uint8_t> lock_number;
};

struct OpenDoorsResponse {
    std::vector<DoorOpenResult> results;
    std::uint64_t total_doors = 0;
    std::uint64_t successful = 0;
    std::uint64_t failed = 0;
};

void to_json(Json& json, DoorOpenResult const& result);
void to_json(Json& json, OpenDoorsResponse const& response);

struct UnlockMessage {
    std::string topic;
    std::string payload;
};

// The unlock message of a door on a board and lock under the configuration's door mode.
UnlockMessage unlock_message(config::AppConfig const& config, std::uint8_t board_id, std::uint8_t lock_number);

// The door-opening pass over the process-wide configuration: duplicates removed (first
// occurrence kept), the doors unlocked concurrently, one result per door. A door that cannot
// be opened is a failed result, not a failure of the pass.
Result<OpenDoorsResponse> open_doors(MqttClient& client, std::vector<std::string> door_ids);
Result<OpenDoorsResponse> open_doors(
    MqttClient& client, std::vector<std::string> door_ids, config::AppConfig const* config);

// The pass in the opening mode configured for `operation` ("load", "adjust", ...):
// sequential (also for an operation without an entry) opens only the first door.
Result<OpenDoorsResponse> open_doors_with_mode(
    MqttClient& client, std::vector<std::string> door_ids, std::string_view operation);
Result<OpenDoorsResponse> open_doors_with_mode(
    MqttClient& client, std::vector<std::string> door_ids, std::string_view operation, config::AppConfig const* config);

// The body of the open_doors command.
Result<OpenDoorsResponse> open_doors_command(MqttClient& client, std::vector<std::string> door_ids);

} // namespace tarvo::doors
