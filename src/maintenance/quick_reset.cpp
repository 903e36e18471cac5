/*
 * Rebuilds the demonstration data on one connection inside one transaction: it clears the stock
 * data, inserts patients, makes sure the catalogue has products and places these in the doors.
 * Placement runs in two passes that share one Placement and so one cursor: fill_door follows a
 * layout per door, then place_overflow continues with the products not yet tried and looks in the
 * database for free positions. An error handed up by a step ends the run before the commit,
 * whereas a refused inventory row is logged and the run goes on.
 */
#include "maintenance/quick_reset.hpp"

#include <array>
#include <fmt/ranges.h>

#include "logging/log.hpp"
#include "maintenance/demo_patients.hpp"
#include "maintenance/layouts.hpp"
#include "maintenance/maintenance.hpp"
#include "maintenance/placement.hpp"

namespace tarvo::maintenance {

namespace {

constexpr std::int64_t FALLBACK_DOORS = 16;
constexpr std::int64_t MAX_DOORS = 26;
constexpr std::size_t RESET_PATIENTS = 10;
constexpr int SHELVES = 4;
constexpr std::array<std::string_view, 8> SINGLE_POSITIONS { "1", "2", "3", "4", "5", "6", "7", "8" };

// The count of the cabinet row; no row, NULL or a failed read count as 16.
std::int64_t configured_door_count(db::Connection& connection)
{
    auto statement = connection.prepare("SELECT num_doors FROM cabinet_config WHERE id = 'singleton'");
    if (!statement || !statement->step().value_or(false))
        return FALLBACK_DOORS;
    return statement->column_int64(0).value_or(FALLBACK_DOORS);
}

std::vector<std::string> door_letters(std::int64_t count)
{
    std::vector<std::string> doors;
    // A count of 3 gives A, B and C, and 40 stops at Z. Zero or a negative count gives no doors,
    // and then nothing is placed.
    for (std::int64_t i = 0; i < std::min(count, MAX_DOORS); ++i)
        doors.emplace_back(1, static_cast<char>('A' + i));
    return doors;
}

// The ranges already stored on one shelf; a failed query counts as none.
std::vector<std::string> stored_ranges(
    db::Connection& connection, std::string const& cabinet_id, std::string const& door, std::string const& shelf)
{
    std::vector<std::string> ranges;
    auto statement = connection.prepare("SELECT position_range FROM cabinet_inventory\n    WHERE cabinet_id = ?1\n    "
                                        "AND door = ?2\n    AND shelf = ?3");
    if (!statement || !statement->bind_all(cabinet_id, door, shelf))
        return ranges;
    while (true) {
        auto row = statement->step();
        // The end of the rows answers the list. A failed step drops what was read so far, so the
        // shelf then looks empty and its positions are tried from the first.
        if (!row || !*row)
            return row ? ranges : std::vector<std::string> {};
        auto range = statement->column_text(0);
        if (!range)
            return {};
        ranges.push_back(std::move(*range));
    }
}

// Puts the product under the cursor into the first position of the shelf that no stored range covers, trying the next
// free one after a failed insert; a shelf that takes none leaves the product for the next shelf.
void place_on_shelf(Placement& placement, db::Connection& connection, std::string const& door, std::string const& shelf)
{
    // Read from the database for this shelf, on the connection of the running transaction, so the
    // rows fill_door has just inserted count as taken.
    auto taken = stored_ranges(connection, placement.cabinet_id(), door, shelf);
    for (auto position : SINGLE_POSITIONS) {
        bool overlaps = std::any_of(
            taken.begin(), taken.end(), [&](std::string const& range) { return ranges_overlap(range, position); });
        if (overlaps)
            continue;
        if (auto inserted = placement.insert_current(door, shelf, position); !inserted) {
            logging::warn(DATABASE_LOG_TARGET,
                "Failed to insert {} in door {} shelf {} range {}: {}, trying next position", placement.current_sku(),
                door, shelf, position, inserted.error());
            // The cursor has not moved, so the same product is tried at the next position.
            continue;
        }
        logging::debug(DATABASE_LOG_TARGET, "Created {} in door {} shelf {} range {} (overflow)",
            placement.current_sku(), door, shelf, position);
        placement.advance();
        return;
    }
}

// The products the layouts left over, at most one per shelf, door by door.
void place_overflow(Placement& placement, db::Connection& connection, std::vector<std::string> const& doors)
{
    if (placement.exhausted())
        return;
    logging::debug(DATABASE_LOG_TARGET, "{} products remaining, distributing", placement.remaining());
    for (auto const& door : doors) {
        // Sixteen doors with four shelves take at most 64 leftover products; what remains after
        // the last shelf stays unplaced without an error.
        for (int shelf = 1; shelf <= SHELVES; ++shelf) {
            if (placement.exhausted())
                return;
            place_on_shelf(placement, connection, door, std::to_string(shelf));
        }
    }
}

} // namespace

Result<std::string> quick_reset_database(
    config::AppConfig const* config, db::Database const& database, sync::OptionalApiClient const& api)
{
    // Must stay first: config is dereferenced without a test further down, so a null has to be
    // turned away here.
    TRY_VOID(require_dev_mode(config));
    logging::debug(DATABASE_LOG_TARGET, "Starting quick reset");
    auto const& cabinet_id = config->cabinet.active_cabinet_id;
    logging::debug(DATABASE_LOG_TARGET, "Using cabinet_id: {}", cabinet_id);

    auto guard = TRY(database.get_connection());
    auto& connection = *guard;
    // Declared after the guard and so destroyed before it, while the connection is still held. A
    // return from TRY or TRY_VOID below skips the commit.
    auto transaction = TRY(begin_transaction(connection));

    auto door_count = configured_door_count(connection);
    logging::debug(DATABASE_LOG_TARGET, "Found {} doors in configuration", door_count);
    auto doors = door_letters(door_count);
    auto door_list = fmt::format("{}", fmt::join(doors, ", "));
    logging::debug(DATABASE_LOG_TARGET, "Will use doors: {}", door_list);

    logging::debug(DATABASE_LOG_TARGET, "Deleting all data");
    TRY_VOID(delete_stock_data(connection));
    logging::debug(DATABASE_LOG_TARGET, "All data deleted");

    logging::debug(DATABASE_LOG_TARGET, "Creating 10 patients");
    for (std::size_t index = 0; index < RESET_PATIENTS; ++index)
        TRY_VOID(insert_demo_patient(connection, index));
    logging::debug(DATABASE_LOG_TARGET, "Created {} patients", RESET_PATIENTS);

    // Has to precede the load, which treats an empty catalogue as a failure.
    TRY_VOID(seed_catalog_if_empty(connection));
    logging::debug(DATABASE_LOG_TARGET, "Loading products");
    Placement placement(connection, cabinet_id, TRY(load_product_skus(connection)));
    logging::debug(DATABASE_LOG_TARGET, "Found {} products", placement.product_count());

    logging::debug(DATABASE_LOG_TARGET, "Distributing products across {} doors", doors.size());
    for (auto const& door : doors) {
        // Once the products run out, later doors get no layout.
        if (placement.exhausted())
            break;
        placement.fill_door(door);
    }
    // Runs after the last layout; started earlier, it could take positions that a later layout
    // slot needs.
    place_overflow(placement, connection, doors);

    // A failed commit returns here, so no resync is triggered for data that was not stored.
    TRY_VOID(commit_transaction(transaction));
    logging::info(DATABASE_LOG_TARGET, "Quick reset completed successfully");
    trigger_api_resync(api);
    // inserted() counts the rows of both passes without the refused products, and the door count
    // is the one after the limit of 26.
    return fmt::format("Reseteo rápido completado: {} pacientes creados, {} medicamentos únicos distribuidos en {} "
                       "puertas ({}). Cada puerta usa un patrón único de distribución según la configuración del YML.",
        RESET_PATIENTS, placement.inserted(), doors.size(), door_list);
}

} // namespace tarvo::maintenance
