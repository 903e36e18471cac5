#pragma once

// Checks shared by the stock movements (those made before anything is written, the door list and
// the negative-stock report) and the one query of whether a location's product is tracked. Each
// takes the connection of a caller that already holds the stock database's lock and keeps
// holding it; none locks anything itself.

#include <cstdint>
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

using TrackingFlags = std::unordered_map<std::string, bool>;

// Which of the locations hold tracked products; a location whose SKU has no catalogue row is
// absent from the answer.
Result<TrackingFlags> tracking_flags(db::Connection& connection, std::vector<std::string> const& ids);

// Whether one location's product is tracked; a location whose SKU has no catalogue row fails,
// as every failure does, with "Failed to check tracking requirement for inventory '{}': {}".
Result<bool> requires_tracking(db::Connection& connection, std::string const& inventory_id);

// Fails with the list of requested ids that name no location (repeats listed again).
Result<void> validate_inventory_ids(db::Connection& connection, std::vector<std::string> const& ids);

// Every tracked product of the items must carry a batch number and an expiry date.
// With `skip` set nothing is read.
Result<void> validate_traceability_data(db::Connection& connection, std::vector<DispenseItem> const& items, bool skip);

// Refuses a controlled-product line of more than MAX_CONTROLLED_UNITS_PER_LINE units. Only lines
// above the bound cost a query.
Result<void> check_controlled_line_bound(db::Connection& connection, std::vector<DispenseItem> const& items);

// The distinct ids, in the database's text order: the order in which a statement over an IN list
// of them visits their rows, which its answers and logs kept. Each one is then a primary-key lookup
// of a cached statement, where the IN list's temporary b-tree cost more than the lookups.
std::vector<std::string const*> distinct_in_order(std::vector<std::string> const& ids);

// The distinct doors of the locations, in the order of their first location in id order.
Result<std::vector<std::string>> get_unique_doors(db::Connection& connection, std::vector<std::string> const& ids);

// Logs a warning for each location whose stock is below zero; never fails.
void check_negative_stock(db::Connection& connection, std::vector<std::string> const& ids);

// "?,?,?" for three values.
std::string placeholder_list(std::size_t count);

} // namespace tarvo::stock
