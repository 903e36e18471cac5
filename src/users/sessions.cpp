/*
 * Keeps login sessions as rows of user_sessions and mirrors the current user in a memory slot. A
 * start closes the active rows and inserts the new one under one write lock; a door close looks up
 * the newest active row, ends it and clears the slot; the startup clean-up closes what an earlier
 * run left active. Starts record this run's first session id per database file, and the clean-up
 * takes it as its boundary, so the two may come in either order. Start and door close touch the
 * slot only after their database work has succeeded.
 */
#include "users/sessions.hpp"

#include <limits>
#include <map>
#include <utility>

#include "core/clock.hpp"
#include "core/guarded.hpp"
#include "db/kiosk_state.hpp"
#include "db/kiosk_store.hpp"
#include "logging/log.hpp"
#include "users/log_targets.hpp"

namespace tarvo::users {
namespace {

using logging::Field;
using logging::Level;

// The filter on is_active protects history: without it each login would overwrite the logout time
// of every past session.
constexpr std::string_view END_ALL_SQL = "UPDATE user_sessions SET is_active = 0, logout_at = CURRENT_TIMESTAMP\n"
                                         "         WHERE is_active = 1";

constexpr std::string_view INSERT_SQL
    = "INSERT INTO user_sessions\n"
      "         (user_id, user_name, is_supervisor, login_method, user_data_json, is_active)\n"
      "         VALUES (?1, ?2, ?3, ?4, ?5, 1)";

constexpr std::string_view END_ONE_SQL = "UPDATE user_sessions SET is_active = 0, logout_at = CURRENT_TIMESTAMP\n"
                                         "         WHERE id = ? AND is_active = 1";

// read_session_row takes these columns by position, from 0 for id to 5 for user_data_json, so the
// list and that function must change together.
constexpr std::string_view ACTIVE_SQL = "SELECT id, user_id, user_name, is_supervisor, login_at, user_data_json\n"
                                        "         FROM user_sessions\n"
                                        "         WHERE is_active = 1\n"
                                        "         ORDER BY login_at DESC\n"
                                        "         LIMIT 1";

// Only rows below the first session of this run belong to the previous run.
constexpr std::string_view COUNT_STALE_SQL = "SELECT COUNT(*) FROM user_sessions WHERE is_active = 1 AND id < ?1";
constexpr std::string_view CLOSE_STALE_SQL
    = "UPDATE user_sessions SET is_active = 0, ended_at = ?1 WHERE is_active = 1 AND id < ?2";

// The first session id this process inserted, per kiosk-state file. Ids only grow
// (AUTOINCREMENT), so every older active row was left by an earlier run. It is recorded
// inside the inserting transaction, before its commit, so a clean-up that takes the write
// lock after a start has committed always sees it.
Guarded<std::map<std::string, std::int64_t>>& first_session_of_run()
{
    // A local static is built on first use, under the language's own lock, so it does not depend
    // on the order in which files initialise their globals.
    static Guarded<std::map<std::string, std::int64_t>> slot;
    return slot;
}

void note_session_of_run(std::int64_t session_id)
{
    // try_emplace keeps the first id: after starts 41 and 42 the entry is still 41. If 42 replaced
    // it and that start then rolled back, session 41 would be active again but below the boundary,
    // and the clean-up would close it.
    first_session_of_run().with_locked(
        [&](auto& first) { first.try_emplace(db::kiosk_state_path().string(), session_id); });
}

std::int64_t run_boundary()
{
    // Before the first start of this run the boundary is the largest int64, so the active rows all
    // count as older. With a first id of 41, rows up to 40 are closed and those from 41 on are
    // kept.
    return first_session_of_run().with_locked([](auto const& first) {
        auto it = first.find(db::kiosk_state_path().string());
        return it == first.end() ? std::numeric_limits<std::int64_t>::max() : it->second;
    });
}

Guarded<std::optional<Json>>& current_user_slot()
{
    static Guarded<std::optional<Json>> slot;
    return slot;
}

// Gives a whole session or an error, never a half-filled one. A row whose JSON does not parse
// therefore makes the active session unreadable, which callers see as a failure and not as nobody
// being logged in.
Result<db::ActiveSession> read_session_row(db::Statement const& row)
{
    auto json_text = row.column_text(5);
    if (!json_text)
        return fail("Failed to read user_data_json: {}", json_text.error());
    auto user_data = parse_json_text(*json_text);
    if (!user_data)
        return fail("Failed to parse user_data_json: {}", user_data.error());

    db::ActiveSession session;
    session.user_data = std::move(*user_data);
    auto id = row.column_int64(0);
    if (!id)
        return fail("Failed to read session_id: {}", id.error());
    session.session_id = *id;
    auto user_id = row.column_text(1);
    if (!user_id)
        return fail("Failed to read user_id: {}", user_id.error());
    session.user_id = std::move(*user_id);
    auto user_name = row.column_text(2);
    if (!user_name)
        return fail("Failed to read user_name: {}", user_name.error());
    session.user_name = std::move(*user_name);
    auto supervisor = row.column_int64(3);
    if (!supervisor)
        return fail("Failed to read is_supervisor: {}", supervisor.error());
    // Matches the 1 or 0 that the insert writes; another number would read as false.
    session.is_supervisor = *supervisor == 1;
    auto login_at = row.column_text(4);
    if (!login_at)
        return fail("Failed to read login_at: {}", login_at.error());
    session.login_at = std::move(*login_at);
    return session;
}

} // namespace

Result<std::int64_t> session_start_enhanced(std::string const& user_id, std::string const& user_name,
    bool is_supervisor, std::string const& login_method, Json const& user_data)
{
    auto connection = TRY(db::open_kiosk_state());
    auto user_data_json = dump_json(user_data);

    // Taking the write lock at the start keeps other writers out between the closing update and
    // the insert. The transaction is declared after the connection, so on an early return it is
    // destroyed first, while the connection is still open.
    auto transaction = db::Transaction::begin(connection, db::WriteLock::AtBegin);
    if (!transaction)
        return fail("Failed to execute end sessions: {}", transaction.error());
    if (auto ended = connection.execute(END_ALL_SQL); !ended)
        return fail("Failed to execute end sessions: {}", ended.error());
    if (auto inserted = connection.execute(
            INSERT_SQL, user_id, user_name, std::int64_t(is_supervisor ? 1 : 0), login_method, user_data_json);
        !inserted)
        return fail("Failed to execute session start: {}", inserted.error());
    // SQLite keeps this id per connection, so it must be read after this insert and before another
    // one on the same connection.
    auto session_id = connection.last_insert_rowid();
    // If the commit below fails the entry stays, and the boundary still holds: the id lies above
    // the rows of earlier runs.
    note_session_of_run(session_id);
    if (auto committed = transaction->commit(); !committed)
        return fail("Failed to execute session start: {}", committed.error());

    // Logged after the commit, so the log does not report a session that was rolled back.
    logging::debug(LOG_TARGET, "All active sessions ended");
    logging::log_fields(Level::Debug, LOG_TARGET,
        { text_field("user", user_name), text_field("user_id", user_id), text_field("login_method", login_method),
            { "session_id", session_id } },
        "Session started");
    logging::log_fields(Level::Info, LOG_TARGET, { text_field("user", user_name), { "session_id", session_id } },
        "Enhanced session started");
    // A failed start returns earlier and leaves the slot with the previous user.
    set_current_user(user_data);
    return session_id;
}

// Leaves the CURRENT_USER slot alone; a caller that ends the current user's session has to clear
// it, as the door close does.
Result<void> session_end(std::int64_t session_id)
{
    auto connection = TRY(db::open_kiosk_state());
    if (auto ended = connection.execute(END_ONE_SQL, session_id); !ended)
        return fail("Failed to execute session end: {}", ended.error());
    logging::debug(LOG_TARGET, "Session ended: {}", session_id);
    return {};
}

Result<std::optional<db::ActiveSession>> get_active_session()
{
    auto connection = TRY(db::open_kiosk_state());
    auto statement = connection.prepare(ACTIVE_SQL);
    if (!statement)
        return fail("Failed to prepare get active session statement: {}", statement.error());
    auto has_row = statement->step();
    if (!has_row)
        return fail("Failed to get next row: {}", has_row.error());
    if (!*has_row) {
        logging::debug(LOG_TARGET, "No active session found");
        return std::optional<db::ActiveSession> {};
    }
    auto session = TRY(read_session_row(*statement));
    logging::log_fields(Level::Debug, LOG_TARGET,
        { text_field("user", session.user_name), text_field("user_id", session.user_id) }, "Active session found");
    return std::optional<db::ActiveSession>(std::move(session));
}

Result<void> end_current_session_on_door_close()
{
    auto session = TRY(get_active_session());
    if (!session) {
        logging::debug(LOG_TARGET, "No active session to end on door close");
        return {};
    }
    // Ending by id spares a newer login: if the lookup found 41 and a start replaced it with 42
    // meanwhile, the update for 41 matches no row and 42 stays active.
    TRY_VOID(session_end(session->session_id));
    clear_current_user();
    logging::log_fields(Level::Info, LOG_TARGET,
        { text_field("user", session->user_name), text_field("user_id", session->user_id) },
        "Session ended due to door close");
    return {};
}

Result<void> cleanup_sessions_on_startup()
{
    logging::debug(LOG_TARGET, "Cleaning all sessions on app startup");
    auto connection = TRY(db::open_kiosk_state());
    auto now = unix_seconds_now();

    // The count and the update share one write transaction, so the count is what was closed.
    auto transaction = db::Transaction::begin(connection, db::WriteLock::AtBegin);
    if (!transaction) {
        logging::error(LOG_TARGET, "Failed to clean sessions on startup: {}", transaction.error());
        return fail("Failed to clean sessions: {}", transaction.error());
    }
    // Must be read with the write lock held. Read earlier, it could miss a start that commits
    // while this call waits for the lock; the boundary would then be the maximum and the new
    // session would be closed.
    auto boundary = run_boundary();

    std::int64_t count = 0;
    {
        // The inner block destroys this statement before the update and the commit, so no open
        // read remains on the connection.
        auto statement = connection.prepare(COUNT_STALE_SQL);
        if (!statement)
            return fail("Failed to prepare count statement: {}", statement.error());
        if (auto bound = statement->bind_int64(1, boundary); !bound)
            return fail("Failed to execute count query: {}", bound.error());
        auto has_row = statement->step();
        if (!has_row)
            return fail("Failed to get count row: {}", has_row.error());
        // The count feeds only the log line, so an unreadable value may fall to 0 without changing
        // which rows are closed.
        if (*has_row)
            count = statement->column_int64(0).value_or(0);
    }

    // The commit runs only when the update succeeded, and a failure of either reaches the one
    // check below.
    auto closed = connection.execute(CLOSE_STALE_SQL, now, boundary).and_then([&](std::int64_t) {
        return transaction->commit();
    });
    if (!closed) {
        logging::error(LOG_TARGET, "Failed to clean sessions on startup: {}", closed.error());
        return fail("Failed to clean sessions: {}", closed.error());
    }

    if (count > 0)
        logging::info(LOG_TARGET, "Cleaned {} active sessions on startup", count);
    else
        logging::debug(LOG_TARGET, "No active sessions found to clean on startup");
    return {};
}

void set_current_user(Json user)
{
    // Logging under the lock keeps the log lines in the order of the slot's changes.
    current_user_slot().with_locked([&](auto& slot) {
        slot = std::move(user);
        logging::debug(LOG_TARGET, "Current user data set");
    });
}

void clear_current_user()
{
    current_user_slot().with_locked([](auto& slot) {
        slot.reset();
        logging::debug(LOG_TARGET, "Current user data cleared");
    });
}

// Returned by value, so what the caller holds does not follow later logins.
std::optional<Json> current_user() { return current_user_slot().get(); }

} // namespace tarvo::users
