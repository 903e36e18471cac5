#pragma once

// What the retries of unsynced rows and the start-up pushes share: the column readers of the
// product and inventory rows both send, and the write-backs of a whole batch in one transaction.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.hpp"
#include "sync/models.hpp"
#include "sync/pushers.hpp"

namespace tarvo::sync::detail {

// Column readers: `first` is the index of the record's first column. A column that does not read
// as its type leaves the row out.
std::optional<ApiProduct> read_product(db::Statement const& row, int first);
std::optional<ApiInventoryItem> read_inventory(db::Statement const& row, int first);

// Runs `write_back` (the connection, then one row; it answers whether it marked the row synced)
// for each row inside one transaction and answers, row by row, which rows it marked: none when the
// transaction did not commit. Errors are dropped, as a write-back that does not land only means
// the row is sent again.
template <typename Row, typename WriteBack>
std::vector<bool> write_back_each(db::Database const& database, std::vector<Row> const& rows, WriteBack&& write_back)
{
    std::vector<bool> none(rows.size(), false);
    if (rows.empty())
        return none;
    auto guard = database.get_connection();
    if (!guard)
        return none;
    auto& connection = guard->connection();
    auto transaction = db::Transaction::begin(connection);
    if (!transaction)
        return none;
    std::vector<bool> marked;
    marked.reserve(rows.size());
    for (auto const& row : rows) {
        marked.push_back(write_back(connection, row).value_or(false));
        if (!connection.in_transaction())
            return none;
    }
    if (!transaction->commit())
        return none;
    return marked;
}

// After an accepted inventory push: marks the rows sent (only where the stock and time are still
// those sent, so a movement during the push keeps its row unsynced) and removes the rows the
// server holds as deleted, each removal whole or not at all. One transaction; answers how many
// rows it marked (none when it did not commit).
std::size_t write_back_inventory(db::Database const& database, std::vector<ApiInventoryItem> const& sent,
    std::vector<std::string> const& skipped_ids, PushKind kind);

std::vector<std::string> skus_of(std::vector<ApiProduct> const& products);

} // namespace tarvo::sync::detail
