/*
 * Binds command names to the door, cabinet and MQTT functions of this module. An entry joins a
 * name, a run mode, a handler and the sources its arguments are taken from, and the thin wrappers
 * give the table one plain signature where the function behind them is overloaded or takes its
 * arguments in another form. Nothing is decided here: a wrapper forwards what it gets and hands
 * the result or the failure back unchanged.
 */
#include "doors/commands.hpp"

#include "config/app_config.hpp"
#include "db/database.hpp"
#include "doors/cabinet.hpp"
#include "doors/cabinet_view.hpp"
#include "doors/door_config.hpp"
#include "doors/door_opening.hpp"
#include "doors/health.hpp"
#include "doors/manager.hpp"

namespace tarvo::doors {

namespace {

using ipc::Runs;

// The argument is not read: the id comes from the process-wide configuration, which
// get_active_cabinet_id() fetches for itself.
Result<std::string> active_cabinet_id(config::AppConfig&) { return get_active_cabinet_id(); }
Result<std::vector<DoorConfig>> door_configurations(ipc::AppHandle&) { return get_door_configurations(); }
Result<Json> cabinet_config(ipc::AppHandle& app) { return get_cabinet_config(app); }
Result<CabinetDbConfig> cabinet_db_config(db::Database& database) { return get_cabinet_db_config(database); }
Result<std::string> lock(MqttClient& client) { return lock_cabinet(client); }
Result<std::string> unlock(MqttClient& client) { return unlock_cabinet(client); }
Result<void> door_closed_manually(ipc::AppHandle& app, std::string& door_id)
{
    return mark_door_closed_manually(app, door_id);
}
// Empties the caller's list, because open_doors_command takes it by value and it is moved there.
// door_ids must not be read after the call.
Result<OpenDoorsResponse> open(MqttClient& client, std::vector<std::string>& door_ids)
{
    return open_doors_command(client, std::move(door_ids));
}
Result<std::string> publish(MqttClient& client, std::string& topic, std::string& payload)
{
    return publish_mqtt_message(client, topic, payload);
}
Result<std::string> restricted_doors(ipc::AppHandle& app, std::vector<std::string>& door_ids)
{
    return set_restricted_door_ids(app, door_ids);
}
Result<std::int32_t> sync_doors(ipc::AppHandle& app, db::Database& database)
{
    return sync_cabinet_doors(app, database);
}
Result<std::string> update_doors(ipc::AppHandle& app, std::vector<std::string>& enabled_doors, db::Database& database)
{
    return update_door_configurations(app, enabled_doors, database);
}

} // namespace

// Argument sources stand in the order of the handler's parameters, so sync_doors, which takes the
// app and then the database, lists app_handle() before the "db" state. Names such as "doorIds" are
// part of the contract with the callers, just like the command names.
std::vector<ipc::CommandEntry> commands()
{
    using ipc::app_handle;
    using ipc::state;
    using ipc::text;
    using ipc::text_list;
    // get_cabinet_config and set_restricted_door_ids are the two entries with Runs::Sync; the
    // others, including those that take the database or the MQTT client, use Runs::Pool.
    return {
        ipc::command("get_active_cabinet_id", Runs::Pool, active_cabinet_id, state<config::AppConfig>("config")),
        ipc::command("get_cabinet_config", Runs::Sync, cabinet_config, app_handle()),
        ipc::command("get_cabinet_db_config", Runs::Pool, cabinet_db_config, state<db::Database>("db")),
        ipc::command("get_door_configurations", Runs::Pool, door_configurations, app_handle()),
        ipc::command("get_mqtt_connection_status", Runs::Pool, get_mqtt_connection_status),
        ipc::command("lock_cabinet", Runs::Pool, lock, state<MqttClient>("mqttClient")),
        ipc::command("mark_door_closed_manually", Runs::Pool, door_closed_manually, app_handle(), text("doorId")),
        ipc::command("open_doors", Runs::Pool, open, state<MqttClient>("mqttClient"), text_list("doorIds")),
        ipc::command("publish_mqtt_message", Runs::Pool, publish, state<MqttClient>("mqttClient"), text("topic"),
            text("payload")),
        ipc::command("set_restricted_door_ids", Runs::Sync, restricted_doors, app_handle(), text_list("doorIds")),
        ipc::command("sync_cabinet_doors", Runs::Pool, sync_doors, app_handle(), state<db::Database>("db")),
        ipc::command("test_mqtt_connection", Runs::Pool, test_mqtt_connection),
        ipc::command("unlock_cabinet", Runs::Pool, unlock, state<MqttClient>("mqttClient")),
        ipc::command("update_door_configurations", Runs::Pool, update_doors, app_handle(), text_list("enabledDoors"),
            state<db::Database>("db")),
    };
}

} // namespace tarvo::doors
