#include "sync/sync_queue.hpp"

#include <algorithm>
#include <optional>

#include "logging/log.hpp"
#include "sync/pushed_rows.hpp"
#include "sync/pushers.hpp"

namespace tarvo::sync {

namespace {

using detail::read_inventory;
using detail::read_product;
using detail::skus_of;
using detail::write_back_each;
using detail::write_back_inventory;
using logging::debug;
using logging::info;
using logging::warn;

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

} // namespace

bool retry_unsynced_events(db::Database const& database, ApiClient const& client)
{
    UnsyncedPages<ApiEvent> pages(UNSYNCED_EVENTS, read_event);
    bool success = true;
    std::size_t synced = 0;
    // A page's outcomes are written back together once its sends are over: one commit instead
    // of one per event, which on a backlog costs more than the sends. The server takes a resent
    // event as the same event, so a crash before the write-back only sends those events again;
    // an event whose video path or items changed after they were read stays due
    // (write_back_event).
    std::vector<SentEvent> delivered;
    std::vector<SentEvent> refused;
    auto write_back_all = [&](std::vector<SentEvent>& events, Answer answer) {
        auto marked = write_back_each(database, events, [answer](db::Connection& connection, SentEvent const& event) {
            return write_back_event(connection, event, answer);
        });
        for (std::size_t i = 0; answer == Answer::Accepted && i < events.size(); ++i) {
            if (marked[i]) {
                debug(SYNC_LOG_TARGET, "Sync queue: event {} synced", events[i].id);
                ++synced;
            } else {
                debug(SYNC_LOG_TARGET, "Sync queue: event {} accepted, but its row changed meanwhile: due again",
                    events[i].id);
            }
        }
        events.clear();
    };
    auto write_back = [&] {
        write_back_all(delivered, Answer::Accepted);
        write_back_all(refused, Answer::Refused);
    };
    send_one_by_one(
        database, pages,
        [&](ApiEvent& event) {
            auto sent = take_event_items(database, event, SYNC_LOG_TARGET, "Sync queue");
            if (!sent || event.items.empty()) {
                debug(SYNC_LOG_TARGET, "Sync queue: event {} has no items, skipping", *event.id);
                return false;
            }
            auto outcome = client.sync_event(event);
            if (outcome) {
                delivered.push_back(std::move(*sent));
            } else {
                warn(SYNC_LOG_TARGET, "Sync queue: event {} retry failed: {}", *event.id, outcome.error());
                success = false;
                refused.push_back(std::move(*sent));
            }
            return true;
        },
        write_back);
    if (synced > 0)
        info(SYNC_LOG_TARGET, "Sync queue: {} events synced", synced);
    return success;
}

bool retry_unsynced_patients(db::Database const& database, ApiClient const& client)
{
    UnsyncedPages<ApiPatient> pages(UNSYNCED_PATIENTS, read_patient);
    bool success = true;
    std::size_t synced = 0;
    send_one_by_one(database, pages, [&](ApiPatient& patient) {
        auto outcome = client.sync_patient(patient);
        if (!outcome) {
            warn(SYNC_LOG_TARGET, "Sync queue: patient {} retry failed: {}", *patient.id, outcome.error());
            success = false;
        }
        auto marked = write_back_each(database, std::vector { *patient.id },
            [answer = outcome ? Answer::Accepted : Answer::Refused](db::Connection& connection, std::string const& id) {
                return write_back_patient(connection, id, answer);
            });
        if (marked.front()) {
            debug(SYNC_LOG_TARGET, "Sync queue: patient {} synced", *patient.id);
            ++synced;
        } else if (outcome) {
            debug(SYNC_LOG_TARGET, "Sync queue: patient {} accepted, but its row changed meanwhile: due again",
                *patient.id);
        }
        return true;
    });
    if (synced > 0 && success)
        info(SYNC_LOG_TARGET, "Sync queue: {} patients synced", synced);
    return success;
}

bool retry_unsynced_products(db::Database const& database, ApiClient const& client)
{
    UnsyncedPages<ApiProduct> pages(UNSYNCED_PRODUCTS, read_product);
    auto batch = collect_batch(database, pages);
    if (batch.empty())
        return true;
    auto outcome = client.sync_products(batch);
    if (!outcome)
        warn(SYNC_LOG_TARGET, "Sync queue: product retry failed: {}", outcome.error());
    auto answer = outcome ? Answer::Accepted : Answer::Refused;
    auto marked
        = write_back_each(database, skus_of(batch), [answer](db::Connection& connection, std::string const& sku) {
              return write_back_product(connection, sku, answer);
          });
    // The rows marked, whatever the reply's `processed` says.
    if (outcome)
        info(SYNC_LOG_TARGET, "Sync queue: {} products synced", std::ranges::count(marked, true));
    return outcome.has_value();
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
        write_back_each(database, batch, [](db::Connection& connection, ApiInventoryItem const& item) {
            return write_back_inventory_item(connection, item, Answer::Refused);
        });
        return false;
    }
    auto marked = write_back_inventory(database, batch, outcome->skipped_ids, PushKind::Counted);
    info(SYNC_LOG_TARGET, "Sync queue: {} inventory items synced", marked);
    return true;
}

} // namespace tarvo::sync
