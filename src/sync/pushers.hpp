#pragma once

// The pushes of single rows to the remote server and the write-backs of every push. The immediate
// pushes that the stock commands ask for after their writes and the sync loop's retries and
// start-up pushes answer a row's push with the same write-back of its table: every counted push
// raises the attempt columns, and only an accepted one marks the row synced, an event only while
// its row still holds what was sent.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "db/database.hpp"
#include "sync/api_client.hpp"
#include "sync/models.hpp"

namespace tarvo::sync {

enum class Answer { Accepted, Refused };

// The start-up pictures are sent whatever the rows' flags say: they mark accepted rows synced,
// count no attempt and write nothing after a refusal.
enum class PushKind { Counted, Startup };

// An item row that cannot be sent: its id (SQLite's quote() of it when it is no text) and why.
struct UnsendableItem {
    std::string id;
    std::string reason;
};

// Of an event's item rows, what the program's later writes change: the traceability update fills
// batch and expiry, a removed position clears the id; rows are only added with their event.
struct ItemCounts {
    std::int64_t rows = 0;
    std::int64_t with_position = 0;
    std::int64_t with_batch = 0;
    std::int64_t with_expiry = 0;
};

// An event's item rows as read for its push.
struct EventItemRows {
    // The rows that read as their columns' types, as the remote record carries them, in the
    // order the database returns them.
    std::vector<ApiEventItem> items;
    ItemCounts counts;
    // The rows left out for a column that does not read as its type; an item without a position
    // (a NULL inventory id, as a removed position leaves it) is left out without being listed.
    std::vector<UnsendableItem> unsendable;
};

// Fails when the rows cannot be queried; a failing step ends the lists with the rows read so far.
Result<EventItemRows> read_event_items(db::Database const& database, std::string const& event_id);

// What an event's write-back compares with its row: the video path sent (none when none) and what
// later writes change of its items, counted over every item row read, the rows left out of the
// push included (ItemCounts). A video attached, batch data entered or a position removed while the
// push is on its way keeps the event due.
struct SentEvent {
    std::string id;
    std::optional<std::string> video_filename;
    ItemCounts items;
};

// Fills `event`'s items from its rows for a push and answers what its write-back compares; an item
// that cannot be sent is left out and reported once (a warning under `log_target`, its line
// beginning with `road`). Fails when the rows cannot be queried.
Result<SentEvent> take_event_items(
    db::Database const& database, ApiEvent& event, std::string_view log_target, std::string_view road);

// An event the server may hold without what a later write added to it (batch data): due again
// for the next cycle, on a connection the caller holds, in the caller's transaction.
Result<std::int64_t> mark_event_due(db::Connection& connection, std::string const& event_id);

// One write-back per table, on a connection the caller holds; answers whether it marked the row
// synced, which the log lines that count synced rows rely on. An accepted event is marked only
// while its row still holds what was sent (SentEvent).
Result<bool> write_back_event(db::Connection& connection, SentEvent const& sent, Answer answer);
Result<bool> write_back_patient(db::Connection& connection, std::string const& id, Answer answer);
Result<bool> write_back_product(
    db::Connection& connection, std::string const& sku, Answer answer, PushKind kind = PushKind::Counted);
// An accepted inventory row is marked only while its stock and time are still those sent, so a
// movement during the push keeps its row unsynced.
Result<bool> write_back_inventory_item(
    db::Connection& connection, ApiInventoryItem const& item, Answer answer, PushKind kind = PushKind::Counted);

// The immediate pushes a command starts after its write, on the calling thread, logged under the
// command's `log_target`. Never fail: a failed push is logged and left for the sync loop.
//
// The event is sent with the items read back from the database (each read and write-back takes
// the connection only for its statements); an event without items is neither sent nor counted.
// The "synced OK" line follows the write-back and appears only when it marked the row.
void push_event(ApiClient const& client, ApiEvent event, db::Database const& database, std::string_view log_target);
void push_product(
    ApiClient const& client, db::Database const& database, ApiProduct product, std::string_view log_target);
void push_patient(
    ApiClient const& client, db::Database const& database, ApiPatient patient, std::string_view log_target);

// The event's push on the runtime's pool for blocking work; returns at once and nobody waits for it.
void spawn_event_push(ApiClient client, ApiEvent event, db::Database database, std::string_view log_target);

} // namespace tarvo::sync
