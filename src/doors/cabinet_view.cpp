/*
 * Reads the cabinet section of the user's configuration file as JSON and writes the
 * restricted-door list back into that file. Reads go through one process-wide cache guarded by a
 * lock, and the file's modification time decides whether the cached value still holds. A write
 * checks the door ids, edits the parsed YAML tree, backs up the file, saves the new text and then
 * empties the cache, so the next read loads the file again.
 */
#include "doors/cabinet_view.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <system_error>
#include <yaml-cpp/yaml.h>

#include "config/app_config.hpp"
#include "config/config_file.hpp"
#include "config/yaml_tree.hpp"
#include "core/clock.hpp"
#include "core/guarded.hpp"
#include "doors/log_targets.hpp"
#include "ipc/app_handle.hpp"
#include "logging/log.hpp"

namespace tarvo::doors {

namespace {

namespace fs = std::filesystem;

// The three members describe one load and are set together; the value counts only for this path
// and this file time.
struct ConfigCache {
    std::optional<fs::path> path;
    std::optional<fs::file_time_type> modified;
    std::optional<Json> value;
};

Guarded<ConfigCache>& config_cache()
{
    // Allocated once and never deleted, so the cache stays usable while other static objects are
    // destroyed at exit.
    static Guarded<ConfigCache>* cache = new Guarded<ConfigCache>();
    return *cache;
}

std::optional<fs::file_time_type> modification_time(fs::path const& path)
{
    std::error_code error;
    // The error_code overload reports a missing or unreadable file without throwing, and callers
    // see both cases as an empty result.
    auto time = fs::last_write_time(path, error);
    if (error)
        return std::nullopt;
    return time;
}

Result<Json> cabinet_json(config::CabinetConfig const& cabinet)
{
    try {
        return Json(cabinet);
    } catch (std::exception const& error) {
        return fail("Failed to serialize cabinet config: {}", error.what());
    }
}

Result<Json> from_global(config::AppConfig const* global)
{
    if (!global)
        return fail_text("Global config not initialized");
    return cabinet_json(global->cabinet);
}

// The error text in set_restricted_door_ids spells out the same letters, so change both together.
constexpr std::string_view ALLOWED_RESTRICTED_DOORS[] = { "A", "B", "C", "D" };

} // namespace

void migrate_restricted_door_config(config::AppConfig& config, YAML::Node const& document)
{
    try {
        if (!document.IsMap())
            return;
        auto cabinet = document["cabinet"];
        if (!cabinet || !cabinet.IsMap())
            return;
        auto legacy = cabinet["restricted_door_id"];
        // A value that does not resolve to text is ignored, as are a list or a map under this key.
        if (!legacy || !legacy.IsScalar()
            || config::yaml::resolve_scalar(legacy).kind != config::yaml::ScalarValue::Kind::Text)
            return;
        // A list that already has entries wins over the older key. With an empty list,
        // `restricted_door_id: B` gives the list ["B"].
        if (!config.cabinet.restricted_door_ids.empty())
            return;
        config.cabinet.restricted_door_ids = { legacy.Scalar() };
    } catch (YAML::Exception const& error) {
        logging::warn(CABINET_LOG_TARGET, "Failed to parse YAML: {}", error.what());
    }
}

Result<Json> get_cabinet_config(ipc::AppHandle const& app, config::AppConfig const* global)
{
    auto path = config::user_config_path(app.paths());
    if (!path || !modification_time(*path))
        return from_global(global);

    // The lock covers the whole check and reload, so two readers never load the file twice.
    return config_cache().with_locked([&](ConfigCache& cache) -> Result<Json> {
        // The time is read again under the lock, because another caller may have reloaded the
        // cache while this one waited.
        auto current = modification_time(*path);
        // A file time equal to or older than the stored one is a hit; only a newer one causes a
        // reload. An emptied cache always misses.
        if (cache.path == *path && cache.modified && current && *current <= *cache.modified && cache.value)
            return *cache.value;

        auto loaded = config::AppConfig::from_file(*path);
        if (!loaded)
            return from_global(global);
        // The migration needs the raw YAML tree besides the typed configuration, so the text is
        // read separately. If it does not parse, only the migration is skipped.
        auto text = config::read_text_file(*path);
        if (!text)
            return fail("Failed to read config file: {}", text.error());
        if (auto document = config::parse_yaml(*text))
            migrate_restricted_door_config(*loaded, *document);
        auto value = TRY(cabinet_json(loaded->cabinet));
        // Without a file time the value is still returned but not cached, so the next call loads
        // again.
        if (auto stored = modification_time(*path)) {
            cache.path = *path;
            cache.modified = stored;
            cache.value = value;
        }
        return value;
    });
}

Result<Json> get_cabinet_config(ipc::AppHandle const& app)
{
    return get_cabinet_config(app, config::AppConfig::global());
}

Result<std::string> set_restricted_door_ids(ipc::AppHandle const& app, std::vector<std::string> const& door_ids)
{
    std::vector<std::string> unique;
    for (auto const& id : door_ids) {
        // One unknown id rejects the whole call before the file is touched. The match is exact, so
        // "a" fails where "A" passes.
        if (std::find(std::begin(ALLOWED_RESTRICTED_DOORS), std::end(ALLOWED_RESTRICTED_DOORS), id)
            == std::end(ALLOWED_RESTRICTED_DOORS))
            return fail("Invalid door ID: {}. Must be one of: A, B, C, D", id);
        // Duplicates are dropped and first-seen order is kept: B, A, B becomes B, A.
        if (std::find(unique.begin(), unique.end(), id) == unique.end())
            unique.push_back(id);
    }

    auto path = config::user_config_path(app.paths());
    if (!path)
        return fail_text("Failed to get app config dir: application configuration directory unknown");

    std::optional<std::string> backup_warning;
    {
        using Step = config::ConfigFile::Step;
        auto file = config::ConfigFile::open(*path);
        if (!file) {
            if (file.error().step == Step::Missing)
                return fail_text("Config file does not exist");
            return fail("Failed to read config file: {}", file.error().text);
        }
        auto document = file->parse();
        if (!document)
            return fail("Failed to parse config file: {}", document.error());
        std::string text;
        try {
            if (!document->IsMap() || !(*document)["cabinet"] || !(*document)["cabinet"].IsMap())
                return fail_text("Config structure is invalid: 'cabinet' section not found");
            // A YAML::Node is a handle to shared data, so edits through `cabinet` change
            // `document` itself.
            YAML::Node cabinet = (*document)["cabinet"];
            YAML::Node list(YAML::NodeType::Sequence);
            for (auto const& id : unique)
                list.push_back(id);
            cabinet["restricted_door_ids"] = list;
            // The older key must go: if it stayed beside an empty list, the next read would
            // migrate it and restrict that door again.
            cabinet.remove("restricted_door_id");
        } catch (YAML::Exception const& error) {
            return fail("Failed to serialize config: {}", error.what());
        }
        auto emitted = config::emit_yaml(*document);
        if (!emitted)
            return fail("Failed to serialize config: {}", emitted.error());
        // The new text must parse before the backup and the save, so a bad result leaves the file
        // as it was.
        if (auto reparsed = config::parse_yaml(*emitted); !reparsed)
            return fail("Serialized config is invalid YAML: {}", reparsed.error());

        // The name ends in the Unix time in seconds, so two saves within the same second use the
        // same backup name.
        auto backup = path->parent_path() / fmt::format("default.yaml.bak.{}", unsigned_unix_seconds_now());
        // A failed backup does not stop the save; its text is added to the answer at the end.
        if (auto copied = file->backup_to(backup); !copied)
            backup_warning = fmt::format("Warning: Failed to create config backup: {}", copied.error());

        if (auto saved = file->save_text(*emitted); !saved) {
            switch (saved.error().step) {
            case Step::Open:
                return fail("Failed to open config file for writing: {}", saved.error().text);
            case Step::Sync:
                return fail("Failed to sync config file: {}", saved.error().text);
            default:
                return fail("Failed to write config file: {}", saved.error().text);
            }
        }
    }

    // Clearing the stored time and value forces a reload even if the saved file's time is no later
    // than the cached one.
    config_cache().with_locked([&](ConfigCache& cache) {
        if (cache.path == *path) {
            cache.value.reset();
            cache.modified.reset();
        }
    });

    std::string list;
    for (auto const& id : unique)
        list += (list.empty() ? "" : ", ") + id;
    // Doors A and C give "A, C"; an empty list is valid, lifts every restriction in the file and
    // is shown as "ninguna".
    auto answer = fmt::format("Puertas restringidas actualizadas: {}", unique.empty() ? std::string("ninguna") : list);
    if (backup_warning)
        answer += "\n" + *backup_warning;
    return answer;
}

} // namespace tarvo::doors
