/*
 * Feeds handle_message one topic and payload at a time and checks what comes out: events, logins,
 * session ends, status updates, log lines and the returned result. The Handler class supplies
 * hooks that record their calls and clears the event record before a message, so an Outcome
 * describes that message alone. event_lines checks the time fields against the clock and blanks
 * them, which lets events be compared as text. Two tables hold most of the routing and logging
 * cases; the tests after them cover route order, failing hooks and a missing configuration. The
 * last two check the number and UTF-8 helpers.
 */
#include <gtest/gtest.h>

#include "core/clock.hpp"
#include "core/utf8.hpp"
#include "doors/handler.hpp"
#include "doors_fixture.hpp"
#include "support/recording_mqtt.hpp"

namespace tarvo::doors {
namespace {

using tarvo::testing::RecordingEvents;
using tarvo::testing::RecordingMqttClient;
using testing::ConfigOptions;
using testing::LogCapture;
using testing::make_config;

// Everything the handler did with one message.
struct Outcome {
    Result<void> result;
    std::vector<RecordingEvents::Event> events;
    std::vector<Json> logins;
    int session_ends = 0;
    // How many door events were already out when the session was ended. Zero means the session
    // ended first.
    int door_events_before_session_end = 0;
    std::vector<std::pair<bool, std::string>> status_updates;
    // Clock readings in whole seconds around the call. An event's time must lie between them, both
    // ends included.
    std::uint64_t before = 0;
    std::uint64_t after = 0;
};

class Handler {
public:
    // Kerong mode is the default here. The routing table shows that door messages on pcb/control
    // are still handled in it.
    explicit Handler(config::AppConfig config = make_config(ConfigOptions { .door_mode = "kerong" }))
        : m_config(std::move(config))
    {
        std::tie(m_app, m_events) = tarvo::testing::recording_app();
    }

    RecordingEvents& events() { return *m_events; }
    // What the login and session hooks return. Both start as success; a test sets a failure before
    // it calls handle, and that failure stays for later messages.
    Result<void> login_result = {};
    Result<void> session_end_result = {};

    // Takes the configuration as a pointer so that a test can pass null; the shorter overload
    // passes the stored one.
    Outcome handle(std::string const& topic, std::string const& payload, config::AppConfig const* config)
    {
        // The hooks capture this local object by reference, so they are valid only until handle
        // returns.
        Outcome outcome;
        MessageHandlerHooks hooks;
        hooks.on_identified = [&](ipc::AppHandle const&, Json const& user, MqttClient& client) {
            // The login hook must be given the very client the message came in with, not a copy or
            // another one.
            EXPECT_EQ(&client, &m_client);
            outcome.logins.push_back(user);
            return login_result;
        };
        hooks.end_session_on_door_close = [&] {
            ++outcome.session_ends;
            // Looks at the record at the moment of the call, which is how the order of session end
            // and door event becomes visible.
            outcome.door_events_before_session_end += static_cast<int>(m_events->named("door-sensor-event").size());
            return session_end_result;
        };
        hooks.update_fingerprint_status
            = [&](bool running, std::string const& status) { outcome.status_updates.emplace_back(running, status); };
        // Drops the events of earlier messages. Refusals set through refuse survive it: the
        // failure test sets them before handle and still sees them take effect.
        m_events->clear();
        outcome.before = unsigned_unix_seconds_now();
        outcome.result = handle_message(m_client, m_app, topic, payload, hooks, config);
        outcome.after = unsigned_unix_seconds_now();
        outcome.events = m_events->events();
        return outcome;
    }

    Outcome handle(std::string const& topic, std::string const& payload) { return handle(topic, payload, &m_config); }

    RecordingMqttClient& client() { return m_client; }

private:
    config::AppConfig m_config;
    RecordingMqttClient m_client;
    ipc::AppHandle m_app { std::make_shared<ipc::App>() };
    std::shared_ptr<RecordingEvents> m_events;
};

// The events as "name payload" lines with the time fields checked and blanked.
std::vector<std::string> event_lines(Outcome const& outcome)
{
    std::vector<std::string> lines;
    // Taken by value, so blanking the times leaves the outcome itself untouched.
    for (auto event : outcome.events) {
        for (auto const* key : { "timestamp", "last_response" }) {
            auto it = event.payload.is_object() ? event.payload.find(key) : event.payload.end();
            // A null is left as it is. A disconnected reader has last_response null, and the
            // expected line shows null, not "now".
            if (it != event.payload.end() && !it->is_null()) {
                EXPECT_GE(it->get<std::uint64_t>(), outcome.before) << key;
                EXPECT_LE(it->get<std::uint64_t>(), outcome.after) << key;
                *it = "now";
            }
        }
        // The keys are dumped in the order they were set, so the expected lines fix that order
        // too.
        lines.push_back(event.name + " " + event.payload.dump());
    }
    return lines;
}

TEST(MessageHandler, RoutesEachTopicAndPayload)
{
    using namespace std::string_literals;
    // The fields with defaults mean "nothing of this kind happened" and are compared like the
    // others. A case that names just its events therefore also asserts no login, no session end
    // and no status update.
    struct Case {
        std::string topic;
        std::string payload;
        std::vector<std::string> events;
        int session_ends = 0;
        std::vector<std::string> logins = {};
        std::vector<std::pair<bool, std::string>> status = {};
    };
    // Shared by the payloads that bring no usable user. They still tell the front end that a
    // finger was read, but start no login.
    auto const unidentified
        = std::string(R"(fingerprint-state-changed {"state":"unidentified","user":null,"timestamp":"now"})");
    auto const nothing = std::vector<std::string> {};
    // A user may come wrapped under "user" or as the payload itself; both forms need an _id that
    // is a non-empty text, so the number 7 is refused. delete_all must be the JSON value true: 1
    // and "true" give no event.
    std::vector<Case> cases = {
        { "fp/touched", "ignored",
            { R"(fingerprint-state-changed {"state":"touched","user":null,"timestamp":"now"})" } },
        { "fp/identified", R"({"user":{"_id":"u1","name":"Operator","supervisor":true}})",
            { R"(fingerprint-state-changed {"state":"identified","user":{"_id":"u1","name":"Operator","supervisor":true},"timestamp":"now"})" },
            0, { R"({"_id":"u1","name":"Operator","supervisor":true})" } },
        { "fp/identified", R"({"_id":"u2","name":"Nurse"})",
            { R"(fingerprint-state-changed {"state":"identified","user":{"_id":"u2","name":"Nurse"},"timestamp":"now"})" },
            0, { R"({"_id":"u2","name":"Nurse"})" } },
        { "fp/identified", R"({"user":null})", { unidentified } },
        { "fp/identified", "null", { unidentified } },
        { "fp/identified", "not json", { unidentified } },
        // The parser would end the text at a NUL and take what came before it.
        { "fp/identified", "{\"user\":{\"_id\":\"u2\",\"name\":\"N\"}}\0"s, { unidentified } },
        { "fp/identified", "{\"user\":{\"_id\":\"u2\",\"name\":\"N\"}}\0garbage"s, { unidentified } },
        // Without a user id the login would be anonymous.
        { "fp/identified", "42", { unidentified } },
        { "fp/identified", R"("text")", { unidentified } },
        { "fp/identified", R"({"user":{"name":"Anon","supervisor":true}})", { unidentified } },
        { "fp/identified", R"({"user":{"_id":""}})", { unidentified } },
        { "fp/identified", R"({"user":{"_id":7}})", { unidentified } },
        { "fp/unidentified", R"({"user":{"_id":"u1"}})", { unidentified } },
        { "fp/connected", "",
            { R"(fingerprint-status-changed {"is_running":true,"last_ping":null,"last_response":"now","status":"running"})" },
            0, {}, { { true, "running" } } },
        { "fp/disconnected", "",
            { R"(fingerprint-status-changed {"is_running":false,"last_ping":null,"last_response":null,"status":"stopped"})" },
            0, {}, { { false, "stopped" } } },
        { "/pulsedock/enroll/step/1", "", { R"(fingerprint-enroll-step {"step":1})" } },
        { "/pulsedock/enroll/step/2", "whatever", { R"(fingerprint-enroll-step {"step":2})" } },
        { "/pulsedock/enroll/step/3", "", { R"(fingerprint-enroll-step {"step":3})" } },
        { "/pulsedock/enroll/step/4", "", nothing },
        { "fp/enroll/success", "", { R"(fingerprint-enroll-success {"ok":true})" } },
        { "fp/enroll/step/error", "bad finger", { R"(fingerprint-enroll-error {"error":"bad finger"})" } },
        { "fp/enroll/step/error", "bad\xff", { "fingerprint-enroll-error {\"error\":\"bad\xEF\xBF\xBD\"}" } },
        { "fp/delete_all/success", R"({"delete_all":true})",
            { R"(fingerprint-delete-success {"success":true,"message":"All fingerprints deleted successfully","timestamp":"now"})" } },
        { "fp/delete_all/success", R"({"delete_all":false})", nothing },
        { "fp/delete_all/success", R"({"delete_all":"true"})", nothing },
        { "fp/delete_all/success", R"({"delete_all":1})", nothing },
        { "fp/delete_all/success", "{}", nothing },
        { "fp/delete_all/success", "garbage", nothing },
        { "fp/delete_all/success", "{\"delete_all\":true}\0"s, nothing },
        { "pcb/control", "door_open",
            { R"(door-sensor-event {"topic":"pcb/control","message":"door_open","timestamp":"now","door_id":null})" } },
        { "pcb/control", "door_closed",
            { R"(door-sensor-event {"topic":"pcb/control","message":"door_closed","timestamp":"now","door_id":null})" },
            1 },
        { "pcb/control", "door_open\n", nothing },
        { "pcb/control", "DOOR_OPEN", nothing },
        { "pcb/control", "door_open\xff", nothing },
        { "pcb/control", "unlock", nothing },
        // The door texts are payloads on the control topic, not topics.
        { "door_closed", "door_closed", nothing },
        { "kerong/1/lock/2/status", R"({"status":"locked"})",
            { R"(door-sensor-event {"topic":"kerong/1/lock/2/status","message":"shelf-sensor/close","timestamp":"now","door_id":"B"})" },
            1 },
        { "kerong/1/lock/2/status", R"({"status":"unlocked"})",
            { R"(door-sensor-event {"topic":"kerong/1/lock/2/status","message":"shelf-sensor/open","timestamp":"now","door_id":"B"})" } },
        { "kerong/01/lock/2/status", R"({"status":"locked"})",
            { R"(door-sensor-event {"topic":"kerong/01/lock/2/status","message":"shelf-sensor/close","timestamp":"now","door_id":null})" },
            1 },
        { "kerong/+1/lock/2/status", R"({"status":"unlocked"})",
            { R"(door-sensor-event {"topic":"kerong/+1/lock/2/status","message":"shelf-sensor/open","timestamp":"now","door_id":null})" } },
        { "kerong/1/lock/2/extra/status", R"({"status":"locked"})",
            { R"(door-sensor-event {"topic":"kerong/1/lock/2/extra/status","message":"shelf-sensor/close","timestamp":"now","door_id":"B"})" },
            1 },
        { "kerong/9/lock/9/status", R"({"status":"locked"})",
            { R"(door-sensor-event {"topic":"kerong/9/lock/9/status","message":"shelf-sensor/close","timestamp":"now","door_id":null})" },
            1 },
        { "kerong/256/lock/2/status", R"({"status":"locked"})", nothing },
        { "kerong/1/lock/-2/status", R"({"status":"locked"})", nothing },
        { "kerong/1/lock/++2/status", R"({"status":"locked"})", nothing },
        { "kerong/1/lock//status", R"({"status":"locked"})", nothing },
        { "kerong/1/door/2/status", R"({"status":"locked"})", nothing },
        { "kerong/status", R"({"status":"locked"})", nothing },
        { "kerong/1/lock/2/status", R"({"status":"LOCKED"})", nothing },
        { "kerong/1/lock/2/status", R"({"status":true})", nothing },
        { "kerong/1/lock/2/status", "{}", nothing },
        { "kerong/1/lock/2/status", "locked", nothing },
        { "kerong/1/lock/2/status", "{\"status\":\"locked\"}\0garbage"s, nothing },
        { "kerong/1/lock/2/status", std::string(20000, '['), nothing },
        { "unknown/topic", "anything", nothing },
    };

    // In lock topics the numbers are checked as numbers but matched to a door as text. So
    // kerong/01/lock/2 is accepted yet finds no door, while kerong/1/lock/2 finds B; the event
    // goes out either way, with door_id null in the first case. 256 is out of range and gives no
    // event. One handler serves the whole table, so a case must not depend on the one before it.
    Handler handler;
    for (auto const& test : cases) {
        // The payload is cut to 60 characters because one case is 20000 opening brackets. That
        // case checks that very deep, unfinished nesting is turned down like other broken JSON.
        SCOPED_TRACE(test.topic + " <- " + test.payload.substr(0, 60));
        auto outcome = handler.handle(test.topic, test.payload);
        ASSERT_TRUE(outcome.result) << outcome.result.error();
        EXPECT_EQ(event_lines(outcome), test.events);
        // "locked" ends the session even when no door matches the address, as with board 9 lock 9;
        // "unlocked" never does.
        EXPECT_EQ(outcome.session_ends, test.session_ends);
        EXPECT_EQ(outcome.door_events_before_session_end, 0) << "the session must end before the door event";
        std::vector<std::string> logins;
        for (auto const& user : outcome.logins)
            logins.push_back(user.dump());
        EXPECT_EQ(logins, test.logins);
        EXPECT_EQ(outcome.status_updates, test.status);
        // None of these messages may be answered over MQTT by the handler itself.
        EXPECT_TRUE(handler.client().published().empty());
    }
}

TEST(MessageHandler, BadInputIsLoggedAsSuch)
{
    using namespace std::string_literals;
    struct Case {
        std::string topic;
        std::string payload;
        std::string line;
    };
    // The expected lines are searched for inside the log, so a case may give just the start where
    // parser text follows. In the NUL case the valid JSON is 8 + 7 + 4 + 2 = 21 characters long,
    // so the parser must stumble at column 22, on the NUL itself. A delete_all of 1 is reported as
    // false because it is not the value true.
    std::vector<Case> cases = {
        { "unknown/topic", "x", "Unhandled topic: unknown/topic" },
        { "kerong/256/lock/2/status", "{}", "Invalid board_id '256' in topic: kerong/256/lock/2/status" },
        { "kerong/1/lock/-2/status", "{}", "Invalid lock_number '-2' in topic: kerong/1/lock/-2/status" },
        { "kerong/1/door/2/status", "{}", "Invalid Kerong door sensor topic format: kerong/1/door/2/status" },
        { "kerong/1/lock/2/status", "nope", "Failed to parse Kerong door sensor payload: nope" },
        { "kerong/1/lock/2/status", R"({"status":"LOCKED"})",
            R"(Missing or invalid 'status' field in Kerong payload: {"status":"LOCKED"})" },
        { "kerong/01/lock/2/status", R"({"status":"unlocked"})",
            "No door configured for board 01, lock 2 - event will still be processed" },
        { "fp/identified", "oops", "Failed to parse JSON payload: " },
        { "fp/identified", "{\"user\":{\"_id\":\"u2\"}}\0garbage"s,
            "Failed to parse JSON payload: parse error at line 1, column 22: syntax error while parsing value - "
            "invalid literal; last read: '\"u2\"}}<U+0000>'; expected end of input" },
        { "fp/identified", "null",
            "Skipping authentication - user data is null (fingerprint enrolled but user not found in DB)" },
        { "fp/delete_all/success", "{}", "Delete confirmation received but missing delete_all field" },
        { "fp/delete_all/success", R"({"delete_all":1})", "Delete confirmation received but delete_all is false" },
    };
    Handler handler;
    for (auto const& test : cases) {
        SCOPED_TRACE(test.topic);
        // Made anew for each case and gone at the end of the round, since two captures cannot
        // overlap and lines of an earlier case must not count.
        LogCapture log;
        auto outcome = handler.handle(test.topic, test.payload);
        // Bad input is a matter for the log, not an error: the message still counts as handled.
        EXPECT_TRUE(outcome.result);
        EXPECT_TRUE(log.contains(test.line)) << log.text();
    }
}

TEST(MessageHandler, FirstMatchingRouteWins)
{
    auto config = make_config();
    // Three routes now share the topic fp/touched. The payload is a valid login, so if the
    // identified route ran as well, a second event and a login would show.
    config.mqtt.topics.fingerprint.identified = config.mqtt.topics.fingerprint.touched;
    config.mqtt.topics.pcb_control = config.mqtt.topics.fingerprint.touched;
    Handler handler(config);
    auto outcome = handler.handle("fp/touched", R"({"_id":"u1"})");
    ASSERT_TRUE(outcome.result);
    ASSERT_EQ(outcome.events.size(), 1u);
    EXPECT_EQ(outcome.events[0].payload["state"], "touched");
    EXPECT_TRUE(outcome.logins.empty());
}

TEST(MessageHandler, FailuresOfOthersAreLoggedOrPropagatedAsTheRouteSays)
{
    Handler handler;
    handler.login_result = fail_text("Failed to start session: disk full");
    handler.session_end_result = fail_text("no database");

    // A failed login still counts as a handled message; the "identified" event went out.
    auto login = handler.handle("fp/identified", R"({"_id":"u1"})");
    EXPECT_TRUE(login.result);
    EXPECT_EQ(login.logins.size(), 1u);
    EXPECT_EQ(login.events.size(), 1u);

    // A failed session end does not hold back the door event.
    auto closed = handler.handle("kerong/1/lock/1/status", R"({"status":"locked"})");
    EXPECT_TRUE(closed.result);
    EXPECT_EQ(closed.session_ends, 1);
    EXPECT_EQ(closed.events.size(), 1u);

    // From here on both events are refused, while the failures of the two hooks set above stay in
    // force.
    handler.events().refuse("fingerprint-state-changed");
    handler.events().refuse("door-sensor-event");
    // The touched route drops the failed event and still reports success, unlike the two routes
    // checked next.
    EXPECT_TRUE(handler.handle("fp/touched", "").result);
    // Here the event comes first and its failure is returned, so the login hook is never reached.
    auto identified = handler.handle("fp/identified", R"({"_id":"u1"})");
    ASSERT_FALSE(identified.result);
    EXPECT_EQ(identified.result.error(), "event fingerprint-state-changed refused");
    EXPECT_TRUE(identified.logins.empty());

    // A closing door works the other way round: the session is ended before the event is sent, so
    // it has been ended once even though the call fails. The returned error is the event's, not
    // the "no database" of the hook.
    auto door = handler.handle("pcb/control", "door_closed");
    ASSERT_FALSE(door.result);
    EXPECT_EQ(door.result.error(), "event door-sensor-event refused");
    EXPECT_EQ(door.session_ends, 1);
}

TEST(MessageHandler, FailsEveryMessageWithoutConfiguration)
{
    Handler handler;
    // With a configuration, "door_closed" on pcb/control would end the session and an unknown
    // topic would count as handled. Without one, both fail before any hook or event.
    for (auto const* topic : { "fp/touched", "pcb/control", "kerong/1/lock/1/status", "anything" }) {
        SCOPED_TRACE(topic);
        auto outcome = handler.handle(topic, "door_closed", nullptr);
        ASSERT_FALSE(outcome.result);
        EXPECT_EQ(outcome.result.error(), "MQTT config not initialized");
        EXPECT_TRUE(outcome.events.empty());
        EXPECT_EQ(outcome.session_ends, 0);
    }
}

TEST(MessageHandler, KerongNumbers)
{
    struct Case {
        std::string text;
        bool accepted;
    };
    // The rule is one optional plus, then at least one digit, with a value of at most 255. The
    // limit is on the value, not the length: 21 zeros and a 1 are accepted. Twenty nines exceed
    // even a 64-bit number, so they must be refused without wrapping round to a small value.
    for (auto const& test : std::vector<Case> { { "0", true }, { "255", true }, { "01", true }, { "+1", true },
             { "0000000000000000000001", true }, { "256", false }, { "", false }, { "+", false }, { "++1", false },
             { "-1", false }, { "1a", false }, { " 1", false }, { "99999999999999999999", false } }) {
        SCOPED_TRACE(test.text);
        EXPECT_EQ(is_kerong_number(test.text), test.accepted);
    }
}

TEST(PayloadText, InvalidSequencesBecomeReplacementCharacters)
{
    struct Case {
        std::string bytes;
        std::string text;
    };
    // U+FFFD, the replacement character, in its three UTF-8 bytes.
    std::string const r = "\xEF\xBF\xBD";
    // A sequence cut short becomes one replacement, so E2 82 gives one and the A after it
    // survives. Bytes that cannot belong together are replaced singly: C0 AF gives two, the
    // surrogate ED A0 80 three, and F4 90 80 80, which lies beyond U+10FFFF, four. One literal is
    // split before its A because a hex escape takes in every hex digit that follows.
    for (auto const& test : std::vector<Case> {
             { "plain", "plain" },
             { "caf\xC3\xA9", "caf\xC3\xA9" },
             { "\xFF", r },
             { "a\xE2\x82", "a" + r },
             { "\xE2\x82"
               "A",
                 r + "A" },
             { "\xC0\xAF", r + r },
             { "\xED\xA0\x80", r + r + r },
             { "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80" },
             { "\xF4\x90\x80\x80", r + r + r + r },
         }) {
        SCOPED_TRACE(test.bytes);
        EXPECT_EQ(utf8_lossy(test.bytes), test.text);
    }
}

} // namespace
} // namespace tarvo::doors
