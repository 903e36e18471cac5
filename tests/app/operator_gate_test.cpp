// The users writes and the enrolment through the headless host, with the directory peer and a
// real broker: each kind of session against `create_user`, `update_user` and
// `start_fingerprint_enroll`, seen in the directory and on the broker.
#include <functional>
#include <gtest/gtest.h>

#include "kiosk_host.hpp"
#include "support/couchdb_peer.hpp"
#include "support/host_process.hpp"
#include "support/mosquitto.hpp"
#include "support/temp_dir.hpp"

using tarvo::Json;
using tarvo::testing::CouchDbPeer;
using tarvo::testing::HostProcess;
using tarvo::testing::MqttPeer;

namespace {

// Takes one running host through seven session states and checks that creating a user, editing one
// and starting an enrolment are either all accepted or all refused. The fixture fills the
// directory, starts the host against it and a broker, and has a listening peer subscribed before
// the test begins. Each case clears the session, builds its own, sends the three commands, then
// compares their answers with what the directory and the broker hold. Host and directory carry
// over between cases, so results are kept apart by a fresh user ID and a running expected name.
constexpr char const* REFUSAL = "Se requiere una sesión de operador activa";
// The target of each update; its stored name tells which case last got a write through.
constexpr char const* EDITED_ID = "30000000";

class OperatorGate : public ::testing::Test {
public:
    // A skip or a fatal failure in here keeps the test body from running, so the body can use
    // `host` and `reader` without checking that they were filled.
    void SetUp() override
    {
        if (!CouchDbPeer::installed())
            GTEST_SKIP() << "tests/peers is not installed (npm ci in tests/peers)";
        auto& directory = CouchDbPeer::shared();
        // CouchDB needs the database to exist before documents can be put into it.
        ASSERT_EQ(directory.put_as_admin("/users"), "");
        for (auto const& [id, user] : std::vector<std::pair<std::string, Json>> {
                 { "10000001", { { "name", "Tomas" }, { "profile", "tecnico" } } },
                 { "10000002", { { "name", "Elena" }, { "profile", "enfermera" } } },
                 { "10000003", { { "name", "Olga" }, { "profile", "operador" } } },
                 { EDITED_ID, { { "name", "Sin Cambios" }, { "profile", "tecnico" } } } })
            ASSERT_EQ(directory.put_as_admin("/users/" + id, user), "");

        dir.write("resources/config/default.yaml", tarvo::testing::shipped_config());
        auto options = tarvo::testing::kiosk_host_options(dir, broker.port());
        options.env.insert(
            { { "MQTT_COUCHDB_HOST", "127.0.0.1" }, { "MQTT_COUCHDB_PORT", std::to_string(directory.port()) },
                { "MQTT_COUCHDB_USERNAME", CouchDbPeer::ADMIN_USER },
                { "MQTT_COUCHDB_PASSWORD", CouchDbPeer::ADMIN_PASSWORD } });
        tarvo::testing::start_kiosk_host(host, options);
        // A message published before the subscription is in place would be lost unless retained,
        // so the listener is set up and waited for before a command can start an enrolment.
        reader.emplace(broker.port(), "reader-service");
        reader->subscribe("/pulsedock/enroll");
        tarvo::testing::wait_for_subscriptions(*host, *reader);
    }

    // Reads navigations until one for `scene` arrives.
    void wait_for_scene(std::string const& scene)
    {
        // Navigations to other scenes are read and dropped. The ten seconds limit one wait, not
        // the whole loop.
        for (;;) {
            auto event = host->wait_event("navigate-to-scene", std::chrono::seconds(10));
            ASSERT_TRUE(event) << "no navigation to " << scene << ": " << host->stderr_text();
            if (event->at("payload").at("scene") == scene)
                return;
        }
    }

    void login_by_id(std::string const& id)
    {
        auto answer = host->call("authenticate_with_id", { { "userId", id } });
        ASSERT_TRUE(answer.contains("ok")) << answer.dump();
        wait_for_scene("menu");
    }

    // The user record travels in the message itself, so a case can log in someone such as "4",
    // whom SetUp does not put in the directory.
    void login_by_fingerprint(Json const& user)
    {
        reader->publish("/pulsedock/identified", Json { { "user", user } }.dump());
        wait_for_scene("menu");
    }

    Json stored_user(std::string const& id) { return host->call("get_user", { { "userId", id } })["ok"]; }

    // Members are destroyed in reverse order: the peer and the host go before the broker they
    // connect to and the directory with the host's files.
    tarvo::testing::TempDir dir;
    tarvo::testing::MosquittoBroker broker;
    std::optional<HostProcess> host;
    std::optional<MqttPeer> reader;
};

} // namespace

TEST_F(OperatorGate, OnlyAnOperatorsActiveSessionWritesUsersOrStartsAnEnrolment)
{
    struct Case {
        char const* name;
        std::function<void(OperatorGate&)> begin;
        bool allowed;
    };
    std::vector<Case> const cases {
        { "no session", [](OperatorGate&) {}, false },
        { "tecnico", [](OperatorGate& t) { t.login_by_id("10000001"); }, false },
        { "enfermera", [](OperatorGate& t) { t.login_by_id("10000002"); }, false },
        { "stored operador", [](OperatorGate& t) { t.login_by_id("10000003"); }, true },
        { "supervisor without a profile",
            [](OperatorGate& t) {
                t.login_by_fingerprint({ { "_id", "4" }, { "name", "Sara" }, { "supervisor", true } });
            },
            true },
        { "operador ended by a door close",
            [](OperatorGate& t) {
                t.login_by_id("10000003");
                MqttPeer board(t.broker.port(), "pcb");
                board.publish("/pcb/control", "shelf-sensor/close");
                // Holds the three commands back until the host has reported the door message;
                // otherwise they could overtake it and still find the operador's session.
                ASSERT_TRUE(t.host->wait_event("door-sensor-event", std::chrono::seconds(10)));
            },
            false },
        { "operador by fingerprint",
            [](OperatorGate& t) {
                t.login_by_fingerprint({ { "_id", "5" }, { "name", "Luis" }, { "profile", "operador" } });
            },
            true },
    };

    // Argument checks come before the session check.
    EXPECT_EQ(host->call("create_user", { { "userData", { { "name", "x" } } } })["err"],
        "RUT es requerido para crear usuario");
    EXPECT_EQ(host->call("create_user", { { "userData", { { "rut", "" } } } })["err"], "RUT no puede estar vacio");

    // Changes only in an allowed case. After "supervisor without a profile" the refused door-close
    // case must still find that name stored.
    std::string expected_name = "Sin Cambios";
    int index = 0;
    for (auto const& one : cases) {
        SCOPED_TRACE(one.name);
        ASSERT_TRUE(host->call("clear_user_session").contains("ok"));
        wait_for_scene("main");
        one.begin(*this);
        // An ASSERT inside a login helper leaves only that helper, so the test has to stop here
        // itself or the commands would run under the wrong session.
        if (HasFatalFailure())
            return;
        // Drops messages of earlier cases, so that the waits below count this case's enrolment
        // alone.
        reader->clear();
        // The index gives 20000000 for the first case and 20000006 for the seventh, so no case
        // meets a user created by another.
        auto rut = "2000000" + std::to_string(index++);

        auto created = host->call("create_user", { { "userData", { { "rut", rut }, { "name", one.name } } } });
        auto updated = host->call("update_user", { { "userId", EDITED_ID }, { "userData", { { "name", one.name } } } });
        auto enrolled = host->call("start_fingerprint_enroll", { { "userRut", rut } });
        if (one.allowed) {
            expected_name = one.name;
            EXPECT_EQ(created["ok"]["success"], true) << created.dump();
            EXPECT_EQ(updated["ok"]["success"], true) << updated.dump();
            EXPECT_EQ(enrolled["ok"], "Enroll started") << enrolled.dump();
            auto published = reader->wait_for(1);
            ASSERT_EQ(published.size(), 1u);
            EXPECT_EQ(Json::parse(published[0].payload)["user"], rut);
        } else {
            for (auto const* answer : { &created, &updated, &enrolled })
                EXPECT_EQ(answer->value("err", ""), REFUSAL) << answer->dump();
            // Silence can only be shown by waiting: 300 ms without a message counts as nothing
            // published.
            EXPECT_TRUE(reader->wait_for(1, std::chrono::milliseconds(300)).empty());
        }
        // Read back through `get_user`, so a refusal that still wrote the user would be caught.
        EXPECT_EQ(stored_user(rut)["success"], one.allowed);
        EXPECT_EQ(stored_user(EDITED_ID)["data"]["name"], expected_name);
    }
}
