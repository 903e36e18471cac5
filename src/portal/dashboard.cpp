#include "portal/dashboard.hpp"

#include <fmt/format.h>

#include "db/odd_values.hpp"
#include "logging/log.hpp"
#include "stock/inventory.hpp"

namespace tarvo::portal {
namespace {

inline constexpr std::string_view DASHBOARD_TARGET = "tarvo_tracking_lib::portal::dashboard";

enum class BadRows { Log, Drop };

// SQLite's text for a statement stopped by a progress handler: the portal stops its own
// queries, and says so itself.
constexpr std::string_view INTERRUPTED = "interrupted";

thread_local std::uint64_t t_logged_row_errors = 0;

void log_row_error(std::string const& error)
{
    ++t_logged_row_errors;
    logging::warn(DASHBOARD_TARGET, "Row mapping error: {}", error);
}

// A row that does not fit its record: the text its warning carries, and the column that names
// the row for the once-a-run rule.
struct BadRow {
    std::string error;
    db::OddColumn odd;
};

template <typename Record> using RowRead = tl::expected<Record, BadRow>;

// A dashboard polled every few seconds would otherwise repeat the same line at every request.
void log_bad_row(BadRow const& bad)
{
    if (db::first_warning_in_run("row mapping error", bad.odd))
        log_row_error(bad.error);
}

// The columns of one row read with the statement's own strict conversions; the first that fails
// is the row's bad column, and its text the warning's.
class StrictColumns {
public:
    explicit StrictColumns(db::Statement const& row)
        : m_row(row)
    {
    }

    template <typename T>
    T read(Result<T> (db::Statement::*reader)(int) const, int index, db::RowSource source, std::string_view column)
    {
        auto value = (m_row.*reader)(index);
        if (value)
            return std::move(*value);
        if (!m_bad)
            m_bad = BadRow { value.error(), db::OddColumn::of(m_row, index, source, column) };
        return T {};
    }

    template <typename Record> RowRead<Record> result(Record record)
    {
        if (m_bad)
            return tl::unexpected(std::move(*m_bad));
        return record;
    }

private:
    db::Statement const& m_row;
    std::optional<BadRow> m_bad;
};

constexpr db::RowSource EVENT { "events", 0 };
constexpr db::RowSource EVENT_PATIENT { "patients", 3 };
constexpr db::RowSource TOP_PRODUCT { "product_catalog", 2 };

std::string const& inventory_sql()
{
    static std::string const sql = fmt::format("{}\nWHERE ci.cabinet_id = ?1\nORDER BY ci.door, ci.shelf, "
                                               "ci.position_range",
        stock::INVENTORY_ITEM_SELECT);
    return sql;
}

// The recent_activity view's row for each picked event id, newest first. Reading the view with
// a LIMIT would build every event's row before the limit applies; picking the ids first
// (through idx_events_timestamp or idx_events_user) reads only the rows answered. CROSS JOIN
// keeps the picked ids the outer loop: the planner would otherwise scan every event for them.
std::string activity_of_picked(std::string_view picked)
{
    return fmt::format("SELECT e.id, e.type, e.user_id, e.patient_id, p.name AS patient_name, e.timestamp, e.notes,\n"
                       "GROUP_CONCAT(pc.name || ' (x' || ei.quantity || ')', ', ') AS items, e.video_filename\n"
                       "FROM ({}) picked\n"
                       "CROSS JOIN events e ON e.id = picked.id\n"
                       "LEFT JOIN patients p ON e.patient_id = p.id\n"
                       "LEFT JOIN event_items ei ON e.id = ei.event_id\n"
                       "LEFT JOIN cabinet_inventory ci ON ei.inventory_id = ci.id\n"
                       "LEFT JOIN product_catalog pc ON ci.sku = pc.sku\n"
                       "GROUP BY e.id\n"
                       "ORDER BY e.timestamp DESC",
        picked);
}

// Depends on no row, so SQLite tests it once before the scan: a cabinet without locations
// (an unknown one) reads no events.
constexpr std::string_view CABINET_HAS_LOCATIONS
    = "EXISTS (SELECT 1 FROM cabinet_inventory c0 WHERE c0.cabinet_id = ?1)";

// Events with at least one item from the cabinet's inventory.
constexpr std::string_view IN_CABINET
    = "EXISTS (SELECT 1 FROM event_items x JOIN cabinet_inventory c ON x.inventory_id = "
      "c.id WHERE x.event_id = ev.id AND c.cabinet_id = ?1)";

std::string const& summary_transactions_sql()
{
    static std::string const sql = activity_of_picked(
        fmt::format("SELECT ev.id FROM events ev WHERE {} AND {} ORDER BY ev.timestamp DESC LIMIT ?2",
            CABINET_HAS_LOCATIONS, IN_CABINET));
    return sql;
}

std::string const& cabinet_transactions_sql()
{
    static std::string const sql = activity_of_picked(
        fmt::format("SELECT ev.id FROM events ev WHERE {} AND {} AND ev.timestamp >= ?2 ORDER BY ev.timestamp DESC "
                    "LIMIT ?3",
            CABINET_HAS_LOCATIONS, IN_CABINET));
    return sql;
}

std::string const& user_activity_sql()
{
    static std::string const sql = activity_of_picked(
        "SELECT ev.id FROM events ev WHERE ev.user_id = ?1 AND ev.timestamp >= ?2 ORDER BY ev.timestamp DESC LIMIT ?3");
    return sql;
}

// The products most dispensed, grouped by name, summed over the events: the statement the
// totals below must answer alike, and the one run while they cannot. Every dispense item
// counts, so the items are first summed per location in one pass over two covering indexes
// walked in the same id order (events by idx_events_id_type, their items by
// idx_event_items_event_inventory); only those few sums meet the inventory and the catalogue.
// The unary + keeps the planner off idx_events_type, whose rows would each need a table read.
std::string top_products_scan_sql(std::string_view inner_where, std::string_view where, std::string_view limit)
{
    return fmt::format("SELECT pc.name, SUM(per.quantity) AS total_qty, pc.sku\n"
                       "FROM (SELECT ei.inventory_id, SUM(ei.quantity) AS quantity\n"
                       "      FROM events e\n"
                       "      CROSS JOIN event_items ei ON ei.event_id = e.id\n"
                       "      WHERE +e.type = 'dispense'{}\n"
                       "      GROUP BY ei.inventory_id) per\n"
                       "JOIN cabinet_inventory ci ON per.inventory_id = ci.id\n"
                       "JOIN product_catalog pc ON ci.sku = pc.sku\n"
                       "{}"
                       "GROUP BY pc.name\n"
                       "ORDER BY total_qty DESC\n"
                       "LIMIT {}",
        inner_where, where, limit);
}

// The same answer from the per-location totals. The CROSS JOINs keep the totals the outer
// loop in inventory id order, the order the scan's per-location sums come in, so that rows
// of one name meet the grouping in the same order (the SKU shown is the last one's) and equal
// totals reach the ordering alike.
std::string top_products_sql(std::string_view where, std::string_view limit)
{
    return fmt::format("SELECT pc.name, SUM(per.quantity) AS total_qty, pc.sku\n"
                       "FROM dispensed_by_location per\n"
                       "CROSS JOIN cabinet_inventory ci ON per.inventory_id = ci.id\n"
                       "CROSS JOIN product_catalog pc ON ci.sku = pc.sku\n"
                       "WHERE per.items > 0{}\n"
                       "GROUP BY pc.name\n"
                       "ORDER BY total_qty DESC\n"
                       "LIMIT {}",
        where, limit);
}

constexpr std::string_view TOTALS_INEXACT = "SELECT 1 FROM dispensed_by_location WHERE quantity IS NULL AND items > 0";

enum class TopSource { Totals, Scan };

// The totals answer when they exist and every counted one is exact; otherwise the events are
// summed, which also gives SUM's own outcome (a REAL or "integer overflow") where it differs.
TopSource top_source(db::Connection& connection)
{
    auto inexact = connection.prepare_cached(TOTALS_INEXACT);
    if (!inexact)
        return TopSource::Scan;
    auto row = inexact->step();
    inexact->reset();
    return row && !*row ? TopSource::Totals : TopSource::Scan;
}

std::string const& top_of_cabinet_sql(TopSource source)
{
    static std::string const totals = top_products_sql(" AND ci.cabinet_id = ?1", "1");
    static std::string const scan
        = top_products_scan_sql(fmt::format(" AND {}", CABINET_HAS_LOCATIONS), "WHERE ci.cabinet_id = ?1\n", "1");
    return source == TopSource::Totals ? totals : scan;
}

std::string const& top_of_all_sql(TopSource source)
{
    static std::string const totals = top_products_sql("", "?1");
    static std::string const scan = top_products_scan_sql("", "", "?1");
    return source == TopSource::Totals ? totals : scan;
}

// A read transaction for the statements of one answer, unless the caller holds one already.
std::optional<db::Transaction> snapshot_of(db::Connection& connection)
{
    std::optional<db::Transaction> snapshot;
    if (!connection.in_transaction()) {
        if (auto begun = db::Transaction::begin(connection, db::WriteLock::AtFirstWrite))
            snapshot.emplace(std::move(*begun));
    }
    return snapshot;
}

// map_inventory_row's reading, keeping the column that names an unreadable row.
RowRead<db::InventoryItem> map_inventory_item(db::Statement const& row)
{
    db::RowReader reader(row);
    auto item = stock::read_inventory_row(reader);
    if (reader.odd())
        return tl::unexpected(BadRow { reader.odd()->describe(), *reader.odd() });
    return item;
}

RowRead<db::RecentTransaction> map_transaction_row(db::Statement const& row)
{
    using S = db::Statement;
    StrictColumns columns(row);
    db::RecentTransaction record;
    record.id = columns.read(&S::column_text, 0, EVENT, "id");
    record.event_type = columns.read(&S::column_text, 1, EVENT, "type");
    record.user_id = columns.read(&S::column_text, 2, EVENT, "user_id");
    record.patient_id = columns.read(&S::column_optional_text, 3, EVENT, "patient_id");
    record.patient_name = columns.read(&S::column_optional_text, 4, EVENT_PATIENT, "name");
    record.timestamp = columns.read(&S::column_int64, 5, EVENT, "timestamp");
    record.notes = columns.read(&S::column_optional_text, 6, EVENT, "notes");
    record.items = columns.read(&S::column_optional_text, 7, EVENT, "items");
    record.video_filename = columns.read(&S::column_optional_text, 8, EVENT, "video_filename");
    return columns.result(std::move(record));
}

RowRead<db::TopProduct> map_top_row(db::Statement const& row)
{
    using S = db::Statement;
    StrictColumns columns(row);
    db::TopProduct record;
    record.product_name = columns.read(&S::column_text, 0, TOP_PRODUCT, "name");
    record.total_quantity = columns.read(&S::column_int64, 1, TOP_PRODUCT, "total_qty");
    record.sku = columns.read(&S::column_text, 2, TOP_PRODUCT, "sku");
    return columns.result(std::move(record));
}

// Steps to the end; a row that does not fit its record is skipped, and a
// stepping error ends the list, since the statement yields nothing after it.
template <typename Map> auto collect(db::Statement& statement, Map map, BadRows bad_rows)
{
    using Record = typename std::invoke_result_t<Map, db::Statement const&>::value_type;
    std::vector<Record> records;
    while (true) {
        auto row = statement.step();
        if (!row) {
            if (bad_rows == BadRows::Log && row.error() != INTERRUPTED)
                log_row_error(row.error());
            return records;
        }
        if (!*row)
            return records;
        auto record = map(statement);
        if (record)
            records.push_back(std::move(*record));
        else if (bad_rows == BadRows::Log)
            log_bad_row(record.error());
    }
}

Result<std::vector<db::InventoryItem>> read_inventory(
    db::Connection& connection, std::string const& cabinet_id, BadRows bad_rows)
{
    auto statement = connection.prepare_cached(inventory_sql());
    if (!statement)
        return fail("Failed to prepare inventory query: {}", statement.error());
    if (auto bound = statement->bind_text(1, cabinet_id); !bound)
        return fail("Failed to query inventory: {}", bound.error());
    return collect(*statement, map_inventory_item, bad_rows);
}

// Every failure ends as "no top product": the summary never fails for it.
std::optional<db::TopProduct> read_top_of_cabinet(db::Connection& connection, std::string const& cabinet_id)
{
    auto statement = connection.prepare_cached(top_of_cabinet_sql(top_source(connection)));
    if (!statement || !statement->bind_text(1, cabinet_id))
        return std::nullopt;
    auto row = statement->step();
    if (!row || !*row)
        return std::nullopt;
    auto top = map_top_row(*statement);
    return top ? std::optional(std::move(*top)) : std::nullopt;
}

} // namespace

Result<db::DashboardSummary> query_dashboard_summary(
    db::Connection& connection, std::string const& cabinet_id, std::uint32_t limit)
{
    // One read transaction gives the statements one snapshot while others write.
    auto snapshot = snapshot_of(connection);

    db::DashboardSummary summary;
    summary.inventory = TRY(read_inventory(connection, cabinet_id, BadRows::Log));

    auto transactions = connection.prepare_cached(summary_transactions_sql());
    if (!transactions)
        return fail("Failed to prepare transactions query: {}", transactions.error());
    if (auto bound = transactions->bind_all(cabinet_id, limit); !bound)
        return fail("Failed to query recent transactions: {}", bound.error());
    summary.recent_transactions = collect(*transactions, map_transaction_row, BadRows::Log);

    summary.top_dispensed = read_top_of_cabinet(connection, cabinet_id);
    return summary;
}

Result<std::vector<db::TopProduct>> query_top_dispensed(db::Connection& connection, std::uint32_t limit)
{
    // The totals' check and the totals read in one snapshot.
    auto snapshot = snapshot_of(connection);
    auto statement = connection.prepare_cached(top_of_all_sql(top_source(connection)));
    if (!statement)
        return fail("Failed to prepare top dispensed query: {}", statement.error());
    if (auto bound = statement->bind_all(limit); !bound)
        return fail("Failed to query top dispensed: {}", bound.error());
    return collect(*statement, map_top_row, BadRows::Log);
}

Result<std::vector<db::RecentTransaction>> query_user_activity(
    db::Connection& connection, std::string const& user_id, std::int64_t since, std::uint32_t limit)
{
    auto statement = connection.prepare_cached(user_activity_sql());
    if (!statement)
        return fail("Failed to prepare user activity query: {}", statement.error());
    if (auto bound = statement->bind_all(user_id, since, limit); !bound)
        return fail("Failed to query user activity: {}", bound.error());
    return collect(*statement, map_transaction_row, BadRows::Log);
}

Result<std::vector<db::InventoryItem>> query_cabinet_inventory(
    db::Connection& connection, std::string const& cabinet_id)
{
    return read_inventory(connection, cabinet_id, BadRows::Drop);
}

Result<std::vector<db::RecentTransaction>> query_cabinet_transactions(
    db::Connection& connection, std::string const& cabinet_id, std::int64_t since, std::uint32_t limit)
{
    auto statement = connection.prepare_cached(cabinet_transactions_sql());
    if (!statement)
        return fail("Failed to prepare transactions query: {}", statement.error());
    if (auto bound = statement->bind_all(cabinet_id, since, limit); !bound)
        return fail("Failed to query transactions: {}", bound.error());
    return collect(*statement, map_transaction_row, BadRows::Drop);
}

std::uint64_t logged_row_errors() { return t_logged_row_errors; }

std::vector<std::pair<std::string, std::string>> dashboard_statements()
{
    return { { "inventory", inventory_sql() }, { "summary transactions", summary_transactions_sql() },
        { "transactions", cabinet_transactions_sql() }, { "user activity", user_activity_sql() },
        { "top of cabinet", top_of_cabinet_sql(TopSource::Totals) },
        { "top dispensed", top_of_all_sql(TopSource::Totals) },
        { "top of cabinet (summing the events)", top_of_cabinet_sql(TopSource::Scan) },
        { "top dispensed (summing the events)", top_of_all_sql(TopSource::Scan) } };
}

} // namespace tarvo::portal
