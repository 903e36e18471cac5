/*
 * Runs the synchronisation as one start-up pass followed by endless cycles of pushes and a pull,
 * and wraps that loop in a thread that can be stopped. The loop sees only a set of step functions
 * and a sleep function, so it knows nothing of the database or the client. Exceptions from a step
 * are turned into a failed result, and failures in a row lengthen the wait before the next cycle.
 * The handle and its thread share one state object: stopping sets a flag that ends the wait and
 * another that the client carries, and the thread reports back when the loop has returned.
 */
#include "sync/sync_queue.hpp"

#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>
#include <thread>

#include "logging/log.hpp"
#include "sync/pull_sync.hpp"

namespace tarvo::sync {

namespace {

using logging::debug;
using logging::info;
using logging::warn;

constexpr auto BASE_WAIT = std::chrono::seconds(30);
constexpr auto LONGEST_WAIT = std::chrono::seconds(300);
// Bounds the shift in backoff_wait, so a long run of failures cannot shift past the width of an
// int.
constexpr std::uint32_t LARGEST_EXPONENT = 4;

// A step that throws (out of memory, a library fault) counts as a failed one.
template <typename Step> bool run_step(std::string_view name, Step&& step)
{
    try {
        return step();
    } catch (std::exception const& error) {
        logging::error(SYNC_LOG_TARGET, "Sync queue: {} failed: {}", name, error.what());
    } catch (...) {
        logging::error(SYNC_LOG_TARGET, "Sync queue: {} failed: unknown exception", name);
    }
    return false;
}

void make_backup(db::Database const& database)
{
    // A backup that throws is only warned about, so the pull that asked for it goes on to its
    // writes.
    try {
        if (auto path = database.create_backup())
            debug(SYNC_LOG_TARGET, "Pre-sync backup created: {}", *path);
    } catch (std::exception const& error) {
        warn(SYNC_LOG_TARGET, "Pre-sync backup failed: {}", error.what());
    }
}

Result<PullSummary> pull(LoopSteps const& steps)
{
    // Turns an exception into an error result, so the loop handles a pull that throws and one that
    // fails in the same way.
    try {
        return steps.pull();
    } catch (std::exception const& error) {
        return fail_text(error.what());
    } catch (...) {
        return fail_text("unknown exception");
    }
}

} // namespace

std::chrono::seconds backoff_wait(std::uint32_t failures)
{
    if (failures == 0)
        return BASE_WAIT;
    // One failure gives 60 s, two give 120 s and three give 240 s. Four or more give 30 * 16 = 480
    // s, which the next line cuts to 300 s.
    auto wait = BASE_WAIT * (1 << std::min(failures, LARGEST_EXPONENT));
    return std::min<std::chrono::seconds>(wait, LONGEST_WAIT);
}

LoopSteps loop_steps(
    db::Database const& database, ApiClient const& client, std::string const& cabinet_id, SystemTimeSource const& clock)
{
    // The functions are matched to the fields of LoopSteps by position alone. Several share a
    // type, so two swapped entries would still compile and run in the wrong order or under the
    // wrong name in the log.
    return LoopSteps {
        [&] { sync_config_on_startup(database, client); },
        [&] { sync_products_on_startup(database, client); },
        [&] { sync_inventory_snapshot(database, client); },
        [&] { return retry_unsynced_products(database, client); },
        [&] { return retry_unsynced_inventory(database, client); },
        [&] { return retry_unsynced_patients(database, client); },
        [&] { return retry_unsynced_events(database, client); },
        // The backup comes only once the reply holds something to apply, before its first write:
        // a copy of the whole file for every idle pull would write gigabytes a day to the kiosk's
        // flash.
        [&] { return pull_and_apply(database, client, cabinet_id, clock, [&] { make_backup(database); }); },
    };
}

void run_sync_loop(db::Database const& database, ApiClient const& client, std::string const& cabinet_id,
    InterruptibleSleep const& sleep, SystemTimeSource const& clock)
{
    run_sync_loop(loop_steps(database, client, cabinet_id, clock), sleep);
}

void run_sync_loop(LoopSteps const& steps, InterruptibleSleep const& sleep)
{
    info(SYNC_LOG_TARGET, "Sync queue: starting");
    // The three start-up pushes return nothing, so the comma expression supplies true and only an
    // exception can make the step fail. The results of this whole pass are dropped: the first
    // cycle waits the base 30 s whatever happened here.
    run_step("sync_config_on_startup", [&] { return steps.config_on_startup(), true; });
    run_step("sync_products_on_startup", [&] { return steps.products_on_startup(), true; });
    run_step("sync_inventory_snapshot", [&] { return steps.inventory_snapshot(), true; });
    run_step("retry_unsynced_patients", steps.retry_patients);
    run_step("retry_unsynced_events", steps.retry_events);
    auto first = pull(steps);
    if (!first)
        warn(SYNC_LOG_TARGET, "Sync queue: startup pull failed: {}", first.error());
    else if (first->has_changes())
        info(SYNC_LOG_TARGET, "Sync queue: startup pull: {}", first->fields_text());
    else
        debug(SYNC_LOG_TARGET, "Sync queue: startup pull: no changes");
    info(SYNC_LOG_TARGET, "Sync queue: startup sync complete, entering retry loop");

    std::uint32_t failures = 0;
    // The sleep comes first in each cycle, and its false answer is the only regular way out of the
    // loop.
    while (sleep(backoff_wait(failures))) {
        bool failed = false;
        info(SYNC_LOG_TARGET, "Sync queue: push sync starting (products → inventory → events)");
        // The chain stops at the first failed step. If inventory fails, patients and events are
        // not tried and the pull is skipped until the next cycle, which starts again with
        // products.
        bool pushed = run_step("retry_unsynced_products", steps.retry_products)
            && run_step("retry_unsynced_inventory", steps.retry_inventory)
            && run_step("retry_unsynced_patients", steps.retry_patients)
            && run_step("retry_unsynced_events", steps.retry_events);
        if (!pushed) {
            failed = true;
        } else {
            info(SYNC_LOG_TARGET, "Sync queue: pull sync starting (API → kiosk)");
            auto pulled = pull(steps);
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
            // Without this bound the counter would wrap to 0 and bring the wait back to 30 s in
            // the middle of an outage.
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

// Owned jointly by the handle and the thread's lambda, so it lives as long as either needs it. The
// mutex guards stopping and done, and changed announces both. The stop flag is atomic and
// separately owned because the client reads it without this mutex.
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
            InterruptibleSleep sleep = [&state](std::chrono::seconds wait) {
                std::unique_lock lock(state->mutex);
                // The wait answers whether stopping is set, so the negation gives true after a
                // full wait and false on a stop. The condition is checked before waiting, so a
                // stop requested during a step is not missed.
                return !state->changed.wait_for(lock, wait, [&] { return state->stopping; });
            };
            // Its steps catch their own; this is the thread's last edge.
            logging::run_at_edge(SYNC_LOG_TARGET, "Sync queue", [&] {
                run_sync_loop(database, client, cabinet_id, sleep, [] { return std::chrono::system_clock::now(); });
            });
            // Set after the loop has returned, so a stop that sees done has only a short join
            // left.
            std::lock_guard lock(state->mutex);
            state->done = true;
            state->changed.notify_all();
        });
    return std::unique_ptr<SyncLoop>(new SyncLoop(std::move(state)));
}

SyncLoop::~SyncLoop()
{
    // After a successful stop the thread is no longer joinable and join returns at once. Otherwise
    // join waits without a limit, so destruction can take longer than these two seconds.
    stop(std::chrono::seconds(2));
    join();
}

bool SyncLoop::stop(std::chrono::milliseconds limit)
{
    if (!m_state->thread.joinable())
        return true;
    std::unique_lock lock(m_state->mutex);
    m_state->stopping = true;
    m_state->stop_flag->store(true);
    m_state->changed.notify_all();
    // The wait releases the mutex, which the thread needs in order to set done. When the limit
    // passes first, the thread stays joinable and a later stop or join can still finish it.
    bool ended = m_state->changed.wait_for(lock, limit, [&] { return m_state->done; });
    lock.unlock();
    if (ended)
        m_state->thread.join();
    return ended;
}

void SyncLoop::join()
{
    if (!m_state->thread.joinable())
        return;
    {
        // The lock ends with this block: holding it during the join would deadlock, since the
        // thread takes the same mutex to set done.
        std::lock_guard lock(m_state->mutex);
        m_state->stopping = true;
        m_state->stop_flag->store(true);
    }
    m_state->changed.notify_all();
    m_state->thread.join();
}

std::unique_ptr<SyncLoop> spawn_sync_loop(ApiClient client, std::string cabinet_id, db::Database database)
{
    return SyncLoop::spawn(std::move(client), std::move(cabinet_id), std::move(database));
}

} // namespace tarvo::sync
