#include "stock/api_sync.hpp"

#include <exception>

#include "core/runtime.hpp"
#include "logging/log.hpp"
#include "stock/checks.hpp"
#include "sync/sync_queue.hpp"

namespace tarvo::stock {

void run_api_sync(sync::ApiClient const& client, EventPush const& push, db::Database const& database)
{
    std::vector<sync::ApiEventItem> items;
    try {
        auto read = sync::read_event_items(database, push.event_id);
        if (read)
            items = std::move(*read);
        else
            logging::warn(LOG_TARGET, "API sync: {}", read.error());
    } catch (std::exception const& error) {
        logging::warn(LOG_TARGET, "API sync: {}", error.what());
        items.clear();
    }
    if (items.empty()) {
        logging::warn(LOG_TARGET, "API sync: event {} has no items, skipping", push.event_id);
        return;
    }

    auto without_batch = sync::items_without_batch(items);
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
    // Every attempt that reached the network counts; only an accepted one marks the event synced,
    // and only while it still holds the video path and batch data sent: a recording attached or a
    // batch entered meanwhile is due.
    if (sent)
        (void)guard->connection().execute(
            sync::MARK_EVENT_DELIVERED, push.event_id, push.video_filename, without_batch);
    else
        (void)guard->connection().execute(sync::COUNT_EVENT_ATTEMPT, push.event_id);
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
