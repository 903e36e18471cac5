#include "sync/sync_queue.hpp"

#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>

#include "logging/log.hpp"
#include "sync/pull_sync.hpp"

namespace tarvo::sync {

namespace {

using logging::debug;
using logging::info;
using logging::warn;

constexpr auto BASE_WAIT = std::chrono::seconds(30);
constexpr auto LONGEST_WAIT = std::chrono::seconds(300);
constexpr std::uint32_t LARGEST_EXPONENT = 4;

// The unsynced rows in the order they are pushed, with rowid as the stable tie-break. ?2 lists the
// rowids this run has already passed, so rows that cannot be sent never hide later ones.
constexpr std::string_view UNSYNCED_EVENTS
    = "SELECT rowid, id, type, user_id, patient_id, timestamp, notes, video_filename FROM events WHERE synced = 0 "
      "AND rowid NOT IN (SELECT value FROM json_each(?2)) ORDER BY timestamp ASC, rowid ASC LIMIT ?1";
constexpr std::string_view UNSYNCED_PATIENTS
    = "SELECT rowid, id, name, bed, admission_date, status, created_at FROM patients WHERE synced = 0 "
      "AND rowid NOT IN (SELECT value FROM json_each(?2)) ORDER BY created_at ASC, rowid ASC LIMIT ?1";
constexpr std::string_view UNSYNCED_PRODUCTS
    = "SELECT rowid, sku, name, manufacturer, category, requires_tracking, unit_type, description, created_at, "
      "updated_at FROM product_catalog WHERE synced = 0 AND rowid NOT IN (SELECT value FROM json_each(?2)) "
      "ORDER BY created_at ASC, rowid ASC LIMIT ?1";
constexpr std::string_view UNSYNCED_INVENTORY
    = "SELECT rowid, id, cabinet_id, sku, door, shelf, position_range, stock, updated_at FROM cabinet_inventory "
      "WHERE synced = 0 AND rowid NOT IN (SELECT value FROM json_each(?2)) ORDER BY updated_at ASC, rowid ASC "
      "LIMIT ?1";

// Column readers: `first` is the index of the record's first column. A column that does not read
// as its type leaves the row out.
std::optional<ApiEvent> read_event(db::Statement const& row, int first)
{
    auto id = row.column_text(first);
    auto type = row.column_text(first + 1);
    auto user_id = row.column_text(first + 2);
    auto patient_id = row.column_optional_text(first + 3);
    auto timestamp = row.column_int64(first + 4);
    auto notes = row.column_optional_text(first + 5);
    auto video = row.column_optional_text(first + 6);
    if (!id || !type || !user_id || !patient_id || !timestamp || !notes || !video)
        return std::nullopt;
    return ApiEvent { std::move(*id), std::move(*type), std::move(*user_id), std::move(*patient_id), *timestamp,
        std::move(*notes), std::move(*video), {} };
}

std::optional<ApiPatient> read_patient(db::Statement const& row, int first)
{
    auto id = row.column_text(first);
    auto name = row.column_text(first + 1);
    auto bed = row.column_optional_text(first + 2);
    auto admission = row.column_optional_int64(first + 3);
    auto status = row.column_text(first + 4);
    auto created_at = row.column_int64(first + 5);
    if (!id || !name || !bed || !admission || !status || !created_at)
        return std::nullopt;
    // The server learns the patient's age from the creation time.
    return ApiPatient { std::move(*id), std::move(*name), std::move(*bed), *admission, std::move(*status),
        *created_at };
}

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

// Hands out the unsynced rows of one run page by page. Every row handed out (sent, skipped or
// unreadable) is passed over by the later pages of the same run.
template <typename Row> class UnsyncedPages {
public:
    using Reader = std::optional<Row> (*)(db::Statement const&, int);

    UnsyncedPages(std::string_view sql, Reader reader)
        : m_sql(sql)
        , m_reader(reader)
    {
    }

    // The readable rows of the next page; empty when no row is left or the read failed.
    std::optional<std::vector<Row>> next(db::Database const& database)
    {
        std::vector<Row> rows;
        bool any = false;
        {
            auto guard = database.get_connection();
            if (!guard)
                return std::nullopt;
            auto statement = guard->connection().prepare_cached(m_sql);
            if (!statement || !statement->bind_int64(1, static_cast<std::int64_t>(SYNC_BATCH_SIZE))
                || !statement->bind_text(2, passed_json()))
                return std::nullopt;
            while (true) {
                // A failing step ends the page with the rows read so far.
                auto more = statement->step();
                if (!more || !*more)
                    break;
                auto rowid = statement->column_int64(0);
                if (!rowid)
                    continue;
                any = true;
                m_passed.push_back(*rowid);
                if (auto row = m_reader(*statement, 1))
                    rows.push_back(std::move(*row));
            }
        }
        if (!any)
            return std::nullopt;
        return rows;
    }

private:
    std::string passed_json() const
    {
        std::string text = "[";
        for (auto rowid : m_passed) {
            if (text.size() > 1)
                text += ',';
            text += std::to_string(rowid);
        }
        text += ']';
        return text;
    }

    std::string_view m_sql;
    Reader m_reader;
    std::vector<std::int64_t> m_passed;
};

// Up to 50 readable rows for one request, paging past unreadable ones.
template <typename Row> std::vector<Row> collect_batch(db::Database const& database, UnsyncedPages<Row>& pages)
{
    std::vector<Row> batch;
    while (batch.size() < SYNC_BATCH_SIZE) {
        auto page = pages.next(database);
        if (!page)
            break;
        for (auto& row : *page) {
            if (batch.size() == SYNC_BATCH_SIZE)
                break;
            batch.push_back(std::move(row));
        }
    }
    return batch;
}

// Hands the rows to `send` one at a time until 50 were sent (`send` answers whether it sent the
// row) or none is left; `after_page` runs once each page's rows went.
template <typename Row, typename Send, typename AfterPage>
void send_one_by_one(db::Database const& database, UnsyncedPages<Row>& pages, Send&& send, AfterPage&& after_page)
{
    std::size_t sent = 0;
    while (sent < SYNC_BATCH_SIZE) {
        auto page = pages.next(database);
        if (!page)
            break;
        for (auto& row : *page) {
            if (sent == SYNC_BATCH_SIZE)
                break;
            if (send(row))
                ++sent;
        }
        after_page();
    }
}

template <typename Row, typename Send>
void send_one_by_one(db::Database const& database, UnsyncedPages<Row>& pages, Send&& send)
{
    send_one_by_one(database, pages, std::forward<Send>(send), [] {});
}

// Every row of a query without paging (the start-up pictures), unreadable rows left out.
template <typename Row, typename... Values>
std::vector<Row> read_all(db::Database const& database, std::string_view sql,
    std::optional<Row> (*reader)(db::Statement const&, int), Values const&... values)
{
    std::vector<Row> rows;
    auto guard = database.get_connection();
    if (!guard)
        return rows;
    auto statement = guard->connection().prepare(sql);
    if (!statement || !statement->bind_all(values...))
        return rows;
    while (true) {
        auto more = statement->step();
        if (!more || !*more)
            break;
        if (auto row = reader(*statement, 0))
            rows.push_back(std::move(*row));
    }
    return rows;
}

Result<std::int64_t> execute_for(db::Connection& connection, std::string_view sql, std::string const& key)
{
    return connection.execute(sql, key);
}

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

void write_back_one(db::Database const& database, std::string_view sql, std::string const& key)
{
    auto guard = database.get_connection();
    if (!guard)
        return;
    (void)guard->connection().execute(sql, key);
}

enum class InventoryPush { Retry, Startup };

// After an accepted inventory push: marks the rows sent (only where the stock and time are still
// those sent, so a movement during the push keeps its row unsynced) and removes the rows the
// server holds as deleted, each removal whole or not at all. One transaction.
void write_back_inventory(db::Database const& database, std::vector<ApiInventoryItem> const& sent,
    std::vector<std::string> const& skipped_ids, InventoryPush kind)
{
    std::vector<std::string> deleted;
    {
        auto guard = database.get_connection();
        if (!guard)
            return;
        auto& connection = guard->connection();
        auto transaction = db::Transaction::begin(connection);
        if (!transaction)
            return;
        auto mark = kind == InventoryPush::Retry
            ? "UPDATE cabinet_inventory SET synced = CASE WHEN stock IS ?2 AND updated_at IS ?3 THEN 1 ELSE synced "
              "END, sync_attempts = sync_attempts + 1, last_sync_attempt = unixepoch() WHERE id = ?1"
            : "UPDATE cabinet_inventory SET synced = 1 WHERE id = ?1 AND stock IS ?2 AND updated_at IS ?3";
        for (auto const& item : sent) {
            (void)connection.execute(mark, item.id.value_or(""), item.stock, item.updated_at);
            if (!connection.in_transaction())
                return;
        }
        for (auto const& id : skipped_ids) {
            auto savepoint = db::Savepoint::begin(connection);
            if (!savepoint)
                return;
            auto unlinked
                = connection.execute("UPDATE event_items SET inventory_id = NULL WHERE inventory_id = ?1", id);
            auto removed = unlinked ? connection.execute("DELETE FROM cabinet_inventory WHERE id = ?1", id) : unlinked;
            if (!removed) {
                if (!savepoint->rollback())
                    return;
                continue;
            }
            if (!savepoint->release())
                return;
            if (*removed > 0)
                deleted.push_back(id);
        }
        if (!transaction->commit())
            return;
    }
    for (auto const& id : deleted) {
        if (kind == InventoryPush::Retry)
            info(SYNC_LOG_TARGET, "Sync queue: deleted tombstoned inventory {}", id);
        else
            info(SYNC_LOG_TARGET, "Sync queue: deleted tombstoned inventory {} on startup", id);
    }
}

std::vector<std::string> skus_of(std::vector<ApiProduct> const& products)
{
    std::vector<std::string> skus;
    for (auto const& product : products)
        skus.push_back(product.sku);
    return skus;
}

template <typename Row> std::vector<std::vector<Row>> chunks_of(std::vector<Row> rows)
{
    std::vector<std::vector<Row>> chunks;
    for (std::size_t start = 0; start < rows.size(); start += SYNC_BATCH_SIZE) {
        auto end = std::min(rows.size(), start + SYNC_BATCH_SIZE);
        chunks.emplace_back(std::make_move_iterator(rows.begin() + static_cast<std::ptrdiff_t>(start)),
            std::make_move_iterator(rows.begin() + static_cast<std::ptrdiff_t>(end)));
    }
    return chunks;
}

// A step that throws (out of memory, a library fault) counts as having found nothing to do.
template <typename Step> bool run_step(Step&& step)
{
    try {
        return step();
    } catch (std::exception const&) {
        return true;
    }
}

void make_backup(db::Database const& database)
{
    try {
        if (auto path = database.create_backup())
            debug(SYNC_LOG_TARGET, "Pre-sync backup created: {}", *path);
    } catch (std::exception const&) {
    }
}

// The backup comes only once the reply holds something to apply, before its first write: a
// copy of the whole file for every idle pull would write gigabytes a day to the kiosk's flash.
Result<PullSummary> pull(
    db::Database const& database, ApiClient const& client, std::string const& cabinet_id, SystemClock const& clock)
{
    try {
        return pull_and_apply(database, client, cabinet_id, clock, [&] { make_backup(database); });
    } catch (std::exception const& error) {
        return fail_text(error.what());
    }
}

} // namespace

Result<std::vector<ApiEventItem>> read_event_items(db::Database const& database, std::string const& event_id)
{
    auto guard = TRY(database.get_connection());
    auto statement = guard->prepare_cached(
        "SELECT inventory_id, quantity, batch_number, expiry_date, reason FROM event_items WHERE event_id = ?1");
    if (!statement)
        return fail("failed to prepare event_items query: {}", statement.error());
    if (auto bound = statement->bind_text(1, event_id); !bound)
        return fail("failed to query event_items: {}", bound.error());
    std::vector<ApiEventItem> items;
    while (true) {
        // A failing step ends the list with the rows read so far.
        auto row = statement->step();
        if (!row || !*row)
            break;
        auto inventory_id = statement->column_text(0);
        auto quantity = statement->column_int64(1);
        auto batch_number = statement->column_optional_text(2);
        auto expiry_date = statement->column_optional_int64(3);
        auto reason = statement->column_optional_text(4);
        if (!inventory_id || !quantity || !batch_number || !expiry_date || !reason)
            continue;
        items.push_back(
            { std::move(*inventory_id), *quantity, std::move(*batch_number), *expiry_date, std::move(*reason) });
    }
    return items;
}

bool retry_unsynced_events(db::Database const& database, ApiClient const& client)
{
    UnsyncedPages<ApiEvent> pages(UNSYNCED_EVENTS, read_event);
    bool success = true;
    std::size_t pushed = 0;
    // A page's outcomes are written back together once its sends are over: one commit instead
    // of one per event, which on a backlog costs more than the sends. The server takes a resent
    // event as the same event, so a crash before the write-back only sends those events again;
    // an event whose video path changed after it was read stays due (MARK_EVENT_DELIVERED).
    std::vector<std::tuple<std::string, std::optional<std::string>>> delivered;
    std::vector<std::string> refused;
    auto write_back = [&] {
        write_back_each(database, MARK_EVENT_DELIVERED, delivered);
        write_back_each(database, COUNT_EVENT_ATTEMPT, refused);
        delivered.clear();
        refused.clear();
    };
    send_one_by_one(
        database, pages,
        [&](ApiEvent& event) {
            auto items = read_event_items(database, *event.id);
            if (!items || items->empty()) {
                debug(SYNC_LOG_TARGET, "Sync queue: event {} has no items, skipping", *event.id);
                return false;
            }
            event.items = std::move(*items);
            auto outcome = client.sync_event(event);
            if (outcome) {
                debug(SYNC_LOG_TARGET, "Sync queue: event {} synced", *event.id);
                ++pushed;
                delivered.emplace_back(*event.id, event.video_filename);
            } else {
                warn(SYNC_LOG_TARGET, "Sync queue: event {} retry failed: {}", *event.id, outcome.error());
                success = false;
                refused.push_back(*event.id);
            }
            return true;
        },
        write_back);
    if (pushed > 0)
        info(SYNC_LOG_TARGET, "Sync queue: {} events synced", pushed);
    return success;
}

bool retry_unsynced_patients(db::Database const& database, ApiClient const& client)
{
    UnsyncedPages<ApiPatient> pages(UNSYNCED_PATIENTS, read_patient);
    bool success = true;
    std::size_t sent = 0;
    send_one_by_one(database, pages, [&](ApiPatient& patient) {
        ++sent;
        auto outcome = client.sync_patient(patient);
        if (outcome) {
            debug(SYNC_LOG_TARGET, "Sync queue: patient {} synced", *patient.id);
        } else {
            warn(SYNC_LOG_TARGET, "Sync queue: patient {} retry failed: {}", *patient.id, outcome.error());
            success = false;
        }
        write_back_one(database,
            outcome ? "UPDATE patients SET synced = 1, sync_attempts = sync_attempts + 1, last_sync_attempt = "
                      "unixepoch() WHERE id = ?1"
                    : "UPDATE patients SET sync_attempts = sync_attempts + 1, last_sync_attempt = unixepoch() WHERE "
                      "id = ?1",
            *patient.id);
        return true;
    });
    if (sent > 0 && success)
        info(SYNC_LOG_TARGET, "Sync queue: {} patients synced", sent);
    return success;
}

bool retry_unsynced_products(db::Database const& database, ApiClient const& client)
{
    UnsyncedPages<ApiProduct> pages(UNSYNCED_PRODUCTS, read_product);
    auto batch = collect_batch(database, pages);
    if (batch.empty())
        return true;
    auto outcome = client.sync_products(batch);
    if (!outcome) {
        warn(SYNC_LOG_TARGET, "Sync queue: product retry failed: {}", outcome.error());
        write_back_each(database,
            "UPDATE product_catalog SET sync_attempts = sync_attempts + 1, last_sync_attempt = unixepoch() WHERE sku "
            "= ?1",
            skus_of(batch));
        return false;
    }
    info(SYNC_LOG_TARGET, "Sync queue: {} products synced", outcome->processed);
    write_back_each(database,
        "UPDATE product_catalog SET synced = 1, sync_attempts = sync_attempts + 1, last_sync_attempt = unixepoch() "
        "WHERE sku = ?1",
        skus_of(batch));
    return true;
}

bool retry_unsynced_inventory(db::Database const& database, ApiClient const& client)
{
    UnsyncedPages<ApiInventoryItem> pages(UNSYNCED_INVENTORY, read_inventory);
    auto batch = collect_batch(database, pages);
    if (batch.empty())
        return true;
    auto outcome = client.sync_inventory(batch);
    if (!outcome) {
        warn(SYNC_LOG_TARGET, "Sync queue: inventory retry failed: {}", outcome.error());
        std::vector<std::string> ids;
        for (auto const& item : batch)
            ids.push_back(item.id.value_or(""));
        write_back_each(database,
            "UPDATE cabinet_inventory SET sync_attempts = sync_attempts + 1, last_sync_attempt = unixepoch() WHERE "
            "id = ?1",
            ids);
        return false;
    }
    info(SYNC_LOG_TARGET, "Sync queue: {} inventory items synced", outcome->synced);
    write_back_inventory(database, batch, outcome->skipped_ids, InventoryPush::Retry);
    return true;
}

void sync_config_on_startup(db::Database const& database, ApiClient const& client)
{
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
        info(SYNC_LOG_TARGET, "Sync queue: {} products synced on startup", outcome->processed);
        write_back_each(database, "UPDATE product_catalog SET synced = 1 WHERE sku = ?1", skus_of(chunk));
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
        info(SYNC_LOG_TARGET, "Sync queue: {} inventory items synced on startup", outcome->synced);
        write_back_inventory(database, chunk, outcome->skipped_ids, InventoryPush::Startup);
    }
}

std::chrono::seconds backoff_wait(std::uint32_t failures)
{
    if (failures == 0)
        return BASE_WAIT;
    auto wait = BASE_WAIT * (1 << std::min(failures, LARGEST_EXPONENT));
    return std::min<std::chrono::seconds>(wait, LONGEST_WAIT);
}

void run_sync_loop(db::Database const& database, ApiClient const& client, std::string const& cabinet_id,
    Sleeper const& sleep, SystemClock const& clock)
{
    info(SYNC_LOG_TARGET, "Sync queue: starting");
    run_step([&] { return sync_config_on_startup(database, client), true; });
    run_step([&] { return sync_products_on_startup(database, client), true; });
    run_step([&] { return sync_inventory_snapshot(database, client), true; });
    run_step([&] { return retry_unsynced_patients(database, client); });
    run_step([&] { return retry_unsynced_events(database, client); });
    auto first = pull(database, client, cabinet_id, clock);
    if (!first)
        warn(SYNC_LOG_TARGET, "Sync queue: startup pull failed: {}", first.error());
    else if (first->has_changes())
        info(SYNC_LOG_TARGET, "Sync queue: startup pull: {}", first->fields_text());
    else
        debug(SYNC_LOG_TARGET, "Sync queue: startup pull: no changes");
    info(SYNC_LOG_TARGET, "Sync queue: startup sync complete, entering retry loop");

    std::uint32_t failures = 0;
    while (sleep(backoff_wait(failures))) {
        bool failed = false;
        info(SYNC_LOG_TARGET, "Sync queue: push sync starting (products → inventory → events)");
        bool pushed = run_step([&] { return retry_unsynced_products(database, client); })
            && run_step([&] { return retry_unsynced_inventory(database, client); })
            && run_step([&] { return retry_unsynced_patients(database, client); })
            && run_step([&] { return retry_unsynced_events(database, client); });
        if (!pushed) {
            failed = true;
        } else {
            info(SYNC_LOG_TARGET, "Sync queue: pull sync starting (API → kiosk)");
            auto pulled = pull(database, client, cabinet_id, clock);
            if (!pulled) {
                warn(SYNC_LOG_TARGET, "Pull sync failed: {}", pulled.error());
                failed = true;
            } else if (pulled->has_changes()) {
                info(SYNC_LOG_TARGET, "Pull sync: {}", pulled->fields_text());
            } else {
                info(SYNC_LOG_TARGET, "Pull sync: no changes");
            }
        }
        if (failed) {
            if (failures < std::numeric_limits<std::uint32_t>::max())
                ++failures;
            debug(SYNC_LOG_TARGET, "Sync queue: failures={}, next retry in {}s", failures,
                backoff_wait(failures).count());
        } else {
            if (failures > 0)
                info(SYNC_LOG_TARGET, "Sync queue: connection recovered, resetting backoff");
            failures = 0;
        }
    }
}

struct SyncLoop::State {
    std::mutex mutex;
    std::condition_variable changed;
    bool stopping = false;
    bool done = false;
    std::shared_ptr<std::atomic<bool>> stop_flag = std::make_shared<std::atomic<bool>>(false);
    std::thread thread;
};

SyncLoop::SyncLoop(std::shared_ptr<State> state)
    : m_state(std::move(state))
{
}

std::unique_ptr<SyncLoop> SyncLoop::spawn(ApiClient client, std::string cabinet_id, db::Database database)
{
    auto state = std::make_shared<State>();
    auto stoppable = client.with_stop_flag(state->stop_flag);
    state->thread = std::thread(
        [state, client = std::move(stoppable), cabinet_id = std::move(cabinet_id), database = std::move(database)] {
            Sleeper sleep = [&state](std::chrono::seconds wait) {
                std::unique_lock lock(state->mutex);
                return !state->changed.wait_for(lock, wait, [&] { return state->stopping; });
            };
            try {
                run_sync_loop(database, client, cabinet_id, sleep, [] { return std::chrono::system_clock::now(); });
            } catch (std::exception const& error) {
                logging::error(SYNC_LOG_TARGET, "Sync queue: stopped by an unexpected error: {}", error.what());
            }
            std::lock_guard lock(state->mutex);
            state->done = true;
            state->changed.notify_all();
        });
    return std::unique_ptr<SyncLoop>(new SyncLoop(std::move(state)));
}

SyncLoop::~SyncLoop() { stop(std::chrono::seconds(2)); }

bool SyncLoop::stop(std::chrono::milliseconds limit)
{
    if (!m_state->thread.joinable())
        return true;
    std::unique_lock lock(m_state->mutex);
    m_state->stopping = true;
    m_state->stop_flag->store(true);
    m_state->changed.notify_all();
    bool ended = m_state->changed.wait_for(lock, limit, [&] { return m_state->done; });
    lock.unlock();
    if (ended)
        m_state->thread.join();
    else
        m_state->thread.detach();
    return ended;
}

std::unique_ptr<SyncLoop> spawn_sync_loop(ApiClient client, std::string cabinet_id, db::Database database)
{
    return SyncLoop::spawn(std::move(client), std::move(cabinet_id), std::move(database));
}

} // namespace tarvo::sync
