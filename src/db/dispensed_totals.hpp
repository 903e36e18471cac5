#pragma once

// The dispensed quantity of each location, kept by the triggers of dispensed_totals.sql in the
// same transaction as every movement, so the most-dispensed answers read a few hundred rows
// instead of every event.

#include <cstdint>
#include <string_view>

#include "core/result.hpp"
#include "db/sqlite.hpp"

namespace tarvo::db {

// The tables and triggers of the totals, embedded from dispensed_totals.sql.
std::string_view dispensed_totals_sql();

// Creates the tables and their triggers and fills them from the events, unless all of them are
// present already with the current definition; objects of an earlier definition are made
// again. One transaction: a failure leaves none of them.
Result<void> ensure_dispensed_totals(Connection& connection);

// The start-up's check. While the schema is the one the totals were last proven at, no write
// can have reached the events without the triggers, and nothing is read. Otherwise the
// triggers are made again, the totals compared with the events' sums and, when any location
// differs, all of them made again from the events. Answers the number of locations that
// differed (0 without the totals). A NULL total differs only in its item count, since readers
// never trust it.
Result<std::uint64_t> rebuild_differing_totals(Connection& connection);

} // namespace tarvo::db
