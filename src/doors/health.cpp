/*
 * Answers whether the broker can be reached and repeats the question in the background. Callers go
 * through a ConnectionMonitor, which runs its probe or hands back a recent outcome. HealthCheck
 * starts its regular ticks once some test has stored an outcome, and schedule() chains its turns
 * through the runtime's timers. The commands and the background check share the stored outcome, so
 * a test by one can spare the other.
 */
#include "doors/health.hpp"

#include "config/app_config.hpp"
#include "core/runtime.hpp"
#include "doors/log_targets.hpp"
#include "logging/log.hpp"

namespace tarvo::doors {

namespace {

Guarded<std::optional<ConnectionTarget>>& target_slot()
{
    static Guarded<std::optional<ConnectionTarget>> slot;
    return slot;
}

// Works in order of preference: the target that was set, the configured broker, the defaults of
// ConnectionTarget. An empty user name counts as none, and the password is then left out with it.
ConnectionTarget current_target()
{
    if (auto target = target_slot().get())
        return *target;
    ConnectionTarget target;
    if (auto const* config = config::AppConfig::global()) {
        target.host = config->mqtt.broker.host;
        target.port = config->mqtt.broker.port;
        if (config->mqtt.broker.username && !config->mqtt.broker.username->empty()) {
            target.username = config->mqtt.broker.username;
            target.password = config->mqtt.broker.password;
        }
    }
    return target;
}

} // namespace

ConnectionMonitor::ConnectionMonitor(Probe probe, SteadyTimeSource clock)
    : m_probe(std::move(probe))
    , m_clock(std::move(clock))
{
}

Result<void> ConnectionMonitor::test_connection()
{
    auto now = m_clock();
    auto cached = m_cache.with_locked([&](std::optional<Entry>& entry) -> std::optional<Result<void>> {
        if (entry && now - entry->timestamp < REUSE_WINDOW)
            return entry->result;
        return std::nullopt;
    });
    if (cached) {
        logging::debug(MANAGER_LOG_TARGET, "Using cached MQTT connection status");
        return *cached;
    }

    logging::debug(MANAGER_LOG_TARGET, "Testing MQTT connection...");
    auto outcome = m_probe();
    if (outcome)
        logging::debug(MANAGER_LOG_TARGET, "MQTT connection test successful");
    else
        logging::error(MANAGER_LOG_TARGET, "MQTT connection test failed: {}", outcome.error());
    m_cache.set(Entry { outcome, m_clock() });
    return outcome;
}

std::optional<std::chrono::steady_clock::time_point> ConnectionMonitor::last_test_time() const
{
    return m_cache.with_locked(
        [](std::optional<Entry> const& entry) -> std::optional<std::chrono::steady_clock::time_point> {
            if (!entry)
                return std::nullopt;
            return entry->timestamp;
        });
}

ConnectionMonitor& connection_monitor()
{
    // The target is looked up at the time of the probe, so a later set_connection_test_target()
    // takes effect with the next real test. The monitor is never deleted and so outlives checks
    // still running at exit.
    static ConnectionMonitor* monitor = new ConnectionMonitor([] { return probe_broker(current_target()); });
    return *monitor;
}

void set_connection_test_target(ConnectionTarget target) { target_slot().set(std::move(target)); }

HealthCheck::HealthCheck(ConnectionMonitor& monitor, Emit emit)
    : m_monitor(monitor)
    , m_emit(std::move(emit))
{
}

// Ticks are planned from the previous planned time and not from the end of the work, so delays do
// not add up: a tick planned at 100 s that ends at 103 s waits 117 s. A turn that is already late
// answers zero and the next follows at once.
std::chrono::milliseconds HealthCheck::turn()
{
    auto now = m_monitor.clock()();
    if (!m_periodic) {
        // Nothing to check until some test has stored an outcome.
        if (!m_monitor.last_test_time())
            return WAIT_STEP;
        logging::debug(MANAGER_LOG_TARGET, "Starting periodic MQTT health checks (every 2 minutes)");
        m_periodic = true;
        m_next_tick = now;
    }
    tick();
    m_next_tick += INTERVAL;
    auto after = m_monitor.clock()();
    if (m_next_tick <= after)
        return std::chrono::milliseconds(0);
    return std::chrono::duration_cast<std::chrono::milliseconds>(m_next_tick - after);
}

// Another caller's test counts as this check: with the last test at 100 s, a tick at 210 s is
// skipped and emits no event.
void HealthCheck::tick()
{
    auto now = m_monitor.clock()();
    auto last = m_monitor.last_test_time();
    bool due = !last || now - *last >= INTERVAL;
    if (!due) {
        logging::debug(MANAGER_LOG_TARGET, "Skipping health check - recent status check already performed");
        return;
    }
    logging::debug(MANAGER_LOG_TARGET, "Performing periodic MQTT health check");
    auto outcome = m_monitor.test_connection();
    if (outcome) {
        logging::debug(MANAGER_LOG_TARGET, "MQTT health check: Connected");
        m_emit(MqttConnectionEvent { true, std::nullopt });
    } else {
        logging::warn(MANAGER_LOG_TARGET, "MQTT health check: Disconnected");
        m_emit(MqttConnectionEvent { false, outcome.error() });
    }
}

namespace {

void schedule(std::shared_ptr<HealthCheck> check, std::chrono::milliseconds wait)
{
    // The next turn is scheduled after the current one has ended, so the turns of one check do not
    // overlap and its members need no lock.
    Runtime::instance().spawn_after(wait, [check]() mutable {
        // The test blocks on a socket for up to its budget: keep it off the task workers.
        Runtime::instance().spawn_blocking([check]() mutable {
            // A turn that throws still schedules the next, or the checks would end for good.
            std::chrono::milliseconds next = HealthCheck::WAIT_STEP;
            logging::run_at_edge(MANAGER_LOG_TARGET, "MQTT health check", [&] { next = check->turn(); });
            schedule(std::move(check), next);
        });
    });
}

} // namespace

void spawn_health_check(std::shared_ptr<HealthCheck> check) { schedule(std::move(check), HealthCheck::WAIT_STEP); }

// A broker that does not answer is a successful result with connected false; connection_test()
// makes it a failure instead.
Result<MqttConnectionEvent> connection_status(ConnectionMonitor& monitor)
{
    logging::debug(MANAGER_LOG_TARGET, "Frontend requesting MQTT connection status");
    auto outcome = monitor.test_connection();
    if (outcome) {
        logging::debug(MANAGER_LOG_TARGET, "MQTT connection status: Connected");
        return MqttConnectionEvent { true, std::nullopt };
    }
    logging::warn(MANAGER_LOG_TARGET, "MQTT connection status: Disconnected - {}", outcome.error());
    return MqttConnectionEvent { false, outcome.error() };
}

Result<std::string> connection_test(ConnectionMonitor& monitor)
{
    auto outcome = monitor.test_connection();
    if (!outcome)
        return fail("MQTT connection test failed: {}", outcome.error());
    return std::string("MQTT connection test successful");
}

Result<MqttConnectionEvent> get_mqtt_connection_status() { return connection_status(connection_monitor()); }

Result<std::string> test_mqtt_connection() { return connection_test(connection_monitor()); }

} // namespace tarvo::doors
