// A fingerprint login and the session-gated navigation, end to end through the headless host
// with a real broker: the reader's report logs the user in, the back end drives the screens.
#include <gtest/gtest.h>
#include <thread>

#include "kiosk_host.hpp"
#include "support/host_process.hpp"
#include "support/mosquitto.hpp"
#include "support/temp_dir.hpp"

using tarvo::Json;
using tarvo::testing::HostProcess;

namespace {

// Every test gets its own directory, broker and host process, and plays the fingerprint reader and
// the lock board itself as MQTT peers. Commands go in through `host->call`, whose answer carries
// the result, while screen changes arrive separately as `navigate-to-scene` events. The tests
// therefore read one navigation after each step that causes one, or a later check would see the
// event of an earlier step.
class LoginFlow : public ::testing::Test {
protected:
    LoginFlow()
    {
        dir.write("resources/config/default.yaml", tarvo::testing::shipped_config());
        tarvo::testing::start_kiosk_host(host, tarvo::testing::kiosk_host_options(dir, broker.port()));
    }

    // Must run before the reader publishes: MQTT delivers a non-retained message only to clients
    // already subscribed, so an identification sent too early would be lost and no menu would
    // follow.
    void wait_for_subscriptions(tarvo::testing::MqttPeer& reader)
    {
        tarvo::testing::wait_for_subscriptions(*host, reader);
    }

    // Waits up to 10 s and returns the event's payload. On a time-out it returns a null Json,
    // whose `scene` also reads as null, so the caller's comparison fails instead of throwing.
    Json scene_of_next_navigation()
    {
        auto event = host->wait_event("navigate-to-scene", std::chrono::seconds(10));
        return event ? event->at("payload") : Json();
    }

    // Members are destroyed in reverse order, so the host goes first, while its directory and
    // broker still exist.
    tarvo::testing::TempDir dir;
    tarvo::testing::MosquittoBroker broker;
    std::optional<HostProcess> host;
};

} // namespace

TEST_F(LoginFlow, FingerprintLoginOpensTheMenuAndLogoutEndsTheSession)
{
    // Without a session the gated screens send the user to authentication.
    EXPECT_EQ(host->call("open_menu")["ok"], "Authentication required for menu access");
    EXPECT_EQ(scene_of_next_navigation()["scene"], "authentication");
    EXPECT_TRUE(host->call("get_current_session")["ok"].is_null());

    tarvo::testing::MqttPeer reader(broker.port(), "reader-service");
    wait_for_subscriptions(reader);
    Json user = { { "_id", "11111111-1" }, { "name", "Ana" }, { "supervisor", false }, { "profile", "enfermera" } };
    reader.publish("/pulsedock/identified", Json { { "user", user } }.dump());

    auto menu = scene_of_next_navigation();
    ASSERT_EQ(menu["scene"], "menu") << host->stderr_text();
    EXPECT_EQ(menu["user_data"]["name"], "Ana");

    auto session = host->call("get_current_session")["ok"];
    ASSERT_TRUE(session.is_object()) << session.dump();
    EXPECT_EQ(session["user_name"], "Ana");

    EXPECT_EQ(host->call("open_menu")["ok"], "Menu access granted");
    EXPECT_EQ(scene_of_next_navigation()["scene"], "menu");

    EXPECT_EQ(host->call("clear_user_session")["ok"], "User session cleared");
    EXPECT_EQ(scene_of_next_navigation()["scene"], "main");
    EXPECT_TRUE(host->call("get_current_session")["ok"].is_null());
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "appdata/io.tarvo.ui/connectivity.db"));
}

TEST_F(LoginFlow, OpenCabinetUnlocksOnlyWithASession)
{
    tarvo::testing::MqttPeer board(broker.port(), "lock-board");
    board.subscribe("/pcb/control");
    EXPECT_EQ(host->call("open_cabinet")["ok"], "Authentication required");
    EXPECT_EQ(scene_of_next_navigation()["scene"], "authentication");
    // Silence can only be shown by waiting: no message on the lock topic within 300 ms counts as
    // the door staying shut.
    EXPECT_TRUE(board.wait_for(1, std::chrono::milliseconds(300)).empty());

    tarvo::testing::MqttPeer reader(broker.port(), "reader-service");
    wait_for_subscriptions(reader);
    reader.publish("/pulsedock/identified",
        Json { { "user", { { "_id", "2" }, { "name", "Luis" }, { "profile", "operador" } } } }.dump());
    // Reading the menu navigation here shows that the login has taken effect before `open_cabinet`
    // is tried again, and it leaves the cabinet scene as the next navigation.
    ASSERT_EQ(scene_of_next_navigation()["scene"], "menu");

    EXPECT_EQ(host->call("open_cabinet")["ok"], "Cabinet access granted");
    EXPECT_EQ(scene_of_next_navigation()["scene"], "cabinet-access");
    auto published = board.wait_for(1);
    ASSERT_FALSE(published.empty());
    EXPECT_EQ(published.back().topic, "/pcb/control");
}
