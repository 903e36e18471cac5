#include "stock/api_sync.hpp"

#include <exception>

#include "core/runtime.hpp"
#include "logging/log.hpp"
#include "stock/checks.hpp"

namespace tarvo::stock {

std::vector<sync::ApiEventItem> read_event_items(db::Database const& database, std::string const& event_id)
{
    std::vector<sync::ApiEventItem> items;
    auto guard = database.get_connection();
    if (!guard)
        return items;
    auto statement = guard->connection().prepare_cached(
        "SELECT inventory_id, quantity, batch_number, expiry_date, reason FROM event_items WHERE event_id = ?1");
    if (!statement) {
        logging::warn(LOG_TARGET, "API sync: failed to prepare event_items query: {}", statement.error());
        return items;
    }
    if (auto bound = statement->bind_text(1, event_id); !bound) {
        logging::warn(LOG_TARGET, "API sync: failed to query event_items: {}", bound.error());
        return items;
    }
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
        items.push_back({ std::move(*inventory_id), *quantity, std::move(*batch_number), *expiry_date,
            std::move(*reason) });
    }
    return items;
}

void run_api_sync(sync::ApiClient const& client, EventPush const& push, db::Database const& database)
{
    std::vector<sync::ApiEventItem> items;
    try {
        items = read_event_items(database, push.event_id);
    } catch (std::exception const&) {
        items.clear();
    }
    if (items.empty()) {
        logging::warn(LOG_TARGET, "API sync: event {} has no items, skipping", push.event_id);
        return;
    }

    sync::ApiEvent event { push.event_id, push.event_type, push.user_id, push.patient_id, push.timestamp, push.notes,
        push.video_filename, std::move(items) };
    auto sent = client.sync_event(event);
    if (sent)
        logging::info(LOG_TARGET, "API sync: event {} synced OK", push.event_id);
    else
        logging::warn(LOG_TARGET, "API sync: event {} FAILED (non-fatal): {}", push.event_id, sent.error());

    auto guard = database.get_connection();
    if (!guard)
        return;
    // Every attempt that reached the network counts; only an accepted one marks the event synced.
    (void)guard->connection().execute(sent
            ? "UPDATE events SET synced = 1, sync_attempts = sync_attempts + 1, last_sync_attempt = unixepoch() "
              "WHERE id = ?1"
            : "UPDATE events SET sync_attempts = sync_attempts + 1, last_sync_attempt = unixepoch() WHERE id = ?1",
        push.event_id);
}

void spawn_api_sync(sync::ApiClient client, EventPush push, db::Database database)
{
    Runtime::instance().spawn_blocking(
        [client = std::move(client), push = std::move(push), database = std::move(database)] {
            try {
                run_api_sync(client, push, database);
            } catch (std::exception const& error) {
                logging::warn(LOG_TARGET, "API sync: event {} FAILED (non-fatal): {}", push.event_id, error.what());
            }
        });
}

} // namespace tarvo::stock
