/*
 * Sends the cabinet configuration, the product catalogue and the cabinet's inventory to the
 * server, each independently of the others. The rows are read into memory while the connection
 * guard is held, and the guard is gone before the request goes out. Products and inventory then
 * travel in chunks, and an accepted chunk is written back before the next one is sent. A failed
 * request ends its function with a warning, while chunks accepted earlier keep their marks.
 * Nothing is returned, so the outcome shows only in the log and the rows.
 */
#include "sync/sync_queue.hpp"

#include <algorithm>
#include <iterator>
#include <optional>

#include "logging/log.hpp"
#include "sync/pushed_rows.hpp"
#include "sync/pushers.hpp"

namespace tarvo::sync {

namespace {

using detail::read_inventory;
using detail::read_product;
using detail::skus_of;
using detail::write_back_each;
using detail::write_back_inventory;
using logging::debug;
using logging::info;
using logging::warn;

// Every row of a query without paging (the start-up pictures), unreadable rows left out.
template <typename Row, typename... Values>
std::vector<Row> read_all(db::Database const& database, std::string_view sql,
    std::optional<Row> (*reader)(db::Statement const&, int), Values const&... values)
{
    // No connection, a failed prepare and a failed bind all give back this empty list, which the
    // callers log as nothing to sync.
    std::vector<Row> rows;
    // Declared before the statement so that, on leaving, the statement is destroyed while the
    // connection is still held.
    auto guard = database.get_connection();
    if (!guard)
        return rows;
    auto statement = guard->connection().prepare(sql);
    if (!statement || !statement->bind_all(values...))
        return rows;
    // A failing step ends the loop just as the last row does, so the rows read until then are
    // still returned and sent.
    while (true) {
        auto more = statement->step();
        if (!more || !*more)
            break;
        if (auto row = reader(*statement, 0))
            rows.push_back(std::move(*row));
    }
    return rows;
}

template <typename Row> std::vector<std::vector<Row>> chunks_of(std::vector<Row> rows)
{
    std::vector<std::vector<Row>> chunks;
    // With 120 rows and a batch size of 50 the chunks hold rows 0-49, 50-99 and 100-119. An empty
    // list gives no chunk at all.
    for (std::size_t start = 0; start < rows.size(); start += SYNC_BATCH_SIZE) {
        auto end = std::min(rows.size(), start + SYNC_BATCH_SIZE);
        chunks.emplace_back(std::make_move_iterator(rows.begin() + static_cast<std::ptrdiff_t>(start)),
            std::make_move_iterator(rows.begin() + static_cast<std::ptrdiff_t>(end)));
    }
    return chunks;
}

} // namespace

void sync_config_on_startup(db::Database const& database, ApiClient const& client)
{
    // Filled inside the block below and used after it, so the guard and the statement end before
    // the request starts.
    std::optional<ApiCabinetConfig> config;
    {
        auto guard = database.get_connection();
        if (!guard)
            return;
        auto statement = guard->connection().prepare(
            "SELECT location, num_doors, num_shelves, num_positions_per_shelf, COALESCE(updated_at, created_at) FROM "
            "cabinet_config WHERE id = 'singleton'");
        if (!statement)
            return;
        auto row = statement->step();
        if (!row || !*row)
            return;
        auto location = statement->column_optional_text(0);
        auto doors = statement->column_optional_int64(1);
        auto shelves = statement->column_optional_int64(2);
        auto positions = statement->column_optional_int64(3);
        auto updated_at = statement->column_optional_int64(4);
        // One missing value is enough to send nothing. The time is missing only when neither
        // updated_at nor created_at gives one.
        if (!location || !doors || !shelves || !positions || !updated_at)
            return;
        config = ApiCabinetConfig { std::move(*location), *doors, *shelves, *positions, *updated_at };
    }
    auto outcome = client.sync_config(client.cabinet_id(), *config);
    if (outcome)
        info(SYNC_LOG_TARGET, "Sync queue: config synced on startup");
    else
        warn(SYNC_LOG_TARGET, "Sync queue: config sync failed on startup: {}", outcome.error());
}

void sync_products_on_startup(db::Database const& database, ApiClient const& client)
{
    auto products = read_all<ApiProduct>(database,
        "SELECT sku, name, manufacturer, category, requires_tracking, unit_type, description, created_at, updated_at "
        "FROM product_catalog",
        read_product);
    if (products.empty()) {
        debug(SYNC_LOG_TARGET, "Sync queue: no products to sync on startup");
        return;
    }
    for (auto const& chunk : chunks_of(std::move(products))) {
        auto outcome = client.sync_products(chunk);
        if (!outcome) {
            warn(SYNC_LOG_TARGET, "Sync queue: product sync failed on startup: {}", outcome.error());
            return;
        }
        auto marked = write_back_each(database, skus_of(chunk), [](db::Connection& connection, std::string const& sku) {
            return write_back_product(connection, sku, Answer::Accepted, PushKind::Startup);
        });
        // Counts the rows the write-back reported as marked, which can be fewer than the chunk
        // holds.
        info(SYNC_LOG_TARGET, "Sync queue: {} products synced on startup", std::ranges::count(marked, true));
    }
}

void sync_inventory_snapshot(db::Database const& database, ApiClient const& client)
{
    auto items = read_all<ApiInventoryItem>(database,
        "SELECT id, cabinet_id, sku, door, shelf, position_range, stock, updated_at FROM cabinet_inventory WHERE "
        "cabinet_id = ?1",
        read_inventory, client.cabinet_id());
    if (items.empty()) {
        debug(SYNC_LOG_TARGET, "Sync queue: no inventory to sync on startup");
        return;
    }
    for (auto const& chunk : chunks_of(std::move(items))) {
        auto outcome = client.sync_inventory(chunk);
        if (!outcome) {
            warn(SYNC_LOG_TARGET, "Sync queue: inventory sync failed on startup: {}", outcome.error());
            return;
        }
        // An accepted request may still name rows in skipped_ids, so these go to the write-back
        // along with the chunk, and the logged number is the write-back's answer rather than the
        // chunk's size.
        auto marked = write_back_inventory(database, chunk, outcome->skipped_ids, PushKind::Startup);
        info(SYNC_LOG_TARGET, "Sync queue: {} inventory items synced on startup", marked);
    }
}

} // namespace tarvo::sync
