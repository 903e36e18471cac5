/*
 * Sends unlock commands over MQTT for a list of doors and reports the outcome door by door. A
 * request is reduced to unique ids, each id gets its own task that looks up its board and lock and
 * publishes a message, and the answers are gathered and counted. Trouble with one door becomes an
 * entry in the response and does not stop the others; the call as a whole fails when there is no
 * configuration. The variant with an operation name first decides whether the full list or just
 * its first door is passed on.
 */
#include "doors/door_opening.hpp"

#include <future>
#include <memory>
#include <unordered_set>

#include "config/app_config.hpp"
#include "doors/log_targets.hpp"
#include "doors/text.hpp"
#include "logging/log.hpp"
#include <stdexcept>

namespace tarvo::doors {

namespace {

using logging::Field;
using logging::Level;

Json optional_number(std::optional<std::uint8_t> value) { return value ? Json(*value) : Json(nullptr); }

// Reports problems in its result instead of failing. An unconfigured door has no board or lock
// number, while a failed publish still names both, so the caller can see how far the door got.
DoorOpenResult open_one_door(MqttClient& client, std::string const& door_id, config::AppConfig const& config)
{
    logging::debug(DOORS_LOG_TARGET, "Processing door: {}", door_id);
    auto found = config.cabinet.doors.find(door_id);
    if (found == config.cabinet.doors.end()) {
        logging::error(DOORS_LOG_TARGET, "Door '{}' not found in configuration", door_id);
        return DoorOpenResult { door_id, false, fmt::format("Door '{}' not configured in cabinet.doors", door_id),
            std::nullopt, std::nullopt };
    }
    auto const mapping = found->second;
    logging::log_fields(Level::Debug, DOORS_LOG_TARGET,
        { Field { "board_id", std::uint64_t { mapping.board_id } },
            Field { "lock_number", std::uint64_t { mapping.lock_number } } },
        "Door mapped to board/lock");

    auto message = unlock_message(config, mapping.board_id, mapping.lock_number);
    logging::log_fields(Level::Debug, DOORS_LOG_TARGET,
        { Field { "topic", message.topic }, Field { "payload", message.payload },
            Field { "mode", logging::DebugText { std::string(config::display_name(config.cabinet.door_mode)) } } },
        "Publishing door command");

    // Success means that the client accepted the message, not that the door is seen to be open.
    // At-least-once delivery allows the same command to arrive more than once.
    auto published = client.publish(message.topic, message.payload, QoS::AtLeastOnce, false);
    if (!published) {
        logging::error(DOORS_LOG_TARGET, "Failed to send unlock command for door '{}': {}", door_id, published.error());
        return DoorOpenResult { door_id, false, fmt::format("MQTT publish failed: {}", published.error()),
            mapping.board_id, mapping.lock_number };
    }
    logging::info(DOORS_LOG_TARGET, "Door '{}' unlock command sent successfully", door_id);
    return DoorOpenResult { door_id, true, std::nullopt, mapping.board_id, mapping.lock_number };
}

// successful and failed add up to total_doors.
OpenDoorsResponse tally(std::vector<DoorOpenResult> results)
{
    OpenDoorsResponse response;
    for (auto const& result : results) {
        if (result.success)
            ++response.successful;
        else
            ++response.failed;
    }
    // Has to be read before the move on the next line empties results.
    response.total_doors = results.size();
    response.results = std::move(results);
    return response;
}

} // namespace

void to_json(Json& json, DoorOpenResult const& result)
{
    json = Json::object();
    json["door_id"] = result.door_id;
    json["success"] = result.success;
    json["error"] = result.error ? Json(*result.error) : Json(nullptr);
    json["board_id"] = optional_number(result.board_id);
    json["lock_number"] = optional_number(result.lock_number);
}

void to_json(Json& json, OpenDoorsResponse const& response)
{
    json = Json::object();
    // Set up front so that a response without doors has an empty array here and not null.
    json["results"] = Json::array();
    for (auto const& result : response.results)
        json["results"].push_back(Json(result));
    json["total_doors"] = response.total_doors;
    json["successful"] = response.successful;
    json["failed"] = response.failed;
}

// In Kerong mode the board and lock select the topic, and the payload carries the unlock time: 500
// gives {"action":"unlock","unlockTime":500}, the doubled braces in the format being literal ones.
// In the other case topic and payload are fixed by the configuration and the two numbers play no
// part, so every door gets the same message.
UnlockMessage unlock_message(config::AppConfig const& config, std::uint8_t board_id, std::uint8_t lock_number)
{
    if (config.cabinet.door_mode == config::DoorMode::Kerong)
        return UnlockMessage { config.mqtt.topics.kerong.command_topic(board_id, lock_number),
            fmt::format(R"({{"action":"unlock","unlockTime":{}}})", config.cabinet.unlock_time_ms) };
    return UnlockMessage { config.mqtt.topics.pcb_control, config.mqtt.topics.lock.open };
}

Result<OpenDoorsResponse> open_doors(
    MqttClient& client, std::vector<std::string> door_ids, config::AppConfig const* config)
{
    logging::log_fields(Level::Info, DOORS_LOG_TARGET,
        { Field { "count", std::uint64_t { door_ids.size() } },
            Field { "door_ids", logging::DebugText { debug_list(door_ids) } } },
        "Opening doors");
    // Comes before the configuration check, so an empty request succeeds with zero counts even
    // without a configuration.
    if (door_ids.empty())
        return OpenDoorsResponse {};

    // Keeps the first occurrence of each id and its order: A, B, A becomes A, B, and the response
    // counts 2 doors. The set copies the id before it is moved into unique.
    std::vector<std::string> unique;
    std::unordered_set<std::string> seen;
    for (auto& id : door_ids) {
        if (seen.insert(id).second)
            unique.push_back(std::move(id));
    }
    logging::log_fields(Level::Debug, DOORS_LOG_TARGET,
        { Field { "door_ids", logging::DebugText { debug_list(unique) } } }, "Unique doors after deduplication");
    if (!config)
        return fail_text("Global config not initialized");

    // A publish may wait for room in the link's queue, so the doors wait side by side. Each
    // gets a thread of its own (a pass has at most a few dozen doors) so a pass started from a
    // pool thread can never starve the pool it waits on.
    auto snapshot = std::make_shared<config::AppConfig const>(*config);
    std::vector<std::future<DoorOpenResult>> tasks;
    std::vector<std::optional<std::string>> start_errors(unique.size());
    tasks.reserve(unique.size());
    for (std::size_t index = 0; index < unique.size(); ++index) {
        try {
            tasks.push_back(std::async(std::launch::async,
                [&client, id = unique[index], snapshot] { return open_one_door(client, id, *snapshot); }));
        } catch (std::exception const& error) {
            // An empty future holds the place of a task that could not start, so an index means
            // the same door in tasks, start_errors and unique.
            tasks.emplace_back();
            start_errors[index] = error.what();
        }
    }
    std::vector<DoorOpenResult> results;
    results.reserve(tasks.size());
    // Waits for the tasks in list order, so results follow the order of unique and not the order
    // of completion. As each started task is waited for before the return, they can use client by
    // reference.
    for (std::size_t index = 0; index < tasks.size(); ++index) {
        try {
            // The empty future has no result to get, so its start error is thrown first and takes
            // the same path as an exception from inside a task.
            if (start_errors[index])
                throw std::runtime_error(*start_errors[index]);
            results.push_back(tasks[index].get());
        } catch (std::exception const& error) {
            results.push_back(DoorOpenResult {
                "unknown", false, fmt::format("Task join error: {}", error.what()), std::nullopt, std::nullopt });
        }
    }
    auto response = tally(std::move(results));
    logging::log_fields(Level::Info, DOORS_LOG_TARGET,
        { Field { "successful", response.successful }, Field { "failed", response.failed } }, "Door opening complete");
    return response;
}

Result<OpenDoorsResponse> open_doors(MqttClient& client, std::vector<std::string> door_ids)
{
    return open_doors(client, std::move(door_ids), config::AppConfig::global());
}

// An operation missing from door_opening_modes is handled as sequential. Sequential opens the
// first door only: for C, A the response covers C alone with total_doors 1, and the caller has to
// ask again for A. Unlike open_doors, this checks the configuration first, so even an empty list
// fails without one.
Result<OpenDoorsResponse> open_doors_with_mode(
    MqttClient& client, std::vector<std::string> door_ids, std::string_view operation, config::AppConfig const* config)
{
    if (!config)
        return fail_text("Global config not initialized");
    auto mode = config::DoorOpeningMode::Sequential;
    auto const& modes = config->cabinet.door_opening_modes;
    if (auto found = modes.find(std::string(operation)); found != modes.end())
        mode = found->second;
    logging::log_fields(Level::Info, DOORS_LOG_TARGET,
        { Field { "count", std::uint64_t { door_ids.size() } }, Field { "operation_type", std::string(operation) },
            Field { "mode", logging::DebugText { std::string(config::display_name(mode)) } } },
        "Opening doors for operation");
    if (mode == config::DoorOpeningMode::Batch) {
        logging::debug(DOORS_LOG_TARGET, "Batch mode: opening all doors simultaneously");
        return open_doors(client, std::move(door_ids), config);
    }
    auto first = logging::debug_optional(door_ids.empty() ? std::nullopt : std::optional(door_ids.front()));
    logging::log_fields(Level::Debug, DOORS_LOG_TARGET, { Field { "first_door", logging::DebugText { first } } },
        "Sequential mode: opening first door only");
    // Must precede the resize, which would turn an empty list into one door with an empty id.
    if (door_ids.empty())
        return OpenDoorsResponse {};
    door_ids.resize(1);
    return open_doors(client, std::move(door_ids), config);
}

Result<OpenDoorsResponse> open_doors_with_mode(
    MqttClient& client, std::vector<std::string> door_ids, std::string_view operation)
{
    return open_doors_with_mode(client, std::move(door_ids), operation, config::AppConfig::global());
}

// Ignores the opening modes: all doors in the list are sent their command at once.
Result<OpenDoorsResponse> open_doors_command(MqttClient& client, std::vector<std::string> door_ids)
{
    logging::debug(DOORS_LOG_TARGET, "open_doors command called with {} doors", door_ids.size());
    return open_doors(client, std::move(door_ids));
}

} // namespace tarvo::doors
