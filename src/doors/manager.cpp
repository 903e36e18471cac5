/*
 * Turns a broker configuration into a running MQTT link and carries its reports to the
 * application. Settings are derived from the broker section, the link is created, the configured
 * topics are queued on it, and its loop thread is started last. From then on that thread calls
 * back into the observer built here: connection changes become "mqtt-connection" events, and
 * messages go through the door handler. Publishing from commands takes the opposite path, into the
 * link's queue.
 */
#include "doors/manager.hpp"

#include <algorithm>

#include "config/app_config.hpp"
#include "core/utf8.hpp"
#include "doors/log_targets.hpp"
#include "doors/text.hpp"
#include "ipc/app_handle.hpp"
#include "logging/log.hpp"

namespace tarvo::doors {

namespace {

constexpr std::string_view MANAGER_TARGET = MANAGER_LOG_TARGET;
using logging::Field;
using logging::Level;

std::string_view qos_name(int qos) { return qos == 0 ? "AtMostOnce" : qos == 1 ? "AtLeastOnce" : "ExactlyOnce"; }

// Runs on the link's loop thread, so the next message waits until the handler returns. An error
// from the handler ends here as a log line and does not stop the loop.
void handle_incoming(
    MqttClient& client, ipc::AppHandle const& app, MessageHandlerHooks const& hooks, IncomingMessage const& message)
{
    logging::log_fields(Level::Trace, MANAGER_TARGET,
        { Field { "topic", message.topic }, Field { "payload", utf8_lossy(message.payload) },
            Field { "qos", logging::DebugText { std::string(qos_name(message.qos)) } },
            Field { "retain", message.retain }, Field { "bytes", std::uint64_t { message.payload.size() } } },
        "MQTT message received");
    // The handler gets the payload bytes as received; the lossy UTF-8 conversion above is for the
    // log only.
    auto handled = handle_message(client, app, message.topic, message.payload, hooks);
    if (!handled)
        logging::error(MANAGER_TARGET, "Error handling MQTT message: {}", handled.error());
    else
        logging::debug(MANAGER_TARGET, "Message handled: topic={}", message.topic);
}

} // namespace

LinkSettings link_settings(config::BrokerConfig const& broker)
{
    LinkSettings settings;
    settings.host = broker.host;
    settings.port = broker.port;
    settings.client_id = broker.client_id;
    // The clamp also makes the narrowing cast below lossless: 0 becomes 5, and 70000 becomes 65535
    // rather than wrapping to 4464.
    auto keep_alive = std::clamp(broker.keep_alive_secs, MIN_KEEP_ALIVE_SECS, MAX_KEEP_ALIVE_SECS);
    if (keep_alive != broker.keep_alive_secs)
        logging::warn(MANAGER_TARGET, "mqtt.broker.keep_alive_secs {} is outside {}..{}: using {} seconds",
            broker.keep_alive_secs, MIN_KEEP_ALIVE_SECS, MAX_KEEP_ALIVE_SECS, keep_alive);
    settings.keep_alive_secs = static_cast<std::uint16_t>(keep_alive);
    // An empty username counts as none, and the password is then dropped with it, so the link gets
    // no credentials at all.
    if (broker.username && !broker.username->empty()) {
        settings.username = broker.username;
        settings.password = broker.password;
    }
    return settings;
}

Result<std::shared_ptr<MqttClient>> MqttManager::start(ipc::AppHandle const& app, MessageHandlerHooks hooks)
{
    logging::info(MANAGER_TARGET, "Initializing MQTT Manager");
    auto config = config::AppConfig::load_with_app_handle(&app);
    if (!config)
        return fail("Failed to load MQTT config: {}", config.error());
    auto link = TRY(start_with_config(app, *config, std::move(hooks)));
    return std::shared_ptr<MqttClient>(std::move(link));
}

Result<std::shared_ptr<MqttLink>> MqttManager::start_with_config(
    ipc::AppHandle const& app, config::AppConfig const& config, MessageHandlerHooks hooks, StartOptions options)
{
    auto const& broker = config.mqtt.broker;
    logging::info(MANAGER_TARGET, "MQTT Broker: {}:{}", broker.host, broker.port);
    auto settings = link_settings(broker);
    settings.reconnect_pause = options.reconnect_pause;
    settings.pause = std::move(options.pause);

    LinkObserver observer;
    // The handle is captured by copy because the callback lives on in the link after this call's
    // reference may be gone. A failed emit is ignored.
    observer.on_connection
        = [app](MqttConnectionEvent const& event) { (void)app.emit("mqtt-connection", Json(event)); };
    observer.on_message = [app, hooks = std::move(hooks)](MqttClient& client, IncomingMessage const& message) {
        handle_incoming(client, app, hooks, message);
    };

    logging::debug(MANAGER_TARGET, "Creating MQTT client");
    // The settings are passed as a copy because the connection test target below still reads them.
    // A failure here returns before any topic is queued or thread started.
    auto link = TRY(MqttLink::create(settings, std::move(observer)));

    auto topics = config.get_all_subscription_topics();
    logging::log_fields(Level::Info, MANAGER_TARGET, { Field { "count", std::uint64_t { topics.size() } } },
        "Subscribing to MQTT topics");
    // Queued before the loop thread exists, so the requests are already waiting when the first
    // connection comes up.
    for (auto const& topic : topics) {
        logging::debug(MANAGER_TARGET, "Subscribing to: '{}'", topic);
        (void)link->subscribe(topic, QoS::AtMostOnce);
    }
    logging::log_fields(Level::Debug, MANAGER_TARGET, { Field { "topics", logging::DebugText { debug_list(topics) } } },
        "Subscribed to MQTT topics");

    // The connection test addresses the broker the link uses.
    set_connection_test_target(ConnectionTarget { settings.host, settings.port, settings.username, settings.password });
    // The health check emits the same event as the link's observer, so listeners receive reports
    // from both sources under one name.
    if (options.health_check) {
        spawn_health_check(std::make_shared<HealthCheck>(connection_monitor(),
            [app](MqttConnectionEvent const& event) { (void)app.emit("mqtt-connection", Json(event)); }));
    }
    link->start();
    return link;
}

// Sends at QoS 1 without the retain flag. Success means the link accepted the message into its
// queue; a refusal by publish() is returned unchanged.
Result<std::string> publish_mqtt_message(MqttClient& client, std::string const& topic, std::string const& payload)
{
    logging::log_fields(Level::Debug, MANAGER_TARGET, { Field { "topic", topic }, Field { "payload", payload } },
        "Publishing MQTT message");
    TRY_VOID(client.publish(topic, payload, QoS::AtLeastOnce, false));
    logging::debug(MANAGER_TARGET, "Message published successfully");
    return std::string("Message published successfully");
}

} // namespace tarvo::doors
