#include "db/position_links.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace tarvo::db {

namespace {

// Lock holds of the look-up of removed positions: one seek per distinct id each.
constexpr auto LOOKUP_BUDGET = std::chrono::milliseconds(2);
// The unlinking slices: each rewrites the index pages of every removed position's items, so a
// slice unlinks as many items as the lock-hold goal allows on a quiet machine.
constexpr std::size_t SWEEP_SIZE = 600;
constexpr auto SWEEP_BUDGET = std::chrono::microseconds(4500);
// Removed positions swept together, in the order of the items' position index: a group's part of
// that index is about as many pages as a slice's share of the table.
constexpr std::size_t SWEEP_GROUP = 50;

// Position ids that event items still name but no position row holds: one seek per distinct id
// along the items' index.
Result<std::vector<std::string>> removed_position_ids(Database const& database)
{
    std::vector<std::string> removed;
    std::optional<std::string> last;
    bool done = false;
    while (!done) {
        if (last)
            give_waiters_a_turn();
        auto guard = TRY(database.get_connection());
        auto& connection = guard.connection();
        auto started = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - started < LOOKUP_BUDGET) {
            // Texts only (every number sorts below '', every blob from X'' up): ids of another type an
            // import left have a sweep of their own.
            auto statement = TRY(connection.prepare_cached(last
                    ? "SELECT ei.inventory_id, EXISTS (SELECT 1 FROM cabinet_inventory WHERE id = ei.inventory_id) "
                      "FROM event_items ei WHERE ei.inventory_id > ?1 AND ei.inventory_id < X'' "
                      "ORDER BY ei.inventory_id LIMIT 1"
                    : "SELECT ei.inventory_id, EXISTS (SELECT 1 FROM cabinet_inventory WHERE id = ei.inventory_id) "
                      "FROM event_items ei WHERE ei.inventory_id >= '' AND ei.inventory_id < X'' "
                      "ORDER BY ei.inventory_id LIMIT 1"));
            if (last)
                TRY_VOID(statement.bind_text(1, *last));
            if (!TRY(statement.step())) {
                done = true;
                break;
            }
            last = TRY(statement.column_text(0));
            if (TRY(statement.column_int64(1)) == 0)
                removed.push_back(*last);
        }
    }
    return removed;
}

} // namespace

Result<std::uint64_t> unlink_removed_positions(Database const& database)
{
    auto removed = TRY(removed_position_ids(database));
    if (removed.empty())
        return 0;
    // The items to unlink, in the table's row order within groups of positions: each slice then
    // rewrites table pages of its own and the position index pages of its group only, where an
    // order by position rewrote the same pages in every slice.
    std::vector<std::tuple<std::size_t, std::int64_t, std::string const*>> items;
    std::size_t next = 0;
    while (next < removed.size()) {
        if (next > 0)
            give_waiters_a_turn();
        auto guard = TRY(database.get_connection());
        auto statement
            = TRY(guard.connection().prepare_cached("SELECT rowid FROM event_items WHERE inventory_id = ?1"));
        auto started = std::chrono::steady_clock::now();
        while (next < removed.size() && std::chrono::steady_clock::now() - started < LOOKUP_BUDGET) {
            statement.reset();
            TRY_VOID(statement.bind_text(1, removed[next], TextBinding::Borrowed));
            while (TRY(statement.step()))
                items.emplace_back(next / SWEEP_GROUP, TRY(statement.column_int64(0)), &removed[next]);
            ++next;
        }
        statement.reset();
    }
    std::sort(items.begin(), items.end());

    std::uint64_t unlinked = 0;
    auto deferral = database.defer_checkpoints();
    next = 0;
    while (next < items.size()) {
        if (next > 0) {
            database.checkpoint_if_due();
            give_waiters_a_turn();
        }
        auto guard = TRY(database.get_connection());
        auto& connection = guard.connection();
        auto transaction = TRY(Transaction::begin(connection));
        auto started = std::chrono::steady_clock::now();
        // The position id is matched again: the lock was let go since the rows were read.
        auto unlink = TRY(connection.prepare_cached(
            "UPDATE event_items SET inventory_id = NULL WHERE rowid = ?1 AND inventory_id = ?2"));
        auto end = std::min(items.size(), next + SWEEP_SIZE);
        while (next < end && std::chrono::steady_clock::now() - started < SWEEP_BUDGET) {
            auto const& [group, rowid, id] = items[next++];
            unlinked += static_cast<std::uint64_t>(TRY(unlink.run_with(rowid, *id)));
            TRY_VOID(connection.check_in_transaction());
        }
        TRY_VOID(transaction.commit());
    }
    return unlinked;
}

} // namespace tarvo::db
