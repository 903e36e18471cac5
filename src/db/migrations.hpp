#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "core/result.hpp"
#include "db/sqlite.hpp"

namespace tarvo::db {

// Answers the number of doors in the configuration's door map, or the loader's own error
// text when the configuration cannot be loaded. The application answers from the
// process-wide configuration when it is set and otherwise loads the file itself.
using DoorCountSource = std::function<Result<std::size_t>()>;

// Brings a stock database of any earlier layout to the current one and keeps a few objects
// current. Runs at every open right after the schema script; every step is guarded or
// harmless to repeat. Stops at the first failing step with that step's text.
Result<void> run_migrations(Connection& connection, DoorCountSource const& door_count);

// True when `sql`, a COUNT query, runs and answers more than 0; a query that fails counts as
// 0, so a guard that cannot be read lets its step run.
bool count_above_zero(Connection& connection, std::string_view sql);

// True while event_items.inventory_id is declared NOT NULL, as in the layouts from before items
// could be unlinked; the migrations keep such a layout while it holds items they cannot copy.
bool inventory_id_not_null(Connection& connection);

} // namespace tarvo::db
