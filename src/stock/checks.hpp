#pragma once

// Checks shared by the stock movements. Each takes the connection of a caller that already
// holds the stock database's lock and keeps holding it; none locks anything itself.

#include <string>
#include <vector>

#include "core/result.hpp"
#include "db/sqlite.hpp"
#include "stock/records.hpp"

namespace tarvo::stock {

inline constexpr std::string_view LOG_TARGET = "tarvo_tracking_lib::commands::events";

// Fails with the list of requested ids that name no location (repeats listed again).
Result<void> validate_inventory_ids(db::Connection& connection, std::vector<std::string> const& ids);

// Every tracked product of the items must carry a batch number and an expiry date.
// With `skip` set nothing is read.
Result<void> validate_traceability_data(db::Connection& connection, std::vector<DispenseItem> const& items, bool skip);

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
