#pragma once

// Whether a broker answers: a throw-away client tests the configured broker, the outcome is
// kept for reuse, and a background check repeats the test every two minutes.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/clock.hpp"
#include "core/guarded.hpp"
#include "doors/mqtt_client.hpp"

namespace tarvo::doors {

// The broker the connection test addresses.
struct ConnectionTarget {
    std::string host = "localhost";
    std::uint16_t port = 1883;
    std::optional<std::string> username;
    std::optional<std::string> password;
};

inline constexpr std::string_view CONNECTION_TEST_CLIENT_ID = "tarvo-tracking-connection-test";
inline constexpr std::chrono::milliseconds CONNECTION_TEST_BUDGET { 150 };

// One connection attempt of a throw-away client with the test message queued; succeeds when
// the broker acknowledges the connection within the budget.
Result<void> probe_broker(ConnectionTarget const& target, std::chrono::milliseconds budget = CONNECTION_TEST_BUDGET);

class ConnectionMonitor {
public:
    using Probe = std::function<Result<void>()>;

    static constexpr std::chrono::seconds REUSE_WINDOW { 5 };

    explicit ConnectionMonitor(Probe probe, SteadyTimeSource clock = std::chrono::steady_clock::now);

    // The stored outcome when it is younger than the reuse window, otherwise a new test whose
    // outcome replaces it. Tests are not serialised; the later store wins.
    Result<void> test_connection();

    // When the stored outcome was taken, if any.
    std::optional<std::chrono::steady_clock::time_point> last_test_time() const;

    SteadyTimeSource const& clock() const { return m_clock; }

private:
    struct Entry {
        Result<void> result;
        std::chrono::steady_clock::time_point timestamp;
    };

    Probe m_probe;
    SteadyTimeSource m_clock;
    Guarded<std::optional<Entry>> m_cache;
};

// The process-wide monitor used by the commands and the health check; it tests the target
// last set (the configured broker once the MQTT start has run, else the process-wide
// configuration's broker, else localhost:1883).
ConnectionMonitor& connection_monitor();
void set_connection_test_target(ConnectionTarget target);

// The periodic check as a sequence of turns, so its timing is testable with a fake clock:
// the caller waits FIRST_WAIT, then calls turn() and waits what it answers, for ever.
class HealthCheck {
public:
    using Emit = std::function<void(MqttConnectionEvent const&)>;

    static constexpr std::chrono::seconds WAIT_STEP { 10 };
    static constexpr std::chrono::seconds INTERVAL { 120 };

    HealthCheck(ConnectionMonitor& monitor, Emit emit);

    std::chrono::milliseconds turn();
    bool periodic() const { return m_periodic; }

private:
    void tick();

    ConnectionMonitor& m_monitor;
    Emit m_emit;
    bool m_periodic = false;
    std::chrono::steady_clock::time_point m_next_tick {};
};

// Runs a health check on the runtime's timers for the rest of the run.
void spawn_health_check(std::shared_ptr<HealthCheck> check);

// Bodies of the status and test commands.
Result<MqttConnectionEvent> get_mqtt_connection_status();
Result<std::string> test_mqtt_connection();
Result<MqttConnectionEvent> connection_status(ConnectionMonitor& monitor);
Result<std::string> connection_test(ConnectionMonitor& monitor);

} // namespace tarvo::doors
