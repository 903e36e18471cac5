#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>

#include "core/clock.hpp"
#include "core/result.hpp"
#include "db/migrations.hpp"
#include "db/sqlite.hpp"

namespace tarvo::db {

// The log target of the stock database's open, migrations and start-up repairs.
inline constexpr std::string_view DATABASE_TARGET = "tarvo_tracking_lib::db";

// Answers the process-wide configuration's active cabinet id when that configuration is set.
using CabinetIdSource = std::function<std::optional<std::string>()>;

// Exclusive access to the stock database's connection while it lives. Before the lock is
// released it rolls back any transaction its holder left open (a failed COMMIT included), so
// the next holder never writes into someone else's transaction.
class ConnectionGuard {
public:
    ConnectionGuard(ConnectionGuard&& other) noexcept;
    ConnectionGuard& operator=(ConnectionGuard&&) = delete;
    ConnectionGuard(ConnectionGuard const&) = delete;
    ConnectionGuard& operator=(ConnectionGuard const&) = delete;
    ~ConnectionGuard();

    Connection& connection() const { return *m_connection; }
    Connection& operator*() const { return *m_connection; }
    Connection* operator->() const { return m_connection; }

private:
    friend class Database;
    friend class CheckpointDeferral;
    struct Shared;
    ConnectionGuard(std::unique_lock<std::mutex> lock, Shared* shared, Connection* connection);

    std::unique_lock<std::mutex> m_lock;
    Shared* m_shared = nullptr;
    Connection* m_connection = nullptr;
    int m_uncaught_at_start = 0;
};

// While it lives, commits on the shared connection no longer checkpoint the write-ahead log.
// When the last one goes, a thread of the handle's own copies the log back through a connection
// of its own, off the stock lock, and automatic checkpoints resume once that copy is done: a
// commit crossing the threshold would otherwise run the whole copy while every dispense waits.
// For long runs of write slices. Nothing is copied during the run: its slices commit one after
// the other, so a copy never reaches the log's end and the log cannot start over, and the copy
// only takes the processor and the disk from the slices.
class CheckpointDeferral {
public:
    CheckpointDeferral(CheckpointDeferral&& other) noexcept;
    CheckpointDeferral& operator=(CheckpointDeferral&&) = delete;
    CheckpointDeferral(CheckpointDeferral const&) = delete;
    CheckpointDeferral& operator=(CheckpointDeferral const&) = delete;
    ~CheckpointDeferral();

    bool active() const { return m_shared != nullptr; }

private:
    friend class Database;
    using Shared = ConnectionGuard::Shared;
    CheckpointDeferral(std::shared_ptr<Shared> shared, std::string path);
    // Has the copier thread copy the log back, starting it on first use; under Shared::mutex.
    static void ask_for_copy(Shared& shared, std::string const& path);
    static void run_copier(Shared& shared, std::string const& path);
    static void copy_log_back(Shared& shared, std::string const& path);
    static void resume_once_copied(Shared& shared);

    std::shared_ptr<Shared> m_shared;
    std::string m_path;
};

// How the open waits for a write lock that another process holds on the file.
struct LockWait {
    int busy_timeout_ms = BUSY_TIMEOUT_MS; // each statement's wait, here and for the connection's life
    // Asked after an open that failed for a cause that can pass (the lock still taken, a file
    // system without space): waits as long as the caller wants between two opens and answers
    // whether to open again. Unset: no further open, and the step's error stands.
    std::function<bool()> open_again;
    // Told each time a statement of the open starts to wait for another connection's lock.
    std::function<void()> on_lock_wait;
    // Once it reads true, a statement waiting for a lock stops waiting and the open makes no
    // further try.
    std::atomic<bool> const* given_up = nullptr;
};

// The handle of the stock database. Copies share the one connection and its lock; readers of
// its own (open_reader) are the only other connections.
class Database {
public:
    // Opens (creating when missing) the file, tunes the connection, runs the schema script,
    // the migrations and makes sure the cabinet row exists. Without a path the database lives
    // in memory and makes no backups. A step that still finds the file locked after the busy
    // wait starts the open over for as long as `wait.open_again` agrees, each open logged with
    // its number, so a lock held longer at start-up does not leave the kiosk without its database.
    static Result<std::shared_ptr<Database>> open(std::optional<std::string> path, DoorCountSource door_count,
        CabinetIdSource active_cabinet_id = {}, LockWait wait = {});

    // Blocks until the connection is free. Fails after a holder left by an exception, which
    // marks the lock broken for the rest of the run, and once the handle was closed.
    Result<ConnectionGuard> get_connection() const;

    // For a clean stop, once the connection is free: copies the whole log back into the file and
    // closes the connection, so the file alone holds every write and, with no reader left, the
    // log and its index go. Every copy of the handle is closed with it.
    Result<void> close() const;

    // Writes a consistent copy of the database beside it as "<path>.backup" and answers its
    // path; answers nothing without a path, without the connection or when the copy fails.
    // The previous backup is replaced only once the new copy is complete.
    std::optional<std::string> create_backup() const;

    std::optional<std::string> const& db_path() const { return m_db_path; }

    // Work on many rows (the pull's records, the sweeps of event items) runs in slices: each one
    // lock hold and one committed transaction, so a kill between two loses none of them, and each
    // a set amount of work, a few milliseconds on the kiosk's processor, so a dispense never waits
    // longer. A slice sized by time alone would make more of them on a slower machine, each commit
    // writing its pages again; where the cost of one unit varies widely (a pulled record may evict
    // rows and log a conflict), a time bound caps the slice as well.
    //
    // Before each of a run's lock holds, the first one too (the run's step before held it last),
    // by a thread that holds none: when someone waits for the connection, returns once another
    // thread took it (std::mutex is not fair: a thread that unlocks and relocks at once can win
    // every time, and a waiter the machine is slow to wake would wait a second hold out).
    void give_waiters_a_turn() const;

    // Inactive without a file, without the connection or when automatic checkpoints are off.
    CheckpointDeferral defer_checkpoints() const;

    // Returns once the copy back that the last deferral asked for is done (at once when none is
    // asked for or under way, or once a close stopped the copier).
    void wait_for_log_copy() const;

    // A connection of its own to the database file that can only read; it waits up to 5 s for
    // a writer's lock. WAL lets it read while the shared connection writes. Only the portal
    // uses these, so its queries never hold the stock lock. Fails without a file.
    Result<Connection> open_reader() const;

private:
    using Shared = ConnectionGuard::Shared;
    Database(std::optional<std::string> path, std::shared_ptr<Shared> shared);

    static Result<std::shared_ptr<Database>> open_once(std::optional<std::string> path,
        DoorCountSource const& door_count, CabinetIdSource const& active_cabinet_id, LockWait const& wait,
        int& system_errno);

    Result<void> initialize_schema(DoorCountSource const& door_count, CabinetIdSource const& active_cabinet_id);

    std::optional<std::string> m_db_path;
    std::shared_ptr<Shared> m_shared;
};

// A UUID version 7 (RFC 9562) as 36-character lowercase hyphenated text. Identifiers of one
// process sort in creation order, also within one millisecond.
std::string generate_uuid_v7();

// The generator behind generate_uuid_v7, with the clock injectable so ordering can be tested
// across a clock that stands still or steps back.
class UuidV7Generator {
public:
    explicit UuidV7Generator(UnixMillisecondsSource clock);
    std::string next();

private:
    UnixMillisecondsSource m_clock;
    std::mutex m_mutex;
    std::int64_t m_last_ms = -1;
    std::uint64_t m_counter = 0; // 42 bits: rand_a and the top 30 bits of rand_b
    std::mt19937_64 m_random;
};

} // namespace tarvo::db
