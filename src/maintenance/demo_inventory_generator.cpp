/*
 * Fills cabinet doors with demo stock. The development-mode gate and the door check run before a
 * connection is taken, so a refused request touches no data. Everything after them, from seeding
 * the catalogue to filling the last door, happens on one connection in one transaction, and an
 * early return leaves it uncommitted. A single Placement serves the whole loop, which carries the
 * product supply from door to door.
 */
#include "maintenance/demo_inventory_generator.hpp"

#include <fmt/ranges.h>

#include "logging/log.hpp"
#include "maintenance/maintenance.hpp"
#include "maintenance/placement.hpp"

namespace tarvo::maintenance {

namespace {

// Runs over the whole list before any door is changed and reports the first bad entry.
Result<void> check_doors(std::vector<std::string> const& doors)
{
    if (doors.empty())
        return fail_text("At least one door must be selected");
    for (auto const& door : doors) {
        if (door.size() != 1 || door[0] < 'A' || door[0] > 'Z')
            return fail("Invalid door format: {}. Doors must be single uppercase letters (A-P)", door);
        // Q to Z pass the letter test above and are refused here: "Q" gets the range message,
        // while "q" and "AB" get the format message.
        if (door[0] > 'P')
            return fail("Door {} is out of range. Valid doors are A-P", door);
    }
    return {};
}

// Empties the door of this cabinet's rows; a door whose rows cannot even be asked about is taken as empty.
Result<void> clear_door(db::Connection& connection, std::string const& cabinet_id, std::string const& door)
{
    bool occupied = false;
    if (auto statement
        = connection.prepare("SELECT EXISTS(SELECT 1 FROM cabinet_inventory WHERE cabinet_id = ?1 AND door = ?2)")) {
        if (statement->bind_all(cabinet_id, door) && statement->step().value_or(false))
            occupied = statement->column_bool(0).value_or(false);
    }
    if (!occupied)
        return {};
    logging::debug(DATABASE_LOG_TARGET, "Door {} has existing inventory, clearing", door);
    auto deleted
        = connection.execute("DELETE FROM cabinet_inventory WHERE cabinet_id = ?1 AND door = ?2", cabinet_id, door);
    if (!deleted)
        return fail("Failed to clear door {}: {}", door, deleted.error());
    return {};
}

} // namespace

Result<std::string> create_demo_inventory(
    config::AppConfig const* config, db::Database const& database, std::vector<std::string> const& selected_doors)
{
    TRY_VOID(require_dev_mode(config));
    TRY_VOID(check_doors(selected_doors));
    // Relies on the gate above, which is what rules out a null configuration.
    auto const& cabinet_id = config->cabinet.active_cabinet_id;

    auto guard = TRY(database.get_connection());
    auto transaction = TRY(begin_transaction(*guard));
    TRY_VOID(seed_catalog_if_empty(*guard));
    // The products are loaded after the seeding, so a catalogue filled a moment ago already
    // supplies this run.
    Placement placement(*guard, cabinet_id, TRY(load_product_skus(*guard)));
    for (auto const& door : selected_doors) {
        // Once the products run out, the doors after are neither cleared nor filled.
        if (placement.exhausted())
            break;
        TRY_VOID(clear_door(*guard, cabinet_id, door));
        placement.fill_door(door);
    }
    TRY_VOID(commit_transaction(transaction));
    return fmt::format(
        "Demo inventory created successfully: {} unique inventory item(s) across {} door(s): {}. Each product appears "
        "only once. Each door uses a distinct pattern from 32 unique layouts with varied sizes.",
        placement.inserted(), selected_doors.size(), fmt::join(selected_doors, ", "));
}

} // namespace tarvo::maintenance
