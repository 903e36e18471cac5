/*
 * Runs one MQTT connection on a thread of its own. publish() and subscribe() check their arguments
 * and put requests in a bounded queue; an eventfd wakes the loop thread, which connects, polls,
 * reads, sends the queue and keeps the connection alive. The libmosquitto callbacks run inside
 * that loop and reach the observer from there. On a lost connection the loop reports it, pauses
 * and tries again, with the queue kept and the remembered subscriptions sent anew. create() comes
 * before start(), and the destructor stops the thread.
 */
#include "doors/link.hpp"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mosquitto.h>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

#include "core/path_text.hpp"
#include "doors/log_targets.hpp"
#include "doors/mosquitto_support.hpp"
#include "logging/log.hpp"

namespace tarvo::doors {

namespace {

// Upper limit of one poll, so that mosquitto_loop_misc() gets its turn about once a second on a
// quiet connection.
constexpr int POLL_INTERVAL_MS = 1000;

struct Request {
    enum class Kind { Publish, Subscribe } kind;
    std::string topic;
    std::string payload;
    int qos = 0;
    bool retain = false;
};

struct Subscription {
    std::string topic;
    int qos = 0;
};

// Gives the reason a topic is refused, or nothing when it is accepted. The NUL test must precede
// the last check, which reads a C string and would see just the part before the NUL.
std::optional<std::string> unpublishable(std::string const& topic)
{
    if (topic.empty())
        return "the topic is empty";
    if (holds_nul(topic))
        return fmt::format("the topic {} contains a NUL character", logging::debug_quoted(topic));
    if (mosquitto_validate_utf8(topic.data(), static_cast<int>(topic.size())) != MOSQ_ERR_SUCCESS)
        return fmt::format("the topic {} is not valid UTF-8", logging::debug_quoted(topic));
    if (mosquitto_pub_topic_check(topic.c_str()) != MOSQ_ERR_SUCCESS)
        return fmt::format("the topic {} contains a wildcard or is too long", logging::debug_quoted(topic));
    return std::nullopt;
}

} // namespace

struct MqttLink::Impl {
    enum class State { Down, Connecting, Up };

    LinkSettings settings;
    LinkObserver observer;
    MqttLink* owner = nullptr;
    mosquitto* client = nullptr;
    int wake_fd = -1;

    mutable std::mutex mutex; // guards queue, subscriptions, stopping
    std::condition_variable room;
    std::condition_variable stop_signal;
    std::deque<Request> queue;
    std::vector<Subscription> subscriptions;
    bool stopping = false;
    std::atomic<bool> connected { false };
    std::thread thread;
    std::atomic<std::thread::id> loop_id {};

    // Touched by the loop thread only.
    State state = State::Down;
    bool attempted = false;
    // The broker's reason for turning a connection down, kept from the callback until
    // connection_lost() reports it in place of a general error.
    std::optional<std::string> refusal;

    ~Impl()
    {
        if (client)
            mosquitto_destroy(client);
        if (wake_fd >= 0)
            ::close(wake_fd);
    }

    bool should_stop() const
    {
        std::lock_guard lock(mutex);
        return stopping;
    }

    // Adds one to the eventfd counter, which ends a poll in progress or the next one. The result
    // can be ignored: a non-blocking write is refused when the counter is full, and then the
    // descriptor is readable already.
    void wake() const
    {
        std::uint64_t one = 1;
        [[maybe_unused]] auto ignored = ::write(wake_fd, &one, sizeof one);
    }

    // The loop thread is the one that empties the queue, so it must not wait here for room: a full
    // queue fails at once when called from an observer. Other threads wait up to publish_wait if
    // may_wait is set. Success means queued, not sent.
    Result<void> enqueue(Request request, bool may_wait)
    {
        std::unique_lock lock(mutex);
        // Stopping counts as room so that waiting publishers wake when the link goes away; the
        // test after the wait then turns them down.
        auto has_room = [&] { return stopping || queue.size() < settings.queue_capacity; };
        if (!has_room()) {
            bool on_loop = std::this_thread::get_id() == loop_id.load();
            if (!may_wait || on_loop)
                return fail_text(fmt::format("the request queue is full ({} requests)", settings.queue_capacity));
            if (!room.wait_for(lock, settings.publish_wait, has_room))
                return fail_text(fmt::format("the request queue stayed full ({} requests) for {} ms",
                    settings.queue_capacity, settings.publish_wait.count()));
        }
        if (stopping)
            return fail_text("the MQTT link has stopped");
        queue.push_back(std::move(request));
        lock.unlock();
        wake();
        return {};
    }

    void run()
    {
        loop_id = std::this_thread::get_id();
        while (!should_stop()) {
            if (state == State::Down && !begin_attempt())
                continue;
            service_once();
        }
    }

    // Success only means the attempt is under way; the state becomes Up when the broker's
    // acknowledgement arrives. errno is cleared before the call and saved right after it because
    // some libmosquitto codes refer to it.
    bool begin_attempt()
    {
        errno = 0;
        int code = attempted
            ? mosquitto_reconnect_async(client)
            : mosquitto_connect_async(client, settings.host.c_str(), settings.port, settings.keep_alive_secs);
        int saved = errno;
        attempted = true;
        refusal.reset();
        if (code != MOSQ_ERR_SUCCESS) {
            connection_lost(mosq::error_text(code, saved));
            return false;
        }
        state = State::Connecting;
        return true;
    }

    // One round: wait, clear the wake-up, read, send the queue, write what is left, then do the
    // upkeep. Reading comes before sending because the acknowledgement that moves the state to Up
    // arrives there. Until then requests stay in the queue.
    void service_once()
    {
        int socket = mosquitto_socket(client);
        if (socket < 0) {
            connection_lost(refusal.value_or(mosquitto_strerror(MOSQ_ERR_CONN_LOST)));
            return;
        }
        // POLLOUT is asked for only while data is waiting, as a writable socket would otherwise
        // end the poll at once and keep the loop spinning.
        pollfd fds[2] = {
            { wake_fd, POLLIN, 0 },
            { socket, static_cast<short>(POLLIN | (mosquitto_want_write(client) ? POLLOUT : 0)), 0 },
        };
        if (::poll(fds, 2, POLL_INTERVAL_MS) < 0 && errno != EINTR) {
            connection_lost(mosq::error_text(MOSQ_ERR_ERRNO, errno));
            return;
        }
        // One read resets the counter however many wake-ups it holds. It must come before
        // send_queued(): a request added after the queue was seen empty then leaves a fresh
        // wake-up for the next poll.
        if (fds[0].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] auto ignored = ::read(wake_fd, &count, sizeof count);
        }
        if (fds[1].revents & (POLLIN | POLLERR | POLLHUP)) {
            errno = 0;
            int code = mosquitto_loop_read(client, 1);
            if (code != MOSQ_ERR_SUCCESS) {
                connection_lost(refusal.value_or(mosq::error_text(code, errno)));
                return;
            }
        }
        if (state == State::Up)
            send_queued();
        // The poll result is older than the sends just made, so the socket and the need to write
        // are tested again.
        if ((fds[1].revents & POLLOUT) && mosquitto_socket(client) >= 0 && mosquitto_want_write(client)) {
            errno = 0;
            int code = mosquitto_loop_write(client, 1);
            if (code != MOSQ_ERR_SUCCESS) {
                connection_lost(mosq::error_text(code, errno));
                return;
            }
        }
        errno = 0;
        int code = mosquitto_loop_misc(client);
        if (code != MOSQ_ERR_SUCCESS)
            connection_lost(refusal.value_or(mosq::error_text(code, errno)));
    }

    // Hands the queue to libmosquitto, which writes at once outside its callbacks.
    void send_queued()
    {
        while (state == State::Up) {
            Request request;
            {
                std::lock_guard lock(mutex);
                if (queue.empty())
                    return;
                request = std::move(queue.front());
                queue.pop_front();
            }
            room.notify_one();
            errno = 0;
            int code = request.kind == Request::Kind::Publish
                ? mosquitto_publish(client, nullptr, request.topic.c_str(), static_cast<int>(request.payload.size()),
                    request.payload.data(), request.qos, request.retain)
                : mosquitto_subscribe(client, nullptr, request.topic.c_str(), request.qos);
            // A QoS 1 message refused for want of a connection stays with libmosquitto, which
            // sends it after the next connection acknowledgement.
            if (code != MOSQ_ERR_SUCCESS && code != MOSQ_ERR_NO_CONN)
                logging::error(MANAGER_LOG_TARGET, "Failed to send queued MQTT request for '{}': {}", request.topic,
                    mosq::error_text(code, errno));
        }
    }

    // Serves failed attempts and broken connections alike, so the observer hears of each failed
    // attempt too. Queued requests stay for the next connection. settings.pause, when set,
    // replaces the wait; otherwise the destructor can cut the wait short through stop_signal.
    void connection_lost(std::string const& text)
    {
        state = State::Down;
        connected = false;
        logging::error(MANAGER_LOG_TARGET, "MQTT connection error: {}", text);
        MqttConnectionEvent event { false, text };
        logging::debug(MANAGER_LOG_TARGET, "Emitting MQTT disconnect event");
        if (observer.on_connection)
            observer.on_connection(event);
        if (settings.pause) {
            settings.pause(settings.reconnect_pause);
            return;
        }
        std::unique_lock lock(mutex);
        stop_signal.wait_for(lock, settings.reconnect_pause, [&] { return stopping; });
    }

    // Runs inside mosquitto_loop_read(). The observer is told before the list is copied, so a
    // subscription it adds here goes out with the rest. These subscriptions bypass the queue and
    // precede the publishes waiting in it.
    void on_connack()
    {
        state = State::Up;
        connected = true;
        logging::debug(MANAGER_LOG_TARGET, "MQTT ConnAck received, emitting connection event");
        if (observer.on_connection)
            observer.on_connection(MqttConnectionEvent { true, std::nullopt });
        logging::info(MANAGER_LOG_TARGET, "MQTT connected successfully");

        // A clean session starts without subscriptions: the whole list goes out again, and
        // the subscriptions still waiting in the queue are part of it.
        std::vector<Subscription> all;
        {
            std::lock_guard lock(mutex);
            std::erase_if(queue, [](Request const& request) { return request.kind == Request::Kind::Subscribe; });
            all = subscriptions;
        }
        room.notify_all();
        for (auto const& subscription : all) {
            int code = mosquitto_subscribe(client, nullptr, subscription.topic.c_str(), subscription.qos);
            if (code != MOSQ_ERR_SUCCESS)
                logging::error(MANAGER_LOG_TARGET, "Failed to subscribe to '{}': {}", subscription.topic,
                    mosq::error_text(code, errno));
        }
    }

    // The message belongs to libmosquitto and ends with the callback, so topic and payload are
    // copied. The size is reckoned as in publish(), and a message over the limit is dropped with a
    // log line.
    void on_message(mosquitto_message const& message)
    {
        std::string topic = message.topic ? message.topic : "";
        auto bytes = static_cast<std::size_t>(message.payloadlen);
        auto size = mosq::publish_packet_size(topic.size(), bytes, message.qos);
        if (size > settings.max_packet_bytes) {
            logging::error(MANAGER_LOG_TARGET, "Dropped MQTT message on '{}': {} bytes exceed the {}-byte packet limit",
                topic, size, settings.max_packet_bytes);
            return;
        }
        IncomingMessage incoming { std::move(topic), std::string(static_cast<char const*>(message.payload), bytes),
            message.qos, message.retain };
        if (!observer.on_message)
            return;
        // The caller is C code, through which no exception may pass.
        try {
            observer.on_message(*owner, incoming);
        } catch (std::exception const& error) {
            logging::error(MANAGER_LOG_TARGET, "Error handling MQTT message: {}", error.what());
        } catch (...) {
            logging::error(MANAGER_LOG_TARGET, "Error handling MQTT message: unknown exception");
        }
    }
};

namespace {

void on_connect_callback(mosquitto*, void* user, int code)
{
    auto* impl = static_cast<MqttLink::Impl*>(user);
    if (code == 0)
        impl->on_connack();
    else
        impl->refusal = mosquitto_connack_string(code);
}

void on_message_callback(mosquitto*, void* user, mosquitto_message const* message)
{
    if (message)
        static_cast<MqttLink::Impl*>(user)->on_message(*message);
}

} // namespace

// The callbacks receive the address of Impl, which stays the same when the unique_ptr is moved
// into the link. On an early return the Impl destructor releases whatever was created so far. No
// connection is made until start().
Result<std::shared_ptr<MqttLink>> MqttLink::create(LinkSettings settings, LinkObserver observer)
{
    mosq::ensure_library();
    auto impl = std::make_unique<Impl>();
    impl->settings = std::move(settings);
    impl->observer = std::move(observer);
    impl->wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (impl->wake_fd < 0)
        return fail("Failed to create MQTT client: {}", mosq::error_text(MOSQ_ERR_ERRNO, errno));

    auto const& config = impl->settings;
    // An empty client id is passed as null, for which libmosquitto makes up an id; that requires
    // the clean session asked for here, which is also why on_connack() must subscribe again.
    impl->client = mosquitto_new(config.client_id.empty() ? nullptr : config.client_id.c_str(), true, impl.get());
    if (!impl->client)
        return fail("Failed to create MQTT client: {}", mosq::error_text(MOSQ_ERR_ERRNO, errno));
    mosquitto_int_option(impl->client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    // Without it door messages wait ~40 ms for Nagle's algorithm against a delayed ACK.
    mosquitto_int_option(impl->client, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_int_option(impl->client, MOSQ_OPT_SEND_MAXIMUM, config.max_inflight);
    if (config.username) {
        int code = mosquitto_username_pw_set(
            impl->client, config.username->c_str(), config.password ? config.password->c_str() : nullptr);
        if (code != MOSQ_ERR_SUCCESS)
            return fail("Failed to create MQTT client: {}", mosq::error_text(code, errno));
    }
    mosquitto_connect_callback_set(impl->client, on_connect_callback);
    mosquitto_message_callback_set(impl->client, on_message_callback);

    auto link = std::shared_ptr<MqttLink>(new MqttLink(std::move(impl)));
    link->m_impl->owner = link.get();
    return link;
}

MqttLink::MqttLink(std::unique_ptr<Impl> impl)
    : m_impl(std::move(impl))
{
}

// stopping is set under the lock first, then the places where a thread may be waiting are woken:
// the reconnect pause, publishers waiting for room, and the poll.
MqttLink::~MqttLink()
{
    {
        std::lock_guard lock(m_impl->mutex);
        m_impl->stopping = true;
    }
    m_impl->stop_signal.notify_all();
    m_impl->room.notify_all();
    m_impl->wake();
    if (m_impl->thread.joinable()) {
        if (m_impl->thread.get_id() == std::this_thread::get_id()) {
            // Dropped from one of its own callbacks: the loop ends after it returns, and
            // leaks its state rather than freeing it under its own feet.
            m_impl->thread.detach();
            (void)m_impl.release();
            return;
        }
        m_impl->thread.join();
    }
}

// A second call does nothing while the thread exists. The thread uses the bare Impl pointer, which
// stays valid because the destructor either joins the thread first or leaves Impl allocated.
void MqttLink::start()
{
    if (m_impl->thread.joinable())
        return;
    m_impl->thread = std::thread([impl = m_impl.get()] { impl->run(); });
}

// Works without a connection too: the request waits in the queue. The checks come first so that a
// bad topic or an oversized message is reported to the caller and takes no place in the queue.
Result<void> MqttLink::publish(std::string topic, std::string payload, QoS qos, bool retain)
{
    if (auto reason = unpublishable(topic))
        return fail("Failed to publish MQTT message: {}", *reason);
    auto size = mosq::publish_packet_size(topic.size(), payload.size(), static_cast<int>(qos));
    if (size > m_impl->settings.max_packet_bytes)
        return fail("Failed to publish MQTT message: {} bytes exceed the {}-byte packet limit", size,
            m_impl->settings.max_packet_bytes);
    auto queued = m_impl->enqueue(
        Request { Request::Kind::Publish, std::move(topic), std::move(payload), static_cast<int>(qos), retain }, true);
    if (!queued)
        return fail("Failed to publish MQTT message: {}", queued.error());
    return {};
}

Result<void> MqttLink::subscribe(std::string topic, QoS qos)
{
    if (topic.empty() || mosquitto_sub_topic_check(topic.c_str()) != MOSQ_ERR_SUCCESS)
        return fail("Failed to subscribe to MQTT topic: invalid topic filter {}", logging::debug_quoted(topic));
    {
        // The list is not searched for duplicates, so subscribing twice to a topic sends it twice
        // on each connection.
        std::lock_guard lock(m_impl->mutex);
        m_impl->subscriptions.push_back(Subscription { topic, static_cast<int>(qos) });
    }
    // Remembered even when the queue is full: the next connection sends it with the rest.
    auto queued = m_impl->enqueue(
        Request { Request::Kind::Subscribe, std::move(topic), {}, static_cast<int>(qos), false }, false);
    if (!queued)
        return fail("Failed to subscribe to MQTT topic: {}", queued.error());
    return {};
}

bool MqttLink::is_connected() const { return m_impl->connected; }

// Counts requests not yet handed to libmosquitto; messages it holds itself are not included.
std::size_t MqttLink::queued_requests() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->queue.size();
}

void to_json(Json& json, MqttConnectionEvent const& event)
{
    json = Json::object();
    json["connected"] = event.connected;
    json["error"] = event.error ? Json(*event.error) : Json(nullptr);
}

} // namespace tarvo::doors
