#pragma once

// A real mosquitto broker on a free loopback port, and a small MQTT peer that plays the lock
// boards and the reader service: it records what arrives on its subscriptions and publishes
// reports.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "support/temp_dir.hpp"

struct mosquitto;

namespace tarvo::testing {

inline constexpr char const* MOSQUITTO_BINARY = "/usr/sbin/mosquitto";

// A port that was free on 127.0.0.1 a moment ago.
std::uint16_t free_loopback_port();

class MosquittoBroker {
public:
    // `extra_config`: lines added to the broker's configuration (password_file, acl_file, ...);
    // with none the broker allows anonymous clients on loopback.
    explicit MosquittoBroker(std::string extra_config = {}, bool start_now = true);
    ~MosquittoBroker();
    MosquittoBroker(MosquittoBroker const&) = delete;
    MosquittoBroker& operator=(MosquittoBroker const&) = delete;

    std::uint16_t port() const { return m_port; }
    std::filesystem::path const& directory() const { return m_dir.path(); }

    // Starts on the same port and returns once it accepts connections.
    void start();
    // SIGKILL (a crash) or SIGTERM; returns once the process is gone.
    void stop(bool crash = true);
    bool running() const { return m_pid > 0; }

private:
    TempDir m_dir;
    std::uint16_t m_port = 0;
    std::string m_extra_config;
    pid_t m_pid = -1;
};

class MqttPeer {
public:
    struct Message {
        std::string topic;
        std::string payload;
        bool operator==(Message const&) const = default;
    };

    explicit MqttPeer(std::uint16_t port, std::string client_id = "test-peer",
        std::optional<std::string> username = std::nullopt, std::optional<std::string> password = std::nullopt);
    ~MqttPeer();
    MqttPeer(MqttPeer const&) = delete;
    MqttPeer& operator=(MqttPeer const&) = delete;

    bool connected() const;
    // Returns once the broker acknowledged the subscription.
    void subscribe(std::string const& filter);
    // Returns once the message left (QoS 0) or was acknowledged (QoS 1).
    void publish(std::string const& topic, std::string const& payload, int qos = 0);

    std::vector<Message> messages() const;
    // Waits until at least `count` messages arrived or the timeout passed; answers them all.
    std::vector<Message> wait_for(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    void clear();

    // libmosquitto callbacks.
    void on_connect(int code);
    void on_message(std::string topic, std::string payload);
    void on_done(int mid);

private:
    bool wait_done(int mid, std::chrono::milliseconds timeout);

    ::mosquitto* m_client = nullptr;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_connected = false;
    std::optional<int> m_connack;
    std::vector<Message> m_messages;
    std::vector<int> m_done;
};

} // namespace tarvo::testing
