#include "db/database.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <limits>
#include <system_error>
#include <thread>

#include "db/repairs.hpp"
#include "db/schema.hpp"
#include "logging/log.hpp"

namespace tarvo::db {

namespace {

constexpr std::string_view DEFAULT_CABINET_ID = "CAB-001";

} // namespace

struct ConnectionGuard::Shared {
    std::mutex mutex;
    Connection connection;
    std::atomic<bool> broken { false }; // set when a holder left through an exception; read without the lock
    std::atomic<bool> closed { false }; // set under `mutex`; the log's copier reads it without
    // Threads inside get_connection() and the times it was taken, for the hand-over between holds.
    std::atomic<int> waiting { 0 };
    std::atomic<std::uint64_t> taken { 0 };

    // Checkpoint deferral: the log's frame count reported by the shared connection's commits;
    // under `mutex`, the automatic threshold to resume with, the deferrals alive, and whether
    // automatic checkpoints resume once the copy back asked for is done. The copying goes through
    // a side connection of its own (under `copy_mutex`), on a thread of its own (its wishes under
    // `copier_mutex`; `mutex` is never taken while holding it). Declared after `connection` so the
    // side connection closes first and the last close cleans up the log.
    std::atomic<int> wal_frames { 0 };
    int deferred_pages = 0;
    int deferrals = 0;
    bool resume_after_copy = false;
    std::mutex copy_mutex;
    std::optional<Connection> checkpointer;
    std::mutex copier_mutex;
    std::condition_variable copier_wakes;
    std::condition_variable copier_idle;
    bool copy_wanted = false;
    bool copying = false;
    bool stopping = false;
    std::thread copier;

    explicit Shared(Connection opened)
        : connection(std::move(opened))
    {
    }
    Shared(Shared const&) = delete;
    Shared& operator=(Shared const&) = delete;
    ~Shared() { stop_copier(); }

    // Takes the connection's lock as a counted waiter, which a run of slices hands it to.
    std::unique_lock<std::mutex> take()
    {
        ++waiting;
        std::unique_lock lock(mutex);
        --waiting;
        ++taken;
        return lock;
    }

    void stop_copier()
    {
        {
            std::lock_guard lock(copier_mutex);
            stopping = true;
        }
        copier_wakes.notify_all();
        copier_idle.notify_all();
        if (copier.joinable())
            copier.join();
    }
};

void CheckpointDeferral::copy_log_back(Shared& shared, std::string const& path)
{
    std::lock_guard copying(shared.copy_mutex);
    // A side connection made after the close would bring the log back.
    if (shared.closed)
        return;
    if (!shared.checkpointer) {
        auto opened = Connection::open(path);
        if (!opened) {
            logging::debug(DATABASE_TARGET, "Checkpoint connection failed: {}", opened.error());
            return;
        }
        shared.checkpointer.emplace(std::move(*opened));
    }
    if (auto copied = shared.checkpointer->checkpoint_passive(); !copied)
        logging::debug(DATABASE_TARGET, "Checkpoint failed: {}", copied.error());
}

void CheckpointDeferral::ask_for_copy(Shared& shared, std::string const& path)
{
    std::lock_guard lock(shared.copier_mutex);
    if (shared.stopping)
        return;
    shared.copy_wanted = true;
    if (!shared.copier.joinable())
        shared.copier = std::thread([&shared, path] { run_copier(shared, path); });
    shared.copier_wakes.notify_one();
}

void CheckpointDeferral::run_copier(Shared& shared, std::string const& path)
{
    std::unique_lock wishes(shared.copier_mutex);
    while (true) {
        shared.copier_wakes.wait(wishes, [&] { return shared.copy_wanted || shared.stopping; });
        if (shared.stopping)
            break;
        shared.copy_wanted = false;
        shared.copying = true;
        wishes.unlock();
        copy_log_back(shared, path);
        resume_once_copied(shared);
        wishes.lock();
        shared.copying = false;
        shared.copier_idle.notify_all();
    }
    shared.copier_idle.notify_all();
}

void CheckpointDeferral::resume_once_copied(Shared& shared)
{
    auto lock = shared.take();
    if (!shared.resume_after_copy || shared.deferrals > 0)
        return;
    {
        // A later run that ended meanwhile asked for another copy: its frames are not copied yet.
        std::lock_guard wishes(shared.copier_mutex);
        if (shared.copy_wanted)
            return;
    }
    shared.resume_after_copy = false;
    if (!shared.closed)
        shared.connection.resume_auto_checkpoint(shared.deferred_pages);
    shared.deferred_pages = 0;
}

CheckpointDeferral::CheckpointDeferral(std::shared_ptr<Shared> shared, std::string path)
    : m_shared(std::move(shared))
    , m_path(std::move(path))
{
}

CheckpointDeferral::CheckpointDeferral(CheckpointDeferral&& other) noexcept
    : m_shared(std::move(other.m_shared))
    , m_path(std::move(other.m_path))
{
}

CheckpointDeferral::~CheckpointDeferral()
{
    if (!m_shared)
        return;
    std::lock_guard lock(m_shared->mutex);
    if (--m_shared->deferrals > 0)
        return;
    // A stop that did not wait for the deferring run closed the connection under it: there is
    // nothing left to resume, and the handle is gone.
    if (m_shared->closed) {
        m_shared->deferred_pages = 0;
        return;
    }
    if (m_shared->wal_frames.load() > 0) {
        // Asked under the lock, so the copier cannot resume before it has seen the wish.
        m_shared->resume_after_copy = true;
        ask_for_copy(*m_shared, m_path);
        return;
    }
    m_shared->connection.resume_auto_checkpoint(m_shared->deferred_pages);
    m_shared->deferred_pages = 0;
}

CheckpointDeferral Database::defer_checkpoints() const
{
    if (!m_db_path)
        return CheckpointDeferral({}, {});
    auto guard = get_connection();
    if (!guard)
        return CheckpointDeferral({}, {});
    if (m_shared->deferrals == 0 && m_shared->resume_after_copy) {
        // The copy back of the run before is still to come: this run keeps the deferral, and
        // the copy at its end takes in both runs' frames.
        m_shared->resume_after_copy = false;
    } else if (m_shared->deferrals == 0) {
        std::int64_t pages = 0;
        if (auto statement = guard->connection().prepare("PRAGMA wal_autocheckpoint"); statement) {
            if (auto row = statement->step(); row && *row)
                pages = statement->column_int64(0).value_or(0);
        }
        if (pages <= 0 || pages > std::numeric_limits<int>::max())
            return CheckpointDeferral({}, {});
        m_shared->wal_frames.store(0);
        m_shared->deferred_pages = static_cast<int>(pages);
        guard->connection().defer_checkpoints_to(&m_shared->wal_frames);
    }
    ++m_shared->deferrals;
    return CheckpointDeferral(m_shared, *m_db_path);
}

void Database::wait_for_log_copy() const
{
    std::unique_lock wishes(m_shared->copier_mutex);
    m_shared->copier_idle.wait(
        wishes, [&] { return !m_shared->copying && (!m_shared->copy_wanted || m_shared->stopping); });
}

void Database::give_waiters_a_turn() const
{
    auto seen = m_shared->taken.load();
    if (m_shared->waiting.load() == 0)
        return;
    // A counted waiter gets the free lock before long; the bound only keeps a stalled one from
    // stopping the run.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
    while (m_shared->taken.load() == seen && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::microseconds(20));
}

ConnectionGuard::ConnectionGuard(std::unique_lock<std::mutex> lock, Shared* shared, Connection* connection)
    : m_lock(std::move(lock))
    , m_shared(shared)
    , m_connection(connection)
    , m_uncaught_at_start(std::uncaught_exceptions())
{
}

ConnectionGuard::ConnectionGuard(ConnectionGuard&& other) noexcept
    : m_lock(std::move(other.m_lock))
    , m_shared(std::exchange(other.m_shared, nullptr))
    , m_connection(std::exchange(other.m_connection, nullptr))
    , m_uncaught_at_start(other.m_uncaught_at_start)
{
}

ConnectionGuard::~ConnectionGuard()
{
    if (!m_connection)
        return;
    if (std::uncaught_exceptions() > m_uncaught_at_start)
        m_shared->broken = true;
    m_connection->rollback_if_open();
    // m_lock unlocks after this body.
}

Database::Database(std::optional<std::string> path, std::shared_ptr<Shared> shared)
    : m_db_path(std::move(path))
    , m_shared(std::move(shared))
{
}

Result<ConnectionGuard> Database::get_connection() const
{
    auto lock = m_shared->take();
    if (m_shared->broken)
        return fail("Failed to lock database connection: {}", "poisoned lock: another task failed inside");
    if (m_shared->closed)
        return fail("Failed to lock database connection: {}", "the database is closed");
    return ConnectionGuard(std::move(lock), m_shared.get(), &m_shared->connection);
}

Result<void> Database::close() const
{
    m_shared->stop_copier();
    // Counted as a waiter so that a long run of slices hands the connection over between two of
    // them instead of keeping the stop waiting to its end.
    auto lock = m_shared->take();
    if (m_shared->closed)
        return {};
    {
        std::lock_guard copying(m_shared->copy_mutex);
        m_shared->closed = true;
        m_shared->checkpointer.reset();
    }
    auto& connection = m_shared->connection;
    connection.rollback_if_open();
    // Without a file there is no log; the close itself would copy it back too, but only as the
    // last connection, and its failure would go unseen.
    auto copied = m_db_path ? connection.checkpoint_truncate() : Result<void>();
    connection.close();
    return copied;
}

Result<std::shared_ptr<Database>> Database::open(
    std::optional<std::string> path, DoorCountSource door_count, CabinetIdSource active_cabinet_id, LockWait wait)
{
    for (int attempt = 1;; ++attempt) {
        int system_errno = 0;
        auto opened = open_once(path, door_count, active_cabinet_id, wait, system_errno);
        if (opened)
            return opened;
        auto cause = passing_cause(opened.error(), system_errno);
        bool given_up = wait.given_up && wait.given_up->load();
        if (cause == PassingCause::None || given_up || !wait.open_again || !wait.open_again())
            return opened;
        if (cause == PassingCause::Lock)
            logging::warn(DATABASE_TARGET,
                "Database still locked by another connection, opening it again (attempt {}): {}", attempt + 1,
                opened.error());
        else
            logging::warn(DATABASE_TARGET, "Database file system is out of space, opening it again (attempt {}): {}",
                attempt + 1, opened.error());
    }
}

Result<std::shared_ptr<Database>> Database::open_once(std::optional<std::string> path,
    DoorCountSource const& door_count, CabinetIdSource const& active_cabinet_id, LockWait const& wait,
    int& system_errno)
{
    // The failed step's I/O error lives in its connection, which the failure takes with it.
    Connection const* current = nullptr;
    Result<Connection> opened = fail_text("not opened");
    std::shared_ptr<Database> database;
    auto steps = [&]() -> Result<void> {
        std::string file = path.value_or(":memory:");
        logging::info(DATABASE_TARGET, "Initializing database at: {}", file);

        OpenOptions options;
        options.busy_timeout_ms = wait.busy_timeout_ms;
        opened = Connection::open(file, options);
        if (!opened) {
            logging::error(DATABASE_TARGET, "Failed to open database: {}", opened.error());
            return fail("Failed to open database: {}", opened.error());
        }
        current = &*opened;
        if (wait.on_lock_wait || wait.given_up)
            opened->wait_for_locks(wait.busy_timeout_ms, wait.on_lock_wait, wait.given_up);
        // This SQLite build leaves foreign keys off unless each connection asks for them.
        if (auto outcome = opened->execute_batch("PRAGMA foreign_keys = ON"); !outcome) {
            logging::error(DATABASE_TARGET, "Failed to open database: {}", outcome.error());
            return fail("Failed to open database: {}", outcome.error());
        }
        logging::debug(DATABASE_TARGET, "Database file opened successfully");

        if (auto outcome = opened->execute_batch("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"); !outcome)
            return fail("Failed to set WAL mode: {}", outcome.error());

        database = std::shared_ptr<Database>(new Database(path, std::make_shared<Shared>(std::move(*opened))));
        current = &database->m_shared->connection;

        logging::debug(DATABASE_TARGET, "Initializing schema");
        TRY_VOID(database->initialize_schema(door_count, active_cabinet_id));
        TRY_VOID(repair_stored_state(*database));
        if (wait.on_lock_wait || wait.given_up) {
            // The open's watcher has no business with the commands' waits.
            auto guard = TRY(database->get_connection());
            guard->wait_for_locks(wait.busy_timeout_ms);
        }
        return {};
    }();
    if (!steps) {
        if (current)
            system_errno = current->system_errno();
        return fail_text(steps.error());
    }
    logging::info(DATABASE_TARGET, "Database initialization complete");
    return database;
}

Result<void> Database::initialize_schema(DoorCountSource const& door_count, CabinetIdSource const& active_cabinet_id)
{
    logging::debug(DATABASE_TARGET, "Acquiring database lock for initialization");
    auto guard = get_connection();
    if (!guard) {
        logging::error(DATABASE_TARGET, "{}", guard.error());
        return fail_text(guard.error());
    }
    auto& connection = guard->connection();

    logging::debug(DATABASE_TARGET, "Executing schema SQL");
    if (auto outcome = connection.execute_batch(schema_sql()); !outcome) {
        logging::error(DATABASE_TARGET, "Failed to execute schema: {}", outcome.error());
        return fail("Failed to execute schema: {}", outcome.error());
    }
    logging::debug(DATABASE_TARGET, "Schema created successfully");

    logging::debug(DATABASE_TARGET, "Running migrations");
    TRY_VOID(run_migrations(connection, door_count));
    logging::debug(DATABASE_TARGET, "Migrations complete");

    logging::debug(DATABASE_TARGET, "Ensuring cabinet_config exists");
    if (count_above_zero(connection, "SELECT COUNT(*) FROM cabinet_config WHERE id = 'singleton'")) {
        logging::debug(DATABASE_TARGET, "Cabinet config already exists");
        return {};
    }

    logging::debug(DATABASE_TARGET, "Creating default cabinet_config");
    std::optional<std::string> configured;
    if (active_cabinet_id)
        configured = active_cabinet_id();
    std::string cabinet_id = configured ? *configured : std::string(DEFAULT_CABINET_ID);
    auto inserted = connection.execute(
        "INSERT OR IGNORE INTO cabinet_config (id, cabinet_id, location, num_doors, num_shelves, "
        "num_positions_per_shelf, created_at) VALUES ('singleton', ?1, 'Emergency Department - Station 2', 16, 4, 8, "
        "unixepoch())",
        cabinet_id);
    if (!inserted) {
        logging::error(DATABASE_TARGET, "Failed to create cabinet_config: {}", inserted.error());
        return fail("Failed to create cabinet_config: {}", inserted.error());
    }
    logging::debug(DATABASE_TARGET, "Cabinet config created");
    return {};
}

Result<Connection> Database::open_reader() const
{
    if (!m_db_path)
        return fail_text("the database has no file to read");
    OpenOptions options;
    options.read_only = true;
    options.busy_timeout_ms = BUSY_TIMEOUT_MS;
    return Connection::open(*m_db_path, options);
}

std::optional<std::string> Database::create_backup() const
{
    if (!m_db_path)
        return std::nullopt;
    auto backup = *m_db_path + ".backup";
    // The copy goes to a side file first so a failed copy leaves the previous backup intact.
    auto partial = backup + ".partial";

    // The copy takes no lock, but a connection broken by a failed holder makes no backup either.
    if (m_shared->broken)
        return std::nullopt;

    std::error_code ignored;
    std::filesystem::remove(partial, ignored);

    // A copy of a large file takes long; through its own read-only connection it reads a WAL
    // snapshot while commands keep the shared connection, instead of making them all wait.
    // Page by page: rebuilding the file the way VACUUM INTO does costs about twice as much.
    auto outcome = [&]() -> Result<void> {
        auto reader = TRY(Connection::open(*m_db_path, OpenOptions { false, BUSY_TIMEOUT_MS, true }));
        // Mapped pages spare one read call per page, about half the copy's time here.
        TRY_VOID(reader.execute_batch("PRAGMA mmap_size=1073741824"));
        auto copy = TRY(Connection::open(partial));
        TRY_VOID(reader.copy_pages_to(copy));
        // The copied header carries the source's WAL mark; the backup is one self-contained file.
        return copy.execute_batch("PRAGMA journal_mode=DELETE");
    }();
    if (!outcome) {
        logging::warn(DATABASE_TARGET, "Pre-sync backup failed: {}", outcome.error());
        std::filesystem::remove(partial, ignored);
        return std::nullopt;
    }
    std::error_code renamed;
    std::filesystem::rename(partial, backup, renamed);
    if (renamed) {
        logging::warn(DATABASE_TARGET, "Pre-sync backup failed: {}", renamed.message());
        std::filesystem::remove(partial, ignored);
        return std::nullopt;
    }
    return backup;
}

} // namespace tarvo::db
