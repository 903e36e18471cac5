/*
 * Seeds an empty product catalogue, reads its skus in order and turns them one by one into
 * cabinet_inventory rows. A Placement walks the sku list with a cursor: fill_door takes a layout
 * for the door, and for each slot insert_current reads the product under the cursor before advance
 * moves on. Cursor, row count and layout chooser live in the object, so the doors of one run must
 * share one Placement. The catalogue has to be seeded before the skus are loaded, and the skus
 * loaded before the Placement is built.
 */
#include "maintenance/placement.hpp"

#include "logging/log.hpp"
#include "maintenance/catalog_seed.hpp"
#include "maintenance/maintenance.hpp"

namespace tarvo::maintenance {

namespace {

// The placeholders follow the argument order in insert_current. Both timestamps come from SQLite,
// in whole Unix seconds.
constexpr std::string_view INSERT_INVENTORY
    = "INSERT INTO cabinet_inventory (id, cabinet_id, sku, door, shelf, position_range, stock, created_at, updated_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, unixepoch(), unixepoch())";

constexpr std::size_t STOCK_CYCLE = 30;
constexpr std::int64_t STOCK_BASE = 20;

} // namespace

Result<void> seed_catalog_if_empty(db::Connection& connection)
{
    std::optional<std::int64_t> count;
    if (auto statement = connection.prepare("SELECT COUNT(*) FROM product_catalog")) {
        if (statement->step().value_or(false))
            count = statement->column_int64(0).value_or(0);
    }
    if (count.value_or(0) != 0)
        return {};
    logging::debug(DATABASE_LOG_TARGET, "Product catalog empty, loading seed data");
    if (auto seeded = connection.execute_batch(catalog_seed_script()); !seeded)
        return fail("Failed to load product catalog seed: {}", seeded.error());
    logging::debug(DATABASE_LOG_TARGET, "Product catalog seed loaded");
    return {};
}

Result<std::vector<std::string>> load_product_skus(db::Connection& connection)
{
    auto statement = connection.prepare("SELECT sku, name FROM product_catalog ORDER BY sku");
    if (!statement)
        return fail("Failed to prepare products query: {}", statement.error());
    std::vector<std::string> skus;
    while (true) {
        auto row = statement->step();
        if (!row)
            return fail("Failed to collect products: {}", row.error());
        if (!*row)
            break;
        // The name is read though it is not returned: a row whose name cannot be had as text fails
        // the whole load, just as a bad sku does.
        auto sku = statement->column_text(0);
        auto name = statement->column_text(1);
        if (!sku || !name)
            return fail("Failed to collect products: {}", !sku ? sku.error() : name.error());
        skus.push_back(std::move(*sku));
    }
    if (skus.empty())
        return fail_text("No products found in catalog. Please ensure products are loaded first.");
    return skus;
}

Placement::Placement(db::Connection& connection, std::string cabinet_id, std::vector<std::string> skus)
    : m_connection(connection)
    , m_cabinet_id(std::move(cabinet_id))
    , m_skus(std::move(skus))
{
}

Result<void> Placement::insert_current(std::string_view door, std::string_view shelf, std::string_view range)
{
    // Cursor 0 gives a stock of 20, cursor 29 gives 49 and cursor 30 starts again at 20.
    auto stock = static_cast<std::int64_t>(m_cursor % STOCK_CYCLE) + STOCK_BASE;
    TRY_VOID(m_connection.execute(
        INSERT_INVENTORY, db::generate_uuid_v7(), m_cabinet_id, current_sku(), door, shelf, range, stock));
    ++m_inserted;
    return {};
}

void Placement::fill_door(std::string_view door)
{
    auto index = m_layouts.choose(door);
    auto number = index + 1;
    logging::debug(DATABASE_LOG_TARGET, "Door {} assigned pattern {} (unique: {}/{})", door, number, m_layouts.used(),
        LAYOUT_COUNT);
    for (auto const& slot : layout_slots(index)) {
        // current_sku() reads with at(), which throws past the end, so this test must come before
        // the insert.
        if (exhausted())
            return;
        auto shelf = std::to_string(slot.shelf);
        if (auto inserted = insert_current(door, shelf, slot.range))
            logging::debug(DATABASE_LOG_TARGET, "Created {} in door {} shelf {} range {} (pattern {})", current_sku(),
                door, shelf, slot.range, number);
        else
            logging::warn(DATABASE_LOG_TARGET, "Error inserting {} in door {} shelf {} range {}: {}, skipping product",
                current_sku(), door, shelf, slot.range, inserted.error());
        // Moved last because both log messages still name the product under the cursor.
        advance();
    }
}

} // namespace tarvo::maintenance
