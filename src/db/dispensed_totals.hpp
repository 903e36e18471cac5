#pragma once

// The dispensed quantity of each location, kept by triggers in the same transaction as every
// movement, so the most-dispensed answers read a few hundred rows instead of every event.
//
// A row is counted while its location holds dispense items (`items` > 0). `quantity` is NULL
// once it can no longer be told equal to SUM over those items with the same outcome: an item
// that is not a non-negative integer, or a sum past the 64-bit range (where SUM raises
// "integer overflow"). Readers fall back to summing the events while any counted row is NULL;
// a location whose last item goes is exact again.
//
// The triggers must hold on connections this program does not control, where REPLACE removes a
// conflicting row without its delete triggers (recursive triggers off). A write that meets an
// existing row (by id or rowid) therefore first notes the locations of that row's items in
// `dispensed_recount`; the write's AFTER trigger adds and takes away as usual and then sums every
// noted location again from the items themselves. A note whose write was then skipped (OR
// IGNORE) changed nothing, and the next trigger that runs sums it again to the same total.

#include <cstdint>

#include "core/result.hpp"
#include "db/sqlite.hpp"

namespace tarvo::db {

// Creates the tables and their triggers and fills them from the events, unless all of them are
// present already with the current definitions; objects of an earlier definition are made
// again. One transaction: a failure leaves none of them.
Result<void> ensure_dispensed_totals(Connection& connection);

// Compares the kept totals with the events' sums and, when any location differs, makes all of
// them again from the events; answers the number of locations that differed (0 without the
// totals). A NULL total differs only in its item count, since readers never trust it.
Result<std::uint64_t> rebuild_differing_totals(Connection& connection);

} // namespace tarvo::db
