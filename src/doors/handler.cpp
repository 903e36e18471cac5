/*
 * Turns one incoming MQTT message into front-end events and calls to the hooks. handle_message
 * makes the payload text, fails without a configuration and builds a short-lived Router, whose
 * route() picks one handler by comparing the topic. The handlers share the Router's configuration
 * copy, topic and payload and keep nothing between messages. Some return an emission error to the
 * caller while others log it and report success, so the choice of emit or emit_logged decides what
 * the caller learns. Where a door closes, the session is ended before the event goes out.
 */
#include "doors/handler.hpp"

#include <optional>
#include <vector>

#include "config/app_config.hpp"
#include "core/clock.hpp"
#include "core/utf8.hpp"
#include "db/records.hpp"
#include "doors/log_targets.hpp"
#include "ipc/app_handle.hpp"
#include "logging/log.hpp"

namespace tarvo::doors {

namespace {

constexpr std::string_view HANDLER_TARGET = HANDLER_LOG_TARGET;
constexpr std::string_view KERONG_PREFIX = "kerong/";
constexpr std::string_view STATUS_SUFFIX = "/status";

// An empty result means the text did not parse. The JSON literal null does parse and gives an
// engaged optional holding null.
std::optional<Json> parse_json(std::string const& text, std::string* error = nullptr)
{
    auto parsed = parse_json_text(text);
    if (!parsed) {
        if (error)
            *error = parsed.error();
        return std::nullopt;
    }
    return std::move(*parsed);
}

std::string debug_optional(Json const* value)
{
    if (!value)
        return "None";
    return fmt::format("Some({})", dump_json(*value));
}

// Empty parts are kept so that positions stay fixed: "kerong//lock/7/status" still has "lock" at
// index 2, with an empty board at index 1. The parts are views into the text, which must outlive
// them.
std::vector<std::string_view> split_keeping_empty(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        auto at = text.find(separator, start);
        if (at == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

// One message's work: the configuration snapshot, the payload text and the callers' hooks.
class Router {
public:
    Router(MqttClient& client, ipc::AppHandle const& app, MessageHandlerHooks const& hooks, config::AppConfig config,
        std::string topic, std::string payload)
        : m_client(client)
        , m_app(app)
        , m_hooks(hooks)
        , m_config(std::move(config))
        , m_topic(std::move(topic))
        , m_payload(std::move(payload))
    {
    }

    // The first match wins, so a configured topic is served by its own handler even if it also
    // fits the kerong pattern tested last. A topic that matches nothing is logged and counts as
    // success.
    Result<void> route()
    {
        auto const& fingerprint = m_config.mqtt.topics.fingerprint;
        if (m_topic == fingerprint.touched)
            return finger_state("touched", "Fingerprint touched - emitting state event");
        if (m_topic == fingerprint.identified)
            return identified();
        if (m_topic == fingerprint.unidentified)
            return finger_state("unidentified", "Fingerprint unidentified - emitting state event");
        if (m_topic == fingerprint.connected)
            return service_connected();
        if (m_topic == fingerprint.disconnected)
            return service_disconnected();
        for (std::size_t index = 0; index < std::size(ENROLL_STEP_TOPICS); ++index) {
            if (m_topic == ENROLL_STEP_TOPICS[index])
                return enroll_step();
        }
        if (m_topic == fingerprint.enroll_success)
            return enroll_success();
        if (m_topic == fingerprint.enroll_step_error)
            return enroll_error();
        if (m_topic == fingerprint.delete_all_success)
            return delete_confirmation();
        if (m_topic == m_config.mqtt.topics.pcb_control)
            return pcb_control();
        if (m_topic.starts_with(KERONG_PREFIX) && m_topic.ends_with(STATUS_SUFFIX))
            return kerong_sensor();
        logging::debug(HANDLER_TARGET, "Unhandled topic: {}", m_topic);
        return {};
    }

private:
    Result<void> emit(std::string_view event, Json const& payload) { return m_app.emit(event, payload); }

    // Emits and only logs a failure.
    void emit_logged(std::string_view event, Json const& payload)
    {
        auto emitted = emit(event, payload);
        if (emitted)
            logging::debug(HANDLER_TARGET, "{} event emitted", event);
        else
            logging::error(HANDLER_TARGET, "Failed to emit {} event: {}", event, emitted.error());
    }

    Json state_event(std::string state, std::optional<Json> user)
    {
        return Json(db::FingerprintStateEvent { std::move(state), std::move(user), unsigned_unix_seconds_now() });
    }

    Result<void> finger_state(std::string state, std::string_view line)
    {
        auto payload = state_event(std::move(state), std::nullopt);
        logging::debug(HANDLER_TARGET, "{}", line);
        emit_logged("fingerprint-state-changed", payload);
        return {};
    }

    // Gives the front end the same event as the unidentified topic, but hands a failed emission
    // back where finger_state() would log it.
    Result<void> unidentified_after_identification()
    {
        return emit("fingerprint-state-changed", state_event("unidentified", std::nullopt));
    }

    // Filters the message in stages: parse, pick the user document, reject null, reject a missing
    // id, and only then announce and authenticate. For {"user":{"_id":"a1"}} the inner object is
    // used, for {"_id":"a1"} the whole payload. Text that does not parse is treated as null. Both
    // rejections end as an unidentified event, so the front end still gets an answer.
    Result<void> identified()
    {
        logging::info(HANDLER_TARGET, "Fingerprint identified - processing authentication");
        logging::debug(HANDLER_TARGET, "Raw MQTT payload: '{}'", m_payload);
        std::string parse_error;
        auto parsed = parse_json(m_payload, &parse_error);
        if (parsed) {
            logging::debug(HANDLER_TARGET, "Successfully parsed payload: {}", dump_json(*parsed));
        } else {
            logging::error(
                HANDLER_TARGET, "Failed to parse JSON payload: {}. Raw payload: '{}'", parse_error, m_payload);
            parsed = Json(nullptr);
        }

        Json user;
        if (parsed->is_object() && parsed->contains("user")) {
            user = (*parsed)["user"];
            logging::debug(HANDLER_TARGET, "Extracted user data: name={}, supervisor={}",
                debug_optional(member(user, "name")), debug_optional(member(user, "supervisor")));
        } else {
            user = *parsed;
            logging::debug(HANDLER_TARGET, "No 'user' field found in payload, using full payload as user data");
        }

        if (user.is_null()) {
            logging::warn(HANDLER_TARGET,
                "Skipping authentication - user data is null (fingerprint enrolled but user not found in DB)");
            return unidentified_after_identification();
        }
        // A document without its user id would log in an anonymous user.
        auto id = user.is_object() ? user.find("_id") : user.end();
        // The order of the tests matters: end() stands for both a non-object and a missing key,
        // and the value may be read as a string only after is_string() has held. An "_id" of 7 or
        // "" is turned away just like a missing one.
        if (!user.is_object() || id == user.end() || !id->is_string() || id->get_ref<std::string const&>().empty()) {
            logging::warn(HANDLER_TARGET, "Skipping authentication - user data has no user id (no '_id' text)");
            return unidentified_after_identification();
        }

        // The identified event must succeed first: if it cannot be emitted, the error returns from
        // here and the authentication hook is not called.
        TRY_VOID(emit("fingerprint-state-changed", state_event("identified", user)));
        logging::debug(HANDLER_TARGET, "Calling authentication with user_data: {}", dump_json(user));
        // An empty std::function would throw when called, so an absent hook is turned into an
        // ordinary failure. That failure, like one from the hook itself, is logged and the message
        // still counts as handled.
        auto authenticated = m_hooks.on_identified ? m_hooks.on_identified(m_app, user, m_client)
                                                   : Result<void>(fail_text("no authentication pipeline installed"));
        if (authenticated)
            logging::debug(HANDLER_TARGET, "Authentication processed successfully");
        else
            logging::error(HANDLER_TARGET, "Authentication processing failed: {}", authenticated.error());
        return {};
    }

    void update_status(bool running, std::string const& status)
    {
        if (m_hooks.update_fingerprint_status)
            m_hooks.update_fingerprint_status(running, status);
    }

    // The status hook runs before the event, so the recorded state changes even when the emission
    // fails and its error is returned.
    Result<void> service_connected()
    {
        logging::info(HANDLER_TARGET, "Fingerprint service connected");
        update_status(true, "running");
        return emit("fingerprint-status-changed",
            Json(db::FingerprintStatus { true, std::nullopt, unsigned_unix_seconds_now(), "running" }));
    }

    Result<void> service_disconnected()
    {
        logging::warn(HANDLER_TARGET, "Fingerprint service disconnected");
        update_status(false, "stopped");
        return emit(
            "fingerprint-status-changed", Json(db::FingerprintStatus { false, std::nullopt, std::nullopt, "stopped" }));
    }

    Result<void> enroll_step()
    {
        // route() has already matched the topic against ENROLL_STEP_TOPICS, so whatever ends in
        // neither /1 nor /2 must be step 3. A fourth topic in that list would also be reported as
        // 3 unless this line changes with it.
        int step = m_topic.ends_with("/1") ? 1 : m_topic.ends_with("/2") ? 2 : 3;
        logging::debug(HANDLER_TARGET, "Fingerprint enroll step {} received from topic: '{}'", step, m_topic);
        Json payload = Json::object();
        payload["step"] = step;
        emit_logged("fingerprint-enroll-step", payload);
        return {};
    }

    Result<void> enroll_success()
    {
        logging::info(HANDLER_TARGET, "Fingerprint enroll SUCCESS received");
        Json payload = Json::object();
        payload["ok"] = true;
        emit_logged("fingerprint-enroll-success", payload);
        return {};
    }

    Result<void> enroll_error()
    {
        logging::warn(HANDLER_TARGET, "Fingerprint enroll ERROR received from topic: '{}'", m_topic);
        Json payload = Json::object();
        payload["error"] = m_payload;
        emit_logged("fingerprint-enroll-error", payload);
        return {};
    }

    // Emits the success event only for an object whose "delete_all" is the boolean true. A missing
    // field, false, unparsable text, or a look-alike such as 1 or "true" is logged and dropped,
    // and the message still counts as handled.
    Result<void> delete_confirmation()
    {
        auto parsed = parse_json(m_payload).value_or(Json(nullptr));
        if (!parsed.is_object() || !parsed.contains("delete_all")) {
            logging::warn(HANDLER_TARGET, "Delete confirmation received but missing delete_all field");
            return {};
        }
        auto const& flag = parsed["delete_all"];
        if (!(flag.is_boolean() && flag.get<bool>())) {
            logging::warn(HANDLER_TARGET, "Delete confirmation received but delete_all is false");
            return {};
        }
        logging::info(HANDLER_TARGET, "Delete confirmation received - emitting success event");
        return emit("fingerprint-delete-success",
            Json(db::FingerprintDeleteEvent {
                true, "All fingerprints deleted successfully", unsigned_unix_seconds_now() }));
    }

    // Ends the session before the front end hears of the closed door.
    void end_session(std::string_view success_line, std::string_view failure_line)
    {
        // A failure stops at the log, so callers go on to emit the door event whether or not the
        // session could be ended.
        auto ended = m_hooks.end_session_on_door_close ? m_hooks.end_session_on_door_close()
                                                       : Result<void>(fail_text("no session handler installed"));
        if (ended)
            logging::debug(HANDLER_TARGET, "{}", success_line);
        else
            logging::error(HANDLER_TARGET, "{}: {}", failure_line, ended.error());
    }

    // The payload is compared as a whole with the configured open and close texts, open first; any
    // other payload is ignored and counts as success. The message names no door, so the event's
    // door field stays empty.
    Result<void> pcb_control()
    {
        logging::debug(HANDLER_TARGET, "PCB Control message received: {}", m_payload);
        auto const& door = m_config.mqtt.topics.door;
        if (m_payload == door.open) {
            auto event = Json(db::DoorSensorEvent { m_topic, m_payload, unsigned_unix_seconds_now(), std::nullopt });
            logging::debug(HANDLER_TARGET, "Door opened detected via PCB control");
            return emit("door-sensor-event", event);
        }
        if (m_payload == door.close) {
            // The event is built before the session ends, so its time does not include however
            // long that takes.
            auto event = Json(db::DoorSensorEvent { m_topic, m_payload, unsigned_unix_seconds_now(), std::nullopt });
            logging::debug(HANDLER_TARGET, "Door closed detected via PCB control - ending session");
            end_session("Session ended due to door close", "Failed to end session on door close");
            return emit("door-sensor-event", event);
        }
        return {};
    }

    // Checks the topic form, both numbers, the payload and its status in turn; the first that
    // fails is logged and the message dropped as handled. With "kerong/3/lock/7/status" and
    // {"status":"locked"} the parts give board 3 and lock 7, the session is ended and the event
    // carries "shelf-sensor/close".
    Result<void> kerong_sensor()
    {
        logging::log_fields(logging::Level::Debug, HANDLER_TARGET,
            { logging::Field { "topic", m_topic }, logging::Field { "payload", m_payload } },
            "Kerong door sensor event received");
        auto segments = split_keeping_empty(m_topic, '/');
        // The size test comes first because the parts are read by index. It also turns away
        // "kerong/status", which passes the prefix and suffix tests in route() but splits into two
        // parts.
        if (segments.size() < 5 || segments[2] != "lock") {
            logging::error(HANDLER_TARGET, "Invalid Kerong door sensor topic format: {}", m_topic);
            return {};
        }
        auto board = segments[1];
        auto lock = segments[3];
        // These checks accept a wider form than the door lookup: "+3" or "03" passes here, matches
        // no door below and still yields an event, with the door field empty.
        if (!is_kerong_number(board)) {
            logging::error(HANDLER_TARGET, "Invalid board_id '{}' in topic: {}", board, m_topic);
            return {};
        }
        if (!is_kerong_number(lock)) {
            logging::error(HANDLER_TARGET, "Invalid lock_number '{}' in topic: {}", lock, m_topic);
            return {};
        }
        auto parsed = parse_json(m_payload);
        if (!parsed) {
            logging::error(HANDLER_TARGET, "Failed to parse Kerong door sensor payload: {}", m_payload);
            return {};
        }
        std::string status;
        if (parsed->is_object()) {
            auto it = parsed->find("status");
            if (it != parsed->end() && it->is_string())
                status = it->get<std::string>();
        }
        if (status != "unlocked" && status != "locked") {
            logging::warn(HANDLER_TARGET, "Missing or invalid 'status' field in Kerong payload: {}", m_payload);
            return {};
        }

        // The topic's texts are compared with the plain decimal form, so "01" or "+1" name no door.
        std::optional<std::string> door_id;
        for (auto const& [id, mapping] : m_config.cabinet.doors) {
            if (fmt::format("{}", mapping.board_id) == board && fmt::format("{}", mapping.lock_number) == lock) {
                door_id = id;
                break;
            }
        }
        std::string label;
        if (door_id) {
            label = fmt::format("Door {} (board {}, lock {})", *door_id, board, lock);
        } else {
            logging::warn(HANDLER_TARGET, "No door configured for board {}, lock {} - event will still be processed",
                board, lock);
            label = fmt::format("Unknown door (board {}, lock {})", board, lock);
        }
        bool closed = status == "locked";
        auto event = Json(db::DoorSensorEvent {
            m_topic, fmt::format("shelf-sensor/{}", closed ? "close" : "open"), unsigned_unix_seconds_now(), door_id });
        if (!closed) {
            logging::debug(HANDLER_TARGET, "{} opened - emitting event", label);
            return emit("door-sensor-event", event);
        }
        logging::debug(HANDLER_TARGET, "{} closed - emitting event and ending session", label);
        // This also runs when no configured door matched, so a closing lock ends the session even
        // if its door is unknown.
        end_session("Session ended due to Kerong door close", "Failed to end session on Kerong door close");
        return emit("door-sensor-event", event);
    }

    MqttClient& m_client;
    ipc::AppHandle const& m_app;
    MessageHandlerHooks const& m_hooks;
    config::AppConfig m_config;
    std::string m_topic;
    std::string m_payload;
};

} // namespace

// Strips one leading plus sign, then requires digits. "+" alone is empty after that and fails, and
// so does "++1" because the second sign is no digit. Leading zeros pass, as in "007".
bool is_kerong_number(std::string_view text)
{
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return false;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Testing after each digit also keeps the sum small: value is at most 255 before the next
        // step, hence at most 2559 after it, so a long text cannot overflow it. "256" fails at its
        // last digit, 25 * 10 + 6.
        if (value > 255)
            return false;
    }
    return true;
}

// The Router owns copies of the configuration, topic and payload, so the views and the config
// pointer need to stay valid only during this call.
Result<void> handle_message(MqttClient& client, ipc::AppHandle const& app, std::string_view topic,
    std::string_view payload, MessageHandlerHooks const& hooks, config::AppConfig const* config)
{
    auto text = utf8_lossy(payload);
    if (!config)
        return fail_text("MQTT config not initialized");
    return Router(client, app, hooks, *config, std::string(topic), std::move(text)).route();
}

Result<void> handle_message(MqttClient& client, ipc::AppHandle const& app, std::string_view topic,
    std::string_view payload, MessageHandlerHooks const& hooks)
{
    return handle_message(client, app, topic, payload, hooks, config::AppConfig::global());
}

} // namespace tarvo::doors
