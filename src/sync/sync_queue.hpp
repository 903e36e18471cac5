#pragma once

// The background synchronisation with the remote tracking server: the start-up pushes
// (startup_pushes.cpp), the retries of unsynced rows (push_retries.cpp) and the loop that runs
// them with back-off and pulls after them (sync_queue.cpp), with the write-backs of the immediate
// pushes (pushers.hpp). Every database step locks the shared connection only for its own
// statements, never across a request or a wait.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "core/result.hpp"
#include "db/database.hpp"
#include "sync/api_client.hpp"
#include "sync/models.hpp"
#include "sync/pushers.hpp"

namespace tarvo::sync {

inline constexpr std::string_view SYNC_LOG_TARGET = "tarvo_tracking_lib::sync_queue";

// Rows per request and per read.
inline constexpr std::size_t SYNC_BATCH_SIZE = 50;

// Each pushes at most 50 unsynced rows of its table (oldest first; rows that cannot be sent are
// passed over) and answers false when the server refused or could not be reached.
bool retry_unsynced_products(db::Database const& database, ApiClient const& client);
bool retry_unsynced_inventory(db::Database const& database, ApiClient const& client);
bool retry_unsynced_patients(db::Database const& database, ApiClient const& client);
bool retry_unsynced_events(db::Database const& database, ApiClient const& client);

// The full picture sent once per start, whatever the rows' flags say; outcomes are only logged.
void sync_config_on_startup(db::Database const& database, ApiClient const& client);
void sync_products_on_startup(db::Database const& database, ApiClient const& client);
void sync_inventory_snapshot(db::Database const& database, ApiClient const& client);

// The wait before a cycle after `failures` failed cycles in a row: 30 s doubling up to 300 s.
std::chrono::seconds backoff_wait(std::uint32_t failures);

struct PullSummary;

// The steps the loop runs in order, logging and counting their outcomes.
struct LoopSteps {
    std::function<void()> config_on_startup;
    std::function<void()> products_on_startup;
    std::function<void()> inventory_snapshot;
    std::function<bool()> retry_products;
    std::function<bool()> retry_inventory;
    std::function<bool()> retry_patients;
    std::function<bool()> retry_events;
    // The pull, with the backup before its first write.
    std::function<Result<PullSummary>()> pull;
};

// The real steps over these values (kept by reference: they must outlive the steps).
LoopSteps loop_steps(db::Database const& database, ApiClient const& client, std::string const& cabinet_id,
    SystemTimeSource const& clock);

// The start-up pass and then the cycles, on the calling thread, until `sleep` answers false. A
// step that throws is logged with the exception's text and counts as a failed step.
void run_sync_loop(LoopSteps const& steps, InterruptibleSleep const& sleep);
void run_sync_loop(db::Database const& database, ApiClient const& client, std::string const& cabinet_id,
    InterruptibleSleep const& sleep, SystemTimeSource const& clock);

// The loop on its own thread. Stopping ends a wait at once, abandons a request in flight and lets
// the database step under way finish.
class SyncLoop {
public:
    static std::unique_ptr<SyncLoop> spawn(ApiClient client, std::string cabinet_id, db::Database database);
    ~SyncLoop();
    SyncLoop(SyncLoop const&) = delete;
    SyncLoop& operator=(SyncLoop const&) = delete;

    // Asks the loop to end and waits for it at most `limit`; false when it had not ended by then.
    bool stop(std::chrono::milliseconds limit);
    // Asks the loop to end and waits for its thread however long it takes: a database step under
    // way ends with the connection's bound, or at once once the database is closed.
    void join();

private:
    struct State;
    explicit SyncLoop(std::shared_ptr<State> state);

    std::shared_ptr<State> m_state;
};

// Starts the loop for the life of the process (until its handle stops it).
std::unique_ptr<SyncLoop> spawn_sync_loop(ApiClient client, std::string cabinet_id, db::Database database);

} // namespace tarvo::sync
