#include "db/database.hpp"

#include <atomic>
#include <exception>
#include <filesystem>
#include <system_error>

#include "db/schema.hpp"
#include "logging/log.hpp"

namespace tarvo::db {

namespace {

inline constexpr std::string_view LOG_TARGET = "tarvo_tracking_lib::db";

constexpr std::string_view DEFAULT_CABINET_ID = "CAB-001";

} // namespace

struct ConnectionGuard::Shared {
    std::mutex mutex;
    Connection connection;
    std::atomic<bool> broken { false }; // set when a holder left through an exception; read without the lock

    explicit Shared(Connection opened)
        : connection(std::move(opened))
    {
    }
};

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
    std::unique_lock lock(m_shared->mutex);
    if (m_shared->broken)
        return fail("Failed to lock database connection: {}", "poisoned lock: another task failed inside");
    return ConnectionGuard(std::move(lock), m_shared.get(), &m_shared->connection);
}

Result<std::shared_ptr<Database>> Database::open(std::optional<std::string> path, DoorCountSource door_count,
    CabinetIdSource active_cabinet_id)
{
    std::string file = path.value_or(":memory:");
    logging::info(LOG_TARGET, "Initializing database at: {}", file);

    auto opened = Connection::open(file);
    if (!opened) {
        logging::error(LOG_TARGET, "Failed to open database: {}", opened.error());
        return fail("Failed to open database: {}", opened.error());
    }
    // This SQLite build leaves foreign keys off unless each connection asks for them.
    if (auto outcome = opened->execute_batch("PRAGMA foreign_keys = ON"); !outcome) {
        logging::error(LOG_TARGET, "Failed to open database: {}", outcome.error());
        return fail("Failed to open database: {}", outcome.error());
    }
    logging::debug(LOG_TARGET, "Database file opened successfully");

    if (auto outcome = opened->execute_batch("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"); !outcome)
        return fail("Failed to set WAL mode: {}", outcome.error());

    auto database = std::shared_ptr<Database>(
        new Database(std::move(path), std::make_shared<Shared>(std::move(*opened))));

    logging::debug(LOG_TARGET, "Initializing schema");
    TRY_VOID(database->initialize_schema(door_count, active_cabinet_id));

    logging::info(LOG_TARGET, "Database initialization complete");
    return database;
}

Result<void> Database::initialize_schema(DoorCountSource const& door_count, CabinetIdSource const& active_cabinet_id)
{
    logging::debug(LOG_TARGET, "Acquiring database lock for initialization");
    auto guard = get_connection();
    if (!guard) {
        logging::error(LOG_TARGET, "{}", guard.error());
        return fail_text(guard.error());
    }
    auto& connection = guard->connection();

    logging::debug(LOG_TARGET, "Executing schema SQL");
    if (auto outcome = connection.execute_batch(schema_sql()); !outcome) {
        logging::error(LOG_TARGET, "Failed to execute schema: {}", outcome.error());
        return fail("Failed to execute schema: {}", outcome.error());
    }
    logging::debug(LOG_TARGET, "Schema created successfully");

    logging::debug(LOG_TARGET, "Running migrations");
    TRY_VOID(run_migrations(connection, door_count));
    logging::debug(LOG_TARGET, "Migrations complete");

    logging::debug(LOG_TARGET, "Ensuring cabinet_config exists");
    if (count_above_zero(connection, "SELECT COUNT(*) FROM cabinet_config WHERE id = 'singleton'")) {
        logging::debug(LOG_TARGET, "Cabinet config already exists");
        return {};
    }

    logging::debug(LOG_TARGET, "Creating default cabinet_config");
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
        logging::error(LOG_TARGET, "Failed to create cabinet_config: {}", inserted.error());
        return fail("Failed to create cabinet_config: {}", inserted.error());
    }
    logging::debug(LOG_TARGET, "Cabinet config created");
    return {};
}

Result<Connection> Database::open_reader() const
{
    if (!m_db_path)
        return fail_text("the database has no file to read");
    OpenOptions options;
    options.read_only = true;
    options.busy_timeout_ms = 5000;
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
    std::filesystem::remove(partial, ignored); // VACUUM INTO refuses an existing non-empty file

    // A copy of a large file takes long; through its own read-only connection it reads a WAL
    // snapshot while commands keep the shared connection, instead of making them all wait.
    auto outcome = [&]() -> Result<std::int64_t> {
        auto reader = TRY(Connection::open(*m_db_path, OpenOptions { false, 5000, true }));
        return reader.execute("VACUUM INTO ?1", partial);
    }();
    if (!outcome) {
        logging::warn(LOG_TARGET, "Pre-sync backup failed: {}", outcome.error());
        std::filesystem::remove(partial, ignored);
        return std::nullopt;
    }
    std::error_code renamed;
    std::filesystem::rename(partial, backup, renamed);
    if (renamed) {
        logging::warn(LOG_TARGET, "Pre-sync backup failed: {}", renamed.message());
        std::filesystem::remove(partial, ignored);
        return std::nullopt;
    }
    return backup;
}

} // namespace tarvo::db
