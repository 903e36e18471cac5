#pragma once

// The stock movements. Each checks what needs no database first, then takes the stock
// database's connection once for its inventory checks, its one transaction and its door
// query, and releases it before anything that may wait: the door opening of loads and
// adjustments and the background push of the event. Stock changes only through the schema's
// triggers on event_items; what follows the commit never undoes the movement.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "core/result.hpp"
#include "db/database.hpp"
#include "doors/door_opening.hpp"
#include "doors/mqtt_client.hpp"
#include "stock/records.hpp"
#include "sync/api_client.hpp"

namespace tarvo::stock {

inline constexpr std::size_t MAX_DISPENSE_ITEMS = 1000;
inline constexpr std::size_t MAX_BATCH_NUMBER_BYTES = 255;

using DoorOpener = std::function<Result<doors::OpenDoorsResponse>(
    doors::MqttClient& client, std::vector<std::string> door_ids, std::string_view operation)>;

// What the movements take from outside besides their request.
struct MovementServices {
    SystemTimeSource clock;
    DoorOpener open_doors;

    // The system clock and the door opening in the configured mode of each operation.
    static MovementServices standard();
};

// The clock's whole Unix seconds, or "System time is before UNIX epoch - clock may be misconfigured".
Result<std::int64_t> read_unix_seconds(SystemTimeSource const& clock);

Result<DispenseResponse> dispense(db::Database& database, sync::OptionalApiClient const& api,
    DispenseRequest const& request, MovementServices const& services);

Result<ReturnResponse> return_items(db::Database& database, sync::OptionalApiClient const& api,
    ReturnRequest const& request, MovementServices const& services);

Result<LoadResponse> load_inventory(doors::MqttClient& mqtt, db::Database& database, sync::OptionalApiClient const& api,
    LoadRequest const& request, MovementServices const& services);

Result<AdjustInventoryResponse> adjust_inventory(doors::MqttClient& mqtt, db::Database& database,
    sync::OptionalApiClient const& api, AdjustInventoryRequest const& request, MovementServices const& services);

// Fills the batch number and expiry date into the open unit rows of a dispense; local only.
Result<UpdateTraceabilityResponse> update_dispense_traceability(
    db::Database& database, UpdateTraceabilityRequest const& request, MovementServices const& services);

} // namespace tarvo::stock
