/*
 * Runs the session, menu, cabinet, preference and self-test commands by name and compares their
 * answers with the effects they leave. The effects are read from three places: scene events in
 * m_sink, messages in m_mqtt and the rows of the session table, with the current-user slot beside
 * them. The gated commands look for an active session first, then act, then send a scene. The
 * tests pin what happens when one of these steps fails: an unreadable session or a failed unlock
 * stops the command with an error, while a refused scene is ignored. The configuration is shared
 * by the whole process, so tests that need it call ensure_global_config themselves.
 */
#include "users/sessions.hpp"
#include "users_fixture.hpp"

using namespace tarvo;
using namespace tarvo::users;
using namespace tarvo::users::testing;

namespace {

// Adds two ways to fill the session table: a normal login through session_start_enhanced, and a
// row written directly whose user data cannot be parsed.
class SessionCommandTest : public CommandTest {
protected:
    // Takes the id, name and supervisor flag out of the document, with the defaults the login
    // pipeline also uses, and stores the document itself as the session's user data. Returns the
    // new session id. A failed start is reported without ending the test, because a fatal
    // assertion cannot be used in a function that returns a value; the result is then -1.
    std::int64_t log_in(Json user = Json::parse(R"({"_id":"u1","name":"Tester","supervisor":true})"))
    {
        auto id = session_start_enhanced(user.value("_id", "unknown"), user.value("name", "Usuario"),
            user.value("supervisor", false), "fingerprint_or_keyboard", user);
        EXPECT_TRUE(id) << id.error();
        return id.value_or(-1);
    }

    // The user data is a lone opening brace, which is not valid JSON. The insert does not name
    // is_active, and the row still counts as active, so every command that looks up the current
    // session meets it.
    void seed_unreadable_session()
    {
        seed(
            "INSERT INTO user_sessions (user_id, user_name, login_method, user_data_json) VALUES ('u', 'U', 'x', '{')");
    }
};

// The parser's message for the text `{`: the one character is read at column 1, and the input ends
// where column 2 would begin.
constexpr char const* UNREADABLE
    = "Failed to parse user_data_json: parse error at line 1, column 2: syntax error while "
      "parsing object key - unexpected end of input; expected string literal";

} // namespace

// First in this file: the process-wide configuration is still unset here (each test runs
// in a process of its own under CTest).
TEST_F(SessionCommandTest, WithoutConfigurationTheCabinetStaysLockedAndTheReaderIsLeftAlone)
{
    if (config::AppConfig::global())
        GTEST_SKIP() << "the configuration was set by an earlier test of this process";
    // A session is active, so the refusal below comes from the missing configuration and not from
    // the session gate.
    log_in();
    EXPECT_EQ(rejected("open_cabinet"), "Failed to unlock cabinet: Global config not initialized");
    EXPECT_TRUE(m_sink->events().empty());
    // The reader switch-off needs the configuration too, but its failure is not passed on: the
    // answer is still success and nothing is published.
    EXPECT_EQ(ok("authenticate_success"), "Authentication successful");
    EXPECT_TRUE(m_mqtt->published().empty());
    EXPECT_EQ(active_count(), 1);
}

TEST_F(SessionCommandTest, OpenCabinetWithoutSessionAsksForAuthentication)
{
    // With the configuration in place an unlock would be possible, so the empty message list at
    // the end shows that the session gate came first.
    ensure_global_config();
    EXPECT_EQ(ok("open_cabinet"), "Authentication required");
    auto events = m_sink->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "navigate-to-scene");
    EXPECT_EQ(events[0].payload.at("scene"), "authentication");
    EXPECT_TRUE(events[0].payload.at("user_data").is_null());
    EXPECT_TRUE(m_mqtt->published().empty());
}

TEST_F(SessionCommandTest, OpenCabinetUnlocksThenMovesToCabinetAccess)
{
    // The second case stores null as the user data. The session still counts, so null data must
    // not be taken for a missing login.
    ensure_global_config();
    struct Case {
        char const* name;
        Json user;
    };
    for (auto const& c : std::vector<Case> {
             { "user document", Json::parse(R"({"_id":"u1","name":"Tester"})") }, { "stored null", Json() } }) {
        SCOPED_TRACE(c.name);
        // The recorders keep everything from the earlier round, so each round compares with the
        // counts taken at its start.
        auto published_before = m_mqtt->published().size();
        auto events_before = m_sink->events().size();
        // Starting a session ends the one left by the previous round, which is why the active
        // count is 1 in both rounds.
        ASSERT_TRUE(session_start_enhanced("u1", "Tester", false, "fingerprint_or_keyboard", c.user));

        EXPECT_EQ(ok("open_cabinet"), "Cabinet access granted");
        auto published = m_mqtt->published();
        ASSERT_EQ(published.size(), published_before + 1);
        EXPECT_EQ(published.back().topic, PCB_CONTROL_TOPIC);
        EXPECT_EQ(published.back().payload, LOCK_OPEN_PAYLOAD);
        EXPECT_EQ(published.back().qos, doors::QoS::AtLeastOnce);
        // A retained unlock would be handed by the broker to every later subscriber of the topic,
        // which could open the door again after a reconnect.
        EXPECT_FALSE(published.back().retain);
        auto events = m_sink->events();
        ASSERT_EQ(events.size(), events_before + 1);
        EXPECT_EQ(events.back().payload.at("scene"), "cabinet-access");
        EXPECT_EQ(events.back().payload.at("user_data"), c.user);
        EXPECT_EQ(active_count(), 1) << "opening the cabinet does not end the session";
    }
}

TEST_F(SessionCommandTest, AFailedUnlockSendsNoScene)
{
    ensure_global_config();
    log_in();
    // The client now fails each publish, so the unlock is tried and lost. No scene may follow, or
    // the front end would show an open cabinet behind a locked door.
    m_mqtt->fail_with("Failed to publish MQTT message: request queue closed");
    // The prefix stands twice on this path but once when the configuration is missing, so the
    // inner one is added where the publish fails. The comparison is exact and notices when either
    // layer changes its text.
    EXPECT_EQ(rejected("open_cabinet"),
        "Failed to unlock cabinet: Failed to unlock cabinet: Failed to publish MQTT message: request queue closed");
    EXPECT_TRUE(m_sink->events().empty());
    EXPECT_EQ(active_count(), 1);

    // The reader switch-off hides the same failure.
    EXPECT_EQ(ok("authenticate_success"), "Authentication successful");
}

TEST_F(SessionCommandTest, AuthenticateSuccessSwitchesTheReaderOff)
{
    ensure_global_config();
    // No session exists in this test: switching the reader off neither needs one nor creates one.
    EXPECT_EQ(ok("authenticate_success"), "Authentication successful");
    auto published = m_mqtt->published();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].topic, READER_DISABLE_TOPIC);
    EXPECT_EQ(published[0].payload, "");
    EXPECT_EQ(published[0].qos, doors::QoS::AtLeastOnce);
    EXPECT_TRUE(m_sink->events().empty());
    EXPECT_TRUE(sessions().empty());
}

TEST_F(SessionCommandTest, CommandsNeedingTheMqttClientAreRefusedWithoutIt)
{
    // This app has an event sink but no MQTT client. The dispatcher must refuse both commands by
    // itself, before their code could use the missing client.
    auto bare = std::make_shared<ipc::App>();
    bare->events = m_sink;
    ipc::Dispatcher dispatcher(ipc::AppHandle(bare), m_runtime);
    dispatcher.add(commands());
    for (std::string name : { "open_cabinet", "authenticate_success" }) {
        SCOPED_TRACE(name);
        // The answer arrives through a callback, so the test blocks on the future until it is
        // there. A promise can be fulfilled once, hence a new one for each command.
        std::promise<ipc::Answer> promise;
        dispatcher.handle(ipc::Call { name, Json::object(), [&](ipc::Answer a) { promise.set_value(std::move(a)); } });
        auto answer = promise.get_future().get();
        EXPECT_FALSE(answer.ok);
        // The error is sent as a JSON string, so it is parsed before the comparison. It names the
        // field as `mqttClient`, in the spelling the front end sees.
        EXPECT_EQ(Json::parse(answer.json),
            fmt::format("state not managed for field `mqttClient` on command `{}`. You "
                        "must call `.manage()` before using this command",
                name));
    }
    EXPECT_TRUE(m_sink->events().empty());
}

TEST_F(SessionCommandTest, OpenMenuIsGatedBySession)
{
    // A missing session is an ordinary answer here, not an error: the command succeeds and
    // redirects to the authentication scene with null user data.
    EXPECT_EQ(ok("open_menu"), "Authentication required for menu access");
    auto user = Json::parse(R"({"_id":"u1","name":"Tester","supervisor":true})");
    log_in(user);
    EXPECT_EQ(ok("open_menu"), "Menu access granted");
    auto events = m_sink->events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].payload.at("scene"), "authentication");
    EXPECT_TRUE(events[0].payload.at("user_data").is_null());
    EXPECT_EQ(events[1].payload.at("scene"), "menu");
    EXPECT_EQ(events[1].payload.at("user_data"), user);
    EXPECT_TRUE(m_mqtt->published().empty());
}

TEST_F(SessionCommandTest, LogoutEndsTheNewestSessionAndMovesToMain)
{
    // The slot is filled by hand, without a session, to see whether logout touches it. It does
    // not, yet the scene still changes to main.
    set_current_user(Json("someone"));
    EXPECT_EQ(ok("logout_current_session"), "No active session to logout");
    EXPECT_EQ(current_user(), Json("someone")) << "left untouched without a session";
    EXPECT_EQ(scenes(), std::vector<std::string> { "main" });

    // Two active rows from an older store: only the newest is ended.
    seed("INSERT INTO user_sessions (user_id, user_name, login_method, login_at, user_data_json) VALUES"
         " ('older', 'O', 'x', '2024-01-01 00:00:00', 'null'), ('newer', 'N', 'x', '2024-01-01 00:00:05', 'null')");
    // The row `newer` has both the later login time, by five seconds, and the later position in
    // the table. The row `older` must stay active, which shows that logout ends one session and
    // not every active one.
    EXPECT_EQ(ok("logout_current_session"), "Logged out successfully");
    auto rows = sessions();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].is_active, 1);
    EXPECT_EQ(rows[1].is_active, 0);
    EXPECT_TRUE(rows[1].logout_at.has_value());
    EXPECT_EQ(current_user(), std::nullopt);
    // scenes() covers the whole test: the first `main` comes from the logout without a session,
    // the second from this one.
    EXPECT_EQ(scenes(), (std::vector<std::string> { "main", "main" }));
    EXPECT_TRUE(m_sink->events().back().payload.at("user_data").is_null());
}

TEST_F(SessionCommandTest, ClearUserSessionAlwaysEmptiesTheSlotAndMovesToMain)
{
    log_in();
    EXPECT_EQ(ok("clear_user_session"), "User session cleared");
    EXPECT_EQ(active_count(), 0);
    // The row is ended with a logout time and stays in the table as history; it is not deleted.
    EXPECT_EQ(count("SELECT COUNT(*) FROM user_sessions WHERE logout_at IS NOT NULL"), 1);
    EXPECT_EQ(current_user(), std::nullopt);

    // After a door close already ended it.
    set_current_user(Json("stale"));
    // No session is active any more, but the slot still holds a value. Unlike
    // logout_current_session, this command empties the slot in that case too.
    EXPECT_EQ(ok("clear_user_session"), "User session cleared");
    EXPECT_EQ(current_user(), std::nullopt);
    EXPECT_EQ(scenes(), (std::vector<std::string> { "main", "main" }));
}

TEST_F(SessionCommandTest, ARefusedSceneDoesNotFailTheGatedCommands)
{
    ensure_global_config();
    log_in();
    // The refusal starts after the login, so the session gate passes and only the scene fails. The
    // logout then ends the session, and clear_user_session is tried without one.
    m_sink->refuse(true);
    EXPECT_EQ(ok("open_menu"), "Menu access granted");
    EXPECT_EQ(ok("open_cabinet"), "Cabinet access granted");
    EXPECT_EQ(ok("logout_current_session"), "Logged out successfully");
    EXPECT_EQ(ok("clear_user_session"), "User session cleared");
}

TEST_F(SessionCommandTest, AnUnreadableSessionStoreIsPassedThroughUnchanged)
{
    // With configuration and an active row in place, nothing but the unreadable user data can stop
    // these commands.
    ensure_global_config();
    seed_unreadable_session();
    set_current_user(Json("kept"));
    // One row serves all six commands because each must fail before it changes anything. A command
    // that ended the session or emptied the slot first would break the rounds after it or the
    // checks below the loop.
    for (auto const* name : { "open_cabinet", "open_menu", "logout_current_session", "clear_user_session",
             "get_current_session", "debug_session_state" }) {
        SCOPED_TRACE(name);
        EXPECT_EQ(rejected(name), UNREADABLE);
    }
    EXPECT_TRUE(m_sink->events().empty());
    EXPECT_TRUE(m_mqtt->published().empty());
    EXPECT_EQ(active_count(), 1);
    EXPECT_EQ(current_user(), Json("kept"));
}

TEST_F(SessionCommandTest, SessionReadCommands)
{
    EXPECT_TRUE(ok("get_current_session").is_null());
    EXPECT_EQ(ok("debug_session_state"), "No active session");

    auto id = log_in();
    // The login time is read back from the row, since the test cannot know it in advance.
    auto login_at = sessions().at(0).login_at.value();
    auto expected = Json::parse(fmt::format(R"({{"session_id":{},"user_id":"u1","user_name":"Tester",)"
                                            R"("is_supervisor":true,"login_at":"{}",)"
                                            R"("user_data":{{"_id":"u1","name":"Tester","supervisor":true}}}})",
        id, login_at));
    auto answer = call("get_current_session");
    ASSERT_TRUE(answer.ok) << answer.json;
    // Compared as text, because comparing parsed objects would not show the members' order on the
    // wire.
    EXPECT_EQ(answer.json, expected.dump()) << "members in their declared order";
    EXPECT_EQ(
        ok("debug_session_state"), fmt::format("Active session: Tester (u1) - Supervisor: true - Session ID: {}", id));
}

TEST_F(SessionCommandTest, PreferenceCommands)
{
    // A key that was never set gives null, not an error. Setting it twice replaces the value, so
    // one row remains.
    EXPECT_TRUE(ok("get_user_preference", { { "key", "lang" } }).is_null());
    EXPECT_EQ(ok("set_user_preference", { { "key", "lang" }, { "value", "es" } }), "Preference lang set successfully");
    EXPECT_EQ(ok("set_user_preference", { { "key", "lang" }, { "value", "en" } }), "Preference lang set successfully");
    EXPECT_EQ(ok("get_user_preference", { { "key", "lang" } }), "en");
    EXPECT_EQ(count("SELECT COUNT(*) FROM user_preferences"), 1);
}

TEST_F(SessionCommandTest, DatabaseSelfTest)
{
    // The second run meets the rows written by the first. The counts of 1 below show that the
    // self-test replaces them, so it can be repeated on the same store.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        EXPECT_EQ(ok("test_database_setup"), "Database foundation is working correctly! All tests passed.");
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM user_preferences WHERE preference_key = 'test_key' AND "
                    "preference_value = 'test_value'"),
        1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM cache_status WHERE cache_type = 'test' AND cache_key = 'cache_key'"), 1);

    // From here to the end of the test the data directory would have to lie below a regular file,
    // so the database cannot be opened.
    auto blocker = m_dir.write("blocker", "x");
    tarvo::testing::ScopedEnv appdata("APPDATA", blocker.c_str());
    auto error = rejected("test_database_setup");
    // The path is quoted inside the message and contains the temporary directory's name, so the
    // expected prefix is built at run time. The system's reason after it is left open.
    EXPECT_EQ(error.rfind(fmt::format("Database initialization failed: Failed to open database at \"{}/io.tarvo.ui/"
                                      "connectivity.db\": ",
                              blocker.string()),
                  0),
        0u)
        << error;
}

TEST_F(SessionCommandTest, SessionSelfTestOnAHealthyStore)
{
    auto const success = "🎉 Session system test completed successfully! All 6 tests passed.";
    // The first run must end its own sessions, or the second would stop at its check that nobody
    // is logged in.
    EXPECT_EQ(ok("test_session_system"), success);
    EXPECT_EQ(ok("test_session_system"), success);

    auto rows = sessions();
    ASSERT_EQ(rows.size(), 4u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        // Each run adds two rows, the plain user and then the supervisor, so two runs give four
        // rows with the plain user at indexes 0 and 2.
        EXPECT_EQ(rows[i].user_id, i % 2 == 0 ? "test_user_123" : "supervisor_456");
        EXPECT_EQ(rows[i].login_method, "test");
        EXPECT_EQ(rows[i].is_active, 0);
        EXPECT_TRUE(rows[i].logout_at.has_value());
    }
    EXPECT_EQ(rows[1].user_data_json, R"({"_id":"supervisor_456","name":"Supervisor User","supervisor":true})");
    EXPECT_TRUE(ok("get_current_session").is_null());
}

TEST_F(SessionCommandTest, SessionSelfTestRefusesWhileSomeoneIsLoggedIn)
{
    // The self-test starts and ends sessions of its own. It must therefore refuse before its first
    // write, or it would log out the person at the cabinet.
    log_in();
    auto before = sessions().size();
    EXPECT_EQ(rejected("test_session_system"), "Expected no active session initially");
    EXPECT_EQ(sessions().size(), before);
    EXPECT_EQ(active_count(), 1);

    // The login is removed first, so the unreadable row is the only one the self-test can find.
    seed("DELETE FROM user_sessions");
    seed_unreadable_session();
    EXPECT_EQ(rejected("test_session_system"), UNREADABLE);
}

// A self-test that stops halfway must still end the sessions it started, or a made-up user would
// stay logged in.
TEST_F(SessionCommandTest, AFailingSelfTestLeavesNoFixtureSessionActive)
{
    struct Case {
        char const* name;
        char const* trigger;
        char const* expected;
    };
    // The faults are database triggers, so the self-test runs unchanged. The first two alter a row
    // just after it is stored, so what is read back differs from what was written. The third
    // aborts the insert itself, and its text comes back at the end of the error.
    std::vector<Case> cases = {
        { "first fixture misread",
            "CREATE TRIGGER fault AFTER INSERT ON user_sessions WHEN NEW.user_id = 'test_user_123' BEGIN "
            "UPDATE user_sessions SET user_name = 'Someone Else' WHERE id = NEW.id; END",
            "Session data mismatch" },
        { "supervisor flag lost",
            "CREATE TRIGGER fault AFTER INSERT ON user_sessions WHEN NEW.user_id = 'supervisor_456' BEGIN "
            "UPDATE user_sessions SET is_supervisor = 0 WHERE id = NEW.id; END",
            "Expected supervisor flag to be true" },
        { "second start refused",
            "CREATE TRIGGER fault BEFORE INSERT ON user_sessions WHEN NEW.user_id = 'supervisor_456' BEGIN "
            "SELECT RAISE(ABORT, 'disk says no'); END",
            "Failed to execute session start: disk says no" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case reuses the name `fault`, so the previous trigger must go before the next can
        // be created.
        seed("DROP TRIGGER IF EXISTS fault");
        seed(c.trigger);
        EXPECT_EQ(rejected("test_session_system"), c.expected);
        // This also prepares the next round: a session left active would make it fail with the
        // message about an active session instead of the expected one.
        EXPECT_EQ(active_count(), 0);
    }
}
