#include "sync/pushers.hpp"

#include <exception>

#include "core/runtime.hpp"
#include "logging/log.hpp"
#include "sync/sync_queue.hpp"

namespace tarvo::sync {

namespace {

// ?2 and ?3 of an accepted event: see SentEvent.
constexpr std::string_view MARK_EVENT_DELIVERED
    = "UPDATE events SET synced = CASE WHEN video_filename IS ?2 AND (SELECT COUNT(*) FROM event_items WHERE "
      "event_id = ?1 AND inventory_id IS NOT NULL AND batch_number IS NULL) = ?3 THEN 1 ELSE synced END, "
      "sync_attempts = sync_attempts + 1, last_sync_attempt = unixepoch() WHERE id = ?1";
constexpr std::string_view COUNT_EVENT_ATTEMPT
    = "UPDATE events SET sync_attempts = sync_attempts + 1, last_sync_attempt = unixepoch() WHERE id = ?1";

constexpr std::string_view MARK_PATIENT_SYNCED = "UPDATE patients SET synced = 1, sync_attempts = sync_attempts + 1, "
                                                 "last_sync_attempt = unixepoch() WHERE id = ?1";
constexpr std::string_view COUNT_PATIENT_ATTEMPT
    = "UPDATE patients SET sync_attempts = sync_attempts + 1, last_sync_attempt = unixepoch() WHERE id = ?1";

// The write-back of an immediate push: one statement under its own lock of the connection.
template <typename WriteBack> void write_back_now(db::Database const& database, WriteBack&& write_back)
{
    auto guard = database.get_connection();
    if (!guard)
        return;
    (void)write_back(guard->connection());
}

// An immediate push of one row: the send, its log line, then the write-back. A send that throws
// counts as a refused push; a write-back that throws is logged and leaves the row to the loop.
template <typename Send, typename WriteBack>
void push_row_now(db::Database const& database, std::string_view log_target, std::string_view noun,
    std::string const& key, Send&& send, WriteBack&& write_back)
{
    auto answer = Answer::Refused;
    try {
        auto sent = send();
        if (sent) {
            answer = Answer::Accepted;
            logging::info(log_target, "API sync: {} {} synced OK", noun, key);
        } else {
            logging::warn(log_target, "API sync: {} {} FAILED (non-fatal): {}", noun, key, sent.error());
        }
    } catch (std::exception const& error) {
        logging::warn(log_target, "API sync: {} {} FAILED (non-fatal): {}", noun, key, error.what());
    }
    try {
        write_back_now(database, [&](db::Connection& connection) { return write_back(connection, key, answer); });
    } catch (std::exception const& error) {
        logging::warn(log_target, "API sync: {} {} not marked: {}", noun, key, error.what());
    }
}

} // namespace

EventSend send_event(ApiClient const& client, ApiEvent const& event)
{
    return { { event.id.value_or(""), event.video_filename, items_without_batch(event.items) },
        client.sync_event(event) };
}

Result<std::int64_t> mark_event_due(db::Connection& connection, std::string const& event_id)
{
    return connection.execute("UPDATE events SET synced = 0 WHERE id = ?1", event_id);
}

Result<std::int64_t> write_back_event(db::Connection& connection, SentEvent const& sent, Answer answer)
{
    if (answer == Answer::Refused)
        return connection.execute(COUNT_EVENT_ATTEMPT, sent.id);
    return connection.execute(MARK_EVENT_DELIVERED, sent.id, sent.video_filename, sent.items_without_batch);
}

Result<std::int64_t> write_back_patient(db::Connection& connection, std::string const& id, Answer answer)
{
    return connection.execute(answer == Answer::Accepted ? MARK_PATIENT_SYNCED : COUNT_PATIENT_ATTEMPT, id);
}

Result<std::int64_t> write_back_product(
    db::Connection& connection, std::string const& sku, Answer answer, PushKind kind)
{
    if (kind == PushKind::Startup)
        return answer == Answer::Accepted
            ? connection.execute("UPDATE product_catalog SET synced = 1 WHERE sku = ?1", sku)
            : Result<std::int64_t>(0);
    return connection.execute(answer == Answer::Accepted
            ? "UPDATE product_catalog SET synced = 1, sync_attempts = sync_attempts + 1, last_sync_attempt = "
              "unixepoch() WHERE sku = ?1"
            : "UPDATE product_catalog SET sync_attempts = sync_attempts + 1, last_sync_attempt = unixepoch() WHERE "
              "sku = ?1",
        sku);
}

Result<std::int64_t> write_back_inventory_item(
    db::Connection& connection, ApiInventoryItem const& item, Answer answer, PushKind kind)
{
    auto id = item.id.value_or("");
    if (kind == PushKind::Startup)
        return answer == Answer::Accepted ? connection.execute(
                   "UPDATE cabinet_inventory SET synced = 1 WHERE id = ?1 AND stock IS ?2 AND updated_at IS ?3", id,
                   item.stock, item.updated_at)
                                          : Result<std::int64_t>(0);
    if (answer == Answer::Refused)
        return connection.execute(
            "UPDATE cabinet_inventory SET sync_attempts = sync_attempts + 1, last_sync_attempt = unixepoch() WHERE "
            "id = ?1",
            id);
    return connection.execute("UPDATE cabinet_inventory SET synced = CASE WHEN stock IS ?2 AND updated_at IS ?3 THEN "
                              "1 ELSE synced END, sync_attempts = sync_attempts + 1, last_sync_attempt = unixepoch() "
                              "WHERE id = ?1",
        id, item.stock, item.updated_at);
}

void push_event(ApiClient const& client, ApiEvent event, db::Database const& database, std::string_view log_target)
{
    auto id = event.id.value_or("");
    try {
        auto read = read_event_items(database, id);
        if (read)
            event.items = std::move(*read);
        else
            logging::warn(log_target, "API sync: {}", read.error());
    } catch (std::exception const& error) {
        logging::warn(log_target, "API sync: {}", error.what());
        event.items.clear();
    }
    if (event.items.empty()) {
        logging::warn(log_target, "API sync: event {} has no items, skipping", id);
        return;
    }

    auto [sent, answer] = send_event(client, event);
    if (answer)
        logging::info(log_target, "API sync: event {} synced OK", id);
    else
        logging::warn(log_target, "API sync: event {} FAILED (non-fatal): {}", id, answer.error());
    write_back_now(database, [&](db::Connection& connection) {
        return write_back_event(connection, sent, answer ? Answer::Accepted : Answer::Refused);
    });
}

void spawn_event_push(ApiClient client, ApiEvent event, db::Database database, std::string_view log_target)
{
    Runtime::instance().spawn_blocking(
        [client = std::move(client), event = std::move(event), database = std::move(database), log_target] {
            auto id = event.id.value_or("");
            try {
                push_event(client, event, database, log_target);
            } catch (std::exception const& error) {
                logging::warn(log_target, "API sync: event {} FAILED (non-fatal): {}", id, error.what());
            }
        });
}

void push_product(
    ApiClient const& client, db::Database const& database, ApiProduct product, std::string_view log_target)
{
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
    auto id = patient.id.value_or("auto");
    push_row_now(
        database, log_target, "patient", id, [&] { return client.sync_patient(patient); }, write_back_patient);
}

} // namespace tarvo::sync
