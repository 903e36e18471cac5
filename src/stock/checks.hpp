#pragma once

// Checks shared by the stock movements (those made before anything is written, the door list and
// the negative-stock report) and the one query of whether a location's product is tracked. Each
// takes the connection of a caller that already holds the stock database's lock and keeps
// holding it; none locks anything itself.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/result.hpp"
#include "db/sqlite.hpp"
#include "stock/records.hpp"

namespace tarvo::stock {

inline constexpr std::string_view LOG_TARGET = "tarvo_tracking_lib::commands::events";

// Controlled products are written one row per unit inside the transaction, with the one
// connection locked; a line beyond this many units is refused before anything is written.
inline constexpr std::int32_t MAX_CONTROLLED_UNITS_PER_LINE = 1000;

// What a movement reads of each location it names, once, inside its transaction.
struct Location {
    std::int64_t rowid = 0;
    std::string sku;
    std::string door;
    std::optional<bool> tracked; // absent: the location's SKU has no catalogue row, or the flag was not read
    bool in_catalogue = false;
};
// In the ids' text order, the order distinct_in_order gives.
using Locations = std::map<std::string, Location>;

// Whether a movement reads its products' requires_tracking: only a dispense needs it.
enum class TrackingFlag { Unread, Read };

// The named locations, one lookup per distinct id; fails as validate_inventory_ids does when
// an id names no location. With the flag unread every location's `tracked` stays empty.
Result<Locations> read_locations(
    db::Connection& connection, std::vector<std::string> const& ids, TrackingFlag flag = TrackingFlag::Unread);

// Whether one location's product is tracked; a location whose SKU has no catalogue row fails,
// as every failure does, with "Failed to check tracking requirement for inventory '{}': {}".
Result<bool> requires_tracking(db::Connection& connection, std::string const& inventory_id);

// Fails with the list of requested ids that name no location (repeats listed again).
Result<void> validate_inventory_ids(db::Connection& connection, std::vector<std::string> const& ids);

// Every tracked product of the items must carry a batch number and an expiry date; a location
// without a catalogue row fails as requires_tracking does. With `skip` set nothing is checked.
Result<void> validate_traceability_data(Locations const& locations, std::vector<DispenseItem> const& items, bool skip);

// Refuses a controlled-product line of more than MAX_CONTROLLED_UNITS_PER_LINE units.
Result<void> check_controlled_line_bound(Locations const& locations, std::vector<DispenseItem> const& items);

// The distinct ids, in the database's text order: the order in which a statement over an IN list
// of them visits their rows, which its answers and logs kept. Each one is then a primary-key lookup
// of a cached statement, where the IN list's temporary b-tree cost more than the lookups.
std::vector<std::string const*> distinct_in_order(std::vector<std::string> const& ids);

// The distinct doors of the locations, in the order of their first location in id order.
Result<std::vector<std::string>> get_unique_doors(db::Connection& connection, std::vector<std::string> const& ids);

// The same list from locations already read.
std::vector<std::string> unique_doors(Locations const& locations);

// Logs a warning for each location whose stock is below zero; never fails.
void check_negative_stock(db::Connection& connection, std::vector<std::string> const& ids);

// The same warnings' texts for locations read in the caller's transaction, read in it after its
// rows were written and before its commit, for the caller to log once it committed.
std::vector<std::string> negative_stock_warnings(db::Connection& connection, Locations const& locations);

// "?,?,?" for three values.
std::string placeholder_list(std::size_t count);

} // namespace tarvo::stock
