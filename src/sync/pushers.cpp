/*
 * Pushes single events, patients and products to the server and records each answer on the row it
 * came from; the retry queue shares the same write-backs. A push first sends without holding the
 * connection, then takes it again for a short transaction that either marks the row synced or
 * counts the attempt. Because rows can change between those two steps, events and inventory carry
 * the values sent into the mark's WHERE clause, and a row that differs stays due. The one state
 * shared between pushes is the set of item problems already logged.
 */
#include "sync/pushers.hpp"

#include <exception>
#include <set>

#include "core/guarded.hpp"
#include "core/runtime.hpp"
#include "logging/log.hpp"
#include "sync/sync_queue.hpp"

namespace tarvo::sync {

namespace {

// The columns of an item as sent and its id for a log line.
constexpr std::string_view EVENT_ITEM_ROWS
    = "SELECT inventory_id, quantity, batch_number, expiry_date, reason, CASE typeof(id) WHEN 'text' THEN id ELSE "
      "quote(id) END FROM event_items WHERE event_id = ?1";

// ?2 to ?6 of an accepted event: see SentEvent.
constexpr std::string_view MARK_EVENT_SYNCED
    = "UPDATE events SET synced = 1, sync_attempts = sync_attempts + 1, last_sync_attempt = unixepoch() WHERE id = "
      "?1 AND video_filename IS ?2 AND (SELECT COUNT(*) = ?3 AND COUNT(inventory_id) = ?4 AND COUNT(batch_number) = "
      "?5 AND COUNT(expiry_date) = ?6 FROM event_items WHERE event_id = ?1)";

// Has no condition beyond the id, so the attempt is counted even when the event changed during the
// send; `synced` is left as it is.
constexpr std::string_view COUNT_EVENT_ATTEMPT
    = "UPDATE events SET sync_attempts = sync_attempts + 1, last_sync_attempt = unixepoch() WHERE id = ?1";

constexpr std::string_view MARK_PATIENT_SYNCED = "UPDATE patients SET synced = 1, sync_attempts = sync_attempts + 1, "
                                                 "last_sync_attempt = unixepoch() WHERE id = ?1";
constexpr std::string_view COUNT_PATIENT_ATTEMPT
    = "UPDATE patients SET sync_attempts = sync_attempts + 1, last_sync_attempt = unixepoch() WHERE id = ?1";

constexpr std::string_view MARK_PRODUCT_SYNCED = "UPDATE product_catalog SET synced = 1, sync_attempts = "
                                                 "sync_attempts + 1, last_sync_attempt = unixepoch() WHERE sku = ?1";
constexpr std::string_view COUNT_PRODUCT_ATTEMPT
    = "UPDATE product_catalog SET sync_attempts = sync_attempts + 1, last_sync_attempt = unixepoch() WHERE sku = ?1";

// `IS` compares like `=` but also lets NULL match NULL.
constexpr std::string_view MARK_INVENTORY_SYNCED
    = "UPDATE cabinet_inventory SET synced = 1, sync_attempts = sync_attempts + 1, last_sync_attempt = unixepoch() "
      "WHERE id = ?1 AND stock IS ?2 AND updated_at IS ?3";
constexpr std::string_view COUNT_INVENTORY_ATTEMPT
    = "UPDATE cabinet_inventory SET sync_attempts = sync_attempts + 1, last_sync_attempt = unixepoch() WHERE id = ?1";

// The item rows already reported, by database, id and reason: each is reported once per run, not
// at every cycle that reads its event again while the server is away.
Guarded<std::set<std::string>>& reported_items()
{
    // Built on first use and never emptied, so it lasts as long as the process.
    static Guarded<std::set<std::string>> reported;
    return reported;
}

void report_unsendable_items(db::Database const& database, std::string_view log_target, std::string_view road,
    std::string const& event_id, std::vector<UnsendableItem> const& items)
{
    for (auto const& item : items) {
        // The reason is part of the key, so an item that later fails for another reason is
        // reported again. Lookup and insert share one lock, so two threads cannot both find the
        // key new.
        auto key = database.db_path().value_or("") + '\n' + event_id + '\n' + item.id + '\n' + item.reason;
        bool first = reported_items().with_locked([&](auto& reported) { return reported.insert(key).second; });
        if (first)
            logging::warn(log_target, "{}: event {} item {} cannot be sent and is left out: {}", road, event_id,
                item.id, item.reason);
    }
}

// The write-back of an immediate push, under its own lock of the connection; its statements (a
// mark, or the count of an attempt) land together.
template <typename WriteBack> Result<bool> write_back_now(db::Database const& database, WriteBack&& write_back)
{
    auto guard = TRY(database.get_connection());
    auto& connection = guard.connection();
    auto transaction = TRY(db::Transaction::begin(connection));
    auto marked = TRY(write_back(connection));
    // A failed commit is returned as an error, so a row is never reported as marked on the
    // strength of an update that did not land.
    TRY_VOID(transaction.commit());
    return marked;
}

// An immediate push of one row: the send, then the write-back, then the line that tells which of
// them went wrong or that the row is synced. A send that throws counts as a refused push.
template <typename Send, typename WriteBack>
void push_row_now(db::Database const& database, std::string_view log_target, std::string_view noun,
    std::string const& key, Send&& send, WriteBack&& write_back)
{
    // Starts as refused, so a failed send and a throwing one both go on to the write-back, which
    // counts the attempt.
    auto answer = Answer::Refused;
    try {
        auto sent = send();
        if (sent)
            answer = Answer::Accepted;
        else
            logging::warn(log_target, "API sync: {} {} FAILED (non-fatal): {}", noun, key, sent.error());
    } catch (std::exception const& error) {
        logging::warn(log_target, "API sync: {} {} FAILED (non-fatal): {}", noun, key, error.what());
    }
    Result<bool> marked = false;
    try {
        marked
            = write_back_now(database, [&](db::Connection& connection) { return write_back(connection, key, answer); });
    } catch (std::exception const& error) {
        marked = fail_text(error.what());
    }
    // The case left without a line is a refused push whose attempt was counted: its failure was
    // already logged above.
    if (!marked)
        logging::warn(log_target, "API sync: {} {} not marked: {}", noun, key, marked.error());
    else if (*marked)
        logging::info(log_target, "API sync: {} {} synced OK", noun, key);
    else if (answer == Answer::Accepted)
        logging::info(
            log_target, "API sync: {} {} accepted, but its row changed meanwhile: left for the sync loop", noun, key);
}

// An accepted row is marked by `mark` only while it still holds `held` (the values sent); any
// other answer, or a row changed since, only counts its attempt. Answers whether it was marked.
template <typename... Values>
Result<bool> mark_or_count(db::Connection& connection, Answer answer, std::string_view mark, std::string_view count,
    std::string const& key, Values const&... held)
{
    // A refused push never runs the mark. An accepted one whose row changed updates 0 rows here
    // and falls through to the count, so an existing row gains one attempt either way: 2 becomes
    // 3.
    if (answer == Answer::Accepted && TRY(connection.execute(mark, key, held...)) > 0)
        return true;
    TRY_VOID(connection.execute(count, key));
    return false;
}

} // namespace

Result<EventItemRows> read_event_items(db::Database const& database, std::string const& event_id)
{
    auto guard = TRY(database.get_connection());
    auto statement = guard.connection().prepare_cached(EVENT_ITEM_ROWS);
    if (!statement)
        return fail("failed to prepare event_items query: {}", statement.error());
    if (auto bound = statement->bind_text(1, event_id); !bound)
        return fail("failed to query event_items: {}", bound.error());
    EventItemRows rows;
    auto& counts = rows.counts;
    while (true) {
        // A failing step ends the lists with the rows read so far.
        auto row = statement->step();
        // After a failed step the counts fall short of the table: with 2 of 3 rows read, the
        // mark's COUNT(*) = 2 does not hold, so the event stays due even if the server accepts it.
        if (!row || !*row)
            break;
        // Counts cover the unsendable rows too, because the mark counts the whole table. Three
        // items, one without a position, give rows 3 and with_position 2; if another item loses
        // its position during the send, the table answers 1 and the mark fails.
        ++counts.rows;
        counts.with_position += statement->column_type(0) != db::ColumnType::Null;
        counts.with_batch += statement->column_type(2) != db::ColumnType::Null;
        counts.with_expiry += statement->column_type(3) != db::ColumnType::Null;
        auto inventory_id = statement->column_text(0);
        auto quantity = statement->column_int64(1);
        auto batch_number = statement->column_optional_text(2);
        auto expiry_date = statement->column_optional_int64(3);
        auto reason = statement->column_optional_text(4);
        if (inventory_id && quantity && batch_number && expiry_date && reason) {
            rows.items.push_back(
                { std::move(*inventory_id), *quantity, std::move(*batch_number), *expiry_date, std::move(*reason) });
            continue;
        }
        // An item without a position is left out with no report: write_back_inventory leaves such
        // rows behind when it removes a position.
        if (statement->column_type(0) == db::ColumnType::Null)
            continue;
        // Only the first unreadable column, in the order selected, gives the reason.
        std::string why = !inventory_id ? inventory_id.error()
            : !quantity                 ? quantity.error()
            : !batch_number             ? batch_number.error()
            : !expiry_date              ? expiry_date.error()
                                        : reason.error();
        // Column 5 is the id as text, quoted by the query when stored as another type, so an
        // integer id 7 is still named as 7.
        rows.unsendable.push_back({ statement->column_text(5).value_or("?"), std::move(why) });
    }
    return rows;
}

Result<SentEvent> take_event_items(
    db::Database const& database, ApiEvent& event, std::string_view log_target, std::string_view road)
{
    // Keeps the video path as it was read with the event, so a path stored later makes the mark
    // fail.
    SentEvent sent { event.id.value_or(""), event.video_filename, {} };
    auto rows = TRY(read_event_items(database, sent.id));
    report_unsendable_items(database, log_target, road, sent.id, rows.unsendable);
    event.items = std::move(rows.items);
    sent.items = rows.counts;
    return sent;
}

// Puts the event back among the rows retry_unsynced_events selects, without touching its attempt
// count. An answer of 0 means no event has this id.
Result<std::int64_t> mark_event_due(db::Connection& connection, std::string const& event_id)
{
    return connection.execute("UPDATE events SET synced = 0 WHERE id = ?1", event_id);
}

// The values after the id fill ?2 to ?6 by position, so their order has to follow
// MARK_EVENT_SYNCED.
Result<bool> write_back_event(db::Connection& connection, SentEvent const& sent, Answer answer)
{
    return mark_or_count(connection, answer, MARK_EVENT_SYNCED, COUNT_EVENT_ATTEMPT, sent.id, sent.video_filename,
        sent.items.rows, sent.items.with_position, sent.items.with_batch, sent.items.with_expiry);
}

Result<bool> write_back_patient(db::Connection& connection, std::string const& id, Answer answer)
{
    return mark_or_count(connection, answer, MARK_PATIENT_SYNCED, COUNT_PATIENT_ATTEMPT, id);
}

Result<bool> write_back_product(db::Connection& connection, std::string const& sku, Answer answer, PushKind kind)
{
    // A start-up push leaves the attempt columns alone, and a refused one writes nothing at all.
    if (kind == PushKind::Startup)
        return answer == Answer::Accepted
            && TRY(connection.execute("UPDATE product_catalog SET synced = 1 WHERE sku = ?1", sku)) > 0;
    return mark_or_count(connection, answer, MARK_PRODUCT_SYNCED, COUNT_PRODUCT_ATTEMPT, sku);
}

// If the item was sent with stock 12 and a movement makes it 11 meanwhile, the mark matches no row
// and the new stock is still due.
Result<bool> write_back_inventory_item(
    db::Connection& connection, ApiInventoryItem const& item, Answer answer, PushKind kind)
{
    auto id = item.id.value_or("");
    if (kind == PushKind::Startup)
        return answer == Answer::Accepted
            && TRY(connection.execute(
                   "UPDATE cabinet_inventory SET synced = 1 WHERE id = ?1 AND stock IS ?2 AND updated_at IS ?3", id,
                   item.stock, item.updated_at))
            > 0;
    return mark_or_count(
        connection, answer, MARK_INVENTORY_SYNCED, COUNT_INVENTORY_ATTEMPT, id, item.stock, item.updated_at);
}

void push_event(ApiClient const& client, ApiEvent event, db::Database const& database, std::string_view log_target)
{
    auto id = event.id.value_or("");
    SentEvent sent { id, event.video_filename, {} };
    try {
        // When the items cannot be read, the event goes on with those it was passed in with.
        // `sent` then keeps zero counts, so an event that has item rows is not marked.
        if (auto taken = take_event_items(database, event, log_target, "API sync"))
            sent = std::move(*taken);
        else
            logging::warn(log_target, "API sync: {}", taken.error());
    } catch (std::exception const& error) {
        logging::warn(log_target, "API sync: {}", error.what());
        // Leads into the skip below, so nothing is sent after an exception.
        event.items.clear();
    }
    if (event.items.empty()) {
        logging::warn(log_target, "API sync: event {} has no items, skipping", id);
        // No attempt is counted for a skipped event.
        return;
    }
    push_row_now(
        database, log_target, "event", id, [&] { return client.sync_event(event); },
        [&](db::Connection& connection, std::string const&, Answer answer) {
            // The key is not needed, as `sent` holds the id along with the values to compare.
            return write_back_event(connection, sent, answer);
        });
}

void spawn_event_push(ApiClient client, ApiEvent event, db::Database database, std::string_view log_target)
{
    // The task owns its client, event and database, so the caller may return at once. `log_target`
    // is only a view: its characters have to outlive the task.
    Runtime::instance().spawn_blocking(
        [client = std::move(client), event = std::move(event), database = std::move(database), log_target] {
            auto id = event.id.value_or("");
            logging::run_at_edge(log_target, fmt::format("API sync: event {} push", id),
                [&] { push_event(client, event, database, log_target); });
        });
}

void push_product(
    ApiClient const& client, db::Database const& database, ApiProduct product, std::string_view log_target)
{
    // Copied first, because the send moves the product away while the write-back and the log lines
    // still need its SKU.
    auto sku = product.sku;
    push_row_now(
        database, log_target, "product", sku, [&] { return client.sync_products({ std::move(product) }); },
        [](db::Connection& connection, std::string const& key, Answer answer) {
            return write_back_product(connection, key, answer);
        });
}

void push_patient(
    ApiClient const& client, db::Database const& database, ApiPatient patient, std::string_view log_target)
{
    // This key serves both the log lines and the write-back.
    auto id = patient.id.value_or("auto");
    push_row_now(
        database, log_target, "patient", id, [&] { return client.sync_patient(patient); }, write_back_patient);
}

} // namespace tarvo::sync
