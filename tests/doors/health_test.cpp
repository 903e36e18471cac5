/*
 * Tests the cached MQTT connection test, the periodic health check built on top of it and the
 * probe that talks to a broker. The monitor and health check tests run on a clock they move by
 * hand and a probe that counts its calls, so they take no real waiting time and can prove whether
 * an answer was fresh or stored. The probe tests at the end start a mosquitto broker on loopback
 * instead. Within a test the order matters: set the probe's answer, move the clock, then ask,
 * because the age of the last outcome decides whether the probe runs.
 */
#include <cstdlib>
#include <gtest/gtest.h>

#include "doors/health.hpp"
#include "doors_fixture.hpp"
#include "support/mosquitto.hpp"

namespace tarvo::doors {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;
using Clock = std::chrono::steady_clock;

// The returned clock reads now through a captured this, so a later change to now is seen at once.
// The object must stay in place and outlive the monitor that holds the clock.
struct FakeTime {
    Clock::time_point now = Clock::time_point {} + 1000h;
    SteadyTimeSource clock()
    {
        return [this] { return now; };
    }
};

// A default answer is a success. The probe reads answer at call time, so a test can change the
// outcome between two calls on the same monitor.
struct FakeProbe {
    int calls = 0;
    Result<void> answer = {};
    ConnectionMonitor::Probe probe()
    {
        return [this] {
            ++calls;
            return answer;
        };
    }
};

TEST(ConnectionMonitor, ReusesAnOutcomeForFiveSeconds)
{
    FakeTime time;
    FakeProbe probe;
    probe.answer = fail_text("Connection refused");
    ConnectionMonitor monitor(probe.probe(), time.clock());

    auto first = monitor.test_connection();
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error(), "Connection refused");
    time.now += 4999ms;
    {
        LogCapture log;
        // The broker would now answer well, so the failure that still comes back can only be the
        // stored one.
        probe.answer = {};
        EXPECT_FALSE(monitor.test_connection());
        EXPECT_TRUE(log.contains("Using cached MQTT connection status"));
    }
    EXPECT_EQ(probe.calls, 1);
    // The outcome is now exactly 5000 ms old, and that already counts as expired: 4999 ms reuses
    // it, 5000 ms probes again.
    time.now += 1ms;
    EXPECT_TRUE(monitor.test_connection());
    EXPECT_EQ(probe.calls, 2);
}

TEST(ConnectionMonitor, CommandsAnswerTheOutcome)
{
    FakeTime time;
    FakeProbe probe;
    ConnectionMonitor monitor(probe.probe(), time.clock());
    EXPECT_EQ(Json(*connection_status(monitor)).dump(), R"({"connected":true,"error":null})");
    EXPECT_EQ(*connection_test(monitor), "MQTT connection test successful");

    time.now += 5s;
    probe.answer = fail_text("no answer from the MQTT broker at localhost:1883 within 150 ms");
    // The status command succeeds even when the broker does not answer and carries the failure in
    // its value. connection_test below turns the same failure into an error of its own, with a
    // prefix. The clock stands still between them, so the second reuses the first one's outcome.
    auto status = connection_status(monitor);
    ASSERT_TRUE(status);
    EXPECT_EQ(Json(*status).dump(),
        R"({"connected":false,"error":"no answer from the MQTT broker at localhost:1883 within 150 ms"})");
    auto tested = connection_test(monitor);
    ASSERT_FALSE(tested);
    EXPECT_EQ(
        tested.error(), "MQTT connection test failed: no answer from the MQTT broker at localhost:1883 within 150 ms");
}

TEST(HealthCheck, WaitsForAFirstTestThenChecksEveryTwoMinutes)
{
    FakeTime time;
    FakeProbe probe;
    ConnectionMonitor monitor(probe.probe(), time.clock());
    std::vector<MqttConnectionEvent> emitted;
    HealthCheck check(monitor, [&](MqttConnectionEvent const& event) { emitted.push_back(event); });

    // Without any test the check only wakes every 10 s.
    for (int turn = 0; turn < 30; ++turn) {
        // Thirty turns of 10 s make 300 s, well past the two-minute period, and still no probe
        // runs.
        auto wait = check.turn();
        EXPECT_EQ(wait, 10s);
        time.now += wait;
    }
    EXPECT_FALSE(check.periodic());
    EXPECT_EQ(probe.calls, 0);
    EXPECT_TRUE(emitted.empty());

    // A status request stores an outcome; the periodic phase starts at the next wake-up and
    // its first tick skips, the outcome being fresh.
    ASSERT_TRUE(monitor.test_connection());
    time.now += 10s;
    auto wait = check.turn();
    EXPECT_TRUE(check.periodic());
    EXPECT_EQ(wait, 120s);
    EXPECT_EQ(probe.calls, 1);
    EXPECT_TRUE(emitted.empty());

    // 130 s after the last test: due.
    time.now += wait;
    EXPECT_EQ(check.turn(), 120s);
    EXPECT_EQ(probe.calls, 2);
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_TRUE(emitted[0].connected);

    // A status request in between keeps the next tick skipping.
    time.now += 60s;
    // The stored outcome is 60 s old, too old to reuse, so this runs the third probe. It emits
    // nothing, since events come from the check's own ticks.
    ASSERT_TRUE(monitor.test_connection());
    EXPECT_EQ(probe.calls, 3);
    time.now += 60s;
    EXPECT_EQ(check.turn(), 120s);
    EXPECT_EQ(probe.calls, 3);
    EXPECT_EQ(emitted.size(), 1u);

    // The next one tests again and reports a failure with its text.
    probe.answer = fail_text("Connection refused");
    time.now += 120s;
    check.turn();
    ASSERT_EQ(emitted.size(), 2u);
    EXPECT_EQ(Json(emitted[1]).dump(), R"({"connected":false,"error":"Connection refused"})");
}

TEST(HealthCheck, TicksKeepTheirRhythmWhenATestTakesTime)
{
    FakeTime time;
    FakeProbe probe;
    ConnectionMonitor monitor(
        [&]() -> Result<void> {
            ++probe.calls;
            // Moving the clock inside the probe makes the test appear to last 3 s.
            time.now += 3s; // a slow broker
            return {};
        },
        time.clock());
    HealthCheck check(monitor, [](MqttConnectionEvent const&) {});
    ASSERT_TRUE(monitor.test_connection());
    // With the first test started at 0 s, the clock is at 203 s here. The tick probes until 206 s
    // and the next one is due at 323 s, which leaves 117 s.
    time.now += 200s;
    // Periodic now; the first tick is due and takes 3 s, the next tick stays 120 s after it started.
    EXPECT_EQ(check.turn(), 117s);
}

TEST(ConnectionProbe, SucceedsOnlyWhenTheBrokerAcknowledges)
{
    tarvo::testing::MosquittoBroker broker;
    EXPECT_TRUE(probe_broker(ConnectionTarget { "127.0.0.1", broker.port() }));

    auto closed = probe_broker(ConnectionTarget { "127.0.0.1", tarvo::testing::free_loopback_port() });
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error(), "Connection refused");
}

TEST(ConnectionProbe, UsesTheBrokerCredentials)
{
    tarvo::testing::TempDir dir;
    auto passwords = dir / "passwords";
    // Needs mosquitto_passwd on the path. Without the password file the broker below could not
    // check the credentials, so the test stops here.
    ASSERT_EQ(
        std::system(("mosquitto_passwd -b -c " + passwords.string() + " kiosk s3cret > /dev/null 2>&1").c_str()), 0);
    tarvo::testing::MosquittoBroker broker("allow_anonymous false\npassword_file " + passwords.string());

    auto anonymous = probe_broker(ConnectionTarget { "127.0.0.1", broker.port() });
    ASSERT_FALSE(anonymous);
    // This refusal is the broker's reply to the MQTT login, unlike the "Connection refused" of a
    // port where nothing listens.
    EXPECT_EQ(anonymous.error(), "Connection Refused: not authorised.");
    EXPECT_TRUE(probe_broker(ConnectionTarget { "127.0.0.1", broker.port(), "kiosk", "s3cret" }));
}

// The status command tests the broker the link was configured with, not localhost:1883.
TEST(ConnectionProbe, StatusCommandTestsTheConfiguredBroker)
{
    tarvo::testing::MosquittoBroker broker;
    // The status command takes no argument, so the target must be set before it is asked.
    set_connection_test_target(ConnectionTarget { "127.0.0.1", broker.port() });
    auto status = get_mqtt_connection_status();
    ASSERT_TRUE(status);
    EXPECT_EQ(Json(*status).dump(), R"({"connected":true,"error":null})");
}

} // namespace
} // namespace tarvo::doors
