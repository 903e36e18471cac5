#include "db/repairs.hpp"

#include "db/database.hpp"
#include "db/dispensed_totals.hpp"
#include "db/migrations.hpp"
#include "db/odd_values.hpp"
#include "db/position_links.hpp"
#include "logging/log.hpp"

namespace tarvo::db {

namespace {

// An earlier layout the migrations kept (each item it could not copy logged there) holds no
// unlinked item: the items of removed positions stay linked until it is rebuilt.
Result<void> unlink_items_of_removed_positions(Database const& database)
{
    if (inventory_id_not_null(TRY(database.get_connection()).connection()))
        return {};
    auto unlinked = unlink_removed_positions(database);
    if (!unlinked)
        return fail("Failed to unlink items of removed positions: {}", unlinked.error());
    if (*unlinked > 0)
        logging::warn(DATABASE_TARGET, "Unlinked {} event items whose inventory position is gone", *unlinked);
    if (auto odd = unlink_odd_position_ids(database); !odd)
        return fail("Failed to unlink items of removed positions: {}", odd.error());
    return {};
}

} // namespace

Result<void> repair_stored_state(Database const& database)
{
    TRY_VOID(unlink_items_of_removed_positions(database));

    auto guard = TRY(database.get_connection());
    auto differing = rebuild_differing_totals(guard.connection());
    if (!differing)
        return fail("Failed to check dispensed totals: {}", differing.error());
    if (*differing > 0)
        logging::warn(
            DATABASE_TARGET, "Dispensed totals differed from the events at {} locations; rebuilt them", *differing);
    return {};
}

} // namespace tarvo::db
