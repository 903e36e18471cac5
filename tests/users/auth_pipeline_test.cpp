/*
 * Takes user documents through the login pipeline and checks what each run leaves behind. A
 * document is first read into an identity, with a default for each field that is missing or of the
 * wrong type. process_authentication_success then stores a session holding the whole document and
 * emits the menu scene with the same document. The tests observe this through the session rows,
 * the events recorded by m_sink and the current-user slot. The order matters on failure: a session
 * that cannot be stored ends the login with an error, while a refused event does not.
 */
#include "db/kiosk_store.hpp"
#include "users/auth_pipeline.hpp"
#include "users/navigation.hpp"
#include "users/sessions.hpp"
#include "users_fixture.hpp"

using namespace tarvo;
using namespace tarvo::users;
using namespace tarvo::users::testing;

namespace {

class PipelineTest : public CommandTest { };

} // namespace

// A `user` member that is present decides alone where the identity is read from. With
// `{"user":null,"_id":"outer","name":"Outer"}` the outer fields are not used as a fallback, so the
// result is Usuario and unknown. Each field falls back by itself: a text "true" costs only the
// supervisor flag and leaves the name intact.
TEST(Identity, ReadFromTheUserRecordWithDefaults)
{
    struct Case {
        char const* name;
        char const* data;
        UserIdentity expected;
    };
    std::vector<Case> cases = {
        { "plain document", R"({"_id":"abc","name":"Tester","supervisor":true,"profile":"operador"})",
            { "Tester", true, "abc" } },
        { "wrapped in user", R"({"user":{"_id":"abc","name":"Tester"},"source":"reader"})",
            { "Tester", false, "abc" } },
        { "empty object", "{}", { "Usuario", false, "unknown" } },
        { "user member null", R"({"user":null,"_id":"outer","name":"Outer"})", { "Usuario", false, "unknown" } },
        { "user member a text", R"({"user":"abc"})", { "Usuario", false, "unknown" } },
        { "supervisor as text", R"({"supervisor":"true","name":"N"})", { "N", false, "unknown" } },
        { "numeric id", R"({"_id":5})", { "Usuario", false, "unknown" } },
        { "not an object", "42", { "Usuario", false, "unknown" } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto identity = identity_of(Json::parse(c.data));
        EXPECT_EQ(identity.user_name, c.expected.user_name);
        EXPECT_EQ(identity.supervisor, c.expected.supervisor);
        EXPECT_EQ(identity.user_id, c.expected.user_id);
    }
}

TEST_F(PipelineTest, ALoginReplacesTheSessionAndSendsTheUserToTheMenu)
{
    // This earlier session gives the login something to replace, so the table must end with two
    // rows: this one closed, the new one active.
    ASSERT_TRUE(session_start_enhanced("earlier", "Earlier", false, "fingerprint_or_keyboard", Json::object()));
    auto user = Json::parse(R"({"_id":"abc","name":"Tester","supervisor":true,"profile":"operador"})");

    // The two clock readings enclose the call, so the event's timestamp can be checked as a range
    // instead of an exact second.
    auto before = unix_seconds_now();
    auto answer = process_authentication_success(app(), user);
    auto after = unix_seconds_now();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "Authentication processed successfully");

    auto rows = sessions();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].is_active, 0);
    EXPECT_TRUE(rows[0].logout_at.has_value());
    EXPECT_EQ(rows[1].is_active, 1);
    EXPECT_EQ(rows[1].user_id, "abc");
    EXPECT_EQ(rows[1].user_name, "Tester");
    EXPECT_EQ(rows[1].is_supervisor, 1);
    EXPECT_EQ(rows[1].login_method, "fingerprint_or_keyboard");
    // The stored text keeps the members in the order they came in: `supervisor` stays before
    // `profile`, which sorting by name would have reversed.
    EXPECT_EQ(rows[1].user_data_json, R"({"_id":"abc","name":"Tester","supervisor":true,"profile":"operador"})");

    auto events = m_sink->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "navigate-to-scene");
    auto const& payload = events[0].payload;
    ASSERT_EQ(payload.size(), 3u);
    EXPECT_EQ(payload.begin().key(), "scene");
    EXPECT_EQ(payload.at("scene"), "menu");
    EXPECT_GE(payload.at("timestamp").get<std::int64_t>(), before);
    EXPECT_LE(payload.at("timestamp").get<std::int64_t>(), after);
    EXPECT_EQ(payload.at("user_data"), user);
    EXPECT_EQ(current_user(), user);
    EXPECT_TRUE(m_mqtt->published().empty()) << "the pipeline leaves the reader on";
}

TEST_F(PipelineTest, TheWholeWrappedDocumentIsStoredAndSent)
{
    auto data = Json::parse(R"({"user":{"_id":"abc","name":"Tester"},"source":"reader"})");
    ASSERT_TRUE(process_authentication_success(app(), data));

    auto rows = sessions();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].user_id, "abc");
    EXPECT_EQ(rows[0].is_supervisor, 0);
    // The identity comes from the inner object, but the row and the event carry the document with
    // its wrapper and `source`.
    EXPECT_EQ(rows[0].user_data_json, data.dump());
    ASSERT_EQ(m_sink->events().size(), 1u);
    EXPECT_EQ(m_sink->events()[0].payload.at("user_data"), data);
}

TEST_F(PipelineTest, ARefusedNavigationDoesNotUndoTheLogin)
{
    // Refusing the event after the session is stored must leave the login standing, so the answer
    // is the same as for a delivered event.
    m_sink->refuse(true);
    auto answer = process_authentication_success(app(), Json::parse(R"({"_id":"abc"})"));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "Authentication processed successfully");
    EXPECT_EQ(active_count(), 1);
}

TEST_F(PipelineTest, AFailedSessionStartIsAnsweredAndNothingIsEmitted)
{
    // APPDATA names a regular file here, so no database directory can exist below it and opening
    // the store fails before the scene is reached.
    auto blocker = m_dir.write("blocker", "x");
    tarvo::testing::ScopedEnv appdata("APPDATA", blocker.c_str());
    auto answer = process_authentication_success(app(), Json::object());
    ASSERT_FALSE(answer);
    // `rfind(text, 0) == 0` tests for a prefix; the path and the system's reason that follow are
    // not compared.
    EXPECT_EQ(answer.error().rfind("Failed to initialize database: Failed to open database at ", 0), 0u)
        << answer.error();
    EXPECT_TRUE(m_sink->events().empty());
}

TEST_F(PipelineTest, NavigationPassesAnySceneOnUnchanged)
{
    // The sink keeps its events across the rounds, so `back()` is the newest one and the total
    // after three rounds is 3. Even the empty scene name is passed on.
    for (std::string scene : { "menu", "", "no-such-screen" }) {
        SCOPED_TRACE(scene);
        auto answer = ok("navigate_to_scene", { { "scene", scene } });
        EXPECT_EQ(answer, "Navigated to: " + scene);
        auto events = m_sink->events();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().payload.at("scene"), scene);
        ASSERT_TRUE(events.back().payload.contains("user_data"));
        EXPECT_TRUE(events.back().payload.at("user_data").is_null());
    }
    EXPECT_EQ(m_sink->events().size(), 3u) << "nothing is deduplicated or dropped";

    // Here the refused event is the command's whole result, so it becomes an error, unlike in the
    // login above.
    m_sink->refuse(true);
    EXPECT_EQ(rejected("navigate_to_scene", { { "scene", "menu" } }), "Failed to navigate");
}
