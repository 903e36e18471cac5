#include "db/position_links.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "core/guarded.hpp"
#include "core/hex.hpp"
#include "core/json.hpp"
#include "core/utf8.hpp"
#include "db/migrations.hpp"
#include "logging/log.hpp"

namespace tarvo::db {

namespace {

// Both sweeps take their slices as Database::give_waiters_a_turn describes: a set amount of work
// per lock hold, so that what a sweep writes for a given file, and how often, does not depend on
// the processor or on what else runs.
//
// Distinct ids the look-up of removed positions seeks per hold.
constexpr std::size_t LOOKUP_SEEKS = 100;
// Items the read of the removed positions' items takes per hold (whole positions: at least one).
constexpr std::size_t READ_ROWS = 500;
// Items a slice unlinks. Its commit writes every page it touched, so the larger the slices, the
// fewer times the log holds the same page.
constexpr std::size_t SLICE_ROWS = 650;
// Removed positions swept together, their items in the table's row order: a slice then rewrites
// the table and event index pages of its stretch of rows and, of the position index, the pages of
// its group's positions. Larger groups mean fewer passes over the table, smaller ones fewer
// position index pages per slice.
constexpr std::size_t SWEEP_GROUP = 75;
// Items the sweep of ids that are no text unlinks per hold: fewer than a slice of the other sweep,
// since each is unlinked on its own with the triggers on. Such rows are few, but an import can
// leave a whole table of them.
constexpr std::size_t ODD_SLICE = 500;

// Every number sorts below any text and every blob above it: these are the ids that are no text.
constexpr std::string_view ODD_ID = "(ei.inventory_id < '' OR ei.inventory_id >= X'')";

// The notice of the earlier layout's links kept at a sweep.
constexpr std::string_view LINKS_KEPT_WHEN_REMOVED = "links kept when removed";

// A slice's rows: rowids ?1 to ?2 that name one of the positions of the JSON array ?3.
constexpr std::string_view UNLINK = R"(UPDATE event_items SET inventory_id = NULL
WHERE rowid BETWEEN ?1 AND ?2 AND inventory_id IN (SELECT value FROM json_each(?3)))";
// The same, but only while no position row holds the id: the lock was let go since the ids were
// read, and one of them may be a position again.
constexpr std::string_view UNLINK_WHILE_GONE = R"(UPDATE event_items SET inventory_id = NULL
WHERE rowid BETWEEN ?1 AND ?2 AND inventory_id IN (SELECT value FROM json_each(?3))
    AND NOT EXISTS (SELECT 1 FROM cabinet_inventory WHERE id = event_items.inventory_id))";
constexpr std::string_view ANY_BACK
    = "SELECT EXISTS (SELECT 1 FROM cabinet_inventory WHERE id IN (SELECT value FROM json_each(?1)))";
// Notes the positions of the JSON array ?1 for the totals' triggers, which sum each of them again
// from the items that still name it once the note is cleared.
constexpr std::string_view NOTE_FOR_RECOUNT
    = "INSERT OR IGNORE INTO dispensed_recount (inventory_id) SELECT value FROM json_each(?1)";
constexpr std::string_view CLEAR_RECOUNT_NOTES = "DELETE FROM dispensed_recount";
// Notes the positions of the JSON array ?1 that a slice leaves with items unlinked and others
// still to come: their totals count the ones unlinked until a later slice sums them, and a
// position row written under the id before that has the totals' trigger sum it. Only those that
// are still gone: the slice unlinked nothing of the others.
constexpr std::string_view NOTE_STALE = R"(INSERT OR IGNORE INTO dispensed_stale (inventory_id)
SELECT value FROM json_each(?1) WHERE NOT EXISTS (SELECT 1 FROM cabinet_inventory WHERE id = value))";
constexpr std::string_view ANY_STALE = "SELECT EXISTS (SELECT 1 FROM dispensed_stale)";
// Notes that no sweep will take up: the position is there again (its row written where the
// trigger was missing), or no item names it any more (removed by another tool). Summing them
// again is what their trigger or their last slice would have done.
constexpr std::string_view NOTE_LEFT_STALE_FOR_RECOUNT = R"(INSERT OR IGNORE INTO dispensed_recount (inventory_id)
SELECT s.inventory_id FROM dispensed_stale s
WHERE EXISTS (SELECT 1 FROM cabinet_inventory WHERE id = s.inventory_id)
    OR NOT EXISTS (SELECT 1 FROM event_items WHERE inventory_id = s.inventory_id))";

// The items' update trigger costs several times the unlink itself, and reads each item's event,
// so a slice unlinks with the connection's triggers off. A removed position's kept total then
// still counts the items unlinked, which no reader sees (it counts positions that exist), until
// the slice that unlinks its last item sums it again from the events; till then it is noted as
// stale, for a position that comes back first. Foreign keys are off too: a position set to NULL
// cannot break the items' key, and no table refers to the items, but enforced, each row's update
// looks its old, gone position up again and the statement keeps a journal of its pages in a
// temporary file, for a check that cannot fail.
// An item of a removed position.
struct GoneItem {
    std::size_t group = 0;
    std::int64_t rowid = 0;
    std::size_t position = 0; // in the removed ids
};

// Position ids that event items still name but no position row holds: one seek per distinct text
// id along the items' index.
Result<std::vector<std::string>> removed_position_ids(Database const& database)
{
    std::vector<std::string> removed;
    std::vector<std::string> not_utf8;
    std::optional<std::string> last;
    bool done = false;
    while (!done) {
        database.give_waiters_a_turn();
        auto guard = TRY(database.get_connection());
        auto& connection = guard.connection();
        for (std::size_t seeks = 0; seeks < LOOKUP_SEEKS; ++seeks) {
            // Texts only (every number sorts below '', every blob from X'' up): ids of another type an
            // import left are unlinked by the start-up's own sweep of them.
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
            if (TRY(statement.column_int64(1)) != 0)
                continue;
            // The slices name their positions in JSON, which holds UTF-8 text only. Such an id is
            // odd stored data: its items keep the link, as the start-up leaves any odd row.
            if (!is_valid_utf8(*last)) {
                not_utf8.push_back(*last);
                continue;
            }
            removed.push_back(*last);
        }
    }
    // Told once per run and id, where every sweep would repeat it.
    for (auto const& id : not_utf8) {
        if (first_notice_for(database, "removed id not UTF-8: " + id))
            logging::warn(DATABASE_TARGET,
                "Event items name the removed inventory position X'{}', which is not UTF-8 text; they keep that link",
                upper_hex(id));
    }
    return removed;
}

// Sums again the totals noted stale that no slice will sum: see NOTE_LEFT_STALE_FOR_RECOUNT.
Result<void> recount_left_stale(Database const& database)
{
    database.give_waiters_a_turn();
    auto guard = TRY(database.get_connection());
    auto& connection = guard.connection();
    // The table is missing only where the totals could not be made, and then nothing is noted.
    auto any = connection.prepare_cached(ANY_STALE);
    if (!any)
        return {};
    bool noted = TRY(any->step()) && TRY(any->column_int64(0)) != 0;
    any->reset();
    if (!noted)
        return {};
    auto transaction = TRY(Transaction::begin(connection));
    TRY_VOID(connection.execute_batch(NOTE_LEFT_STALE_FOR_RECOUNT));
    TRY_VOID(connection.execute_batch(CLEAR_RECOUNT_NOTES));
    return transaction.commit();
}

} // namespace

bool first_notice_for(Database const& database, std::string_view notice)
{
    static Guarded<std::set<std::pair<std::string, std::string>>> told;
    return told.with_locked(
        [&](auto& set) { return set.emplace(database.db_path().value_or(""), std::string(notice)).second; });
}

Result<std::uint64_t> unlink_removed_positions(Database const& database, std::function<void()> const& between_slices)
{
    bool links_kept = inventory_id_not_null(TRY(database.get_connection()).connection());
    auto removed = TRY(removed_position_ids(database));
    if (removed.empty()) {
        TRY_VOID(recount_left_stale(database));
        return 0;
    }
    if (links_kept) {
        // The earlier layout the migrations keep until its odd items are mended: its items cannot
        // lose their link, and the rest of a pull must still apply.
        if (first_notice_for(database, LINKS_KEPT_WHEN_REMOVED))
            logging::warn(DATABASE_TARGET,
                "Event items of {} removed inventory positions keep their links while "
                "event_items.inventory_id is NOT NULL",
                removed.size());
        return 0;
    }
    // The items' rowids by group, in the table's row order: each slice takes the next stretch of
    // them. In the order of the position index instead, every slice rewrote table pages all over.
    // Read from the position index alone.
    std::vector<GoneItem> items;
    std::size_t next = 0;
    while (next < removed.size()) {
        database.give_waiters_a_turn();
        auto guard = TRY(database.get_connection());
        auto& connection = guard.connection();
        auto statement = TRY(connection.prepare_cached("SELECT rowid FROM event_items WHERE inventory_id = ?1"));
        for (auto first = items.size(); next < removed.size() && items.size() - first < READ_ROWS;) {
            statement.reset();
            TRY_VOID(statement.bind_text(1, removed[next], TextBinding::Borrowed));
            while (TRY(statement.step()))
                items.push_back({ next / SWEEP_GROUP, TRY(statement.column_int64(0)), next });
            ++next;
        }
        statement.reset();
    }
    std::sort(items.begin(), items.end(), [](GoneItem const& left, GoneItem const& right) {
        return std::tie(left.group, left.rowid) < std::tie(right.group, right.rowid);
    });
    std::vector<std::string> groups;
    for (std::size_t first = 0; first < removed.size(); first += SWEEP_GROUP) {
        auto last = std::min(removed.size(), first + SWEEP_GROUP);
        groups.push_back(Json(std::vector<std::string>(removed.begin() + first, removed.begin() + last)).dump());
    }
    // Where each position's last item is.
    std::vector<std::size_t> last_item(removed.size());
    for (std::size_t at = 0; at < items.size(); ++at)
        last_item[items[at].position] = at;

    // The slice, by its first item, that noted a position as stale.
    std::vector<std::size_t> noted_by(removed.size(), items.size());

    std::uint64_t unlinked = 0;
    auto deferral = database.defer_checkpoints();
    next = 0;
    while (next < items.size()) {
        if (next > 0 && between_slices)
            between_slices();
        database.give_waiters_a_turn();
        auto group = items[next].group;
        auto end = next;
        while (end < items.size() && end - next < SLICE_ROWS && items[end].group == group)
            ++end;
        Json finished = Json::array();
        Json unfinished = Json::array();
        for (auto at = next; at < end; ++at) {
            auto position = items[at].position;
            if (last_item[position] == at)
                finished.push_back(removed[position]);
            else if (last_item[position] >= end && noted_by[position] != next) {
                noted_by[position] = next;
                unfinished.push_back(removed[position]);
            }
        }

        auto guard = TRY(database.get_connection());
        auto& connection = guard.connection();
        ChecksOff off(connection, Checks::ForeignKeysAndTriggers);
        auto transaction = TRY(Transaction::begin(connection));
        // One look at the group's positions spares the per-item one while none came back.
        auto back = TRY(connection.prepare_cached(ANY_BACK));
        TRY_VOID(back.bind_text(1, groups[group], TextBinding::Borrowed));
        bool any_back = TRY(back.step()) && TRY(back.column_int64(0)) != 0;
        back.reset();
        auto count = TRY(connection.execute(
            any_back ? UNLINK_WHILE_GONE : UNLINK, items[next].rowid, items[end - 1].rowid, groups[group]));
        if (!unfinished.empty())
            TRY_VOID(connection.execute(NOTE_STALE, unfinished.dump()));
        if (!finished.empty()) {
            // Whatever was written between the slices, also by other processes, the sum is the
            // events' own.
            TRY_VOID(connection.execute(NOTE_FOR_RECOUNT, finished.dump()));
            if (!connection.set_triggers_enabled(true))
                return fail("Failed to turn triggers on for the totals' recount: {}", connection.error_message());
            TRY_VOID(connection.execute(CLEAR_RECOUNT_NOTES));
        }
        TRY_VOID(transaction.commit());
        unlinked += static_cast<std::uint64_t>(count);
        next = end;
    }
    TRY_VOID(recount_left_stale(database));
    return unlinked;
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
