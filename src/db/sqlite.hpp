#pragma once

// A thin RAII layer over the SQLite C API. Every failure comes back as a Result whose text is
// SQLite's own message, so callers wrap it in the name of their step.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/result.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace tarvo::db {

class Statement;
struct StatementCache;
struct LockWaitHook;

template <typename T> inline constexpr bool is_optional = false;
template <typename T> inline constexpr bool is_optional<std::optional<T>> = true;

// How long a connection waits for a lock another connection holds (an administrator's shell, a
// backup tool, a second kiosk) before a statement fails with "database is locked".
inline constexpr int BUSY_TIMEOUT_MS = 5000;

// True when an error text ends with SQLite's text for a lock that outlasted that wait ("database
// is locked"), as the error of every step that carries the lower-level text does.
bool ends_with_busy_text(std::string_view error);

// Why a step failed, when the cause can pass without anyone mending the file: another
// connection's lock, or a file system without space (SQLite's "database or disk is full", or an
// I/O error whose system error, `system_errno`, says so). Anything else stays until mended.
enum class PassingCause { None, Lock, Space };
PassingCause passing_cause(std::string_view error, int system_errno);

// How a connection is opened. Both databases open read-write, create a missing file, accept
// URI file names and skip SQLite's per-connection mutex (their users serialise access). A
// read-only connection never creates the file and refuses every write.
struct OpenOptions {
    bool extended_result_codes = false;
    std::optional<int> busy_timeout_ms;
    // Opens an existing file for reading only (the backup copies through such a connection).
    bool read_only = false;
};

class Connection {
public:
    static Result<Connection> open(std::string const& path, OpenOptions const& options = {});

    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(Connection const&) = delete;
    Connection& operator=(Connection const&) = delete;
    ~Connection();

    // Runs one or more statements without parameters; stops at the first failing one.
    Result<void> execute_batch(std::string_view sql);

    Result<Statement> prepare(std::string_view sql);

    // Like prepare, but the compiled statement is kept for the life of the connection and
    // handed out again, reset and unbound, for the same text. Worth it for statements run on
    // every operation: compiling an insert that fires triggers costs more than running it.
    // A Statement must not outlive its connection.
    Result<Statement> prepare_cached(std::string_view sql);

    // How many compiled statements the connection keeps.
    std::size_t cached_statements() const;

    // Prepares (through the cache), binds the values in order (?1, ?2, ...) and runs the
    // statement to its end. Answers the number of rows changed.
    template <typename... Values> Result<std::int64_t> execute(std::string_view sql, Values const&... values);

    // True while an explicit transaction is open on this connection.
    bool in_transaction() const;
    // Fails, with the last error, once a statement's failure has ended the explicit transaction
    // (BUSY, FULL, IOERR roll it back): writes that go on would run outside it.
    Result<void> check_in_transaction() const;

    // Rolls back whatever transaction is still open; its outcome is ignored.
    void rollback_if_open();

    // Commits stop checkpointing the write-ahead log; after each one `frames` holds how many
    // frames the log has, so its owner can checkpoint elsewhere. `frames` must outlive the
    // connection or a later resume_auto_checkpoint().
    void defer_checkpoints_to(std::atomic<int>* frames);
    // Checkpoints at commit again once the log holds `pages` frames (SQLite's own default is 1000).
    void resume_auto_checkpoint(int pages);
    // Copies every page of this database, as one read snapshot, over `destination`'s.
    Result<void> copy_pages_to(Connection& destination);

    // Switches this connection's triggers on or off and answers whether they are on now. Every
    // statement compiled before is compiled again at its next run, under the new setting.
    bool set_triggers_enabled(bool enabled);
    // The same for the enforcement of foreign keys; outside a transaction only.
    bool set_foreign_keys_enabled(bool enabled);

    // Copies what it can of the log into the database without waiting for readers or writers.
    Result<void> checkpoint_passive();

    // While set, a running statement calls `handler(context)` about every `instructions` virtual
    // machine steps and fails with "interrupted" once it answers non-zero. A null handler removes
    // it; the context must outlive every statement run meanwhile.
    void set_progress_handler(int instructions, int (*handler)(void*), void* context);

    // Statements wait up to `timeout_ms` for a lock another connection holds, as the busy timeout
    // of OpenOptions does; with `on_wait` set, each statement that starts such a wait calls it
    // first. `on_wait` runs on the waiting thread and must not throw.
    // Once `given_up` reads true, a wait under way ends at its next step as if its time had run out.
    void wait_for_locks(
        int timeout_ms, std::function<void()> on_wait = {}, std::atomic<bool> const* given_up = nullptr);

    // Copies the whole log into the database and starts it over; fails while another connection
    // reads or writes it.
    Result<void> checkpoint_truncate();
    // Closes the connection now; a closed connection fails every later statement.
    void close();
    // The operating system's error of the last failed I/O call (sqlite3_system_errno).
    int system_errno() const;

    std::int64_t last_insert_rowid() const;
    std::int64_t changes() const;
    // Rows written by this connection's statements since it opened, their triggers' writes included.
    std::int64_t total_changes() const;
    std::string error_message() const;
    // True when the last statement that failed here was refused for the values it writes (a
    // constraint, a trigger's RAISE, a datatype mismatch), not kept from running (a lock that
    // outlasted the wait, a full disk, a read error): only the first kind fails every time again.
    bool last_failure_refused_values() const;

private:
    explicit Connection(sqlite3* handle);

    sqlite3* m_handle = nullptr;
    // On the heap so statements handed out keep a stable way home when the connection moves.
    std::unique_ptr<StatementCache> m_cache;
    std::unique_ptr<LockWaitHook> m_lock_wait;
};

enum class ColumnType { Integer, Real, Text, Blob, Null };

// A borrowed text is not copied: it must stay alive and unchanged until the statement is
// reset, bound again or released.
enum class TextBinding { Copied, Borrowed };

std::string_view column_type_name(ColumnType type);

class Statement {
public:
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(Statement const&) = delete;
    Statement& operator=(Statement const&) = delete;
    ~Statement();

    // Parameters count from 1, as in SQLite.
    Result<void> bind_text(int index, std::string_view value, TextBinding binding = TextBinding::Copied);
    Result<void> bind_int64(int index, std::int64_t value);
    Result<void> bind_double(int index, double value);
    Result<void> bind_null(int index);

    template <TextBinding Binding = TextBinding::Copied, typename T> Result<void> bind(int index, T const& value)
    {
        using V = std::remove_cvref_t<T>;
        if constexpr (std::is_same_v<V, std::nullopt_t> || std::is_same_v<V, std::nullptr_t>) {
            return bind_null(index);
        } else if constexpr (is_optional<V>) {
            if (!value.has_value())
                return bind_null(index);
            return bind<Binding>(index, *value);
        } else if constexpr (std::is_same_v<V, bool>) {
            return bind_int64(index, value ? 1 : 0);
        } else if constexpr (std::is_integral_v<V>) {
            static_assert(sizeof(V) < 8 || std::is_signed_v<V>, "64-bit unsigned values do not fit SQLite's integer");
            return bind_int64(index, static_cast<std::int64_t>(value));
        } else if constexpr (std::is_floating_point_v<V>) {
            return bind_double(index, static_cast<double>(value));
        } else {
            static_assert(std::is_convertible_v<V, std::string_view>, "no SQLite binding for this type");
            return bind_text(index, std::string_view(value), Binding);
        }
    }

    template <TextBinding Binding = TextBinding::Copied, typename... Values>
    Result<void> bind_all(Values const&... values)
    {
        [[maybe_unused]] int index = 0;
        Result<void> outcome;
        ((outcome = outcome ? bind<Binding>(++index, values) : outcome), ...);
        return outcome;
    }

    // Binds the values in order (?1, ?2, ...) from a fresh start, runs the statement to its
    // end and resets it with its values cleared; answers the number of rows changed. The
    // texts are borrowed, since nothing holds them past the call.
    template <typename... Values> Result<std::int64_t> run_with(Values const&... values)
    {
        reset();
        auto outcome = [&]() -> Result<std::int64_t> {
            TRY_VOID(bind_all<TextBinding::Borrowed>(values...));
            return run();
        }();
        reset();
        return outcome;
    }

    // Answers true when a row is ready to be read, false when the statement is done.
    Result<bool> step();

    // Steps to the end, ignoring rows; answers the number of rows changed.
    Result<std::int64_t> run();

    void reset();

    int column_count() const;
    std::string column_name(int index) const;
    ColumnType column_type(int index) const;

    // Strict readers: a value of another storage type (NULL included) is an error rather
    // than a silent conversion, so a list whose row does not fit its record fails as a whole.
    // Integer columns are range-checked for the narrower widths.
    Result<std::string> column_text(int index) const;
    Result<std::int64_t> column_int64(int index) const;
    Result<std::int32_t> column_int32(int index) const;
    Result<std::uint32_t> column_uint32(int index) const;
    Result<double> column_double(int index) const; // REAL or INTEGER
    Result<bool> column_bool(int index) const; // INTEGER, non-zero is true

    // NULL reads as empty; any other type mismatch is still an error.
    Result<std::optional<std::string>> column_optional_text(int index) const;
    Result<std::optional<std::int64_t>> column_optional_int64(int index) const;
    Result<std::optional<std::int32_t>> column_optional_int32(int index) const;
    Result<std::optional<double>> column_optional_double(int index) const;
    Result<std::optional<bool>> column_optional_bool(int index) const;

    // The value as an integer when it is one without loss: an INTEGER, a REAL with no fraction
    // within 64 bits, or a TEXT that is wholly a decimal integer. Nothing for any other value, NULL
    // included.
    std::optional<std::int64_t> column_lossless_int64(int index) const;
    // The value as SQLite's quote() writes it (NULL, digits, '..', X'..'), for a log line.
    std::string column_quoted(int index) const;

private:
    friend class Connection;
    Statement(sqlite3_stmt* handle, sqlite3* connection, StatementCache* cache = nullptr);
    void release();

    Unexpected error() const;
    Unexpected invalid_column_type(int index) const;

    sqlite3_stmt* m_handle = nullptr;
    sqlite3* m_connection = nullptr;
    StatementCache* m_cache = nullptr;
};

template <typename... Values> Result<std::int64_t> Connection::execute(std::string_view sql, Values const&... values)
{
    auto statement = TRY(prepare_cached(sql));
    return statement.run_with(values...);
}

// When a transaction takes the database's write lock. AtBegin ("BEGIN IMMEDIATE") waits for it
// up to the busy timeout before the first statement. AtFirstWrite ("BEGIN TRANSACTION") suits
// only a transaction that never writes (one read snapshot) or whose first statement writes: that
// statement waits as BEGIN IMMEDIATE would, and past the wait fails with its own error. After a
// read, SQLite fails the first write at once, without the wait, while another connection holds
// the lock or has written since.
enum class WriteLock { AtBegin, AtFirstWrite };

// An explicit transaction. Dropped without commit(), it rolls back. A COMMIT that fails is
// followed by a ROLLBACK so the connection never stays inside a half-done transaction that later
// writes would silently join.
class Transaction {
public:
    static Result<Transaction> begin(Connection& connection, WriteLock lock = WriteLock::AtBegin);

    Transaction(Transaction&& other) noexcept;
    Transaction& operator=(Transaction&&) = delete;
    Transaction(Transaction const&) = delete;
    Transaction& operator=(Transaction const&) = delete;
    ~Transaction();

    // Answers COMMIT's own error text when it fails (after rolling back).
    Result<void> commit();

    // Explicit rollback; its outcome is ignored, as after any failed statement.
    void rollback();

private:
    explicit Transaction(Connection& connection);

    Connection* m_connection = nullptr;
};

// A named savepoint inside the current transaction (or one of its own when none is open).
// Dropped without release(), it rolls back to where it began and ends, so a failed step of
// several statements leaves nothing of itself while the enclosing transaction goes on.
class Savepoint {
public:
    static Result<Savepoint> begin(Connection& connection);

    Savepoint(Savepoint&& other) noexcept;
    Savepoint& operator=(Savepoint&&) = delete;
    Savepoint(Savepoint const&) = delete;
    Savepoint& operator=(Savepoint const&) = delete;
    ~Savepoint();

    Result<void> release();
    // Undoes the savepoint's statements; false when that failed (the transaction may be gone).
    bool rollback();

private:
    explicit Savepoint(Connection& connection);

    Connection* m_connection = nullptr;
};

// The checks a ChecksOff turns off.
enum class Checks { ForeignKeys, ForeignKeysAndTriggers };

// Turns checks of the connection off for bulk writes whose checks cannot fail or are made by
// hand, and on again on every path: restore() or the destructor first rolls back a transaction
// still open, so the connection never goes back to its other users with them off. Made outside
// a transaction: the foreign-key switch is ignored inside one. A switch that fails leaves the
// checks on, which only costs time.
class ChecksOff {
public:
    ChecksOff(Connection& connection, Checks checks);
    ~ChecksOff();
    ChecksOff(ChecksOff const&) = delete;
    ChecksOff& operator=(ChecksOff const&) = delete;

    // On again now; fails naming each check that stayed off. The destructor logs that instead.
    Result<void> restore();

private:
    Connection* m_connection = nullptr;
    Checks m_checks;
};

} // namespace tarvo::db
