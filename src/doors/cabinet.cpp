/*
 * Sends the cabinet-wide lock and unlock commands through the MQTT client, and reports a door
 * closed by hand as an application event. Both commands take the same path: check the
 * configuration pointer, take topic and payload from it, log them, publish, and turn a publish
 * error into a logged failure text. The overloads without a configuration argument pass in the
 * process-wide one. No state is kept here between calls.
 */
#include "doors/cabinet.hpp"

#include "config/app_config.hpp"
#include "core/clock.hpp"
#include "db/records.hpp"
#include "doors/log_targets.hpp"
#include "ipc/app_handle.hpp"
#include "logging/log.hpp"

namespace tarvo::doors {

namespace {

constexpr std::string_view CABINET_TARGET = CABINET_LOG_TARGET;

void log_publish(std::string_view message, std::string const& topic, std::string const& payload)
{
    logging::log_fields(logging::Level::Debug, CABINET_TARGET,
        { logging::Field { "topic", topic }, logging::Field { "payload", payload } }, "{}", message);
}

} // namespace

Result<std::string> unlock_cabinet(MqttClient& client, config::AppConfig const* config)
{
    logging::debug(CABINET_TARGET, "unlock_cabinet called");
    // Topic and payload both come from the configuration, so a null pointer ends the call before
    // anything is published.
    if (!config)
        return fail_text("Global config not initialized");
    auto const& topics = config->mqtt.topics;
    log_publish("Publishing unlock command", topics.pcb_control, topics.lock.open);
    // At-least-once delivery means that a receiver may see the same command twice.
    auto published = client.publish(topics.pcb_control, topics.lock.open, QoS::AtLeastOnce, false);
    if (!published) {
        auto text = fmt::format("Failed to unlock cabinet: {}", published.error());
        logging::error(CABINET_TARGET, "{}", text);
        return fail_text(text);
    }
    logging::info(CABINET_TARGET, "Cabinet unlock command sent successfully");
    // Success means only that publish returned no error; the lock's real position is not read
    // here.
    return std::string("Cabinet unlocked");
}

Result<std::string> unlock_cabinet(MqttClient& client) { return unlock_cabinet(client, config::AppConfig::global()); }

Result<std::string> lock_cabinet(MqttClient& client, config::AppConfig const* config)
{
    logging::debug(CABINET_TARGET, "Locking cabinet");
    if (!config)
        return fail_text("Global config not initialized");
    auto const& topics = config->mqtt.topics;
    log_publish("Publishing lock command", topics.pcb_control, topics.lock.close);
    auto published = client.publish(topics.pcb_control, topics.lock.close, QoS::AtLeastOnce, false);
    if (!published) {
        auto text = fmt::format("Failed to lock cabinet: {}", published.error());
        logging::error(CABINET_TARGET, "{}", text);
        return fail_text(text);
    }
    logging::debug(CABINET_TARGET, "Cabinet lock command sent");
    return std::string("Cabinet locked");
}

Result<std::string> lock_cabinet(MqttClient& client) { return lock_cabinet(client, config::AppConfig::global()); }

Result<void> mark_door_closed_manually(ipc::AppHandle const& app, std::string const& door_id)
{
    logging::debug(CABINET_TARGET, "Manually marking door {} as closed", door_id);
    // The members are filled by position, so their order must match the struct. For door "B" the
    // first one becomes "manual/B" and the last one "B".
    auto event = db::DoorSensorEvent { fmt::format("manual/{}", door_id), "shelf-sensor/close",
        unsigned_unix_seconds_now(), door_id };
    if (auto emitted = app.emit("door-sensor-event", Json(event)); !emitted)
        return fail("Failed to emit door close event: {}", emitted.error());
    logging::debug(CABINET_TARGET, "Door {} manually marked as closed", door_id);
    return {};
}

} // namespace tarvo::doors
