#include "db/position_links.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/utf8.hpp"
#include "db/migrations.hpp"
#include "logging/log.hpp"

namespace tarvo::db {

namespace {

// Every lock hold does a set amount of work, so that what the sweep writes for a given file, and
// how often, does not depend on the processor or on what else runs: a hold sized by time makes
// more slices on a slower machine, and each slice's commit writes its pages again. The amounts
// keep a hold to a few milliseconds on the kiosk's processor.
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

// The rows of a slice, in the statements below: rowids ?1 to ?2 that name one of the positions
// of the JSON array ?3 while no position row holds it (still: the lock was let go since the ids
// were read).
//
// Takes the slice's dispense items away from their locations' kept totals, as the items' update
// trigger does one item at a time: the last item leaves 0, and a total that is no longer exact
// (NULL) stays so. A counted item is a non-negative integer while its total is exact, so TOTAL is.
constexpr std::string_view TAKE_AWAY_FROM_TOTALS = R"(UPDATE dispensed_by_location SET
    quantity = CASE WHEN items = gone.count THEN 0 ELSE quantity - gone.sum END,
    items = items - gone.count
FROM (SELECT ei.inventory_id AS id, COUNT(*) AS count, CAST(TOTAL(ei.quantity) AS INTEGER) AS sum
      FROM event_items ei CROSS JOIN events e ON e.id = ei.event_id
      WHERE ei.rowid BETWEEN ?1 AND ?2 AND ei.inventory_id IN (SELECT value FROM json_each(?3))
          AND NOT EXISTS (SELECT 1 FROM cabinet_inventory WHERE id = ei.inventory_id)
          AND e.type = 'dispense'
      GROUP BY ei.inventory_id) gone
WHERE dispensed_by_location.inventory_id = gone.id)";
// The same for one position, with the count and quantity of its slice's dispense items read
// beforehand: ?1 the position, ?2 the count, ?3 the quantity.
constexpr std::string_view TAKE_AWAY_READ_ITEMS = R"(UPDATE dispensed_by_location SET
    quantity = CASE WHEN items = ?2 THEN 0 ELSE quantity - ?3 END,
    items = items - ?2
WHERE inventory_id = ?1)";
constexpr std::string_view UNLINK = R"(UPDATE event_items SET inventory_id = NULL
WHERE rowid BETWEEN ?1 AND ?2 AND inventory_id IN (SELECT value FROM json_each(?3))
    AND NOT EXISTS (SELECT 1 FROM cabinet_inventory WHERE id = event_items.inventory_id))";

// The items' update trigger costs several times the unlink itself, so a slice runs with the
// connection's triggers off and keeps the totals with TAKE_AWAY_FROM_TOTALS instead. On again on
// every path, before the connection goes back to its other users.
class TriggersOff {
public:
    explicit TriggersOff(Connection& connection)
        : m_connection(connection)
    {
        m_connection.set_triggers_enabled(false);
    }
    ~TriggersOff()
    {
        m_connection.rollback_if_open();
        if (!m_connection.set_triggers_enabled(true))
            logging::error(DATABASE_TARGET, "Triggers could not be turned back on: {}", m_connection.error_message());
    }
    TriggersOff(TriggersOff const&) = delete;
    TriggersOff& operator=(TriggersOff const&) = delete;

private:
    Connection& m_connection;
};

// Tells whether rows read under earlier lock holds are still as read: so while nothing but the
// sweep itself wrote since the first of them, by the shared connection's count of its writes and
// the file's version, which other connections' commits change.
class NoOtherWrites {
public:
    // At the start of each hold, inside the transaction of a write. False for good once anyone
    // else wrote since the last hold.
    Result<bool> check(Connection& connection)
    {
        auto now = TRY(stamp(connection));
        if (m_last && *m_last != now)
            m_holds = false;
        m_last = now;
        return m_holds;
    }
    // After the sweep's own writes, before their commit.
    Result<void> wrote(Connection& connection)
    {
        m_last = TRY(stamp(connection));
        return {};
    }
    void give_up() { m_holds = false; }

private:
    static Result<std::pair<std::int64_t, std::int64_t>> stamp(Connection& connection)
    {
        auto statement = TRY(connection.prepare_cached("PRAGMA data_version"));
        if (!TRY(statement.step()))
            return fail("PRAGMA data_version answered no row");
        auto version = TRY(statement.column_int64(0));
        statement.reset();
        return std::pair { connection.total_changes(), version };
    }

    std::optional<std::pair<std::int64_t, std::int64_t>> m_last;
    bool m_holds = true;
};

// An item of a removed position, with what the kept totals count of it.
struct GoneItem {
    std::size_t group = 0;
    std::int64_t rowid = 0;
    std::size_t position = 0; // in the removed ids
    bool dispensed = false;
    double quantity = 0; // as TOTAL reads it
};

std::string hex_of(std::string_view bytes)
{
    std::string hex;
    for (auto byte : bytes)
        hex += fmt::format("{:02X}", static_cast<unsigned char>(byte));
    return hex;
}

// Position ids that event items still name but no position row holds: one seek per distinct text
// id along the items' index.
Result<std::vector<std::string>> removed_position_ids(Database const& database, NoOtherWrites& unchanged)
{
    std::vector<std::string> removed;
    std::optional<std::string> last;
    bool done = false;
    while (!done) {
        if (last)
            database.give_waiters_a_turn();
        auto guard = TRY(database.get_connection());
        auto& connection = guard.connection();
        TRY_VOID(unchanged.check(connection));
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
                logging::warn(DATABASE_TARGET,
                    "Event items name the removed inventory position X'{}', which is not UTF-8 text; they keep that "
                    "link",
                    hex_of(*last));
                continue;
            }
            removed.push_back(*last);
        }
    }
    return removed;
}

// Whether the items kept linked on the earlier layout were not told of yet for this file: once
// per process, where every pull that changes positions would otherwise repeat it.
bool first_notice_for(Database const& database)
{
    static std::mutex mutex;
    static std::set<std::string> told;
    std::lock_guard lock(mutex);
    return told.insert(database.db_path().value_or("")).second;
}

} // namespace

Result<std::uint64_t> unlink_removed_positions(Database const& database)
{
    bool links_kept = inventory_id_not_null(TRY(database.get_connection()).connection());
    NoOtherWrites unchanged;
    auto removed = TRY(removed_position_ids(database, unchanged));
    if (removed.empty())
        return 0;
    if (links_kept) {
        // The earlier layout the migrations keep until its odd items are mended: its items cannot
        // lose their link, and the rest of a pull must still apply.
        if (first_notice_for(database))
            logging::warn(DATABASE_TARGET,
                "Event items of {} removed inventory positions keep their links while "
                "event_items.inventory_id is NOT NULL",
                removed.size());
        return 0;
    }
    // The items' rowids by group, in the table's row order: each slice takes the next stretch of
    // them. In the order of the position index instead, every slice rewrote table pages all over.
    // Read with what the totals count of them, so a slice need not look at the events again while
    // nothing else wrote in between.
    std::vector<GoneItem> items;
    std::size_t next = 0;
    while (next < removed.size()) {
        if (next > 0)
            database.give_waiters_a_turn();
        auto guard = TRY(database.get_connection());
        auto& connection = guard.connection();
        TRY_VOID(unchanged.check(connection));
        auto statement = TRY(
            connection.prepare_cached("SELECT ei.rowid, (SELECT type = 'dispense' FROM events WHERE id = ei.event_id), "
                                      "CAST(ei.quantity AS REAL) FROM event_items ei WHERE ei.inventory_id = ?1"));
        for (auto first = items.size(); next < removed.size() && items.size() - first < READ_ROWS;) {
            statement.reset();
            TRY_VOID(statement.bind_text(1, removed[next], TextBinding::Borrowed));
            while (TRY(statement.step())) {
                bool dispensed = statement.column_type(1) != ColumnType::Null && TRY(statement.column_int64(1)) != 0;
                auto quantity = statement.column_type(2) == ColumnType::Null ? 0.0 : TRY(statement.column_double(2));
                items.push_back({ next / SWEEP_GROUP, TRY(statement.column_int64(0)), next, dispensed, quantity });
            }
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

    // One slice's writes inside its open transaction: the totals from the rows read before when
    // they still hold, else from the events. Answers the rows unlinked, or nothing when they were
    // not the rows read (to be undone).
    auto sweep = [&](Connection& connection, std::size_t first, std::size_t end,
                     bool as_read) -> Result<std::optional<std::int64_t>> {
        auto group = items[first].group;
        auto from = items[first].rowid;
        auto to = items[end - 1].rowid;
        if (!as_read)
            TRY_VOID(connection.execute(TAKE_AWAY_FROM_TOTALS, from, to, groups[group]));
        auto count = TRY(connection.execute(UNLINK, from, to, groups[group]));
        if (!as_read)
            return count;
        if (count != static_cast<std::int64_t>(end - first))
            return std::nullopt;
        std::map<std::size_t, std::pair<std::int64_t, double>> gone;
        for (auto at = first; at < end; ++at) {
            if (!items[at].dispensed)
                continue;
            auto& [items_gone, quantity] = gone[items[at].position];
            ++items_gone;
            quantity += items[at].quantity;
        }
        auto statement = TRY(connection.prepare_cached(TAKE_AWAY_READ_ITEMS));
        for (auto const& [position, total] : gone)
            TRY_VOID(statement.run_with(removed[position], total.first, static_cast<std::int64_t>(total.second)));
        return count;
    };

    std::uint64_t unlinked = 0;
    auto deferral = database.defer_checkpoints();
    next = 0;
    while (next < items.size()) {
        if (next > 0) {
            database.checkpoint_if_due();
            database.give_waiters_a_turn();
        }
        auto group = items[next].group;
        auto end = next;
        while (end < items.size() && end - next < SLICE_ROWS && items[end].group == group)
            ++end;

        auto guard = TRY(database.get_connection());
        auto& connection = guard.connection();
        TriggersOff off(connection);
        // The check reads the file's version once the write lock is ours, so another process's
        // commit while the lock was awaited shows; the stamp after the writes is taken while the
        // lock is still held, for the same reason.
        auto transaction = TRY(Transaction::begin(connection));
        std::optional<std::int64_t> count;
        if (TRY(unchanged.check(connection))) {
            auto attempt = TRY(Savepoint::begin(connection));
            count = TRY(sweep(connection, next, end, true));
            if (count)
                TRY_VOID(attempt.release());
        }
        if (!count) {
            unchanged.give_up();
            count = TRY(sweep(connection, next, end, false));
        }
        TRY_VOID(unchanged.wrote(connection));
        TRY_VOID(transaction.commit());
        unlinked += static_cast<std::uint64_t>(*count);
        next = end;
    }
    return unlinked;
}

} // namespace tarvo::db
