/*
 * Runs a real broker process for tests and gives them an MQTT client that records traffic. The
 * broker writes its configuration once, at construction, so stop() and start() can simulate an
 * outage on an unchanged port. The client's network work happens on libmosquitto's own thread,
 * whose callbacks store results under one mutex and wake the test thread, which waits on a single
 * condition variable for the connection, acknowledgements or messages.
 */
#include "support/mosquitto.hpp"
#include "support/peer_process.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tarvo::testing {

namespace {

// Probes by making a real TCP connection and dropping it at once; no MQTT is spoken.
bool accepts_connections(std::uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

void library_init()
{
    // A function-local static is initialised once even when several threads arrive together, so
    // every peer can call this before creating its client.
    static bool done = [] {
        mosquitto_lib_init();
        return true;
    }();
    (void)done;
}

} // namespace

std::uint16_t free_loopback_port()
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    // Port 0 lets the kernel choose a free port; getsockname then writes the chosen number back
    // into the same struct.
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

MosquittoBroker::MosquittoBroker(std::string extra_config, bool start_now)
    : m_port(free_loopback_port())
    , m_extra_config(std::move(extra_config))
{
    // Started as root, mosquitto drops to its own user, which cannot read the test's files.
    auto const* account = ::getpwuid(::geteuid());
    // Extra lines replace the anonymous setting instead of following it, so a caller's password
    // file is not undercut by open access.
    std::ofstream(m_dir / "mosquitto.conf")
        << "user " << (account ? account->pw_name : "mosquitto") << "\n"
        << "listener " << m_port << " 127.0.0.1\n"
        << (m_extra_config.empty() ? "allow_anonymous true\n" : m_extra_config) << "\n";
    if (start_now)
        start();
}

MosquittoBroker::~MosquittoBroker()
{
    if (running())
        stop(false);
}

void MosquittoBroker::start()
{
    if (running())
        return;
    auto config = (m_dir / "mosquitto.conf").string();
    auto log = (m_dir / "mosquitto.log").string();
    // Appending keeps the log of earlier runs when a test restarts the broker.
    int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    // The gtest macros return from the function on failure, which is why start() returns void: a
    // failed start is a test failure, not an exception.
    ASSERT_GE(out, 0) << "cannot open " << log;
    try {
        m_pid = start_peer({ .argv = { MOSQUITTO_BINARY, "-c", config }, .stdout_fd = out, .stderr_fd = out });
    } catch (std::exception const& error) {
        ::close(out);
        FAIL() << error.what();
    }
    ::close(out);
    // Readiness is a condition to poll: the broker gives no other signal.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!accepts_connections(m_port)) {
        int status = 0;
        // An early exit, say on a bad configuration line, is noticed at once instead of after 10
        // seconds. The call also reaps the child, so the pid is dropped and stop() cannot signal a
        // stranger.
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            FAIL() << "mosquitto exited at start; see " << log;
        }
        // Here the pid is kept, so the destructor still ends a broker that runs but does not
        // listen.
        if (std::chrono::steady_clock::now() > deadline)
            FAIL() << "mosquitto did not listen on port " << m_port;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void MosquittoBroker::stop(bool crash)
{
    if (!running())
        return;
    // Returns after the process is reaped. A broker that ignores SIGTERM is killed once end_peer's
    // default grace of 5 seconds is over.
    end_peer(m_pid, crash ? SIGKILL : SIGTERM);
    m_pid = -1;
}

namespace {

// Plain functions for the C library; `user` is the `this` pointer given to mosquitto_new.
void peer_connect(::mosquitto*, void* user, int code) { static_cast<MqttPeer*>(user)->on_connect(code); }
void peer_message(::mosquitto*, void* user, mosquitto_message const* message)
{
    // The payload is copied by its length, as it may hold zero bytes, and the library frees the
    // message after the callback.
    static_cast<MqttPeer*>(user)->on_message(message->topic,
        std::string(static_cast<char const*>(message->payload), static_cast<std::size_t>(message->payloadlen)));
}
void peer_publish(::mosquitto*, void* user, int mid) { static_cast<MqttPeer*>(user)->on_done(mid); }
void peer_subscribe(::mosquitto*, void* user, int mid, int, int const*) { static_cast<MqttPeer*>(user)->on_done(mid); }

} // namespace

MqttPeer::MqttPeer(
    std::uint16_t port, std::string client_id, std::optional<std::string> username, std::optional<std::string> password)
{
    library_init();
    // `true` asks for a clean session: the broker keeps no subscriptions or queued messages from
    // an earlier client of the same id.
    m_client = mosquitto_new(client_id.c_str(), true, this);
    mosquitto_int_option(m_client, MOSQ_OPT_TCP_NODELAY, 1);
    if (username)
        mosquitto_username_pw_set(m_client, username->c_str(), password ? password->c_str() : nullptr);
    // The callbacks are in place before connecting, so the broker's answer cannot be missed.
    mosquitto_connect_callback_set(m_client, peer_connect);
    mosquitto_message_callback_set(m_client, peer_message);
    mosquitto_publish_callback_set(m_client, peer_publish);
    mosquitto_subscribe_callback_set(m_client, peer_subscribe);
    EXPECT_EQ(mosquitto_connect(m_client, "127.0.0.1", port, 60), MOSQ_ERR_SUCCESS);
    EXPECT_EQ(mosquitto_loop_start(m_client), MOSQ_ERR_SUCCESS);
    std::unique_lock lock(m_mutex);
    // Any answer ends the wait, a refusal too. Code 5 (not authorised) sets m_connack but leaves
    // m_connected false, so a test of bad credentials can check connected() right away.
    m_changed.wait_for(lock, std::chrono::seconds(5), [&] { return m_connack.has_value(); });
}

MqttPeer::~MqttPeer()
{
    mosquitto_disconnect(m_client);
    // Stopping the loop joins the network thread, so no callback can reach this object while its
    // members are destroyed.
    mosquitto_loop_stop(m_client, true);
    mosquitto_destroy(m_client);
}

bool MqttPeer::connected() const
{
    std::lock_guard lock(m_mutex);
    return m_connected;
}

void MqttPeer::on_connect(int code)
{
    std::lock_guard lock(m_mutex);
    m_connack = code;
    m_connected = code == 0;
    m_changed.notify_all();
}

void MqttPeer::on_message(std::string topic, std::string payload)
{
    std::lock_guard lock(m_mutex);
    m_messages.push_back(Message { std::move(topic), std::move(payload) });
    m_changed.notify_all();
}

void MqttPeer::on_done(int mid)
{
    std::lock_guard lock(m_mutex);
    // Ids are kept, not just signalled: an acknowledgement that arrives before wait_done() begins
    // is still found there.
    m_done.push_back(mid);
    m_changed.notify_all();
}

bool MqttPeer::wait_done(int mid, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(
        lock, timeout, [&] { return std::find(m_done.begin(), m_done.end(), mid) != m_done.end(); });
}

void MqttPeer::subscribe(std::string const& filter)
{
    int mid = 0;
    ASSERT_EQ(mosquitto_subscribe(m_client, &mid, filter.c_str(), 1), MOSQ_ERR_SUCCESS);
    ASSERT_TRUE(wait_done(mid, std::chrono::seconds(5))) << "no SUBACK for " << filter;
}

void MqttPeer::publish(std::string const& topic, std::string const& payload, int qos)
{
    int mid = 0;
    // The message is not retained, so a client that subscribes later does not receive it.
    ASSERT_EQ(
        mosquitto_publish(m_client, &mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(), qos, false),
        MOSQ_ERR_SUCCESS);
    ASSERT_TRUE(wait_done(mid, std::chrono::seconds(5))) << "publish on " << topic << " not completed";
}

std::vector<MqttPeer::Message> MqttPeer::messages() const
{
    // Answers a copy, which the caller can walk while the network thread adds more.
    std::lock_guard lock(m_mutex);
    return m_messages;
}

std::vector<MqttPeer::Message> MqttPeer::wait_for(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    // `count` is the total since the last clear(), not the number of new messages: with 2
    // recorded, wait_for(3) waits for one more. On a timeout the shorter list is returned, so
    // callers check its size.
    m_changed.wait_for(lock, timeout, [&] { return m_messages.size() >= count; });
    return m_messages;
}

void MqttPeer::clear()
{
    std::lock_guard lock(m_mutex);
    // Only messages are dropped; the finished ids in m_done stay.
    m_messages.clear();
}

} // namespace tarvo::testing
