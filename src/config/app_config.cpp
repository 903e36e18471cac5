/*
 * Holds one process-wide configuration and turns configuration values into the texts other code
 * needs: MQTT topics, the cabinet's JSON and masked diagnostic lines. from_file goes from path to
 * text to YAML tree and hands the tree to from_tree. set_global must run once before readers call
 * global or require_global, which share a single atomic pointer and take no lock. The diagnostic
 * forms nest: the AppConfig text is built from the text of each section, so masking a secret in
 * its own section also hides it in the full dump.
 */
#include "config/app_config.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "config/config_file.hpp"
#include "config/yaml_tree.hpp"
#include "logging/log.hpp"

namespace tarvo::config {
namespace {

// Null until set_global publishes an object. That object is not freed afterwards, so a pointer
// read from here stays valid until the process ends.
std::atomic<AppConfig const*> g_global { nullptr };

// The pattern must not be empty: an empty one matches at each position, and the loop would not
// end.
void replace_all(std::string& text, std::string_view from, std::string_view to)
{
    // The search resumes behind the inserted text, so a replacement that contains the pattern
    // itself is not expanded again.
    for (auto pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
}

// Rust-like debug forms, so a record prints as `Name { field: value, ... }`.
class DebugRecord {
public:
    // Starts with the bare name; the opening brace comes with the first field, so a record without
    // fields prints as the name alone.
    explicit DebugRecord(std::string_view name)
        : m_text(name)
    {
    }

    // Appends the value exactly as given, which lets nested records and lists go in unquoted.
    // Strings that need quotes go through text instead.
    DebugRecord& field(std::string_view name, std::string value)
    {
        // The counter picks the separator: a DoorLockMapping with board 1 and lock 2 grows to
        // "DoorLockMapping { board_id: 1" and then gains ", lock_number: 2".
        m_text += fmt::format("{}{}: {}", m_fields == 0 ? " { " : ", ", name, value);
        ++m_fields;
        return *this;
    }
    DebugRecord& text(std::string_view name, std::string const& value)
    {
        return field(name, logging::debug_quoted(value));
    }
    // Takes no value, so the real secret cannot reach the text. An empty secret therefore prints
    // the same mask as a filled one.
    DebugRecord& secret(std::string_view name) { return field(name, logging::debug_quoted(MASKED_SECRET)); }
    template <typename Number> DebugRecord& number(std::string_view name, Number value)
    {
        return field(name, fmt::format("{}", value));
    }
    DebugRecord& boolean(std::string_view name, bool value) { return field(name, value ? "true" : "false"); }

    // Ends the chain: it moves the text out, so the record must not be used after this call.
    std::string done()
    {
        if (m_fields > 0)
            m_text += " }";
        return std::move(m_text);
    }

private:
    std::string m_text;
    int m_fields = 0;
};

// Prints "None" or wraps the section's own debug_text in "Some(...)", so the masking done there
// also holds for optional sections.
template <typename T> std::string debug_optional(std::optional<T> const& value)
{
    if (!value)
        return "None";
    return fmt::format("Some({})", debug_text(*value));
}

} // namespace

std::string_view file_text(DoorMode mode) { return mode == DoorMode::Kerong ? "kerong" : "legacy"; }

std::string_view file_text(DoorOpeningMode mode) { return mode == DoorOpeningMode::Batch ? "batch" : "sequential"; }

std::string_view display_name(DoorMode mode) { return mode == DoorMode::Kerong ? "Kerong" : "Legacy"; }

std::string_view display_name(DoorOpeningMode mode) { return mode == DoorOpeningMode::Batch ? "Batch" : "Sequential"; }

// The map sorts its keys, so iteration gives adjust, dispense, load, return whatever the order
// written here.
std::map<std::string, DoorOpeningMode> default_door_opening_modes()
{
    return {
        { "dispense", DoorOpeningMode::Sequential },
        { "return", DoorOpeningMode::Sequential },
        { "load", DoorOpeningMode::Sequential },
        { "adjust", DoorOpeningMode::Sequential },
    };
}

std::string default_pulsedock_enroll_topic() { return "/pulsedock/enroll"; }
std::string default_pulsedock_enroll_success_topic() { return "/pulsedock/enroll/success"; }
std::string default_pulsedock_enroll_step_error_topic() { return "/pulsedock/enroll/step/error"; }
std::string default_pulsedock_cancel_enroll_topic() { return "/pulsedock/cancel_enroll"; }

// Board ids are filled first, so "a/{boardId}/{lockNumber}" with 3 and 12 passes through
// "a/3/{lockNumber}" and ends as "a/3/12". A template without placeholders comes back unchanged.
std::string fill_topic_template(
    std::string_view topic_template, std::string_view board_id, std::string_view lock_number)
{
    std::string topic(topic_template);
    replace_all(topic, BOARD_ID_PLACEHOLDER, board_id);
    replace_all(topic, LOCK_NUMBER_PLACEHOLDER, lock_number);
    return topic;
}

std::string KerongTopics::command_topic(std::uint8_t board_id, std::uint8_t lock_number) const
{
    // fmt prints a std::uint8_t as a number and not as a character, so board 7 gives "7", without
    // leading zeros.
    return fill_topic_template(command_template, fmt::format("{}", board_id), fmt::format("{}", lock_number));
}

// In MQTT "+" matches exactly one topic level and must fill that level alone, so each placeholder
// in the template has to stand by itself between slashes.
std::string KerongTopics::door_sensor_filter() const { return fill_topic_template(door_sensor_template, "+", "+"); }

// Lists the topics as configured, without dropping empty or repeated ones. The lock topics and the
// reader's command topics, such as enable and enroll, are left out.
std::vector<std::string> AppConfig::get_all_subscription_topics() const
{
    auto const& topics = mqtt.topics;
    auto const& fingerprint = topics.fingerprint;
    std::vector<std::string> list {
        fingerprint.touched,
        fingerprint.identified,
        fingerprint.unidentified,
        fingerprint.delete_all_success,
        fingerprint.connected,
        fingerprint.disconnected,
        fingerprint.enroll_success,
        fingerprint.enroll_step_error,
        // The reader service reports enrolment steps on these fixed topics, whatever `enroll` says.
        "/pulsedock/enroll/step/1",
        "/pulsedock/enroll/step/2",
        "/pulsedock/enroll/step/3",
        topics.door.open,
        topics.door.close,
        topics.pcb_control,
    };
    // The sensor filter joins the list only in Kerong mode; in Legacy mode door changes are
    // covered by the two door topics above.
    if (cabinet.door_mode == DoorMode::Kerong)
        list.push_back(topics.kerong.door_sensor_filter());
    return list;
}

// A failed read or parse returns the inner error behind the quoted path. An error from from_tree
// is passed on as it is, without the path added here.
Result<AppConfig> AppConfig::from_file(std::filesystem::path const& path)
{
    auto text = read_text_file(path);
    if (!text)
        return fail("Failed to read config file {}: {}", logging::debug_quoted(path.string()), text.error());
    auto tree = yaml::parse(*text);
    if (!tree)
        return fail("Failed to parse config file {}: {}", logging::debug_quoted(path.string()), tree.error());
    return from_tree(*tree);
}

void AppConfig::set_global(AppConfig config)
{
    // Built completely before it is published, so a reader that sees the pointer also sees a
    // finished configuration.
    auto const* fresh = new AppConfig(std::move(config));
    AppConfig const* expected = nullptr;
    // Swaps the pointer in only if it is still null, so of two racing calls just one wins. The
    // strong form matters: a weak exchange may fail without cause, and here a failure ends the
    // process.
    if (!g_global.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) {
        delete fresh;
        logging::error(LOG_TARGET, "Global config already set");
        std::fputs("Global config already set\n", stderr);
        std::abort();
    }
}

AppConfig const* AppConfig::global() { return g_global.load(std::memory_order_acquire); }

// A successful result holds a non-null pointer, which the caller borrows and must not delete.
Result<AppConfig const*> require_global()
{
    auto const* config = AppConfig::global();
    if (!config)
        return fail_text("Global config not initialized");
    return config;
}

void to_json(Json& json, DoorLockMapping const& mapping)
{
    json = Json::object();
    json["board_id"] = mapping.board_id;
    json["lock_number"] = mapping.lock_number;
}

// Modes are written with file_text, so Batch becomes "batch" here, while the diagnostic form shows
// "Batch".
void to_json(Json& json, CabinetConfig const& cabinet)
{
    // Inserted in ascending key order; the maps are already sorted by their keys.
    Json modes = Json::object();
    for (auto const& [operation, mode] : cabinet.door_opening_modes)
        modes[operation] = file_text(mode);
    Json doors = Json::object();
    for (auto const& [door_id, mapping] : cabinet.doors)
        doors[door_id] = mapping;
    // A new key must be inserted at its sorted place. The order is by byte: "door_timeout_ms"
    // comes before "doors" because "_" sorts before "s".
    json = Json::object();
    json["active_cabinet_id"] = cabinet.active_cabinet_id;
    json["door_mode"] = file_text(cabinet.door_mode);
    json["door_opening_modes"] = std::move(modes);
    json["door_timeout_ms"] = cabinet.door_timeout_ms;
    json["doors"] = std::move(doors);
    json["restricted_door_ids"] = cabinet.restricted_door_ids;
    json["unlock_time_ms"] = cabinet.unlock_time_ms;
}

std::string debug_text(SystemConfig const& value)
{
    return DebugRecord("SystemConfig").secret("sudo_password").boolean("dev_mode", value.dev_mode).done();
}

// The password prints as "None" or as a masked "Some(...)", so a log shows whether one is set
// without revealing it. The user name is printed openly.
std::string debug_text(BrokerConfig const& value)
{
    return DebugRecord("BrokerConfig")
        .text("host", value.host)
        .number("port", value.port)
        .text("client_id", value.client_id)
        .number("keep_alive_secs", value.keep_alive_secs)
        .field("username", logging::debug_optional(value.username))
        .field("password", value.password ? fmt::format("Some({})", logging::debug_quoted(MASKED_SECRET)) : "None")
        .done();
}

std::string debug_text(FingerprintTopics const& value)
{
    return DebugRecord("FingerprintTopics")
        .text("ping", value.ping)
        .text("connected", value.connected)
        .text("disconnected", value.disconnected)
        .text("touched", value.touched)
        .text("identified", value.identified)
        .text("unidentified", value.unidentified)
        .text("enable", value.enable)
        .text("disable", value.disable)
        .text("delete_all", value.delete_all)
        .text("delete_all_success", value.delete_all_success)
        .text("enroll", value.enroll)
        .text("enroll_success", value.enroll_success)
        .text("enroll_step_error", value.enroll_step_error)
        .text("cancel_enroll", value.cancel_enroll)
        .done();
}

std::string debug_text(LockTopics const& value)
{
    return DebugRecord("LockTopics").text("open", value.open).text("close", value.close).done();
}

std::string debug_text(DoorTopics const& value)
{
    return DebugRecord("DoorTopics").text("open", value.open).text("close", value.close).done();
}

std::string debug_text(KerongTopics const& value)
{
    return DebugRecord("KerongTopics")
        .text("command_template", value.command_template)
        .text("response_template", value.response_template)
        .text("status_template", value.status_template)
        .text("door_sensor_template", value.door_sensor_template)
        .text("connection_status_template", value.connection_status_template)
        .text("service_status_template", value.service_status_template)
        .done();
}

std::string debug_text(TopicConfig const& value)
{
    return DebugRecord("TopicConfig")
        .field("fingerprint", debug_text(value.fingerprint))
        .text("pcb_control", value.pcb_control)
        .field("lock", debug_text(value.lock))
        .field("door", debug_text(value.door))
        .field("kerong", debug_text(value.kerong))
        .done();
}

std::string debug_text(MqttConfig const& value)
{
    return DebugRecord("MqttConfig")
        .field("broker", debug_text(value.broker))
        .field("topics", debug_text(value.topics))
        .done();
}

std::string debug_text(DoorLockMapping const& value)
{
    return DebugRecord("DoorLockMapping")
        .number("board_id", value.board_id)
        .number("lock_number", value.lock_number)
        .done();
}

// The collections are joined by hand first, then passed to field as finished text, so they are not
// quoted a second time.
std::string debug_text(CabinetConfig const& value)
{
    std::string modes;
    // An empty string marks the first entry, which works because each entry adds at least ": ".
    // The mode prints through the fmt formatter in the header, which uses display_name.
    for (auto const& [operation, mode] : value.door_opening_modes)
        modes += fmt::format("{}{}: {}", modes.empty() ? "" : ", ", logging::debug_quoted(operation), mode);
    std::string doors;
    for (auto const& [door_id, mapping] : value.doors)
        doors
            += fmt::format("{}{}: {}", doors.empty() ? "" : ", ", logging::debug_quoted(door_id), debug_text(mapping));
    std::string restricted;
    for (auto const& door_id : value.restricted_door_ids)
        restricted += fmt::format("{}{}", restricted.empty() ? "" : ", ", logging::debug_quoted(door_id));
    // In the format strings "{{" and "}}" stand for literal braces, so an empty map prints as "{}"
    // and an empty restricted list as "[]".
    return DebugRecord("CabinetConfig")
        .text("active_cabinet_id", value.active_cabinet_id)
        .number("unlock_time_ms", value.unlock_time_ms)
        .field("door_mode", std::string(display_name(value.door_mode)))
        .field("door_opening_modes", fmt::format("{{{}}}", modes))
        .number("door_timeout_ms", value.door_timeout_ms)
        .field("doors", fmt::format("{{{}}}", doors))
        .field("restricted_door_ids", fmt::format("[{}]", restricted))
        .done();
}

std::string debug_text(DatabaseConfig const& value)
{
    return DebugRecord("DatabaseConfig")
        .text("containers", value.containers)
        .text("items", value.items)
        .text("users", value.users)
        .done();
}

std::string debug_text(CouchDbConfig const& value)
{
    return DebugRecord("CouchDbConfig")
        .text("host", value.host)
        .number("port", value.port)
        .text("username", value.username)
        .secret("password")
        .field("databases", debug_text(value.databases))
        .done();
}

std::string debug_text(TeltonikaConfig const& value)
{
    return DebugRecord("TeltonikaConfig")
        .text("base_url", value.base_url)
        .text("username", value.username)
        .secret("password")
        .done();
}

std::string debug_text(SyncConfig const& value)
{
    return DebugRecord("SyncConfig").text("url", value.url).secret("api_key").done();
}

// As with the broker password, only the presence of the key is shown.
std::string debug_text(HttpServerConfig const& value)
{
    return DebugRecord("HttpServerConfig")
        .boolean("enabled", value.enabled)
        .number("port", value.port)
        .field("api_key", value.api_key ? fmt::format("Some({})", logging::debug_quoted(MASKED_SECRET)) : "None")
        .done();
}

// A section added to AppConfig appears here only once it has its own debug_text and a field in
// this chain; its secrets must be masked in that overload.
std::string debug_text(AppConfig const& value)
{
    return DebugRecord("AppConfig")
        .field("system", debug_text(value.system))
        .field("mqtt", debug_text(value.mqtt))
        .field("cabinet", debug_text(value.cabinet))
        .field("couchdb", debug_text(value.couchdb))
        .field("teltonika", debug_optional(value.teltonika))
        .field("sync", debug_optional(value.sync))
        .field("http_server", debug_text(value.http_server))
        .done();
}

} // namespace tarvo::config
