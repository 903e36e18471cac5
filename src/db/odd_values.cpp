#include "db/odd_values.hpp"

#include <cstddef>
#include <fmt/format.h>
#include <vector>

#include "db/database.hpp"
#include "db/sqlite.hpp"
#include "logging/log.hpp"

namespace tarvo::db {

namespace {

// Items unlinked per lock hold: such rows are few, but an import can leave a whole table of them.
constexpr std::size_t ODD_SLICE = 500;

// Every number sorts below any text and every blob above it: these are the ids that are no text.
constexpr std::string_view ODD_ID = "(ei.inventory_id < '' OR ei.inventory_id >= X'')";

} // namespace

std::optional<std::string> quoted_value(Connection& connection, std::string_view sql)
{
    auto statement = connection.prepare(sql);
    if (!statement)
        return std::nullopt;
    auto row = statement->step();
    if (!row || !*row)
        return std::nullopt;
    auto text = statement->column_text(0);
    return text ? std::optional<std::string>(std::move(*text)) : std::nullopt;
}

std::optional<std::string> odd_num_doors(Connection& connection)
{
    // Read only where reading it as a count failed, so anything not NULL here is odd.
    return quoted_value(
        connection, "SELECT quote(num_doors) FROM cabinet_config WHERE id = 'singleton' AND num_doors IS NOT NULL");
}

Result<std::uint64_t> unlink_odd_position_ids(Database const& database)
{
    auto const select = fmt::format("SELECT ei.rowid, quote(ei.id), quote(ei.inventory_id) FROM event_items ei "
                                    "WHERE {} AND NOT EXISTS (SELECT 1 FROM cabinet_inventory WHERE id = "
                                    "ei.inventory_id) LIMIT ?1",
        ODD_ID);
    struct Odd {
        std::int64_t rowid;
        std::string item;
        std::string held;
    };
    std::uint64_t unlinked = 0;
    for (std::size_t found = ODD_SLICE; found == ODD_SLICE;) {
        if (unlinked > 0)
            database.give_waiters_a_turn();
        std::vector<Odd> odd;
        {
            auto guard = TRY(database.get_connection());
            auto& connection = guard.connection();
            auto transaction = TRY(Transaction::begin(connection));
            // Read to the end before the writes: each unlink moves its row out of the range read.
            auto statement = TRY(connection.prepare(select));
            TRY_VOID(statement.bind_int64(1, static_cast<std::int64_t>(ODD_SLICE)));
            while (TRY(statement.step()))
                odd.push_back(
                    { TRY(statement.column_int64(0)), TRY(statement.column_text(1)), TRY(statement.column_text(2)) });
            statement.reset();
            auto unlink = TRY(connection.prepare_cached("UPDATE event_items SET inventory_id = NULL WHERE rowid = ?1"));
            for (auto const& row : odd) {
                TRY_VOID(unlink.run_with(row.rowid));
                TRY_VOID(connection.check_in_transaction());
            }
            TRY_VOID(transaction.commit());
        }
        for (auto const& row : odd)
            logging::warn(DATABASE_TARGET,
                "Unlinked event item {} from its inventory position: its inventory_id {} is no position id", row.item,
                row.held);
        found = odd.size();
        unlinked += found;
    }
    return unlinked;
}

} // namespace tarvo::db
