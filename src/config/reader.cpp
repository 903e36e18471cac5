// Builds the typed configuration from a YAML tree. Scalars convert leniently (texts from numbers
// and booleans, integers from texts, the usual boolean words), widths and kinds are checked, and
// the first fault fails the whole build with the key's path.

#include <array>
#include <cctype>
#include <functional>
#include <limits>

#include "config/app_config.hpp"
#include "config/yaml_tree.hpp"
#include "logging/log.hpp"

namespace tarvo::config {
namespace {

using Kind = yaml::ScalarValue::Kind;
using Node = YAML::Node;

// Builds the key path shown in errors: join("", "mqtt") is "mqtt" and join("mqtt", "broker") is
// "mqtt.broker", without a leading dot.
std::string join(std::string const& path, std::string_view key)
{
    if (path.empty())
        return std::string(key);
    return fmt::format("{}.{}", path, key);
}

// Wording for the "invalid type" and "invalid value" messages, naming the kind the scalar resolved
// to, so a user can tell the integer 1 from the string "1".
std::string describe(Node const& node)
{
    if (node.IsMap())
        return "map";
    if (node.IsSequence())
        return "sequence";
    auto value = yaml::resolve_scalar(node);
    switch (value.kind) {
    case Kind::Null:
        return "null (empty value)";
    case Kind::Bool:
        return fmt::format("boolean `{}`", value.text);
    case Kind::Int:
        return fmt::format("integer `{}`", value.text);
    case Kind::Float:
        return fmt::format("floating point `{}`", value.text);
    case Kind::Text:
        break;
    }
    return fmt::format("string {}", logging::debug_quoted(value.text));
}

// For a node of the wrong kind. An empty path stands for the root, which has no key to name.
Unexpected invalid_type(Node const& node, std::string const& path, std::string_view expected)
{
    if (path.empty())
        return fail("invalid type: {}, expected {} for the configuration root", describe(node), expected);
    return fail("invalid type: {}, expected {} for key \"{}\"", describe(node), expected, path);
}

// For a node of an acceptable kind whose content does not fit, such as a number outside the range
// or a word that is no boolean.
Unexpected invalid_value(Node const& node, std::string const& path, std::string_view expected)
{
    return fail("invalid value: {}, expected {} for key \"{}\"", describe(node), expected, path);
}

Result<std::string> read_text(Node const& node, std::string const& path)
{
    if (node.IsMap() || node.IsSequence())
        return invalid_type(node, path, "a string");
    auto value = yaml::resolve_scalar(node);
    // A key with nothing after it is null and is refused, so a required text cannot be left blank
    // by accident. Numbers and booleans pass with their resolved text.
    if (value.kind == Kind::Null)
        return invalid_type(node, path, "a string");
    return value.text;
}

// Decimal text with an optional sign, as environment overrides and quoted values arrive.
bool parse_decimal(std::string_view text, bool& negative, std::uint64_t& magnitude, bool& too_large)
{
    // False means the text is no decimal number, and magnitude is then left unset. A number beyond
    // 64 bits still returns true with too_large set, so callers can report the range and not the
    // type.
    negative = false;
    too_large = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    // Reached with an empty text or a lone sign, neither of which is a number.
    if (text.empty())
        return false;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so the value cannot wrap. The maximum is 18446744073709551615:
        // after 1844674407370955161 a final 5 still fits, while for a 6 the limit drops to
        // 1844674407370955160 and the number is too large.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            too_large = true;
        else
            value = value * 10 + digit;
    }
    magnitude = value;
    // Makes "-0" a plain zero, which the unsigned readers accept.
    if (magnitude == 0 && !too_large)
        negative = false;
    return true;
}

template <typename T> Result<T> read_unsigned(Node const& node, std::string const& path)
{
    constexpr auto max = std::numeric_limits<T>::max();
    // For 8 bits the text reads "an unsigned 8-bit integer (0 to 255)"; the 64-bit form leaves the
    // range out.
    std::string const expected = sizeof(T) == 8
        ? std::string("an unsigned 64-bit integer")
        : fmt::format("an unsigned {}-bit integer (0 to {})", sizeof(T) * 8, max);
    if (node.IsMap() || node.IsSequence())
        return invalid_type(node, path, expected);
    auto value = yaml::resolve_scalar(node);
    bool negative = value.negative;
    bool too_large = value.too_large;
    std::uint64_t magnitude = value.magnitude;
    // Quoted numbers and environment overrides are texts and go through parse_decimal, which
    // replaces the three values copied above. Floats, booleans and null are refused as the wrong
    // type.
    if (value.kind == Kind::Text) {
        if (!parse_decimal(value.text, negative, magnitude, too_large))
            return invalid_type(node, path, expected);
    } else if (value.kind != Kind::Int) {
        return invalid_type(node, path, expected);
    }
    // too_large is tested beside the magnitude because an overflowed magnitude may look small
    // enough. For an 8-bit field both 300 and -1 end here, while 255 passes.
    if (negative || too_large || magnitude > max)
        return invalid_value(node, path, expected);
    return static_cast<T>(magnitude);
}

Result<bool> read_bool(Node const& node, std::string const& path)
{
    constexpr std::string_view expected = "a boolean";
    if (node.IsMap() || node.IsSequence())
        return invalid_type(node, path, expected);
    auto value = yaml::resolve_scalar(node);
    switch (value.kind) {
    case Kind::Bool:
        return value.boolean;
    case Kind::Int:
        // Zero is false and other integers are true, negative ones included. The flag covers
        // numbers whose magnitude did not fit.
        return value.magnitude != 0 || value.too_large;
    case Kind::Float:
        // 0.0 is false and 0.5 is true.
        return value.number != 0.0;
    case Kind::Null:
        return invalid_type(node, path, expected);
    case Kind::Text:
        break;
    }
    // Texts are compared in lower case, so a quoted "YES" is true. The text "2" is refused
    // although the integer 2 counts as true, since texts match fixed words alone.
    std::string word = value.text;
    for (auto& c : word)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (word == "true" || word == "yes" || word == "on" || word == "1")
        return true;
    if (word == "false" || word == "no" || word == "off" || word == "0")
        return false;
    return invalid_value(node, path, expected);
}

// Enumerations accept only their exact lowercase texts.
template <typename Enum, std::size_t N>
Result<Enum> read_enum(Node const& node, std::string const& path, std::string_view enum_name,
    std::array<std::pair<std::string_view, Enum>, N> const& variants)
{
    // Collects the accepted texts for the messages in the order of the table, such as "legacy" or
    // "kerong".
    std::string expected;
    for (auto const& [text, variant] : variants)
        expected += fmt::format("{}{}", expected.empty() ? "" : " or ", logging::debug_quoted(text));
    // The scalar must resolve to text, so a bare number or boolean is reported as a wrong type and
    // not as an unknown variant.
    if (!node.IsScalar() || yaml::resolve_scalar(node).kind != Kind::Text)
        return invalid_type(node, path, fmt::format("{} ({})", enum_name, expected));
    auto const& text = node.Scalar();
    for (auto const& [name, variant] : variants) {
        if (text == name)
            return variant;
    }
    // Reached by a text outside the table, including one that differs in case, such as "Batch" for
    // "batch".
    return fail(
        "unknown variant {} of {}, expected {} for key \"{}\"", logging::debug_quoted(text), enum_name, expected, path);
}

Result<DoorMode> read_door_mode(Node const& node, std::string const& path)
{
    static constexpr std::array<std::pair<std::string_view, DoorMode>, 2> VARIANTS { {
        { "legacy", DoorMode::Legacy },
        { "kerong", DoorMode::Kerong },
    } };
    return read_enum(node, path, "DoorMode", VARIANTS);
}

Result<DoorOpeningMode> read_opening_mode(Node const& node, std::string const& path)
{
    static constexpr std::array<std::pair<std::string_view, DoorOpeningMode>, 2> VARIANTS { {
        { "sequential", DoorOpeningMode::Sequential },
        { "batch", DoorOpeningMode::Batch },
    } };
    return read_enum(node, path, "DoorOpeningMode", VARIANTS);
}

Result<std::vector<std::string>> read_text_list(Node const& node, std::string const& path)
{
    // A single scalar is not taken as a list of one. An empty sequence gives an empty list.
    if (!node.IsSequence())
        return invalid_type(node, path, "a sequence");
    std::vector<std::string> list;
    std::size_t index = 0;
    for (auto const& element : node) {
        // The index counts from zero, so a fault in the third entry is reported as
        // "cabinet.restricted_door_ids[2]".
        list.push_back(TRY(read_text(element, fmt::format("{}[{}]", path, index))));
        ++index;
    }
    return list;
}

// Signature shared by the readers, which lets read_map take the reader for its values as an
// argument.
template <typename T> using Reader = Result<T> (*)(Node const&, std::string const&);

// For maps whose keys are data, such as door ids. No key is skipped as unknown here, unlike in
// read_record, and the first value that fails to convert ends the read.
template <typename T>
Result<std::map<std::string, T>> read_map(Node const& node, std::string const& path, Reader<T> reader)
{
    if (!node.IsMap())
        return invalid_type(node, path, "a map");
    std::map<std::string, T> map;
    for (auto const& entry : node) {
        // A numeric key is accepted and becomes its text. A null key fails, and the error names
        // the map since there is no key to show.
        auto key = TRY(read_text(entry.first, path));
        // When two keys give the same text, the later value replaces the earlier one.
        map.insert_or_assign(key, TRY(reader(entry.second, join(path, key))));
    }
    return map;
}

// Required fails when the key is missing. Optional may be missing and then keeps the record's
// default, but an explicit null goes to the reader, which refuses it. NullIsAbsent treats a null
// like a missing key.
enum class Need { Required, Optional, NullIsAbsent };

// Ties one key to the code that converts and stores its value. The key is a view, so its text must
// outlive the table; the tables below use string literals.
template <typename Rec> struct FieldRule {
    std::string_view key;
    Need need;
    // The member's type is hidden behind this function, which lets fields of different types stand
    // in one vector.
    std::function<Result<void>(Node const&, std::string const&, Rec&)> read;
};

// Builds a rule from a member pointer and a reader. Both are captured by value, because the rule
// outlives this call in a static table.
template <typename Rec, typename Member, typename Read>
FieldRule<Rec> field(std::string_view key, Need need, Member Rec::*member, Read reader)
{
    return { key, need, [member, reader](Node const& node, std::string const& path, Rec& record) -> Result<void> {
                // TRY leaves the lambda with the error before the assignment, so a failed
                // conversion does not touch the member.
                record.*member = TRY(reader(node, path));
                return {};
            } };
}

// Walks the map in the tree's order, converting the keys the record holds and skipping the
// others; then the first required key not seen, in declaration order, fails the build.
template <typename Rec>
Result<Rec> read_record(Node const& node, std::string const& path, std::vector<FieldRule<Rec>> const& rules)
{
    // Value-initialized, so a field whose key is absent keeps the default its struct declares.
    Rec record {};
    // An empty document stands for an empty root map, so its first missing key is reported.
    if (!(path.empty() && node.IsNull()) && !node.IsMap())
        return invalid_type(node, path, "a map");
    // Parallel to rules: seen[i] records that the key of rules[i] occurred in the map.
    std::vector<bool> seen(rules.size(), false);
    if (node.IsMap()) {
        for (auto const& entry : node) {
            auto key = yaml::key_text(entry.first);
            for (std::size_t i = 0; i < rules.size(); ++i) {
                auto const& rule = rules[i];
                if (rule.key != key)
                    continue;
                seen[i] = true;
                // Leaves the member at its default, as if the key were not there.
                if (rule.need == Need::NullIsAbsent && entry.second.IsNull())
                    break;
                // A conversion error returns at once, so a bad value is reported ahead of a
                // missing key. A key that occurs twice is converted twice, and the later value
                // stays.
                TRY_VOID(rule.read(entry.second, join(path, key), record));
                break;
            }
        }
    }
    // Runs for an empty document too, where nothing was seen. The root table starts with system,
    // so the message is then: missing configuration field "system".
    for (std::size_t i = 0; i < rules.size(); ++i) {
        if (rules[i].need == Need::Required && !seen[i])
            return fail("missing configuration field \"{}\"", join(path, rules[i].key));
    }
    return record;
}

// Short names that keep the field tables below readable.
constexpr auto Required = Need::Required;
constexpr auto Optional = Need::Optional;
constexpr auto NullIsAbsent = Need::NullIsAbsent;

Result<SystemConfig> read_system(Node const& node, std::string const& path)
{
    // Built on the first call and reused, as are the tables in the readers below. The order
    // matters: of several missing required keys, the first in the table is reported.
    static std::vector<FieldRule<SystemConfig>> const rules {
        field("sudo_password", Required, &SystemConfig::sudo_password, read_text),
        field("dev_mode", Optional, &SystemConfig::dev_mode, read_bool),
    };
    return read_record(node, path, rules);
}

Result<BrokerConfig> read_broker(Node const& node, std::string const& path)
{
    // The port is limited to 0 to 65535, so 70000 fails as an invalid value. A broker without
    // login may omit username and password or leave them null.
    static std::vector<FieldRule<BrokerConfig>> const rules {
        field("host", Required, &BrokerConfig::host, read_text),
        field("port", Required, &BrokerConfig::port, read_unsigned<std::uint16_t>),
        field("client_id", Required, &BrokerConfig::client_id, read_text),
        field("keep_alive_secs", Required, &BrokerConfig::keep_alive_secs, read_unsigned<std::uint64_t>),
        field("username", NullIsAbsent, &BrokerConfig::username, read_text),
        field("password", NullIsAbsent, &BrokerConfig::password, read_text),
    };
    return read_record(node, path, rules);
}

Result<FingerprintTopics> read_fingerprint(Node const& node, std::string const& path)
{
    using F = FingerprintTopics;
    // The four enrolment topics at the end may be missing, so a file without them still loads; the
    // other ten must be present.
    static std::vector<FieldRule<F>> const rules {
        field("ping", Required, &F::ping, read_text),
        field("connected", Required, &F::connected, read_text),
        field("disconnected", Required, &F::disconnected, read_text),
        field("touched", Required, &F::touched, read_text),
        field("identified", Required, &F::identified, read_text),
        field("unidentified", Required, &F::unidentified, read_text),
        field("enable", Required, &F::enable, read_text),
        field("disable", Required, &F::disable, read_text),
        field("delete_all", Required, &F::delete_all, read_text),
        field("delete_all_success", Required, &F::delete_all_success, read_text),
        field("enroll", Optional, &F::enroll, read_text),
        field("enroll_success", Optional, &F::enroll_success, read_text),
        field("enroll_step_error", Optional, &F::enroll_step_error, read_text),
        field("cancel_enroll", Optional, &F::cancel_enroll, read_text),
    };
    return read_record(node, path, rules);
}

Result<LockTopics> read_lock(Node const& node, std::string const& path)
{
    // Has the same keys as the door table below, but member pointers belong to one struct, so the
    // two records need a table each.
    static std::vector<FieldRule<LockTopics>> const rules {
        field("open", Required, &LockTopics::open, read_text),
        field("close", Required, &LockTopics::close, read_text),
    };
    return read_record(node, path, rules);
}

Result<DoorTopics> read_door(Node const& node, std::string const& path)
{
    static std::vector<FieldRule<DoorTopics>> const rules {
        field("open", Required, &DoorTopics::open, read_text),
        field("close", Required, &DoorTopics::close, read_text),
    };
    return read_record(node, path, rules);
}

Result<KerongTopics> read_kerong(Node const& node, std::string const& path)
{
    using K = KerongTopics;
    // Templates are taken as plain texts; whether they hold the right placeholders is not checked
    // at this point.
    static std::vector<FieldRule<K>> const rules {
        field("command_template", Required, &K::command_template, read_text),
        field("response_template", Required, &K::response_template, read_text),
        field("status_template", Required, &K::status_template, read_text),
        field("door_sensor_template", Required, &K::door_sensor_template, read_text),
        field("connection_status_template", Required, &K::connection_status_template, read_text),
        field("service_status_template", Required, &K::service_status_template, read_text),
    };
    return read_record(node, path, rules);
}

Result<TopicConfig> read_topics(Node const& node, std::string const& path)
{
    // The groups are required whatever cabinet.door_mode says: a file in legacy mode still needs
    // the kerong section, and a kerong one still needs lock and door.
    static std::vector<FieldRule<TopicConfig>> const rules {
        field("fingerprint", Required, &TopicConfig::fingerprint, read_fingerprint),
        field("pcb_control", Required, &TopicConfig::pcb_control, read_text),
        field("lock", Required, &TopicConfig::lock, read_lock),
        field("door", Required, &TopicConfig::door, read_door),
        field("kerong", Required, &TopicConfig::kerong, read_kerong),
    };
    return read_record(node, path, rules);
}

Result<MqttConfig> read_mqtt(Node const& node, std::string const& path)
{
    // Each nested reader receives the joined path, so a fault deep inside is reported in full, for
    // example as "mqtt.topics.lock.open".
    static std::vector<FieldRule<MqttConfig>> const rules {
        field("broker", Required, &MqttConfig::broker, read_broker),
        field("topics", Required, &MqttConfig::topics, read_topics),
    };
    return read_record(node, path, rules);
}

Result<DoorLockMapping> read_door_lock(Node const& node, std::string const& path)
{
    // Both numbers must fit in 8 bits. For a door with the id 12, a board_id of 256 fails with the
    // path "cabinet.doors.12.board_id".
    static std::vector<FieldRule<DoorLockMapping>> const rules {
        field("board_id", Required, &DoorLockMapping::board_id, read_unsigned<std::uint8_t>),
        field("lock_number", Required, &DoorLockMapping::lock_number, read_unsigned<std::uint8_t>),
    };
    return read_record(node, path, rules);
}

Result<std::map<std::string, DoorOpeningMode>> read_opening_modes(Node const& node, std::string const& path)
{
    // Operation names are accepted as they come, while a mode other than "sequential" or "batch"
    // fails the whole build.
    return read_map<DoorOpeningMode>(node, path, read_opening_mode);
}

Result<std::map<std::string, DoorLockMapping>> read_doors(Node const& node, std::string const& path)
{
    // An empty map is valid and gives no doors, but a doors key without a value is null and is
    // refused.
    return read_map<DoorLockMapping>(node, path, read_door_lock);
}

Result<CabinetConfig> read_cabinet(Node const& node, std::string const& path)
{
    using C = CabinetConfig;
    // The sections are not compared with each other: an id in restricted_door_ids need not occur
    // in doors. The optional keys may be left out but not set to null.
    static std::vector<FieldRule<C>> const rules {
        field("active_cabinet_id", Required, &C::active_cabinet_id, read_text),
        field("unlock_time_ms", Optional, &C::unlock_time_ms, read_unsigned<std::uint32_t>),
        field("door_mode", Optional, &C::door_mode, read_door_mode),
        field("door_opening_modes", Optional, &C::door_opening_modes, read_opening_modes),
        field("door_timeout_ms", Optional, &C::door_timeout_ms, read_unsigned<std::uint64_t>),
        field("doors", Required, &C::doors, read_doors),
        field("restricted_door_ids", Optional, &C::restricted_door_ids, read_text_list),
    };
    return read_record(node, path, rules);
}

Result<DatabaseConfig> read_databases(Node const& node, std::string const& path)
{
    static std::vector<FieldRule<DatabaseConfig>> const rules {
        field("containers", Required, &DatabaseConfig::containers, read_text),
        field("items", Required, &DatabaseConfig::items, read_text),
        field("users", Required, &DatabaseConfig::users, read_text),
    };
    return read_record(node, path, rules);
}

Result<CouchDbConfig> read_couchdb(Node const& node, std::string const& path)
{
    // Unlike the broker's login, username and password are required here, and a null in either is
    // an error.
    static std::vector<FieldRule<CouchDbConfig>> const rules {
        field("host", Required, &CouchDbConfig::host, read_text),
        field("port", Required, &CouchDbConfig::port, read_unsigned<std::uint16_t>),
        field("username", Required, &CouchDbConfig::username, read_text),
        field("password", Required, &CouchDbConfig::password, read_text),
        field("databases", Required, &CouchDbConfig::databases, read_databases),
    };
    return read_record(node, path, rules);
}

Result<TeltonikaConfig> read_teltonika(Node const& node, std::string const& path)
{
    // The section as a whole may be absent, as the root table allows, but once it is present it
    // needs its three keys.
    static std::vector<FieldRule<TeltonikaConfig>> const rules {
        field("base_url", Required, &TeltonikaConfig::base_url, read_text),
        field("username", Required, &TeltonikaConfig::username, read_text),
        field("password", Required, &TeltonikaConfig::password, read_text),
    };
    return read_record(node, path, rules);
}

Result<SyncConfig> read_sync(Node const& node, std::string const& path)
{
    // A missing api_key keeps the default, while a null one fails; in the http_server section a
    // null api_key counts as absent.
    static std::vector<FieldRule<SyncConfig>> const rules {
        field("url", Required, &SyncConfig::url, read_text),
        field("api_key", Optional, &SyncConfig::api_key, read_text),
    };
    return read_record(node, path, rules);
}

Result<HttpServerConfig> read_http_server(Node const& node, std::string const& path)
{
    // No key is required, so an empty map is a valid section and leaves the record at its
    // defaults.
    static std::vector<FieldRule<HttpServerConfig>> const rules {
        field("enabled", Optional, &HttpServerConfig::enabled, read_bool),
        field("port", Optional, &HttpServerConfig::port, read_unsigned<std::uint16_t>),
        field("api_key", NullIsAbsent, &HttpServerConfig::api_key, read_text),
    };
    return read_record(node, path, rules);
}

Result<AppConfig> read_app(Node const& node)
{
    // teltonika and sync may be null, which equals leaving them out. http_server may be missing,
    // but a null there is refused because it must be a map.
    static std::vector<FieldRule<AppConfig>> const rules {
        field("system", Required, &AppConfig::system, read_system),
        field("mqtt", Required, &AppConfig::mqtt, read_mqtt),
        field("cabinet", Required, &AppConfig::cabinet, read_cabinet),
        field("couchdb", Required, &AppConfig::couchdb, read_couchdb),
        field("teltonika", NullIsAbsent, &AppConfig::teltonika, read_teltonika),
        field("sync", NullIsAbsent, &AppConfig::sync, read_sync),
        field("http_server", Optional, &AppConfig::http_server, read_http_server),
    };
    // The empty path marks the root: it lets read_record accept an empty document, keeps join from
    // adding a dot, and selects the root wording in invalid_type.
    return read_record(node, "", rules);
}

} // namespace

Result<AppConfig> AppConfig::from_tree(YAML::Node const& tree)
{
    // yaml-cpp reports some misuse of nodes by throwing. Turning that into a failed Result gives
    // callers one kind of error to handle, and the text tells it apart from faults found by the
    // readers.
    try {
        return read_app(tree);
    } catch (YAML::Exception const& error) {
        return fail("Failed to read configuration tree: {}", error.what());
    }
}

} // namespace tarvo::config
