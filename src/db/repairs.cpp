#include "db/repairs.hpp"

#include "db/database.hpp"
#include "db/dispensed_totals.hpp"
#include "db/migrations.hpp"
#include "db/odd_values.hpp"
#include "db/position_links.hpp"
#include "logging/log.hpp"

namespace tarvo::db {

namespace {

// The sweep below keeps the totals itself with the triggers off, so they must exist before it
// runs. A making that failed at the migrations is tried again here; when it fails again for a
// cause that passes (a full disk, a lock), so does this try of the open, and a later try makes
// them. For any other cause the open goes on without them, as the migrations do.
Result<void> make_missing_totals(Database const& database)
{
    auto guard = TRY(database.get_connection());
    auto& connection = guard.connection();
    auto built = ensure_dispensed_totals(connection);
    if (!built && passing_cause(built.error(), connection.system_errno()) != PassingCause::None)
        return fail("Failed to build dispensed totals: {}", built.error());
    return {};
}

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
    TRY_VOID(make_missing_totals(database));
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
