/*
 * Runs MqttLink against a mosquitto broker on loopback, with a second client as the peer that
 * sends to the link and sees what it sends. The link's callbacks fill a recorder under a mutex,
 * and the test thread blocks on it until the expected report arrives or a timeout ends the wait. A
 * gate can replace the reconnect pause, so a test can restart the broker, fill the queue or attach
 * a peer while no attempt is running. Most tests set up the recorder and any gate before the link,
 * subscribe, start, and wait for the connection; a peer's publish is lost if the broker does not
 * hold the link's subscription yet.
 */
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

#include "doors/link.hpp"
#include "support/mosquitto.hpp"
#include "support/temp_dir.hpp"

namespace tarvo::doors {
namespace {

using namespace std::chrono_literals;
using tarvo::testing::MosquittoBroker;
using tarvo::testing::MqttPeer;

// What the link reports, recorded for the test to wait on.
class LinkRecorder {
public:
    // Both callbacks capture this, so the recorder has to outlive the link. Tests declare it first
    // for that reason.
    LinkObserver observer()
    {
        return LinkObserver {
            [this](MqttConnectionEvent const& event) {
                std::lock_guard lock(m_mutex);
                m_connections.push_back(event);
                m_changed.notify_all();
            },
            [this](MqttClient& client, IncomingMessage const& message) {
                // exchange returns the previous value: true means another handler call had not
                // finished yet. m_overlapped is never reset, so a single overlap stays visible
                // until the end of the test.
                if (m_in_handler.exchange(true))
                    m_overlapped = true;
                // Runs before the message is recorded and without the mutex held. When
                // wait_messages sees the message, its handler has therefore finished, and a
                // handler that takes long does not block the waiting test.
                if (on_message)
                    on_message(client, message.topic, message.payload);
                {
                    std::lock_guard lock(m_mutex);
                    m_messages.push_back(MqttPeer::Message { message.topic, message.payload });
                    m_changed.notify_all();
                }
                m_in_handler = false;
            },
        };
    }

    // Waits for the n-th report (counted from 1) with this connection state.
    std::optional<MqttConnectionEvent> wait_connection(
        bool connected, std::size_t nth = 1, std::chrono::milliseconds timeout = 10s)
    {
        std::unique_lock lock(m_mutex);
        std::optional<MqttConnectionEvent> found;
        // The count starts from the first report each time, so reports that came before the call
        // count too. With reports false, true, false, asking for the second false finds the third
        // report. On a timeout the result is empty.
        m_changed.wait_for(lock, timeout, [&] {
            std::size_t seen = 0;
            for (auto const& event : m_connections) {
                if (event.connected == connected && ++seen == nth) {
                    found = event;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    std::vector<MqttPeer::Message> wait_messages(std::size_t count, std::chrono::milliseconds timeout = 5s)
    {
        std::unique_lock lock(m_mutex);
        // A timeout is not signalled: the caller gets whatever has arrived, perhaps fewer than
        // count or more, and has to check the size. The list is never cleared, so count includes
        // earlier messages.
        m_changed.wait_for(lock, timeout, [&] { return m_messages.size() >= count; });
        return m_messages;
    }

    std::vector<MqttPeer::Message> messages()
    {
        std::lock_guard lock(m_mutex);
        return m_messages;
    }

    bool overlapped() const { return m_overlapped; }

    // Read without the lock, so set it before the link starts.
    std::function<void(MqttClient&, std::string const&, std::string const&)> on_message;

private:
    // Guards the two lists. The flags below are atomic because the handler changes them outside
    // this lock.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<MqttConnectionEvent> m_connections;
    std::vector<MqttPeer::Message> m_messages;
    std::atomic<bool> m_in_handler { false };
    std::atomic<bool> m_overlapped { false };
};

// Holds the link's reconnect pause until the test opens it, so a test decides when the
// next attempt happens instead of waiting out a timer. An open gate pauses for the link's own
// time; closing it holds the next pause.
class PauseGate {
public:
    // Closed by default, so the link's first pause already holds.
    explicit PauseGate(bool open = false)
        : m_open(open)
    {
    }
    ~PauseGate() { open(); }

    std::function<void(std::chrono::milliseconds)> pause()
    {
        return [this](std::chrono::milliseconds time) {
            std::unique_lock lock(m_mutex);
            if (m_open) {
                // Closing the gate also catches a pause under way. If a 20 ms pause is cut short
                // by close() after 5 ms, m_open is false here and the call goes on to the wait
                // below, which has no time limit.
                m_changed.wait_for(lock, time, [&] { return !m_open; });
                if (m_open)
                    return;
            }
            // Announces the held pause to wait_until_paused. Opening the gate does not lower this
            // count; only close() resets it.
            ++m_waiting;
            m_changed.notify_all();
            m_changed.wait(lock, [&] { return m_open; });
        };
    }

    void open()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

    void close()
    {
        std::lock_guard lock(m_mutex);
        m_open = false;
        // Forgets earlier pauses, so wait_until_paused answers for a pause held after this
        // closing. The notification below wakes a timed pause, which then counts itself again.
        m_waiting = 0;
        m_changed.notify_all();
    }

    // True once the link waits at the closed gate.
    bool wait_until_paused(std::chrono::milliseconds timeout = 10s)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return m_waiting > 0; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
    int m_waiting = 0;
};

// Every link gets the same client id here, so a test with two links on one broker has to change it
// for one of them. The short pause keeps retries quick where no gate holds them.
LinkSettings settings_for(std::uint16_t port)
{
    LinkSettings settings;
    settings.host = "127.0.0.1";
    settings.port = port;
    settings.client_id = "kiosk-under-test";
    settings.reconnect_pause = 20ms;
    return settings;
}

std::shared_ptr<MqttLink> make_link(LinkSettings settings, LinkRecorder& recorder)
{
    auto link = MqttLink::create(std::move(settings), recorder.observer());
    // A failure is recorded but does not stop the calling test, which gets a null pointer. The
    // error text is only read when the check fails.
    EXPECT_TRUE(link) << link.error();
    return link ? *link : nullptr;
}

// The link subscribes as it connects: once a publish of its own has made the round trip to
// `peer`, the broker holds its subscriptions, and what a peer publishes then is not dropped.
void wait_for_subscriptions(MqttLink& link, MqttPeer& peer)
{
    // Has to come before the publish: the message is not retained, so the broker would not hand it
    // to a later subscriber.
    peer.subscribe("kiosk/out");
    // A failed ASSERT leaves only this helper, so callers wrap the call in ASSERT_NO_FATAL_FAILURE
    // to stop as well.
    ASSERT_TRUE(link.publish("kiosk/out", "ready", QoS::AtLeastOnce, false));
    ASSERT_EQ(peer.wait_for(1).size(), 1u);
}

TEST(MqttLink, ReceivesSubscribedTopicsAndDeliversPublishes)
{
    MosquittoBroker broker;
    LinkRecorder recorder;
    auto link = make_link(settings_for(broker.port()), recorder);
    // Accepted before start(), when there is no connection yet; the request waits in the queue
    // until the link connects.
    ASSERT_TRUE(link->subscribe("pcb/control", QoS::AtMostOnce));
    link->start();
    auto connected = recorder.wait_connection(true);
    ASSERT_TRUE(connected);
    EXPECT_EQ(Json(*connected).dump(), R"({"connected":true,"error":null})");

    MqttPeer peer(broker.port(), "board");
    peer.subscribe("kiosk/out");
    ASSERT_TRUE(link->publish("kiosk/out", "hello", QoS::AtLeastOnce, false));
    EXPECT_EQ(peer.wait_for(1), (std::vector<MqttPeer::Message> { { "kiosk/out", "hello" } }));

    // The subscription is in place once a publish of ours has made the round trip.
    for (int index = 0; index < 5; ++index)
        peer.publish("pcb/control", "message " + std::to_string(index));
    peer.publish("not/subscribed", "ignored");
    auto received = recorder.wait_messages(5);
    ASSERT_EQ(received.size(), 5u);
    // Comparing by index checks the order of arrival as well as the content.
    for (int index = 0; index < 5; ++index)
        EXPECT_EQ(received[static_cast<std::size_t>(index)].payload, "message " + std::to_string(index));
    EXPECT_FALSE(recorder.overlapped());
}

TEST(MqttLink, ReconnectsAfterBrokerRestartSubscribesAgainAndSendsTheQueue)
{
    MosquittoBroker broker;
    LinkRecorder recorder;
    PauseGate gate;
    auto settings = settings_for(broker.port());
    settings.pause = gate.pause();
    auto link = make_link(settings, recorder);
    ASSERT_TRUE(link->subscribe("fp/identified", QoS::AtMostOnce));
    ASSERT_TRUE(link->subscribe("pcb/control", QoS::AtMostOnce));
    link->start();
    ASSERT_TRUE(recorder.wait_connection(true));
    {
        MqttPeer reader(broker.port(), "reader");
        ASSERT_NO_FATAL_FAILURE(wait_for_subscriptions(*link, reader));
        reader.publish("fp/identified", "before");
        ASSERT_EQ(recorder.wait_messages(1).size(), 1u);
    }

    broker.stop(true);
    auto lost = recorder.wait_connection(false);
    ASSERT_TRUE(lost);
    ASSERT_TRUE(lost->error);
    EXPECT_FALSE(lost->error->empty());
    // The gate is closed, so from here the link makes no attempt until the test opens it, and the
    // queue cannot drain in the meantime.
    ASSERT_TRUE(gate.wait_until_paused());
    EXPECT_FALSE(link->is_connected());

    // Publishes while the broker is away are queued, not refused.
    for (int index = 0; index < 3; ++index)
        ASSERT_TRUE(link->publish("kiosk/out", "queued " + std::to_string(index), QoS::AtLeastOnce, false));
    // Exactly the three publishes: the two subscriptions sent on the first connection no longer
    // take up room.
    EXPECT_EQ(link->queued_requests(), 3u);

    broker.start();
    MqttPeer peer(broker.port(), "board");
    // Must be in place before the gate opens, or the broker would have no one to deliver the
    // queued messages to.
    peer.subscribe("kiosk/out");
    gate.open();
    // Asks for the second connected report, since the one from before the restart is still
    // recorded and would match at once.
    ASSERT_TRUE(recorder.wait_connection(true, 2));

    auto delivered = peer.wait_for(3);
    ASSERT_EQ(delivered.size(), 3u);
    for (int index = 0; index < 3; ++index)
        EXPECT_EQ(delivered[static_cast<std::size_t>(index)].payload, "queued " + std::to_string(index));
    EXPECT_EQ(link->queued_requests(), 0u);

    // Both subscriptions hold again on the new connection, and nothing is handled twice.
    peer.publish("fp/identified", "after");
    peer.publish("pcb/control", "door_closed");
    // The recorder still holds "before" from the first connection, so three messages are expected,
    // not two.
    auto received = recorder.wait_messages(3);
    EXPECT_EQ(received,
        (std::vector<MqttPeer::Message> {
            { "fp/identified", "before" }, { "fp/identified", "after" }, { "pcb/control", "door_closed" } }));
}

TEST(MqttLink, StartsWithoutBrokerAndConnectsWhenItComesUp)
{
    // The broker is not running yet, but its port is already known, so the link can be pointed at
    // it.
    MosquittoBroker broker({}, false);
    LinkRecorder recorder;
    // An open gate lets the failed attempts follow each other at the link's own 20 ms pause.
    PauseGate gate(true);
    auto settings = settings_for(broker.port());
    settings.pause = gate.pause();
    auto link = make_link(settings, recorder);
    ASSERT_TRUE(link->subscribe("pcb/control", QoS::AtMostOnce));
    link->start();

    // Each failed attempt is reported, and the attempts go on.
    auto second_failure = recorder.wait_connection(false, 2);
    ASSERT_TRUE(second_failure);
    EXPECT_EQ(second_failure->error, "Connection refused");
    ASSERT_TRUE(link->publish("kiosk/out", "waiting", QoS::AtLeastOnce, false));

    // The peer subscribes before the link's next attempt, so it sees what was queued while
    // the broker was away, then what is published after, in that order.
    gate.close();
    // Closing zeroed the count, so this returns for a pause held now and not for one of the
    // earlier retries. No attempt can slip in while the broker and the peer come up.
    ASSERT_TRUE(gate.wait_until_paused());
    broker.start();
    MqttPeer peer(broker.port(), "board");
    peer.subscribe("kiosk/out");
    gate.open();
    ASSERT_TRUE(recorder.wait_connection(true));
    ASSERT_TRUE(link->publish("kiosk/out", "later", QoS::AtLeastOnce, false));
    EXPECT_EQ(
        peer.wait_for(2), (std::vector<MqttPeer::Message> { { "kiosk/out", "waiting" }, { "kiosk/out", "later" } }));
    peer.publish("pcb/control", "door_open");
    EXPECT_EQ(recorder.wait_messages(1).size(), 1u);
}

TEST(MqttLink, QueueIsBoundedWhileTheBrokerIsAway)
{
    MosquittoBroker broker({}, false);
    LinkRecorder recorder;
    PauseGate gate;
    auto settings = settings_for(broker.port());
    settings.pause = gate.pause();
    // How long a publish from the test thread waits for room before it is refused. It appears as
    // 30 ms in the error below.
    settings.publish_wait = 30ms;
    auto link = make_link(settings, recorder);
    // Subscriptions waiting for the first connection share the queue with the publishes.
    ASSERT_TRUE(link->subscribe("a", QoS::AtMostOnce));
    ASSERT_TRUE(link->subscribe("b", QoS::AtMostOnce));
    link->start();
    ASSERT_TRUE(gate.wait_until_paused());

    // Two waiting subscriptions and 30 publishes make 32 requests, which fills the queue exactly.
    // The next publish is the first without room.
    for (int index = 0; index < 30; ++index)
        ASSERT_TRUE(link->publish("kiosk/out", std::to_string(index), QoS::AtLeastOnce, false)) << index;
    auto refused = link->publish("kiosk/out", "one too many", QoS::AtLeastOnce, false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Failed to publish MQTT message: the request queue stayed full (32 requests) for 30 ms");

    broker.start();
    MqttPeer peer(broker.port(), "board");
    peer.subscribe("kiosk/out");
    gate.open();
    auto delivered = peer.wait_for(30);
    ASSERT_EQ(delivered.size(), 30u);
    // The first and last payloads show that the queue kept its order and that the 30 accepted
    // messages survived the refusal.
    EXPECT_EQ(delivered.front().payload, "0");
    EXPECT_EQ(delivered.back().payload, "29");
}

TEST(MqttLink, PublishFromTheHandlerNeverWaitsOnItsOwnQueue)
{
    MosquittoBroker broker;
    LinkRecorder recorder;
    std::vector<Result<void>> outcomes;
    // The handler fills outcomes while the test thread waits. The test reads it only after
    // wait_messages has returned, which needs the handler to have finished.
    recorder.on_message = [&](MqttClient& client, std::string const&, std::string const&) {
        // Forty publishes go past the limit of 32, and the queue does not drain while the handler
        // holds up the link. Waiting for room here would mean waiting for itself.
        for (int index = 0; index < 40; ++index)
            outcomes.push_back(client.publish("kiosk/out", "x", QoS::AtLeastOnce, false));
    };
    auto link = make_link(settings_for(broker.port()), recorder);
    ASSERT_TRUE(link->subscribe("trigger", QoS::AtMostOnce));
    link->start();
    ASSERT_TRUE(recorder.wait_connection(true));
    MqttPeer peer(broker.port(), "board");
    // The round trip also means the link's earlier requests have left the queue, so the handler
    // starts with all 32 places free.
    ASSERT_NO_FATAL_FAILURE(wait_for_subscriptions(*link, peer));
    peer.publish("trigger", "go");
    ASSERT_EQ(recorder.wait_messages(1, 20s).size(), 1u);

    ASSERT_EQ(outcomes.size(), 40u);
    EXPECT_TRUE(outcomes[31]);
    // Indexes 0 to 31 take the 32 places and index 32 is refused. The text says the queue is full,
    // not that it stayed full for a time, because a publish from the handler is refused without
    // waiting.
    ASSERT_FALSE(outcomes[32]);
    EXPECT_EQ(outcomes[32].error(), "Failed to publish MQTT message: the request queue is full (32 requests)");
}

TEST(MqttLink, RefusesWhatCannotBePublished)
{
    LinkRecorder recorder;
    // The link is never started, so these refusals come from checking the request itself and need
    // no broker.
    auto link = make_link(settings_for(1), recorder);
    struct Case {
        std::string topic;
        std::string payload;
        std::string error;
    };
    // The size case counts the whole packet: 10240 payload bytes, 3 for the topic "big", 2 for its
    // length, 2 for the packet id and 3 for the fixed header make 10250. The invalid topic is
    // built with an explicit length of 2.
    std::vector<Case> cases = {
        { "kerong/+/lock", "x",
            R"(Failed to publish MQTT message: the topic "kerong/+/lock" contains a wildcard or is too long)" },
        { "#", "x", R"(Failed to publish MQTT message: the topic "#" contains a wildcard or is too long)" },
        { "", "x", "Failed to publish MQTT message: the topic is empty" },
        { std::string("a\xff", 2), "x", "Failed to publish MQTT message: the topic \"a\xff\" is not valid UTF-8" },
        { "big", std::string(10240, 'x'),
            "Failed to publish MQTT message: 10250 bytes exceed the 10240-byte packet limit" },
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.topic);
        auto published = link->publish(test.topic, test.payload, QoS::AtLeastOnce, false);
        ASSERT_FALSE(published);
        EXPECT_EQ(published.error(), test.error);
    }
    // A refused request never takes up a place in the queue.
    EXPECT_EQ(link->queued_requests(), 0u);
    // The same 10 bytes of overhead give 10010, which is under the limit, so the publish is queued
    // although the link is not running.
    EXPECT_TRUE(link->publish("big", std::string(10000, 'x'), QoS::AtLeastOnce, false));
}

TEST(MqttLink, OversizedIncomingMessageIsDroppedAndTheLoopGoesOn)
{
    MosquittoBroker broker;
    LinkRecorder recorder;
    auto link = make_link(settings_for(broker.port()), recorder);
    ASSERT_TRUE(link->subscribe("pcb/control", QoS::AtMostOnce));
    link->start();
    ASSERT_TRUE(recorder.wait_connection(true));
    MqttPeer peer(broker.port(), "board");
    ASSERT_NO_FATAL_FAILURE(wait_for_subscriptions(*link, peer));

    // 20000 bytes exceed the packet limit of 10240. The small message sent next must be the first
    // one recorded, which shows that the large one was skipped and the link kept reading.
    peer.publish("pcb/control", std::string(20000, 'x'));
    peer.publish("pcb/control", "door_open");
    auto received = recorder.wait_messages(1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].payload, "door_open");
    EXPECT_TRUE(link->is_connected());
}

TEST(MqttLink, AuthenticatesWithConfiguredCredentials)
{
    tarvo::testing::TempDir dir;
    auto passwords = dir / "passwords";
    auto command = "mosquitto_passwd -b -c " + passwords.string() + " kiosk s3cret > /dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    MosquittoBroker broker("allow_anonymous false\npassword_file " + passwords.string());

    LinkRecorder refused_recorder;
    auto anonymous = make_link(settings_for(broker.port()), refused_recorder);
    anonymous->start();
    auto refused = refused_recorder.wait_connection(false);
    ASSERT_TRUE(refused);
    // The broker was reached and turned the login down, which the link reports as a failed
    // connection with the broker's own reason.
    EXPECT_EQ(refused->error, "Connection Refused: not authorised.");

    LinkRecorder recorder;
    auto settings = settings_for(broker.port());
    // The anonymous link is still alive at this point, so the second one uses its own id and the
    // broker can tell them apart.
    settings.client_id = "kiosk-with-password";
    settings.username = "kiosk";
    settings.password = "s3cret";
    auto link = make_link(settings, recorder);
    link->start();
    EXPECT_TRUE(recorder.wait_connection(true));
}

} // namespace
} // namespace tarvo::doors
