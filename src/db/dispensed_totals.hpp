#pragma once

// The dispensed quantity of each location, kept by triggers in the same transaction as every
// movement, so the most-dispensed answers read a few hundred rows instead of every event.
//
// A row is counted while its location holds dispense items (`items` > 0). `quantity` is NULL
// once it can no longer be told equal to SUM over those items with the same outcome: an item
// that is not a non-negative integer, or a sum past the 64-bit range (where SUM raises
// "integer overflow"). Readers fall back to summing the events while any counted row is NULL;
// a location whose last item goes is exact again.

#include "core/result.hpp"
#include "db/sqlite.hpp"

namespace tarvo::db {

// Creates the table and its triggers and fills it from the events, unless all of them are
// present already. One transaction: a failure leaves none of them.
Result<void> ensure_dispensed_totals(Connection& connection);

} // namespace tarvo::db
