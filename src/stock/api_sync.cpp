#include "stock/api_sync.hpp"

#include "stock/checks.hpp"
#include "sync/pushers.hpp"

namespace tarvo::stock {

namespace {

sync::ApiEvent event_of(EventPush push)
{
    return { std::move(push.event_id), std::move(push.event_type), std::move(push.user_id), std::move(push.patient_id),
        push.timestamp, std::move(push.notes), std::move(push.video_filename), {} };
}

} // namespace

void run_api_sync(sync::ApiClient const& client, EventPush const& push, db::Database const& database)
{
    sync::push_event(client, event_of(push), database, LOG_TARGET);
}

void spawn_api_sync(sync::ApiClient client, EventPush push, db::Database database)
{
    sync::spawn_event_push(std::move(client), event_of(std::move(push)), std::move(database), LOG_TARGET);
}

} // namespace tarvo::stock
