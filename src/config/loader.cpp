// Finds the configuration file, layers the environment overrides over it and builds the typed
// configuration: the user's copy first, then the development locations relative to the
// working directory.

#include <cctype>
#include <unistd.h>

#include "config/app_config.hpp"
#include "config/config_file.hpp"
#include "config/loader.hpp"
#include "config/upgrade.hpp"
#include "config/yaml_tree.hpp"
#include "ipc/app_handle.hpp"
#include "logging/log.hpp"

// POSIX leaves this declaration to the program. The array ends with a null pointer, which is where
// environment_overrides stops.
extern char** environ;

namespace tarvo::config {
namespace {

// Lower case because names are compared after lower-casing, so MQTT_ and mqtt_ both match.
constexpr std::string_view ENV_PREFIX = "mqtt_";
constexpr std::string_view NOT_FOUND_TEXT = "No configuration file found. Please ensure config/default.yaml exists.";

struct DevelopmentLocation {
    std::string_view file; // YAML, required
    std::string_view optional; // named after the location's configuration folder
};

// The second serves a start from a build directory beside the source tree.
constexpr DevelopmentLocation FIRST_LOCATION { "config/default", "config" };
constexpr DevelopmentLocation SECOND_LOCATION { "../config/default", "../config" };

bool is_file(std::filesystem::path const& path)
{
    // With the error code overload a missing or unreachable path gives false and does not throw.
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

// A source named without extension is the name itself when that is a file, else the name with a
// YAML extension.
std::optional<std::filesystem::path> find_source(std::string_view name)
{
    std::filesystem::path base(name);
    if (is_file(base))
        return base;
    for (auto const* extension : { ".yaml", ".yml" }) {
        // The extension is appended to the whole name: "config/default" becomes
        // "config/default.yaml", then "config/default.yml". The optional name "config" is normally
        // a folder, fails the plain file test above and goes on to "config.yaml".
        auto candidate = base;
        candidate += extension;
        if (is_file(candidate))
            return candidate;
    }
    return std::nullopt;
}

Result<YAML::Node> read_yaml_source(std::filesystem::path const& path)
{
    auto text = read_text_file(path);
    // The lower-level texts do not name the file, so the path is added here and for the parse
    // error below.
    if (!text)
        return fail("configuration file {} could not be read: {}", logging::debug_quoted(path.string()), text.error());
    auto tree = yaml::parse(*text);
    if (!tree)
        return fail("configuration file {} is not valid YAML: {}", logging::debug_quoted(path.string()), tree.error());
    return *tree;
}

// The later tree wins key by key; maps merge, anything else is replaced whole.
void overlay(YAML::Node& base, YAML::Node const& top)
{
    // The recursion below passes two maps, so this branch serves the outermost call alone.
    if (!base.IsMap() || !top.IsMap()) {
        base = YAML::Clone(top);
        return;
    }
    for (auto const& entry : top) {
        bool merged = false;
        // Example: base {a: {x: 1, y: 2}, b: 3} with top {a: {y: 5}, c: 6} becomes {a: {x: 1, y:
        // 5}, b: 3, c: 6}.
        for (auto base_entry : base) {
            if (!yaml::same_key(base_entry.first, entry.first))
                continue;
            if (base_entry.second.IsMap() && entry.second.IsMap()) {
                // A yaml-cpp node is a handle to shared storage, so the recursion through this
                // copy changes the base tree itself. The values taken from top are cloned for the
                // same reason: the two trees must not share nodes.
                YAML::Node child = base_entry.second;
                overlay(child, entry.second);
            } else {
                base_entry.second = YAML::Clone(entry.second);
            }
            merged = true;
            break;
        }
        // New keys are inserted after the scan of base has ended, so the map does not grow while
        // it is being iterated.
        if (!merged)
            base.force_insert(YAML::Clone(entry.first), YAML::Clone(entry.second));
    }
}

// The child map under `segment`, created (or replacing a non-map value) when needed.
YAML::Node child_map(YAML::Node& parent, std::string const& segment)
{
    for (auto entry : parent) {
        if (yaml::key_text(entry.first) != segment)
            continue;
        if (!entry.second.IsMap())
            entry.second = YAML::Node(YAML::NodeType::Map);
        // The returned handle shares storage with the parent, so what the caller sets in it
        // appears in the tree.
        return entry.second;
    }
    YAML::Node child(YAML::NodeType::Map);
    parent.force_insert(segment, child);
    return child;
}

void set_text(YAML::Node& parent, std::string const& segment, std::string const& value)
{
    // force_insert appends without looking for an existing key, so the search comes first to avoid
    // a duplicate.
    for (auto entry : parent) {
        if (yaml::key_text(entry.first) == segment) {
            entry.second = quoted_text(value);
            return;
        }
    }
    parent.force_insert(segment, quoted_text(value));
}

} // namespace

// The prefix only marks the variable and is no level itself: MQTT_MQTT_BROKER_PORT=1884 gives the
// path mqtt, broker, port with the value "1884". Entries without "=" or with another prefix are
// skipped.
std::vector<EnvironmentOverride> environment_overrides(char const* const* environment)
{
    std::vector<EnvironmentOverride> overrides;
    for (auto const* const* entry = environment; entry && *entry; ++entry) {
        std::string_view text(*entry);
        auto equals = text.find('=');
        if (equals == std::string_view::npos)
            continue;
        std::string name(text.substr(0, equals));
        for (auto& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (!name.starts_with(ENV_PREFIX))
            continue;
        // Every "_" separates two levels; a name with an empty level addresses no key.
        EnvironmentOverride override_entry;
        std::string_view rest = std::string_view(name).substr(ENV_PREFIX.size());
        bool empty_segment = false;
        while (true) {
            auto underscore = rest.find('_');
            // For the last segment find gives npos, and substr then takes the whole rest. At least
            // one segment is stored, so apply_overrides may call back() on the path.
            auto segment = rest.substr(0, underscore);
            empty_segment = empty_segment || segment.empty();
            override_entry.path.emplace_back(segment);
            if (underscore == std::string_view::npos)
                break;
            rest.remove_prefix(underscore + 1);
        }
        // MQTT_A__B yields a, an empty level and b, and is dropped; so is a bare MQTT_.
        if (empty_segment)
            continue;
        // The first "=" ended the name, so further ones belong to the value: X=b=c has the value
        // "b=c". An empty value is kept as an empty text.
        override_entry.value = std::string(text.substr(equals + 1));
        overrides.push_back(std::move(override_entry));
    }
    return overrides;
}

void apply_overrides(YAML::Node& tree, std::vector<EnvironmentOverride> const& overrides)
{
    if (overrides.empty())
        return;
    // An empty file parses to null; as a map it can take the overrides' keys.
    if (tree.IsNull())
        tree = YAML::Node(YAML::NodeType::Map);
    // A sequence or scalar at the root is left alone, and from_tree then rejects it with a type
    // error.
    if (!tree.IsMap())
        return;
    // Overrides apply in environment order. If one sets a to a text and a later one sets a.b, the
    // text gives way to a map.
    for (auto const& override_entry : overrides) {
        YAML::Node node = tree;
        // reset() rebinds the handle; assigning a node would overwrite the tree's node instead.
        for (std::size_t i = 0; i + 1 < override_entry.path.size(); ++i)
            node.reset(child_map(node, override_entry.path[i]));
        set_text(node, override_entry.path.back(), override_entry.value);
    }
}

// Later layers win over earlier ones. An absent optional source is passed over, but one that
// exists and cannot be read or parsed fails the build.
Result<YAML::Node> build_layered(std::filesystem::path const& file, std::optional<std::string_view> optional_source)
{
    auto tree = TRY(read_yaml_source(file));
    if (optional_source) {
        if (auto path = find_source(*optional_source)) {
            auto extra = TRY(read_yaml_source(*path));
            if (tree.IsNull())
                tree = YAML::Node(YAML::NodeType::Map);
            overlay(tree, extra);
        }
    }
    apply_overrides(tree, environment_overrides(environ));
    return tree;
}

namespace {

Result<YAML::Node> build_development(DevelopmentLocation const& location)
{
    auto file = find_source(location.file);
    if (!file)
        return fail("configuration file {} not found", logging::debug_quoted(location.file));
    return build_layered(*file, location.optional);
}

void log_file_content(std::filesystem::path const& path)
{
    // Tested first so the file is not read, parsed and emitted again when the result would be
    // discarded.
    if (!logging::enabled(logging::Level::Trace, LOG_TARGET))
        return;
    auto text = read_text_file(path);
    if (!text)
        return;
    // The secrets never reach the log: the tree is shown with them masked, or not at all.
    auto tree = yaml::parse(*text);
    // The empty error is a placeholder: whatever the failure, the fixed text below is logged in
    // its place.
    auto shown = tree ? yaml::emit(yaml::masked_secrets(*tree)) : Result<std::string>(fail_text(""));
    logging::trace(LOG_TARGET, "Config file content:\n{}", shown ? *shown : std::string("(not valid YAML, not shown)"));
}

// Covers operation names alone. An unknown opening mode has already failed the read, while an
// unknown operation is accepted there and listed here for a warning.
std::string unknown_operations(CabinetConfig const& cabinet)
{
    std::string list;
    for (auto const& [operation, mode] : cabinet.door_opening_modes) {
        if (operation == "dispense" || operation == "return" || operation == "load" || operation == "adjust")
            continue;
        list += fmt::format("{}{}", list.empty() ? "" : ", ", logging::debug_quoted(operation));
    }
    return list;
}

} // namespace

// With a null app the user's copy and its upgrade are skipped. A user's file that parses is final:
// its from_tree result is returned even when that is an error, so a development file cannot hide a
// faulty setting. If it is absent, unreadable or not valid YAML, the development locations are
// tried.
Result<AppConfig> AppConfig::load_with_app_handle(ipc::AppHandle const* app)
{
    logging::debug(LOG_TARGET, "Loading AppConfig");
    if (app) {
        // Comes before the file is read so this load sees the upgraded content. A failed upgrade
        // is logged and the load continues with the file there is.
        if (auto upgraded = ensure_user_config_up_to_date(*app); !upgraded)
            logging::warn(LOG_TARGET, "Failed to auto-update user config: {}", upgraded.error());
        if (auto user_path = user_config_path(app->paths())) {
            logging::debug(LOG_TARGET, "Looking for config at: {}", logging::debug_quoted(user_path->string()));
            std::error_code error;
            if (!std::filesystem::exists(*user_path, error)) {
                logging::warn(LOG_TARGET, "Config file not found at app config directory");
            } else {
                logging::debug(LOG_TARGET, "Found config file at app config directory");
                log_file_content(*user_path);
                // The user's copy has no optional second source, but the environment overrides
                // still apply to it.
                auto built = build_layered(*user_path, std::nullopt);
                if (built) {
                    logging::debug(LOG_TARGET, "Successfully built config from app config directory");
                    return from_tree(*built);
                }
                logging::error(LOG_TARGET, "Failed to build config from app config directory");
            }
        }
    }

    logging::debug(LOG_TARGET, "Trying development paths");
    auto built = build_development(FIRST_LOCATION);
    if (built) {
        logging::debug(LOG_TARGET, "Successfully built config from config/default");
    } else {
        // Tried when the first location has no file and also when its file could not be built.
        built = build_development(SECOND_LOCATION);
        if (!built) {
            logging::error(LOG_TARGET, "Failed to build config from any path");
            return fail("missing configuration field {}", logging::debug_quoted(NOT_FOUND_TEXT));
        }
        logging::debug(LOG_TARGET, "Successfully built config from {}", SECOND_LOCATION.file);
    }

    logging::debug(LOG_TARGET, "Attempting to deserialize config");
    auto config = from_tree(*built);
    if (!config) {
        logging::error(LOG_TARGET, "Failed to deserialize AppConfig: {}", logging::debug_quoted(config.error()));
        return config;
    }
    logging::debug(LOG_TARGET, "Successfully deserialized AppConfig");
    if (auto unknown = unknown_operations(config->cabinet); !unknown.empty())
        logging::warn(LOG_TARGET,
            "Unknown operation types in door_opening_modes config: [{}] (will fall back to Sequential)", unknown);
    return config;
}

} // namespace tarvo::config
