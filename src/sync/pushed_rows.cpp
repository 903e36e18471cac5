/*
 * Turns result rows into the product and inventory records the pushes send, and settles an
 * accepted inventory push in the database. The readers take columns by position, so a query has to
 * select them in the order read here. The write-back first marks the rows sent, then removes those
 * the server skipped, all under one hold of the connection, and logs the removals only after the
 * commit.
 */
#include "sync/pushed_rows.hpp"

#include "logging/log.hpp"
#include "sync/sync_queue.hpp"

namespace tarvo::sync::detail {

std::optional<ApiProduct> read_product(db::Statement const& row, int first)
{
    auto sku = row.column_text(first);
    auto name = row.column_text(first + 1);
    auto manufacturer = row.column_optional_text(first + 2);
    auto category = row.column_optional_text(first + 3);
    auto tracking = row.column_bool(first + 4);
    auto unit_type = row.column_optional_text(first + 5);
    auto description = row.column_optional_text(first + 6);
    auto created_at = row.column_int64(first + 7);
    auto updated_at = row.column_optional_int64(first + 8);
    // These tests ask whether each read worked, not whether a value is there: a NULL manufacturer
    // keeps the row, with the field left empty.
    if (!sku || !name || !manufacturer || !category || !tracking || !unit_type || !description || !created_at
        || !updated_at)
        return std::nullopt;
    return ApiProduct { std::move(*sku), std::move(*name), std::move(*manufacturer), std::move(*category), *tracking,
        std::move(*unit_type), std::move(*description), *created_at, *updated_at };
}

std::optional<ApiInventoryItem> read_inventory(db::Statement const& row, int first)
{
    auto id = row.column_text(first);
    auto cabinet_id = row.column_text(first + 1);
    auto sku = row.column_text(first + 2);
    auto door = row.column_text(first + 3);
    auto shelf = row.column_text(first + 4);
    auto range = row.column_text(first + 5);
    auto stock = row.column_int64(first + 6);
    auto updated_at = row.column_int64(first + 7);
    if (!id || !cabinet_id || !sku || !door || !shelf || !range || !stock || !updated_at)
        return std::nullopt;
    return ApiInventoryItem { std::move(*id), std::move(*cabinet_id), std::move(*sku), std::move(*door),
        std::move(*shelf), std::move(*range), *stock, *updated_at };
}

// An id in both lists is marked first and then deleted, and still counts in the answer.
std::size_t write_back_inventory(db::Database const& database, std::vector<ApiInventoryItem> const& sent,
    std::vector<std::string> const& skipped_ids, PushKind kind)
{
    std::vector<std::string> deleted;
    std::size_t marked = 0;
    {
        auto guard = database.get_connection();
        if (!guard)
            return 0;
        auto& connection = guard->connection();
        auto transaction = db::Transaction::begin(connection);
        if (!transaction)
            return 0;
        for (auto const& item : sent) {
            if (write_back_inventory_item(connection, item, Answer::Accepted, kind).value_or(false))
                ++marked;
            // SQLite can end the whole transaction on some errors. Going on would commit each
            // later statement by itself, so the batch stops here.
            if (!connection.in_transaction())
                return 0;
        }
        for (auto const& id : skipped_ids) {
            auto savepoint = db::Savepoint::begin(connection);
            if (!savepoint)
                return 0;
            // The event items outlive their position with a NULL inventory_id. An event whose
            // items were read before this no longer matches its position count in write_back_event
            // and stays due.
            auto unlinked
                = connection.execute("UPDATE event_items SET inventory_id = NULL WHERE inventory_id = ?1", id);
            auto removed = unlinked ? connection.execute("DELETE FROM cabinet_inventory WHERE id = ?1", id) : unlinked;
            if (!removed) {
                // Undoes the unlinking too, so items keep their position when its row could not be
                // deleted; the other ids still get their turn.
                if (!savepoint->rollback())
                    return 0;
                continue;
            }
            if (!savepoint->release())
                return 0;
            // An id with no row here removes nothing and is not logged.
            if (*removed > 0)
                deleted.push_back(id);
        }
        if (!transaction->commit())
            return 0;
    }
    for (auto const& id : deleted) {
        if (kind == PushKind::Counted)
            logging::info(SYNC_LOG_TARGET, "Sync queue: deleted tombstoned inventory {}", id);
        else
            logging::info(SYNC_LOG_TARGET, "Sync queue: deleted tombstoned inventory {} on startup", id);
    }
    return marked;
}

std::vector<std::string> skus_of(std::vector<ApiProduct> const& products)
{
    std::vector<std::string> skus;
    for (auto const& product : products)
        skus.push_back(product.sku);
    return skus;
}

} // namespace tarvo::sync::detail
