/*
 * Wraps SQLite's C interface in owning objects that report failures as text in a Result. A
 * Connection owns the handle and hands out Statements, which are bound, stepped and read through
 * typed column readers, then finalized or given back to the connection's cache. Transaction,
 * Savepoint and ChecksOff are guards over a connection whose destructors undo or restore what was
 * not ended explicitly. The cache and the lock wait hook live on the heap, because statements and
 * SQLite hold bare pointers to them that must survive a move of the Connection. Error texts come
 * from the handle's latest call, so they are fetched before anything else runs on it.
 */
#include "db/sqlite.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <exception>
#include <fmt/format.h>
#include <iterator>
#include <limits>
#include <sqlite3.h>
#include <thread>
#include <vector>

#include "core/hex.hpp"
#include "db/database.hpp"
#include "logging/log.hpp"

namespace tarvo::db {

namespace {

// SQLite here is built without its checks of a handle: any call on a closed one would crash.
constexpr std::string_view CONNECTION_CLOSED = "the connection is closed";

// SQLite may answer a null text, from which a std::string must not be built; it becomes an empty
// one.
std::string text_of(char const* text) { return text ? std::string(text) : std::string(); }

// Tells whether the text after the first statement holds nothing more to run. For "SELECT 1;; "
// the rest is "; " and passes; a trailing comment does not, since its dashes are no separators.
bool only_separators(char const* begin, char const* end)
{
    for (auto const* it = begin; it < end; ++it) {
        if (*it != ';' && *it != ' ' && *it != '\t' && *it != '\n' && *it != '\r')
            return false;
    }
    return true;
}

} // namespace

// The state behind one connection's busy handler. SQLite keeps its bare address, so it must stay
// in place while installed, and the flag given_up points to belongs to the caller and must live as
// long.
struct LockWaitHook {
    std::chrono::milliseconds timeout;
    std::function<void()> on_wait;
    std::atomic<bool> const* given_up = nullptr;
    std::chrono::steady_clock::time_point started;

    // SQLite's busy handler: answers non-zero to try the statement again. Sleeps in the steps
    // SQLite's own busy timeout takes, so the wait behaves the same apart from the call.
    static int wait(void* context, int count)
    {
        auto& hook = *static_cast<LockWaitHook*>(context);
        auto now = std::chrono::steady_clock::now();
        // SQLite counts from zero again for each new wait, so the clock restarts and the notice
        // runs once per wait, not once per try.
        if (count == 0) {
            hook.started = now;
            // Nothing may cross into SQLite; the wait itself goes on.
            try {
                if (hook.on_wait)
                    hook.on_wait();
            } catch (std::exception const& error) {
                logging::warn(DATABASE_TARGET, "Lock wait notice failed: {}", error.what());
            } catch (...) {
                logging::warn(DATABASE_TARGET, "Lock wait notice failed: unknown exception");
            }
        }
        // The limit is measured from the first try and the last sleep is cut to what is left. With
        // 40 ms the sleeps are 1, 2, 5, 10 and 15, then about 7 instead of 20, and the next call
        // gives up. The flag is looked at between sleeps, so giving up can take one step, at most
        // about 100 ms.
        auto left = hook.timeout - std::chrono::duration_cast<std::chrono::milliseconds>(now - hook.started);
        if (left <= std::chrono::milliseconds::zero() || (hook.given_up && hook.given_up->load()))
            return 0;
        static constexpr int STEPS_MS[] = { 1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100 };
        constexpr int STEP_COUNT = static_cast<int>(std::size(STEPS_MS));
        // From the twelfth try on, the last entry repeats.
        std::chrono::milliseconds step(count < STEP_COUNT ? STEPS_MS[count] : STEPS_MS[STEP_COUNT - 1]);
        std::this_thread::sleep_for(std::min(step, left));
        return 1;
    }
};

// Errors travel as text and callers put their own words in front, so the end is compared. Words
// added after SQLite's text would hide the cause.
bool ends_with_busy_text(std::string_view error) { return error.ends_with(sqlite3_errstr(SQLITE_BUSY)); }

// Sorts a failure by whether trying again later can help. The errno must be taken from the
// connection before another call on it, and it matters only for I/O errors, whose text does not
// say that space ran out.
PassingCause passing_cause(std::string_view error, int system_errno)
{
    if (ends_with_busy_text(error))
        return PassingCause::Lock;
    if (error.ends_with(sqlite3_errstr(SQLITE_FULL)))
        return PassingCause::Space;
    // The WAL index and the log are made on the first statement: a full file system fails them
    // as an I/O error.
    if (error.ends_with(sqlite3_errstr(SQLITE_IOERR)) && (system_errno == ENOSPC || system_errno == EDQUOT))
        return PassingCause::Space;
    return PassingCause::None;
}

// The compiled statements of a connection, kept until it closes. A statement handed out is
// marked in use, so two uses of one text at the same time each get their own; when every
// entry is in use, or the cache is full of them, the extra one is finalized after its use.
struct StatementCache {
    static constexpr std::size_t CAPACITY = 32;

    // The text is a copy, since the caller's view may be gone by the next lookup. last_used is a
    // running count of uses, not a time.
    struct Entry {
        std::string sql;
        sqlite3_stmt* handle;
        bool in_use;
        std::uint64_t last_used;
    };
    std::vector<Entry> entries;
    std::uint64_t uses = 0;

    // Matches the text byte for byte, so the same SQL with other spacing is compiled separately.
    // An entry in use is passed over, which is how one text can come to have several entries.
    sqlite3_stmt* take(std::string_view sql)
    {
        for (auto& entry : entries) {
            if (!entry.in_use && entry.sql == sql) {
                entry.in_use = true;
                entry.last_used = ++uses;
                return entry.handle;
            }
        }
        return nullptr;
    }

    // Keeps a newly prepared statement, in use, in place of the longest idle one when full.
    // Answers false when every entry is in use and the statement stays the caller's own.
    bool keep(std::string_view sql, sqlite3_stmt* handle)
    {
        if (entries.size() < CAPACITY) {
            entries.push_back(Entry { std::string(sql), handle, true, ++uses });
            return true;
        }
        // Picks the idle entry with the smallest use count: of idle entries at 7 and 12 and a busy
        // one at 3, the one at 7 goes.
        Entry* oldest = nullptr;
        for (auto& entry : entries) {
            if (!entry.in_use && (!oldest || entry.last_used < oldest->last_used))
                oldest = &entry;
        }
        if (!oldest)
            return false;
        // The old statement has to go before its entry is overwritten, as the entry holds the last
        // pointer to it.
        sqlite3_finalize(oldest->handle);
        *oldest = Entry { std::string(sql), handle, true, ++uses };
        return true;
    }

    // The statement comes back reset, with its values cleared, so it holds no read lock and
    // no caller's data while it waits.
    void give_back(sqlite3_stmt* handle)
    {
        // The code answered by reset repeats the failure of the last step, which step() has
        // already reported, so it is dropped.
        sqlite3_reset(handle);
        sqlite3_clear_bindings(handle);
        for (auto& entry : entries) {
            if (entry.handle == handle) {
                entry.in_use = false;
                return;
            }
        }
        // Reached when clear() emptied the list while this statement was out: no entry owns it any
        // more.
        sqlite3_finalize(handle);
    }

    // Statements must not outlive their connection; the ones still out are finalized by
    // their holders, so only idle ones are finalized here.
    void clear()
    {
        for (auto const& entry : entries) {
            if (!entry.in_use)
                sqlite3_finalize(entry.handle);
        }
        // Dropping the entries still in use is what makes a later give_back finalize them instead
        // of keeping them.
        entries.clear();
    }

    std::size_t size() const { return entries.size(); }

    ~StatementCache() { clear(); }
};

// Takes over the handle, which is closed with this object.
Connection::Connection(sqlite3* handle)
    : m_handle(handle)
    , m_cache(std::make_unique<StatementCache>())
{
}

Result<Connection> Connection::open(std::string const& path, OpenOptions const& options)
{
    sqlite3* handle = nullptr;
    // Without SQLite's own mutex, one connection must not be used by two threads at once; callers
    // have to take turns. The URI flag lets a path starting with "file:" carry parameters.
    int flags = (options.read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)
        | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    int rc = sqlite3_open_v2(path.c_str(), &handle, flags, nullptr);
    // A failed open usually still yields a handle, which holds the message and has to be closed.
    // It is null when there was no memory for it, and closing null does nothing.
    if (rc != SQLITE_OK) {
        auto message = handle ? text_of(sqlite3_errmsg(handle)) : text_of(sqlite3_errstr(rc));
        sqlite3_close(handle);
        return fail_text(std::move(message));
    }
    // Owned from here on, so a failure while setting the options closes the handle on return.
    Connection connection(handle);
    if (options.extended_result_codes)
        sqlite3_extended_result_codes(handle, 1);
    if (options.busy_timeout_ms) {
        if (sqlite3_busy_timeout(handle, *options.busy_timeout_ms) != SQLITE_OK)
            return fail_text(connection.error_message());
    }
    return connection;
}

// The source is left with a null handle and no cache, which is why close() and cached_statements()
// test for both. The hook keeps its address, so SQLite's pointer to it stays valid.
Connection::Connection(Connection&& other) noexcept
    : m_handle(std::exchange(other.m_handle, nullptr))
    , m_cache(std::move(other.m_cache))
    , m_lock_wait(std::move(other.m_lock_wait))
{
}

Connection& Connection::operator=(Connection&& other) noexcept
{
    // Moving onto itself would close the very handle that is to be kept. Otherwise the old
    // connection is closed before its cache and hook are replaced.
    if (this != &other) {
        close();
        m_handle = std::exchange(other.m_handle, nullptr);
        m_cache = std::move(other.m_cache);
        m_lock_wait = std::move(other.m_lock_wait);
    }
    return *this;
}

Connection::~Connection() { close(); }

// Cached statements are finalized first: a handle closed with statements alive would linger.
void Connection::close()
{
    if (m_cache)
        m_cache->clear();
    // Statements still out do not make this call fail: SQLite lets the handle go once the last of
    // them is finalized.
    if (m_handle)
        sqlite3_close_v2(m_handle);
    m_handle = nullptr;
    // The hook goes after the handle, since SQLite could still call it until then.
    m_lock_wait.reset();
}

// Runs the statements in order and stops at the first failure. What ran before it stays done
// unless the caller has a transaction around the batch.
Result<void> Connection::execute_batch(std::string_view sql)
{
    if (!m_handle)
        return fail_text(std::string(CONNECTION_CLOSED));
    // sqlite3_exec needs a terminated text.
    std::string text(sql);
    char* message = nullptr;
    int rc = sqlite3_exec(m_handle, text.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        // The text is copied before SQLite's buffer is freed.
        auto error = message ? std::string(message) : error_message();
        sqlite3_free(message);
        return fail_text(std::move(error));
    }
    return {};
}

Result<Statement> Connection::prepare(std::string_view sql)
{
    if (!m_handle)
        return fail_text(std::string(CONNECTION_CLOSED));
    sqlite3_stmt* handle = nullptr;
    char const* tail = nullptr;
    int rc = sqlite3_prepare_v2(m_handle, sql.data(), static_cast<int>(sql.size()), &handle, &tail);
    if (rc != SQLITE_OK)
        return fail_text(error_message());
    // Wrapped before the checks below, so each early return finalizes it. A text of only spaces or
    // comments compiles without error to a null handle.
    Statement statement(handle, m_handle);
    if (!handle)
        return fail_text("the statement is empty");
    // A second statement would be dropped without a word; refuse it so the mistake shows.
    if (tail && !only_separators(tail, sql.data() + sql.size()))
        return fail_text("Multiple statements provided");
    return statement;
}

Result<Statement> Connection::prepare_cached(std::string_view sql)
{
    if (!m_handle)
        return fail_text(std::string(CONNECTION_CLOSED));
    // A hit skips parsing and the checks below, which the text passed when it was first kept.
    if (auto* cached = m_cache->take(sql))
        return Statement(cached, m_handle, m_cache.get());
    sqlite3_stmt* handle = nullptr;
    char const* tail = nullptr;
    // The persistent flag tells SQLite that the statement will live long, so it sparingly uses the
    // small memory pool meant for short-lived ones.
    int rc = sqlite3_prepare_v3(
        m_handle, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &handle, &tail);
    if (rc != SQLITE_OK)
        return fail_text(error_message());
    if (!handle)
        return fail_text("the statement is empty");
    if (tail && !only_separators(tail, sql.data() + sql.size())) {
        // No Statement owns the handle yet, so it is finalized by hand here.
        sqlite3_finalize(handle);
        return fail_text("Multiple statements provided");
    }
    // With all entries busy the statement gets no cache pointer, and its release finalizes it.
    if (!m_cache->keep(sql, handle))
        return Statement(handle, m_handle);
    return Statement(handle, m_handle, m_cache.get());
}

std::size_t Connection::cached_statements() const { return m_cache ? m_cache->size() : 0; }

// Asks SQLite instead of keeping a flag, because some errors, such as a full disk, can end a
// transaction without a ROLLBACK.
bool Connection::in_transaction() const { return m_handle && sqlite3_get_autocommit(m_handle) == 0; }

void Connection::rollback_if_open()
{
    if (m_handle && in_transaction())
        sqlite3_exec(m_handle, "ROLLBACK", nullptr, nullptr, nullptr);
}

// After each commit in WAL mode the log's length in frames is stored for someone else to act on.
// The counter must outlive the hook; resume_auto_checkpoint replaces the hook again.
void Connection::defer_checkpoints_to(std::atomic<int>* frames)
{
    if (!m_handle)
        return;
    // A WAL hook of our own replaces the one that runs automatic checkpoints.
    sqlite3_wal_hook(
        m_handle,
        [](void* context, sqlite3*, char const*, int count) {
            static_cast<std::atomic<int>*>(context)->store(count, std::memory_order_relaxed);
            // Any other code would be reported as an error of the statement that committed, though
            // the commit stands.
            return SQLITE_OK;
        },
        frames);
}

// A null handler switches the calls off. A handler that answers non-zero interrupts the running
// statement.
void Connection::set_progress_handler(int instructions, int (*handler)(void*), void* context)
{
    if (m_handle)
        sqlite3_progress_handler(m_handle, handler ? instructions : 0, handler, context);
}

void Connection::wait_for_locks(int timeout_ms, std::function<void()> on_wait, std::atomic<bool> const* given_up)
{
    if (!m_handle)
        return;
    // Without a notice or a flag SQLite's own timeout does the job and no hook is needed.
    if (!on_wait && !given_up) {
        // Replaces any busy handler of ours before the hook it points to goes.
        sqlite3_busy_timeout(m_handle, timeout_ms);
        m_lock_wait.reset();
        return;
    }
    auto hook = std::make_unique<LockWaitHook>();
    hook->timeout = std::chrono::milliseconds(timeout_ms);
    hook->on_wait = std::move(on_wait);
    hook->given_up = given_up;
    // The new handler is installed before the assignment below destroys the old hook, so SQLite is
    // not left pointing at freed memory.
    sqlite3_busy_handler(m_handle, &LockWaitHook::wait, hook.get());
    m_lock_wait = std::move(hook);
}

namespace {

// Sets one of the connection's on/off options and answers whether it is on now.
bool switch_option(sqlite3* handle, int option, bool enabled)
{
    // SQLite writes the setting in force here after the call. The answer is that state and not
    // success: turning an option off correctly answers false, as does a failure.
    int now = -1;
    if (!handle)
        return false;
    if (sqlite3_db_config(handle, option, enabled ? 1 : 0, &now) != SQLITE_OK)
        return false;
    return now == 1;
}

} // namespace

bool Connection::set_triggers_enabled(bool enabled)
{
    return switch_option(m_handle, SQLITE_DBCONFIG_ENABLE_TRIGGER, enabled);
}

bool Connection::set_foreign_keys_enabled(bool enabled)
{
    return switch_option(m_handle, SQLITE_DBCONFIG_ENABLE_FKEY, enabled);
}

// Installs SQLite's own log hook, replacing the one set by defer_checkpoints_to.
void Connection::resume_auto_checkpoint(int pages)
{
    if (m_handle)
        sqlite3_wal_autocheckpoint(m_handle, pages);
}

Result<void> Connection::copy_pages_to(Connection& destination)
{
    if (!m_handle || !destination.m_handle)
        return fail_text(std::string(CONNECTION_CLOSED));
    auto* backup = sqlite3_backup_init(destination.m_handle, "main", m_handle, "main");
    if (!backup)
        return fail_text(destination.error_message());
    // A negative count copies all pages in one step, so the copy shows a single state of the
    // source.
    int rc = sqlite3_backup_step(backup, -1);
    // finish reports the step's failure again, and the destination's message names it.
    int finished = sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE || finished != SQLITE_OK)
        return fail_text(destination.error_message());
    return {};
}

// Copies what it can from the log into the file without waiting for readers or writers. The first
// statement also refuses a closed connection, so the handle is not tested again.
Result<void> Connection::checkpoint_passive()
{
    // A connection that has not read yet does not know the file has a log and copies nothing.
    TRY_VOID(execute_batch("SELECT 1 FROM sqlite_master LIMIT 1"));
    if (sqlite3_wal_checkpoint_v2(m_handle, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr) != SQLITE_OK)
        return fail_text(error_message());
    return {};
}

std::int64_t Connection::last_insert_rowid() const { return m_handle ? sqlite3_last_insert_rowid(m_handle) : 0; }

// Counts the rows of the latest INSERT, UPDATE or DELETE, leaving out those its triggers changed;
// total_changes includes them and runs from the opening.
std::int64_t Connection::changes() const { return m_handle ? sqlite3_changes64(m_handle) : 0; }

std::int64_t Connection::total_changes() const { return m_handle ? sqlite3_total_changes64(m_handle) : 0; }

// Unlike the passive checkpoint, this one waits for other users through the busy handler and then
// cuts the log to zero bytes. It fails if they do not finish in time.
Result<void> Connection::checkpoint_truncate()
{
    if (!m_handle)
        return fail_text(std::string(CONNECTION_CLOSED));
    if (sqlite3_wal_checkpoint_v2(m_handle, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr) != SQLITE_OK)
        return fail_text(error_message());
    return {};
}

int Connection::system_errno() const { return m_handle ? sqlite3_system_errno(m_handle) : 0; }

std::string Connection::error_message() const
{
    if (!m_handle)
        return std::string(CONNECTION_CLOSED);
    return text_of(sqlite3_errmsg(m_handle));
}

// For use between writes of one transaction: if SQLite has rolled it back by itself, the writes
// that follow would each commit on their own.
Result<void> Connection::check_in_transaction() const
{
    if (!in_transaction())
        return fail("transaction ended: {}", error_message());
    return {};
}

bool Connection::last_failure_refused_values() const
{
    if (!m_handle)
        return false;
    // The low byte is the primary code, so this works with extended codes on or off: a unique
    // violation, 2067, gives 19, the constraint code.
    auto code = sqlite3_errcode(m_handle) & 0xff;
    return code == SQLITE_CONSTRAINT || code == SQLITE_MISMATCH;
}

std::string_view column_type_name(ColumnType type)
{
    switch (type) {
    case ColumnType::Integer:
        return "Integer";
    case ColumnType::Real:
        return "Real";
    case ColumnType::Text:
        return "Text";
    case ColumnType::Blob:
        return "Blob";
    case ColumnType::Null:
        return "Null";
    }
    return "Null";
}

// A null cache means the statement is finalized at its end; otherwise it is given back.
Statement::Statement(sqlite3_stmt* handle, sqlite3* connection, StatementCache* cache)
    : m_handle(handle)
    , m_connection(connection)
    , m_cache(cache)
{
}

// The null handle alone marks the source as empty, so its other pointers may stay.
Statement::Statement(Statement&& other) noexcept
    : m_handle(std::exchange(other.m_handle, nullptr))
    , m_connection(other.m_connection)
    , m_cache(other.m_cache)
{
}

Statement& Statement::operator=(Statement&& other) noexcept
{
    if (this != &other) {
        release();
        m_handle = std::exchange(other.m_handle, nullptr);
        m_connection = other.m_connection;
        m_cache = other.m_cache;
    }
    return *this;
}

Statement::~Statement() { release(); }

void Statement::release()
{
    // An emptied statement takes the other branch, where finalizing null does nothing.
    if (m_handle && m_cache)
        m_cache->give_back(m_handle);
    else
        sqlite3_finalize(m_handle);
    m_handle = nullptr;
}

Unexpected Statement::error() const { return fail_text(text_of(sqlite3_errmsg(m_connection))); }

Result<void> Statement::bind_text(int index, std::string_view value, TextBinding binding)
{
    // Borrowed text is not copied and must stay unchanged until the value is replaced, cleared or
    // the statement ends. The other binding makes SQLite copy it at once. Parameters count from 1,
    // columns from 0.
    auto destructor = binding == TextBinding::Borrowed ? SQLITE_STATIC : SQLITE_TRANSIENT;
    if (sqlite3_bind_text64(m_handle, index, value.data(), value.size(), destructor, SQLITE_UTF8) != SQLITE_OK)
        return error();
    return {};
}

Result<void> Statement::bind_int64(int index, std::int64_t value)
{
    if (sqlite3_bind_int64(m_handle, index, value) != SQLITE_OK)
        return error();
    return {};
}

Result<void> Statement::bind_double(int index, double value)
{
    if (sqlite3_bind_double(m_handle, index, value) != SQLITE_OK)
        return error();
    return {};
}

Result<void> Statement::bind_null(int index)
{
    if (sqlite3_bind_null(m_handle, index) != SQLITE_OK)
        return error();
    return {};
}

// True means a row is ready to be read, false that the statement has finished.
Result<bool> Statement::step()
{
    int rc = sqlite3_step(m_handle);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    return error();
}

Result<std::int64_t> Statement::run()
{
    // Rows the statement yields are passed over. The count belongs to the latest write, so it says
    // something only after an INSERT, UPDATE or DELETE.
    while (TRY(step())) { }
    return sqlite3_changes64(m_connection);
}

void Statement::reset()
{
    // SQLite's reset alone keeps the bound values. They are cleared too, so a loop has to bind
    // each parameter again; one left out is NULL.
    sqlite3_reset(m_handle);
    sqlite3_clear_bindings(m_handle);
}

int Statement::column_count() const { return sqlite3_column_count(m_handle); }

std::string Statement::column_name(int index) const { return text_of(sqlite3_column_name(m_handle, index)); }

// The type of the value in the current row, not the column's declared one: SQLite can store a text
// in an integer column.
ColumnType Statement::column_type(int index) const
{
    switch (sqlite3_column_type(m_handle, index)) {
    case SQLITE_INTEGER:
        return ColumnType::Integer;
    case SQLITE_FLOAT:
        return ColumnType::Real;
    case SQLITE_TEXT:
        return ColumnType::Text;
    case SQLITE_BLOB:
        return ColumnType::Blob;
    default:
        return ColumnType::Null;
    }
}

Unexpected Statement::invalid_column_type(int index) const
{
    // The index is tested first, since an index outside the row has no type or name to report.
    if (index < 0 || index >= column_count())
        return fail("Invalid column index: {}", index);
    return fail("Invalid column type {} at index: {}, name: {}", column_type_name(column_type(index)), index,
        column_name(index));
}

Result<std::string> Statement::column_text(int index) const
{
    // A number is refused rather than turned into text, which SQLite would do unasked.
    if (index < 0 || index >= column_count() || column_type(index) != ColumnType::Text)
        return invalid_column_type(index);
    auto const* data = reinterpret_cast<char const*>(sqlite3_column_text(m_handle, index));
    // The length is asked for after the text, as SQLite advises, and used for the copy, so a zero
    // byte inside does not cut it short.
    auto size = sqlite3_column_bytes(m_handle, index);
    return std::string(data ? data : "", static_cast<std::size_t>(size));
}

Result<std::int64_t> Statement::column_int64(int index) const
{
    if (index < 0 || index >= column_count() || column_type(index) != ColumnType::Integer)
        return invalid_column_type(index);
    return static_cast<std::int64_t>(sqlite3_column_int64(m_handle, index));
}

namespace {

template <typename T> Result<T> narrow(std::int64_t value, int index)
{
    // For a signed 32-bit result 2147483647 passes and 2147483648 fails; for an unsigned one
    // 4294967295 passes and -1 fails.
    if (value < static_cast<std::int64_t>(std::numeric_limits<T>::min())
        || value > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
        return fail("Integer {} out of range at index {}", value, index);
    return static_cast<T>(value);
}

} // namespace

Result<std::int32_t> Statement::column_int32(int index) const
{
    return narrow<std::int32_t>(TRY(column_int64(index)), index);
}

Result<std::uint32_t> Statement::column_uint32(int index) const
{
    return narrow<std::uint32_t>(TRY(column_int64(index)), index);
}

Result<double> Statement::column_double(int index) const
{
    if (index < 0 || index >= column_count())
        return invalid_column_type(index);
    auto type = column_type(index);
    // Integers are accepted because a whole number may be stored as one; beyond 2^53 the result
    // may be rounded.
    if (type == ColumnType::Integer)
        return static_cast<double>(sqlite3_column_int64(m_handle, index));
    if (type != ColumnType::Real)
        return invalid_column_type(index);
    return sqlite3_column_double(m_handle, index);
}

// Any non-zero integer is true, so 2 is as well; a text such as 'true' is an error.
Result<bool> Statement::column_bool(int index) const { return TRY(column_int64(index)) != 0; }

// Reads a whole number in whatever type it was stored: 7, 7.0 and '7' all give 7, while 7.5, '7 '
// and '+7' give nothing. It answers nothing instead of an error, NULL and blobs included.
std::optional<std::int64_t> Statement::column_lossless_int64(int index) const
{
    if (index < 0 || index >= column_count())
        return std::nullopt;
    switch (column_type(index)) {
    case ColumnType::Integer:
        return static_cast<std::int64_t>(sqlite3_column_int64(m_handle, index));
    case ColumnType::Real: {
        auto value = sqlite3_column_double(m_handle, index);
        // 2^63 itself is the first value past the range; every double below it converts exactly.
        constexpr double LIMIT = 9223372036854775808.0;
        // Written as a negated range so that a NaN, which fails both comparisons, is refused
        // before the conversion.
        if (!(value >= -LIMIT && value < LIMIT) || std::trunc(value) != value)
            return std::nullopt;
        return static_cast<std::int64_t>(value);
    }
    case ColumnType::Text: {
        auto const* data = reinterpret_cast<char const*>(sqlite3_column_text(m_handle, index));
        auto size = static_cast<std::size_t>(sqlite3_column_bytes(m_handle, index));
        std::int64_t value = 0;
        auto const* end = data + size;
        if (size == 0 || (data[0] != '-' && (data[0] < '0' || data[0] > '9')))
            return std::nullopt;
        auto [stop, error] = std::from_chars(data, end, value);
        // Both tests are needed: '9223372036854775808' overflows and sets the error, while '12a'
        // parses as 12 but stops before the end.
        if (error != std::errc {} || stop != end)
            return std::nullopt;
        return value;
    }
    default:
        return std::nullopt;
    }
}

// Writes the value as an SQL literal, so that its type can be seen as well: 5, 5.0, '5' and X'35'
// stay apart.
std::string Statement::column_quoted(int index) const
{
    if (index < 0 || index >= column_count())
        return "NULL";
    switch (column_type(index)) {
    case ColumnType::Integer:
        return std::to_string(sqlite3_column_int64(m_handle, index));
    case ColumnType::Real: {
        auto shown = fmt::format("{}", sqlite3_column_double(m_handle, index));
        // A whole double such as 3.0 may be printed as "3" and would pass for an integer. The
        // letters searched for also catch exponents, inf and nan, which must not get the suffix.
        if (shown.find_first_of(".eni") == std::string::npos)
            shown += ".0";
        return shown;
    }
    case ColumnType::Text: {
        auto const* data = reinterpret_cast<char const*>(sqlite3_column_text(m_handle, index));
        std::string_view text(data ? data : "", static_cast<std::size_t>(sqlite3_column_bytes(m_handle, index)));
        std::string quoted = "'";
        for (char c : text) {
            quoted += c;
            // A quote inside is doubled, as SQL needs it: O'Neil becomes 'O''Neil'.
            if (c == '\'')
                quoted += '\'';
        }
        return quoted + "'";
    }
    case ColumnType::Blob: {
        auto const* bytes = static_cast<char const*>(sqlite3_column_blob(m_handle, index));
        auto size = static_cast<std::size_t>(sqlite3_column_bytes(m_handle, index));
        return "X'" + upper_hex(std::string_view(bytes ? bytes : "", size)) + "'";
    }
    default:
        return "NULL";
    }
}

namespace {

template <typename T, typename Read>
Result<std::optional<T>> optional_column(Statement const& statement, int index, Read read)
{
    // Only a NULL in an existing column gives an empty value. A bad index or a wrong type goes on
    // to the reader, which reports it.
    if (index >= 0 && index < statement.column_count() && statement.column_type(index) == ColumnType::Null)
        return std::optional<T> {};
    return std::optional<T>(TRY(read()));
}

} // namespace

Result<std::optional<std::string>> Statement::column_optional_text(int index) const
{
    return optional_column<std::string>(*this, index, [&] { return column_text(index); });
}

Result<std::optional<std::int64_t>> Statement::column_optional_int64(int index) const
{
    return optional_column<std::int64_t>(*this, index, [&] { return column_int64(index); });
}

Result<std::optional<std::int32_t>> Statement::column_optional_int32(int index) const
{
    return optional_column<std::int32_t>(*this, index, [&] { return column_int32(index); });
}

Result<std::optional<double>> Statement::column_optional_double(int index) const
{
    return optional_column<double>(*this, index, [&] { return column_double(index); });
}

Result<std::optional<bool>> Statement::column_optional_bool(int index) const
{
    return optional_column<bool>(*this, index, [&] { return column_bool(index); });
}

Transaction::Transaction(Connection& connection)
    : m_connection(&connection)
{
}

// BEGIN and COMMIT run on every movement: kept compiled rather than parsed each time.
Result<Transaction> Transaction::begin(Connection& connection, WriteLock lock)
{
    // An immediate begin takes the write lock now, so waiting for another writer happens before
    // any work. The other form takes it at the first write, where a transaction that has already
    // read can be refused without a wait.
    TRY_VOID(connection.execute(lock == WriteLock::AtBegin ? "BEGIN IMMEDIATE" : "BEGIN TRANSACTION"));
    return Transaction(connection);
}

Transaction::Transaction(Transaction&& other) noexcept
    : m_connection(std::exchange(other.m_connection, nullptr))
{
}

Transaction::~Transaction() { rollback(); }

Result<void> Transaction::commit()
{
    // The guard is spent whatever the outcome, so a second commit is refused and the destructor
    // does nothing more.
    auto* connection = std::exchange(m_connection, nullptr);
    if (!connection)
        return fail_text("the transaction has already ended");
    auto outcome = connection->execute("COMMIT");
    if (!outcome) {
        // A COMMIT refused for a lock leaves the transaction open, and the next BEGIN would fail.
        // The error text was taken before, so the rollback cannot overwrite it.
        connection->rollback_if_open();
        return Unexpected(std::move(outcome).error());
    }
    return {};
}

void Transaction::rollback()
{
    if (auto* connection = std::exchange(m_connection, nullptr))
        connection->rollback_if_open();
}

Savepoint::Savepoint(Connection& connection)
    : m_connection(&connection)
{
}

// Every savepoint has the same name and SQLite takes the innermost match, so nested ones must end
// in reverse order. Outside a transaction the savepoint starts one, and its release commits.
Result<Savepoint> Savepoint::begin(Connection& connection)
{
    TRY_VOID(connection.execute_batch("SAVEPOINT tarvo_step"));
    return Savepoint(connection);
}

Savepoint::Savepoint(Savepoint&& other) noexcept
    : m_connection(std::exchange(other.m_connection, nullptr))
{
}

Savepoint::~Savepoint() { rollback(); }

Result<void> Savepoint::release()
{
    auto* connection = std::exchange(m_connection, nullptr);
    if (!connection)
        return fail_text("the savepoint has already ended");
    return connection->execute_batch("RELEASE tarvo_step");
}

// True means the work since the savepoint is undone or the guard had already ended. False means
// the caller cannot go on as if the outer transaction were intact.
bool Savepoint::rollback()
{
    auto* connection = std::exchange(m_connection, nullptr);
    if (!connection)
        return true;
    // After an error that ended the transaction there is no savepoint left to return to.
    if (!connection->in_transaction())
        return false;
    // ROLLBACK TO undoes the work but leaves the savepoint on the stack; the RELEASE takes it off.
    return connection->execute_batch("ROLLBACK TO tarvo_step; RELEASE tarvo_step").has_value();
}

// While this lives, the caller has to do what the checks would have done, such as unlinking rows
// or keeping totals.
ChecksOff::ChecksOff(Connection& connection, Checks checks)
    : m_connection(&connection)
    , m_checks(checks)
{
    if (m_checks == Checks::ForeignKeysAndTriggers)
        m_connection->set_triggers_enabled(false);
    m_connection->set_foreign_keys_enabled(false);
}

ChecksOff::~ChecksOff()
{
    // A destructor cannot return the failure, so it is logged; callers that must act on it call
    // restore() first.
    if (auto restored = restore(); !restored)
        logging::error(DATABASE_TARGET, "{}", restored.error());
}

Result<void> ChecksOff::restore()
{
    auto* connection = std::exchange(m_connection, nullptr);
    if (!connection)
        return {};
    // Writes still open were made without the checks and are undone before these return. Whatever
    // is to stay must be committed by then.
    connection->rollback_if_open();
    std::string failed;
    if (!connection->set_foreign_keys_enabled(true))
        failed = fmt::format("Foreign keys could not be turned back on: {}", connection->error_message());
    // Tried even if the foreign keys failed, so one failure does not leave both off; the texts are
    // joined with "; ".
    if (m_checks == Checks::ForeignKeysAndTriggers && !connection->set_triggers_enabled(true))
        failed += fmt::format(
            "{}Triggers could not be turned back on: {}", failed.empty() ? "" : "; ", connection->error_message());
    if (!failed.empty())
        return fail_text(std::move(failed));
    return {};
}

} // namespace tarvo::db
