/*
 * Brings an existing user configuration file up to the default copy by adding the keys it lacks.
 * Both texts become YAML trees, the defaults are merged into the user's tree in place, and the
 * tree's written form before and after decides whether anything is saved. An absent user file ends
 * in success with nothing created; an unknown directory, an unreadable or unparsable default, or a
 * failed save ends in an error.
 */
#include "config/upgrade.hpp"

#include "config/app_config.hpp"
#include "config/config_file.hpp"
#include "config/yaml_tree.hpp"
#include "ipc/app_handle.hpp"
#include "logging/log.hpp"

namespace tarvo::config {

void merge_missing_with_skip(YAML::Node& user, YAML::Node const& defaults, std::vector<std::string> const& skip)
{
    // A user value that is not a map stays as it is, even where the default holds a map: cabinet:
    // 5 keeps its 5.
    if (!user.IsMap() || !defaults.IsMap())
        return;
    bool const skip_doors = !skip.empty() && skip.front() == "doors";
    for (auto const& entry : defaults) {
        auto const key = yaml::key_text(entry.first);
        if (!skip.empty() && key == skip.front())
            continue;
        YAML::Node existing(YAML::NodeType::Undefined);
        for (auto const& user_entry : user) {
            if (yaml::same_key(user_entry.first, entry.first)) {
                // reset rebinds this handle to the user's own node, so the recursive merge below
                // writes straight into the user's tree.
                existing.reset(user_entry.second);
                break;
            }
        }
        if (existing.IsDefined()) {
            std::vector<std::string> const nested_skip
                = key == "cabinet" ? std::vector<std::string> { "doors" } : std::vector<std::string> {};
            merge_missing_with_skip(existing, entry.second, nested_skip);
            continue;
        }
        if (key == "doors" && skip_doors)
            continue;
        // force_insert appends without looking for an equal key, which the search above has ruled
        // out. The clones keep the two trees from sharing nodes.
        user.force_insert(YAML::Clone(entry.first), YAML::Clone(entry.second));
    }
}

Result<void> ensure_user_config_up_to_date(ipc::AppHandle const& app)
{
    auto const& paths = app.paths();
    auto user_path = user_config_path(paths);
    if (!user_path)
        return fail("resolve app_config_dir: {}", "application configuration directory unknown");
    std::error_code error;
    if (!std::filesystem::exists(*user_path, error))
        return {};
    auto default_path = default_config_path(paths);
    if (!default_path)
        return fail("resolve resource_dir: {}", "resource directory unknown");

    auto default_text = read_text_file(*default_path);
    if (!default_text)
        return fail("read default.yaml: {}", default_text.error());
    // Held until the rewrite is done, so no other edit of the file slips in between.
    auto file = ConfigFile::open(*user_path);
    if (!file) {
        // The file can vanish between the check above and this open; that counts as absent too.
        if (file.error().step == ConfigFile::Step::Missing)
            return {};
        return fail("read user default.yaml: {}", file.error().text);
    }

    auto default_tree = yaml::parse(*default_text);
    if (!default_tree)
        return fail("parse default.yaml: {}", default_tree.error());
    // A file that is not YAML is treated as empty: the backup keeps its text.
    auto parsed = file->parse();
    YAML::Node user_tree = parsed ? *parsed : YAML::Node(YAML::NodeType::Map);

    // Taken before the merge, which changes user_tree in place. Comparing two emitted texts, not
    // the file's own text, keeps mere spacing or comments from causing a rewrite.
    auto before = yaml::emit(user_tree).value_or(std::string {});
    merge_missing_with_skip(user_tree, *default_tree, {});
    auto after = yaml::emit(user_tree);
    if (!after)
        return fail("serialize merged yaml: {}", after.error());
    if (before == *after) {
        logging::debug(LOG_TARGET, "User config already up to date");
        return {};
    }

    auto backup_path = *user_path;
    // The old extension is dropped first, so default.yaml becomes default.yaml.bak.
    backup_path.replace_extension("yaml.bak");
    if (auto backed_up = file->backup_to(backup_path); !backed_up)
        logging::warn(LOG_TARGET, "Failed to create config backup: {}", backed_up.error());
    else
        logging::debug(LOG_TARGET, "Backed up user config to {}", logging::debug_quoted(backup_path.string()));
    if (auto saved = file->save_text(*after); !saved) {
        if (saved.error().step == ConfigFile::Step::Open)
            return fail("open user config for write: {}", saved.error().text);
        return fail("write user config: {}", saved.error().text);
    }
    logging::info(LOG_TARGET, "Updated user config with new defaults: {}", logging::debug_quoted(user_path->string()));
    return {};
}

} // namespace tarvo::config
