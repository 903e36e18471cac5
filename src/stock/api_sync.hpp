#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/database.hpp"
#include "sync/api_client.hpp"

namespace tarvo::stock {

// What a movement hands to the push of its committed event. The remote record is built from
// these and the event's item rows, not from the events row.
struct EventPush {
    std::string event_id;
    std::string event_type; // "dispense", "return", "load" or "adjust"
    std::string user_id;
    std::optional<std::string> patient_id;
    std::int64_t timestamp = 0;
    std::optional<std::string> notes;
    std::optional<std::string> video_filename;
};

// Starts the push (sync::spawn_event_push, logged as the movements') and returns at once; nobody
// waits for it. Call only after the commit and after releasing the connection.
void spawn_api_sync(sync::ApiClient client, EventPush push, db::Database database);

// The push itself on the calling thread (sync::push_event).
void run_api_sync(sync::ApiClient const& client, EventPush const& push, db::Database const& database);

} // namespace tarvo::stock
