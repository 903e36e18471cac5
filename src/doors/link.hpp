#pragma once

// The one connection to the broker, on libmosquitto with a loop thread of our own.
//
// libmosquitto has no offline queue and never reconnects by itself, so the link keeps a
// bounded request queue that publishers fill at any time; the loop thread alone talks to
// libmosquitto, sends the queue while a connection is up, reconnects after a pause and
// subscribes again on every connection (the broker forgets a clean session's subscriptions).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "doors/mqtt_client.hpp"

namespace tarvo::doors {

struct LinkSettings {
    std::string host = "localhost";
    std::uint16_t port = 1883;
    std::string client_id;
    std::uint16_t keep_alive_secs = 60;
    std::optional<std::string> username;
    std::optional<std::string> password;
    std::size_t queue_capacity = 32;
    int max_inflight = 100;
    std::size_t max_packet_bytes = 10240;
    // The pause after a connection error before the next attempt. Tests may replace the
    // wait itself; the link's stop still ends a pause of its own.
    std::chrono::milliseconds reconnect_pause { 5000 };
    std::function<void(std::chrono::milliseconds)> pause;
    // How long a publish waits for room in a full queue before it gives up.
    std::chrono::milliseconds publish_wait { 10000 };
};

struct IncomingMessage {
    std::string topic;
    std::string payload; // the bytes as received
    int qos = 0;
    bool retain = false;
};

// What the loop thread reports; both run on the loop thread, one call at a time, and the loop
// waits for them, so messages are handled one at a time in arrival order.
struct LinkObserver {
    std::function<void(MqttConnectionEvent const&)> on_connection;
    std::function<void(MqttClient& client, IncomingMessage const& message)> on_message;
};

class MqttLink final : public MqttClient {
public:
    // Creates the client; no network I/O happens until start().
    static Result<std::shared_ptr<MqttLink>> create(LinkSettings settings, LinkObserver observer);
    ~MqttLink() override;
    MqttLink(MqttLink const&) = delete;
    MqttLink& operator=(MqttLink const&) = delete;

    // Spawns the loop thread, which connects, sends the queue and keeps the connection.
    void start();

    // Queued, not delivered. Fails at once on a topic that cannot be published (empty, with
    // a wildcard, not UTF-8) or a packet over the size limit, and after the publish wait when
    // the queue stays full; from the loop thread itself a full queue fails at once.
    Result<void> publish(std::string topic, std::string payload, QoS qos, bool retain) override;

    // Queues the subscription and remembers it for every later connection.
    Result<void> subscribe(std::string topic, QoS qos) override;

    bool is_connected() const;
    std::size_t queued_requests() const;

    struct Impl;

private:
    explicit MqttLink(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace tarvo::doors
