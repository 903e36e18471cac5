#pragma once

// What the retries of unsynced rows and the start-up pushes share: the column readers of the
// product and inventory rows both send, and the write-backs after the server's reply.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "db/database.hpp"
#include "sync/models.hpp"

namespace tarvo::sync::detail {

// Column readers: `first` is the index of the record's first column. A column that does not read
// as its type leaves the row out.
std::optional<ApiProduct> read_product(db::Statement const& row, int first);
std::optional<ApiInventoryItem> read_inventory(db::Statement const& row, int first);

Result<std::int64_t> execute_for(db::Connection& connection, std::string_view sql, std::string const& key);

template <typename... Values>
Result<std::int64_t> execute_for(db::Connection& connection, std::string_view sql, std::tuple<Values...> const& key)
{
    return std::apply([&](auto const&... values) { return connection.execute(sql, values...); }, key);
}

// Runs one statement per key (its parameters in order) inside one transaction; errors are
// dropped, as a write-back that does not land only means the row is sent again.
template <typename Key>
void write_back_each(db::Database const& database, std::string_view sql, std::vector<Key> const& keys)
{
    if (keys.empty())
        return;
    auto guard = database.get_connection();
    if (!guard)
        return;
    auto& connection = guard->connection();
    auto transaction = db::Transaction::begin(connection);
    if (!transaction)
        return;
    for (auto const& key : keys) {
        (void)execute_for(connection, sql, key);
        if (!connection.in_transaction())
            return;
    }
    (void)transaction->commit();
}

enum class InventoryPush { Retry, Startup };

// After an accepted inventory push: marks the rows sent (only where the stock and time are still
// those sent, so a movement during the push keeps its row unsynced) and removes the rows the
// server holds as deleted, each removal whole or not at all. One transaction.
void write_back_inventory(db::Database const& database, std::vector<ApiInventoryItem> const& sent,
    std::vector<std::string> const& skipped_ids, InventoryPush kind);

std::vector<std::string> skus_of(std::vector<ApiProduct> const& products);

} // namespace tarvo::sync::detail
