/*
 * Checks the MQTT link at three levels: the settings derived from a broker configuration, a start
 * that fails because no configuration loads, and a running link against a real Mosquitto broker.
 * The last test plays the other devices through its own MQTT peers and observes the kiosk through
 * recorded application events and two hooks. Its steps build on each other, since event counts
 * accumulate over the whole run. The two helper classes control what the link takes from its
 * surroundings: the working directory and the pause before a reconnect.
 */
#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>

#include "config/app_config.hpp"
#include "doors/cabinet.hpp"
#include "doors/door_opening.hpp"
#include "doors/manager.hpp"
#include "doors_fixture.hpp"
#include "support/mosquitto.hpp"

namespace tarvo::doors {
namespace {

using namespace std::chrono_literals;
using tarvo::testing::MosquittoBroker;
using tarvo::testing::MqttPeer;
using tarvo::testing::RecordingEvents;
using testing::ConfigOptions;
using testing::LogCapture;
using testing::make_config;

// The working directory belongs to the whole process, so it is put back when the scope ends, also
// when an assertion returns early.
class ScopedCwd {
public:
    explicit ScopedCwd(std::filesystem::path const& path)
        : m_previous(std::filesystem::current_path())
    {
        std::filesystem::current_path(path);
    }
    ~ScopedCwd() { std::filesystem::current_path(m_previous); }

private:
    std::filesystem::path m_previous;
};

// Holds the reconnect pause until the test opens it.
class HeldPause {
public:
    ~HeldPause() { open(); }
    std::function<void(std::chrono::milliseconds)> pause()
    {
        // The requested duration is ignored; only open() ends the wait. The callback keeps a
        // pointer to this object, which must therefore outlive whatever holds the callback.
        return [this](std::chrono::milliseconds) {
            std::unique_lock lock(m_mutex);
            // m_open is never reset, so once the gate is open every later pause returns at once.
            m_changed.wait(lock, [&] { return m_open; });
        };
    }
    void open()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

TEST(MqttManager, KeepAliveIsClampedToWhatMqttAllows)
{
    struct Case {
        // Wider than the 16 bits of the result, so that 65536 reaches the clamp as itself instead
        // of wrapping to 0.
        std::uint64_t configured;
        std::uint16_t used;
        bool warns;
    };
    // The bounds 5 and 65535 pass unchanged and without a warning; their neighbours 4 and 65536
    // are moved onto them and warn.
    for (auto const& test : std::vector<Case> { { 30, 30, false }, { 5, 5, false }, { 65535, 65535, false },
             { 0, 5, true }, { 4, 5, true }, { 65536, 65535, true }, { 18446744073709551615ull, 65535, true } }) {
        SCOPED_TRACE(test.configured);
        // Fresh for each case: 0 and 4 both report "using 5 seconds", so a shared capture could
        // let one case's warning count for the other.
        LogCapture log;
        config::BrokerConfig broker { "localhost", 1883, "kiosk", test.configured };
        EXPECT_EQ(link_settings(broker).keep_alive_secs, test.used);
        EXPECT_EQ(log.contains(fmt::format("using {} seconds", test.used)), test.warns) << log.text();
    }
}

TEST(MqttManager, BrokerCredentialsAreOptional)
{
    auto anonymous = make_config();
    EXPECT_FALSE(link_settings(anonymous.mqtt.broker).username);
    EXPECT_FALSE(link_settings(anonymous.mqtt.broker).password);

    auto text = testing::config_yaml();
    auto at = text.find("    keep_alive_secs:");
    // Inserted in front of a sibling key with the same four-space indent, which makes both lines
    // part of the broker's mapping.
    text.insert(at, "    username: kiosk\n    password: s3cret\n");
    auto config = config::AppConfig::from_tree(YAML::Load(text));
    ASSERT_TRUE(config) << config.error();
    auto settings = link_settings(config->mqtt.broker);
    EXPECT_EQ(settings.username, "kiosk");
    EXPECT_EQ(settings.password, "s3cret");
    auto shown = config::debug_text(config->mqtt.broker);
    EXPECT_EQ(shown.find("s3cret"), std::string::npos) << shown;
}

TEST(MqttManager, StartFailsWhenTheConfigurationDoesNotLoad)
{
    tarvo::testing::TempDir dir;
    // Declared after dir, so it is destroyed first and the process has left the directory before
    // dir goes.
    ScopedCwd cwd(dir.path());
    auto [app, events] = tarvo::testing::recording_app();
    auto started = MqttManager::start(app, {});
    ASSERT_FALSE(started);
    EXPECT_TRUE(started.error().starts_with("Failed to load MQTT config: ")) << started.error();
}

// The kiosk as a whole against a real broker: the reader service and the lock boards talk
// to it, and the broker restarts under it.
TEST(MqttManager, RunsTheKioskSideOfTheBroker)
{
    auto const& global = testing::global_config();
    MosquittoBroker broker;
    testing::Installation install;
    std::atomic<int> session_ends { 0 };
    // Starts at -1 to tell a hook that never ran from one that ran before any door event, which
    // stores 0.
    std::atomic<int> door_events_at_session_end { -1 };
    std::vector<Json> logins;
    std::mutex logins_mutex;
    MessageHandlerHooks hooks;
    hooks.end_session_on_door_close = [&]() -> Result<void> {
        door_events_at_session_end = static_cast<int>(install.events().named("door-sensor-event").size());
        ++session_ends;
        return {};
    };
    hooks.on_identified = [&](ipc::AppHandle const&, Json const& user, MqttClient&) -> Result<void> {
        std::lock_guard lock(logins_mutex);
        logins.push_back(user);
        return {};
    };

    auto config = make_config(ConfigOptions { .broker_port = broker.port() });
    // Declared before the link, which holds its callback, so that it is destroyed after it.
    HeldPause gate;
    auto link
        = MqttManager::start_with_config(install.app(), config, hooks, StartOptions { 20ms, false, gate.pause() });
    ASSERT_TRUE(link) << link.error();
    auto connected = install.events().wait_for("mqtt-connection", 1);
    ASSERT_EQ(connected.size(), 1u);
    EXPECT_EQ(connected[0].payload.dump(), R"({"connected":true,"error":null})");

    MqttPeer boards(broker.port(), "boards-and-reader");
    // Subscribed before the unlock is sent, because the broker does not replay an ordinary message
    // to a later subscriber.
    boards.subscribe(global.mqtt.topics.pcb_control);
    // Once our own unlock has made the round trip, the kiosk's subscriptions are in place.
    ASSERT_EQ(*unlock_cabinet(**link), "Cabinet unlocked");
    ASSERT_EQ(boards.wait_for(1).size(), 1u);

    boards.publish("pcb/control", "door_closed");
    auto door_events = install.events().wait_for("door-sensor-event", 1);
    ASSERT_EQ(door_events.size(), 1u);
    EXPECT_EQ(door_events[0].payload["message"], "door_closed");
    // Can be read without waiting: the hook runs before the door event is emitted, as the 0 below
    // confirms.
    EXPECT_EQ(session_ends, 1);
    EXPECT_EQ(door_events_at_session_end, 0);

    boards.publish("fp/identified", R"({"user":{"_id":"u7","name":"Nurse"}})");
    auto states = install.events().wait_for("fingerprint-state-changed", 1);
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].payload["state"], "identified");
    // Messages are handled one at a time in order: once the next one is through, so is the login.
    boards.publish("pcb/control", "door_open");
    ASSERT_EQ(install.events().wait_for("door-sensor-event", 2).size(), 2u);
    {
        std::lock_guard lock(logins_mutex);
        ASSERT_EQ(logins.size(), 1u);
        EXPECT_EQ(logins[0]["_id"], "u7");
    }

    // The broker goes away: the front end hears of it, and an unlock meanwhile is kept.
    broker.stop(true);
    auto lost = install.events().wait_for("mqtt-connection", 2);
    ASSERT_EQ(lost.size(), 2u);
    EXPECT_EQ(lost[1].payload["connected"], false);
    EXPECT_TRUE(lost[1].payload["error"].is_string());
    auto opened = open_doors_with_mode(**link, { "C" }, "load");
    ASSERT_TRUE(opened) << opened.error();
    // Success here means the unlock was accepted for sending; the broker is down, so nothing has
    // been delivered yet.
    EXPECT_EQ(opened->successful, 1u);

    broker.start();
    MqttPeer restarted(broker.port(), "boards-again");
    restarted.subscribe("pcb/control");
    // Opened only after the new peer has subscribed; otherwise the kept unlock could go out with
    // nobody listening.
    gate.open();
    auto delivered = restarted.wait_for(1, 10s);
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].payload, "unlock");
    auto reconnected = install.events().events();
    // Leaves out the first events, since the connection reported at the start would satisfy the
    // check by itself.
    EXPECT_TRUE(std::any_of(reconnected.begin() + 2, reconnected.end(),
        [](auto const& event) { return event.name == "mqtt-connection" && event.payload["connected"] == true; }));

    // Subscribed again: a door report on the new connection still ends the session.
    restarted.publish("pcb/control", "door_closed");
    EXPECT_EQ(install.events().wait_for("door-sensor-event", 3).size(), 3u);
    // Three door reports but two session ends: door_open in between does not end a session.
    EXPECT_EQ(session_ends, 2);
}

} // namespace
} // namespace tarvo::doors
