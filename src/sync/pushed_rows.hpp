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

// Runs `write_back` (the connection, then one row) for each row inside one transaction; errors
// are dropped, as a write-back that does not land only means the row is sent again.
template <typename Row, typename WriteBack>
void write_back_each(db::Database const& database, std::vector<Row> const& rows, WriteBack&& write_back)
{
    if (rows.empty())
        return;
    auto guard = database.get_connection();
    if (!guard)
        return;
    auto& connection = guard->connection();
    auto transaction = db::Transaction::begin(connection);
    if (!transaction)
        return;
    for (auto const& row : rows) {
        (void)write_back(connection, row);
        if (!connection.in_transaction())
            return;
    }
    (void)transaction->commit();
}

// After an accepted inventory push: marks the rows sent (only where the stock and time are still
// those sent, so a movement during the push keeps its row unsynced) and removes the rows the
// server holds as deleted, each removal whole or not at all. One transaction.
void write_back_inventory(db::Database const& database, std::vector<ApiInventoryItem> const& sent,
    std::vector<std::string> const& skipped_ids, PushKind kind);

std::vector<std::string> skus_of(std::vector<ApiProduct> const& products);

} // namespace tarvo::sync::detail
