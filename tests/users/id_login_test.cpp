/*
 * Runs id logins end to end: a test stores a user document in a CouchDB database of its own, calls
 * authenticate_with_id, and compares the answer with the session rows in the kiosk-state database
 * and with the events in the recording sink. SetUp creates that database and names it in m_config,
 * so documents stored through put are the ones the login reads. The failure tests look at the same
 * places to show that a refused login sent no event and, where a session was already open, left it
 * active.
 */
#include <gtest/gtest.h>

#include "directory/couchdb.hpp"
#include "http/http_client.hpp"
#include "http/url.hpp"
#include "support/couchdb_peer.hpp"
#include "support/mosquitto.hpp"
#include "users/id_login.hpp"
#include "users/sessions.hpp"
#include "users_fixture.hpp"

using namespace tarvo;
using namespace tarvo::users;
using tarvo::testing::CouchDbPeer;

namespace {

// The directory on the real server, the kiosk-state database under a temporary APPDATA and a
// recording window.
class IdLoginTest : public users::testing::KioskStateTest {
protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp and keeps the test body from running, so m_peer is not
        // used while it is still null.
        if (!CouchDbPeer::installed())
            GTEST_SKIP() << "tests/peers is not installed (npm ci in tests/peers)";
        m_peer = &CouchDbPeer::shared();
        m_database = "login_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
        // CouchDB accepts no capitals in database names, so login_APipelineFailureIsReported
        // becomes login_apipelinefailureisreported. Taking the test's name keeps the documents of
        // tests on the shared server apart.
        for (auto& c : m_database)
            c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        m_config.couchdb = { "127.0.0.1", m_peer->port(), CouchDbPeer::ADMIN_USER, CouchDbPeer::ADMIN_PASSWORD,
            { "containers", "items", m_database } };
        m_app->events = m_sink;
        // Creates the database; m_peer and m_database must be set by now, because put builds its
        // request from both.
        put("", std::nullopt);
    }

    // An empty id addresses the database itself, any other id a document in it. The id is encoded
    // as one path segment, so a slash in it cannot split the path. A failed ASSERT_EQ leaves just
    // this helper, not the test that called it.
    void put(std::string const& id, std::optional<Json> body)
    {
        ASSERT_EQ(
            m_peer->put_as_admin("/" + m_database + (id.empty() ? "" : "/" + http::encode_path_segment(id)), body), "");
    }

    ipc::AppHandle app() const { return ipc::AppHandle(m_app); }

    CouchDbPeer* m_peer = nullptr;
    std::string m_database;
    config::AppConfig m_config;
    std::shared_ptr<users::testing::RecordingSink> m_sink = std::make_shared<users::testing::RecordingSink>();
    std::shared_ptr<ipc::App> m_app = std::make_shared<ipc::App>();
};

} // namespace

// The dumped text is compared, so a change of member order fails as well as a changed value. No
// profile is set here: "operador" comes from the supervisor flag.
TEST(LoginUserJson, AllMembersInNameOrderWithTheEffectiveProfile)
{
    directory::User user;
    user.id = "42";
    user.rev = "1-a";
    user.name = "Ana";
    user.supervisor = true;
    auto json = login_user_json(user);
    EXPECT_EQ(json.dump(),
        R"({"_id":"42","_rev":"1-a","allow_all":false,"containers":[],"created_at":"","description":"",)"
        R"("email":"","has_restricted_medication_access":false,"last_name":"","max_assets":0,"name":"Ana",)"
        R"("phone":"","position":"","profile":"operador","rut":"","second_name":"","supervisor":true,"updated_at":""})");
}

TEST_F(IdLoginTest, ADirectoryUserLogsInAndIsSentToTheMenu)
{
    // An open session must exist first, so that the login can be seen to close it: two rows remain
    // and just the second is active.
    ASSERT_TRUE(session_start_enhanced("earlier", "Earlier", false, "fingerprint_or_keyboard", Json::object()));
    put("1234", Json { { "name", "Ana" }, { "supervisor", true }, { "rut", "11-1" }, { "extra", 1 } });

    auto answer = authenticate_with_id(app(), "1234", &m_config);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["_id"], "1234");
    EXPECT_EQ((*answer)["profile"], "operador");
    // The 18 members are those spelled out in LoginUserJson; the stored "extra" is dropped.
    EXPECT_EQ(answer->size(), 18u);
    EXPECT_FALSE(answer->contains("extra"));
    EXPECT_EQ(answer->begin().key(), "_id");

    auto rows = sessions();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].is_active, 0);
    EXPECT_EQ(rows[1].is_active, 1);
    EXPECT_EQ(rows[1].user_id, "1234");
    EXPECT_EQ(rows[1].user_name, "Ana");
    EXPECT_EQ(rows[1].is_supervisor, 1);
    EXPECT_EQ(Json::parse(*rows[1].user_data_json), *answer);

    auto events = m_sink->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "navigate-to-scene");
    EXPECT_EQ(events[0].payload["scene"], "menu");
    EXPECT_EQ(events[0].payload["user_data"], *answer);
}

TEST_F(IdLoginTest, TheProfileFollowsTheStoredOneElseTheSupervisorFlag)
{
    struct Case {
        char const* id;
        Json document;
        char const* profile;
    };
    // "stored" sets the flag and the profile against each other: supervisor alone would give
    // "operador", but the stored "tecnico" wins. A missing flag counts as false.
    std::vector<Case> cases {
        { "s", { { "supervisor", true } }, "operador" },
        { "f", { { "supervisor", false } }, "tecnico" },
        { "none", Json::object(), "tecnico" },
        { "stored", { { "supervisor", true }, { "profile", "tecnico" } }, "tecnico" },
    };
    for (auto const& one : cases) {
        SCOPED_TRACE(one.id);
        put(one.id, one.document);
        auto answer = authenticate_with_id(app(), one.id, &m_config);
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ((*answer)["profile"], one.profile);
    }
}

TEST_F(IdLoginTest, UnknownOrUnreachableUsersChangeNothing)
{
    ASSERT_TRUE(session_start_enhanced("earlier", "Earlier", false, "fingerprint_or_keyboard", Json::object()));
    put("bad", Json { { "name", nullptr } });

    // No document, a document whose name is null and an empty id give the same answer.
    for (std::string id : { "nobody", "bad", "" }) {
        SCOPED_TRACE(id);
        auto answer = authenticate_with_id(app(), id, &m_config);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), "Usuario no encontrado");
    }
    // Changes the port on a copy, so m_config still points at the running server.
    auto down = m_config;
    down.couchdb.port = tarvo::testing::free_loopback_port();
    EXPECT_EQ(authenticate_with_id(app(), "1", &down).error(), "Usuario no encontrado");
    EXPECT_EQ(
        authenticate_with_id(app(), "1", nullptr).error(), "Error al buscar usuario: Global config not initialized");

    EXPECT_EQ(active_count(), 1);
    // Two checks: the read succeeded, and it found a session.
    auto active = get_active_session();
    ASSERT_TRUE(active && *active);
    EXPECT_EQ((*active)->user_id, "earlier");
    EXPECT_TRUE(m_sink->events().empty());
}

TEST_F(IdLoginTest, APipelineFailureIsReported)
{
    put("1234", Json { { "name", "Ana" } });
    // A kiosk-state directory that cannot be created: the session cannot start.
    auto blocker = m_dir.write("blocker", "");
    // APPDATA now names a plain file, under which no directory can be made. The user does exist,
    // so the error prefix shows that the login got past the lookup before it failed.
    tarvo::testing::ScopedEnv appdata("APPDATA", blocker.c_str());
    auto answer = authenticate_with_id(app(), "1234", &m_config);
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with("Authentication failed: ")) << answer.error();
    EXPECT_TRUE(m_sink->events().empty());
}
