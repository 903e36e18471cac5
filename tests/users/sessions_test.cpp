/*
 * Exercises the session functions against a kiosk-state database and checks both what they return
 * and the rows they leave behind. A typical test seeds rows through a raw connection or starts a
 * session, calls the function in question and reads user_sessions back. Rows end in two
 * distinguishable ways: a new start, an end by id and a door close fill logout_at, while the
 * start-up clean-up fills ended_at and leaves logout_at null. A start leaves exactly one active
 * row, even when several run at once, and also sets the current user, which a door close empties.
 */
#include <chrono>
#include <future>
#include <thread>

#include "db/kiosk_store.hpp"
#include "users/sessions.hpp"
#include "users_fixture.hpp"

using namespace tarvo;
using namespace tarvo::users;
using namespace tarvo::users::testing;

namespace {

class SessionTest : public KioskStateTest { };

// "zeta" stands before "alpha" on purpose: a store that sorted the keys would write a different
// text and fail the comparison of user_data_json.
Json tester_data() { return Json::parse(R"({"_id":"u1","name":"Tester","zeta":1,"alpha":[true,null]})"); }

} // namespace

// Covers two starts in a row. The first must store its arguments unchanged and set the current
// user; the second must end the first row by logout time and take over as the active one.
TEST_F(SessionTest, StartStoresTheRowAndEndsThePreviousSession)
{
    auto first = session_start_enhanced("u1", "Tester", true, "fingerprint_or_keyboard", tester_data());
    ASSERT_TRUE(first) << first.error();

    auto rows = sessions();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].id, *first);
    EXPECT_EQ(rows[0].user_id, "u1");
    EXPECT_EQ(rows[0].user_name, "Tester");
    EXPECT_EQ(rows[0].is_supervisor, 1);
    EXPECT_EQ(rows[0].login_method, "fingerprint_or_keyboard");
    EXPECT_TRUE(rows[0].login_at.has_value());
    EXPECT_EQ(rows[0].logout_at, std::nullopt);
    EXPECT_EQ(rows[0].ended_at, std::nullopt);
    EXPECT_EQ(rows[0].is_active, 1);
    // Compact, in the order the document had.
    EXPECT_EQ(rows[0].user_data_json, R"({"_id":"u1","name":"Tester","zeta":1,"alpha":[true,null]})");
    EXPECT_EQ(current_user(), tester_data());

    // Empty names and a bare number are valid input: the user data may be any JSON value, not just
    // an object, and has to survive the trip through the text column.
    auto second = session_start_enhanced("", "", false, "test", Json(42));
    ASSERT_TRUE(second) << second.error();
    EXPECT_GT(*second, *first);

    rows = sessions();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].is_active, 0);
    EXPECT_TRUE(rows[0].logout_at.has_value());
    EXPECT_EQ(rows[0].ended_at, std::nullopt);
    EXPECT_EQ(rows[1].is_active, 1);
    EXPECT_EQ(rows[1].is_supervisor, 0);
    EXPECT_EQ(rows[1].user_data_json, "42");
    EXPECT_EQ(current_user(), Json(42));

    auto active = get_active_session();
    ASSERT_TRUE(active) << active.error();
    ASSERT_TRUE(active->has_value());
    EXPECT_EQ((*active)->session_id, *second);
    EXPECT_EQ((*active)->user_id, "");
    EXPECT_EQ((*active)->user_data, Json(42));
}

TEST_F(SessionTest, OverlappingStartsLeaveExactlyOneActiveSession)
{
    // The starts wait at a shared gate so that they compete for the database together. The rounds
    // share one database, so the second and third begin with an active session left by the round
    // before.
    constexpr int LOGINS = 8;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::vector<std::future<Result<std::int64_t>>> starts;
        std::promise<void> go;
        auto gate = go.get_future().share();
        for (int i = 0; i < LOGINS; ++i) {
            // The launch policy is needed: a deferred task would not run until get() is called,
            // and the starts would then follow one another. Each task copies the shared future, so
            // all of them can wait on it.
            starts.push_back(std::async(std::launch::async, [gate, i] {
                gate.wait();
                return session_start_enhanced(
                    fmt::format("user{}", i), "User", false, "fingerprint_or_keyboard", Json::object());
            }));
        }
        go.set_value();
        std::int64_t newest = 0;
        for (auto& start : starts) {
            auto id = start.get();
            ASSERT_TRUE(id) << id.error();
            // Ids grow with each insert, so the highest id returned belongs to the start that
            // wrote last, and that one must be the active row.
            newest = std::max(newest, *id);
        }
        EXPECT_EQ(active_count(), 1);
        EXPECT_EQ(count("SELECT id FROM user_sessions WHERE is_active = 1"), newest);
        // Each start that lost its place must have been given a logout time, not merely had its
        // active flag cleared.
        EXPECT_EQ(count("SELECT COUNT(*) FROM user_sessions WHERE is_active = 0 AND logout_at IS NULL"), 0);
    }
}

TEST_F(SessionTest, ReadsTheNewestActiveRow)
{
    // The row with the later login is inserted first, so picking the last inserted row would give
    // the wrong answer. The 'ended' row has the newest login of the three and must be passed over
    // because it is inactive. The insert leaves is_active to its column default, which makes a row
    // active.
    seed("INSERT INTO user_sessions (user_id, user_name, is_supervisor, login_method, login_at, user_data_json) VALUES"
         " ('later', 'Later', 2, 'x', '2024-05-01 10:00:01', '{\"k\":1}'),"
         " ('earlier', 'Earlier', 1, 'x', '2024-05-01 10:00:00', 'null'),"
         " ('ended', 'Ended', 1, 'x', '2024-06-01 00:00:00', 'null')");
    seed("UPDATE user_sessions SET is_active = 0 WHERE user_id = 'ended'");

    auto active = get_active_session();
    ASSERT_TRUE(active) << active.error();
    ASSERT_TRUE(active->has_value());
    EXPECT_EQ((*active)->user_id, "later");
    EXPECT_EQ((*active)->login_at, "2024-05-01 10:00:01");
    EXPECT_FALSE((*active)->is_supervisor) << "only exactly 1 is a supervisor";
    EXPECT_EQ((*active)->user_data, Json::parse(R"({"k":1})"));

    // Fixes the JSON form of a session, including key order and the supervisor flag as a boolean.
    // The doubled braces in the expected text are fmt escapes for single ones.
    Json written = **active;
    EXPECT_EQ(written.dump(),
        fmt::format(R"({{"session_id":{},"user_id":"later","user_name":"Later","is_supervisor":false,)"
                    R"("login_at":"2024-05-01 10:00:01","user_data":{{"k":1}}}})",
            (*active)->session_id));

    // With the newest row ended, the read falls back to the next active one. Its stored text
    // 'null' is valid JSON and reads as a JSON null, unlike an SQL NULL, which is an error.
    seed("UPDATE user_sessions SET is_active = 0 WHERE user_id = 'later'");
    active = get_active_session();
    ASSERT_TRUE(active && active->has_value());
    EXPECT_EQ((*active)->user_id, "earlier");
    EXPECT_TRUE((*active)->is_supervisor);
    EXPECT_TRUE((*active)->user_data.is_null());

    seed("UPDATE user_sessions SET is_active = 0");
    active = get_active_session();
    ASSERT_TRUE(active) << active.error();
    // Having no active session is a success holding an empty optional, so callers must check the
    // result first and the optional second.
    EXPECT_FALSE(active->has_value());
}

// Each case breaks one column and expects the error to name that column and its zero-based
// position in the read. With '{' the parser meets the end of input right after the first
// character, hence column 2.
TEST_F(SessionTest, AnUnreadableActiveRowFailsTheReadWithItsStepText)
{
    struct Case {
        char const* name;
        // SQL values for user_id, user_name, is_supervisor, login_at and user_data_json, in that
        // order; the insert below appends the login method.
        char const* columns;
        char const* expected;
    };
    std::vector<Case> cases = {
        { "user data not JSON", "'u', 'n', 0, '2024-01-01 00:00:00', '{'",
            "Failed to parse user_data_json: parse error at line 1, column 2: syntax error while parsing object key - "
            "unexpected end of input; expected string literal" },
        { "user data NULL", "'u', 'n', 0, '2024-01-01 00:00:00', NULL",
            "Failed to read user_data_json: Invalid column type Null at index: 5, name: user_data_json" },
        { "supervisor flag not a number", "'u', 'n', 'yes', '2024-01-01 00:00:00', 'null'",
            "Failed to read is_supervisor: Invalid column type Text at index: 3, name: is_supervisor" },
        { "login time NULL", "'u', 'n', 0, NULL, 'null'",
            "Failed to read login_at: Invalid column type Null at index: 4, name: login_at" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The broken row must be the only one, otherwise a row from an earlier case could be read
        // and its error reported instead.
        seed("DELETE FROM user_sessions");
        seed(fmt::format("INSERT INTO user_sessions (user_id, user_name, is_supervisor, login_at, user_data_json, "
                         "login_method) VALUES ({}, 'x')",
            c.columns));
        auto active = get_active_session();
        ASSERT_FALSE(active);
        EXPECT_EQ(active.error(), c.expected);

        // The door close cannot end it, and says why.
        auto closed = end_current_session_on_door_close();
        ASSERT_FALSE(closed);
        EXPECT_EQ(closed.error(), c.expected);
        EXPECT_EQ(active_count(), 1);
    }
}

TEST_F(SessionTest, EndByIdTouchesOnlyThatActiveRow)
{
    auto id = session_start_enhanced("u1", "Tester", false, "test", Json::object());
    ASSERT_TRUE(id) << id.error();

    // An id that matches no row counts as success and leaves the active session alone.
    auto unknown = session_end(*id + 100);
    ASSERT_TRUE(unknown) << unknown.error();
    EXPECT_EQ(active_count(), 1);

    auto ended = session_end(*id);
    ASSERT_TRUE(ended) << ended.error();
    auto rows = sessions();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].is_active, 0);
    ASSERT_TRUE(rows[0].logout_at.has_value());
    EXPECT_EQ(rows[0].ended_at, std::nullopt);

    // Ending it again neither fails nor moves its logout time.
    seed("UPDATE user_sessions SET logout_at = '2000-01-01 00:00:00'");
    // The year 2000 marker makes a rewrite visible. Without it, a second end within the same
    // second could store an identical time and go unnoticed.
    ASSERT_TRUE(session_end(*id));
    EXPECT_EQ(sessions()[0].logout_at, "2000-01-01 00:00:00");
}

TEST_F(SessionTest, DoorCloseEndsTheActiveSessionAndEmptiesTheCurrentUser)
{
    // A door closing with nobody logged in is a normal event: it succeeds and creates no row.
    auto nothing = end_current_session_on_door_close();
    ASSERT_TRUE(nothing) << nothing.error();
    EXPECT_TRUE(sessions().empty());

    ASSERT_TRUE(session_start_enhanced("u1", "Tester", false, "fingerprint_or_keyboard", tester_data()));
    ASSERT_TRUE(current_user().has_value());

    auto closed = end_current_session_on_door_close();
    ASSERT_TRUE(closed) << closed.error();
    auto rows = sessions();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].is_active, 0);
    EXPECT_TRUE(rows[0].logout_at.has_value());
    EXPECT_EQ(current_user(), std::nullopt);
}

TEST_F(SessionTest, StartUpCleanUpClosesTheRowsOfThePreviousRun)
{
    // Rows a, b and c are active by default, and c holds user data that cannot be parsed. The
    // clean-up must end it all the same, although a door close would fail on such a row.
    seed("INSERT INTO user_sessions (user_id, user_name, login_method, user_data_json) VALUES"
         " ('a', 'A', 'x', 'null'), ('b', 'B', 'x', 'null'), ('c', 'C', 'x', '{'), ('d', 'D', 'x', 'null')");
    seed("UPDATE user_sessions SET is_active = 0, logout_at = '2024-01-01 00:00:00' WHERE user_id = 'd'");

    // The clock is read on both sides of the call, so ended_at only has to fall within the two
    // readings, ends included, and the test does not depend on how long the call takes.
    auto before = unix_seconds_now();
    Result<void> cleaned;
    auto log = captured_log([&] { cleaned = cleanup_sessions_on_startup(); });
    auto after = unix_seconds_now();
    ASSERT_TRUE(cleaned) << cleaned.error();

    auto rows = sessions();
    ASSERT_EQ(rows.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(rows[i].user_id);
        EXPECT_EQ(rows[i].is_active, 0);
        EXPECT_EQ(rows[i].logout_at, std::nullopt);
        ASSERT_TRUE(rows[i].ended_at.has_value());
        EXPECT_GE(*rows[i].ended_at, before);
        EXPECT_LE(*rows[i].ended_at, after);
        // All rows closed by one clean-up carry the same end time.
        EXPECT_EQ(rows[i].ended_at, rows[0].ended_at);
    }
    EXPECT_EQ(rows[3].ended_at, std::nullopt) << "an ended row stays as it was";
    EXPECT_EQ(rows[3].logout_at, "2024-01-01 00:00:00");
    EXPECT_NE(log.find("DEBUG (APP_COMMANDS): Cleaning all sessions on app startup\n"), std::string::npos) << log;
    EXPECT_NE(log.find("INFO  (APP_COMMANDS): Cleaned 3 active sessions on startup\n"), std::string::npos) << log;

    // A second run finds nothing active, still succeeds and logs a different line.
    log = captured_log([] { EXPECT_TRUE(cleanup_sessions_on_startup()); });
    EXPECT_NE(log.find("DEBUG (APP_COMMANDS): No active sessions found to clean on startup\n"), std::string::npos)
        << log;
}

TEST_F(SessionTest, StartUpCleanUpNeverEndsASessionOfThisRun)
{
    // History of earlier runs takes the first ids.
    seed("INSERT INTO user_sessions (id, user_id, user_name, login_method, is_active, user_data_json) VALUES"
         " (2, 'old', 'Old', 'x', 0, 'null'), (3, 'old', 'Old', 'x', 0, 'null')");
    // This start has to come before the stale row is seeded, because a start ends the active
    // session it finds. With ids 2 and 3 taken, the new session gets a higher one, and the stale
    // row can then be added below it as id 1.
    auto own = session_start_enhanced("u1", "Tester", false, "fingerprint_or_keyboard", Json::object());
    ASSERT_TRUE(own) << own.error();
    // A row the previous run left active.
    seed("INSERT INTO user_sessions (id, user_id, user_name, login_method, user_data_json) VALUES"
         " (1, 'stale', 'Stale', 'x', 'null')");

    Result<void> cleaned;
    auto log = captured_log([&] { cleaned = cleanup_sessions_on_startup(); });
    ASSERT_TRUE(cleaned) << cleaned.error();

    auto rows = sessions();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].user_id, "stale");
    EXPECT_EQ(rows[0].is_active, 0);
    EXPECT_TRUE(rows[0].ended_at.has_value());
    // Rows come back in id order: stale 1, the two old ones, then this run's session last.
    EXPECT_EQ(rows[3].id, *own);
    EXPECT_EQ(rows[3].is_active, 1);
    EXPECT_EQ(rows[3].ended_at, std::nullopt);
    EXPECT_NE(log.find("Cleaned 1 active sessions on startup"), std::string::npos) << log;
}

TEST_F(SessionTest, AnUnopenableStoreFailsEveryOperation)
{
    // A plain file stands where the application data directory should be, so no directory or
    // database can be created beneath it.
    auto blocker = m_dir.write("not-a-directory", "x");
    tarvo::testing::ScopedEnv appdata("APPDATA", blocker.c_str());
    auto prefix
        = fmt::format("Failed to initialize database: Failed to open database at \"{}/io.tarvo.ui/connectivity.db\": ",
            blocker.string());

    // The calls run here, while the list is being built. A call that succeeded by mistake would
    // yield an empty text and fail the prefix check below.
    std::vector<std::pair<char const*, std::string>> outcomes = {
        { "start", error_of(session_start_enhanced("u", "n", false, "test", Json())) },
        { "end", error_of(session_end(1)) },
        { "read", error_of(get_active_session()) },
        { "door close", error_of(end_current_session_on_door_close()) },
        { "clean-up", error_of(cleanup_sessions_on_startup()) },
    };
    for (auto const& [name, error] : outcomes) {
        SCOPED_TRACE(name);
        EXPECT_EQ(error.substr(0, prefix.size()), prefix) << error;
        // Only the prefix is fixed; some reason must follow it, whatever its wording.
        EXPECT_GT(error.size(), prefix.size());
    }
}

TEST_F(SessionTest, AStartWaitsForAnotherWriterInsteadOfFailing)
{
    // BEGIN IMMEDIATE takes SQLite's write lock at once, without waiting for a first write, so the
    // start below meets a held lock.
    ASSERT_TRUE(raw().execute_batch("BEGIN IMMEDIATE"));
    auto start = std::async(
        std::launch::async, [] { return session_start_enhanced("u1", "Tester", false, "test", Json::object()); });
    EXPECT_EQ(start.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
        << "the start must wait for the lock";
    // The lock must be released before get(), or this thread would wait for a start that is itself
    // waiting for the lock.
    ASSERT_TRUE(raw().execute_batch("COMMIT"));
    auto id = start.get();
    ASSERT_TRUE(id) << id.error();
    EXPECT_EQ(active_count(), 1);
}
