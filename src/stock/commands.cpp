/*
 * Registers the stock movements and the later traceability update as commands that run on the
 * pool. Each handler receives shared state and a request record decoded by that record type's
 * from_json, then calls the movement function with the services given to the table. The
 * descriptors after each handler must match its parameters in order.
 */
#include "stock/commands.hpp"

namespace tarvo::stock {

// Uses the standard services; the overload below takes others and builds the same table around
// them.
std::vector<ipc::CommandEntry> commands() { return commands(MovementServices::standard()); }

// Every handler captures its own copy of `services`, so the returned entries do not depend on this
// parameter after the call ends.
std::vector<ipc::CommandEntry> commands(MovementServices services)
{
    using doors::MqttClient;
    using ipc::record;
    using ipc::Runs;
    using ipc::state;
    using sync::OptionalApiClient;

    // The movements take the MQTT client first, so its absence is the error reported even
    // for a request that would not decode; dispense and return_items never use it.
    return {
        ipc::command(
            "dispense", Runs::Pool,
            [services](MqttClient&, db::Database& database, OptionalApiClient& api, DispenseRequest const& request) {
                return dispense(database, api, request, services);
            },
            state<MqttClient>("mqttClient"), state<db::Database>("db"), state<OptionalApiClient>("api"),
            record<DispenseRequest>("request", &DispenseRequest::from_json)),
        ipc::command(
            "return_items", Runs::Pool,
            [services](MqttClient&, db::Database& database, OptionalApiClient& api, ReturnRequest const& request) {
                return return_items(database, api, request, services);
            },
            state<MqttClient>("mqttClient"), state<db::Database>("db"), state<OptionalApiClient>("api"),
            record<ReturnRequest>("request", &ReturnRequest::from_json)),
        ipc::command(
            "load_inventory", Runs::Pool,
            [services](MqttClient& mqtt, db::Database& database, OptionalApiClient& api, LoadRequest const& request) {
                // Here, as in adjust_inventory, the MQTT client is passed on to the movement and
                // not merely required to be present.
                return load_inventory(mqtt, database, api, request, services);
            },
            state<MqttClient>("mqttClient"), state<db::Database>("db"), state<OptionalApiClient>("api"),
            record<LoadRequest>("request", &LoadRequest::from_json)),
        ipc::command(
            "adjust_inventory", Runs::Pool,
            [services](MqttClient& mqtt, db::Database& database, OptionalApiClient& api,
                AdjustInventoryRequest const& request) {
                return adjust_inventory(mqtt, database, api, request, services);
            },
            state<MqttClient>("mqttClient"), state<db::Database>("db"), state<OptionalApiClient>("api"),
            record<AdjustInventoryRequest>("request", &AdjustInventoryRequest::from_json)),
        ipc::command(
            "update_dispense_traceability", Runs::Pool,
            [services](db::Database& database, UpdateTraceabilityRequest const& request) {
                // This handler asks for neither the MQTT nor the API client, so unlike the four
                // movements above it needs only the database and its request.
                return update_dispense_traceability(database, request, services);
            },
            state<db::Database>("db"),
            record<UpdateTraceabilityRequest>("request", &UpdateTraceabilityRequest::from_json)),
    };
}

} // namespace tarvo::stock
