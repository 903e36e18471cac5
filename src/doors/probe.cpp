/*
 * Tests whether a broker accepts a connection, using a short-lived client separate from the link.
 * The calling thread drives the network itself in short turns until the CONNACK callback fills the
 * shared state, an error occurs or the budget runs out. Success requires an accepting CONNACK, not
 * merely an open socket.
 */
#include <cerrno>
#include <memory>
#include <mosquitto.h>

#include "doors/health.hpp"
#include "doors/mosquitto_support.hpp"

namespace tarvo::doors {

namespace {

struct ProbeState {
    // Empty until the broker answers, which keeps "no answer yet" apart from code 0, "accepted".
    std::optional<int> connack;
};

void on_probe_connect(mosquitto*, void* user, int code) { static_cast<ProbeState*>(user)->connack = code; }

constexpr int PROBE_KEEP_ALIVE_SECS = 60;
constexpr int PROBE_POLL_MS = 50;
constexpr std::string_view TEST_TOPIC = "$SYS/test";
constexpr std::string_view TEST_PAYLOAD = "connection_test";

} // namespace

Result<void> probe_broker(ConnectionTarget const& target, std::chrono::milliseconds budget)
{
    mosq::ensure_library();
    // Declared before the client, which holds a pointer to it, so it is destroyed after the client
    // on every return path.
    ProbeState state;
    std::unique_ptr<mosquitto, void (*)(mosquitto*)> client(
        mosquitto_new(std::string(CONNECTION_TEST_CLIENT_ID).c_str(), true, &state), mosquitto_destroy);
    if (!client)
        return fail_text(mosq::error_text(MOSQ_ERR_ERRNO, errno));
    mosquitto_int_option(client.get(), MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_int_option(client.get(), MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_int_option(client.get(), MOSQ_OPT_SEND_MAXIMUM, 100);
    if (target.username)
        mosquitto_username_pw_set(
            client.get(), target.username->c_str(), target.password ? target.password->c_str() : nullptr);
    mosquitto_connect_callback_set(client.get(), on_probe_connect);

    errno = 0;
    int code = mosquitto_connect_async(client.get(), target.host.c_str(), target.port, PROBE_KEEP_ALIVE_SECS);
    if (code != MOSQ_ERR_SUCCESS)
        return fail_text(mosq::error_text(code, errno));
    // The C API needs a terminated topic, which data() provides here because the view covers a
    // whole string literal. QoS 0 leaves no acknowledgement to wait for.
    code = mosquitto_publish(
        client.get(), nullptr, TEST_TOPIC.data(), static_cast<int>(TEST_PAYLOAD.size()), TEST_PAYLOAD.data(), 0, false);
    if (code != MOSQ_ERR_SUCCESS)
        return fail_text(mosq::error_text(code, errno));

    // The budget starts here, so time spent in the connect call above is not counted.
    auto deadline = std::chrono::steady_clock::now() + budget;
    while (!state.connack) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        errno = 0;
        // Waits at most 50 ms per turn and never past the deadline: with 30 ms left it waits 30.
        code = mosquitto_loop(client.get(), static_cast<int>(std::min<long>(left.count(), PROBE_POLL_MS)), 1);
        // A broker that refuses may close the connection in the same turn; once a CONNACK is in,
        // its code decides the result instead of the loop error.
        if (code != MOSQ_ERR_SUCCESS && !state.connack)
            return fail_text(mosq::error_text(code, errno));
    }
    if (!state.connack)
        return fail("no answer from the MQTT broker at {}:{} within {} ms", target.host, target.port, budget.count());
    if (*state.connack != 0)
        return fail_text(mosquitto_connack_string(*state.connack));
    // One more turn so the test message leaves before the client is dropped.
    mosquitto_loop(client.get(), 0, 1);
    return {};
}

} // namespace tarvo::doors
