#pragma once

// The raw configuration file, for the code that edits it (upgrade, door map, restricted doors,
// selected camera). Edits work on the YAML tree so keys outside the typed model survive, and
// every new version is written through one writer: a private temporary file beside the old one,
// flushed and renamed over it, under one process-wide lock held from the read to the rename.

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <yaml-cpp/yaml.h>

#include "core/result.hpp"

namespace tarvo::ipc {
class AppHandle;
struct AppPaths;
}

namespace tarvo::config {

inline constexpr std::string_view CONFIG_FILE_RELATIVE_PATH = "config/default.yaml";

// The user's copy below the application configuration directory, and the default copy below
// the resource directory; nothing when the directory does not resolve.
std::optional<std::filesystem::path> user_config_path(ipc::AppPaths const& paths);
std::optional<std::filesystem::path> default_config_path(ipc::AppPaths const& paths);

// The error texts are the lower-level ones; callers name their step around them.
Result<std::string> read_text_file(std::filesystem::path const& path);
Result<YAML::Node> parse_yaml(std::string const& text);
// yaml-cpp's layout, with scalars that were quoted in the tree read written quoted again, so
// "007" or "true" keep their type.
Result<std::string> emit_yaml(YAML::Node const& tree);
// A text scalar that is written quoted, for values that code puts into the tree.
YAML::Node quoted_text(std::string const& text);

class ConfigFile {
public:
    enum class Step { ConfigDir, Missing, Read, Serialize, Open, Write, Sync, Rename };
    struct Failure {
        Step step;
        std::string text;
    };
    template <typename T> using Outcome = tl::expected<T, Failure>;

    // Takes the process-wide lock (held as long as this object lives), then reads the file.
    // Never open a second one while holding one: the lock is not recursive.
    static Outcome<ConfigFile> open_user(ipc::AppHandle const& app);
    static Outcome<ConfigFile> open(std::filesystem::path path);

    std::filesystem::path const& path() const { return m_path; }
    // The text as read (or as last saved).
    std::string const& text() const { return m_text; }
    Result<YAML::Node> parse() const { return parse_yaml(m_text); }

    // Byte copy of the file as it is now on disk (mode 0600); the lower-level error text on failure.
    Result<void> backup_to(std::filesystem::path const& backup) const;

    // Replaces the file with a new version of mode 0600: a temporary file beside it, flushed and
    // renamed over it, so a crash leaves either the old or the new file whole.
    Outcome<void> save(YAML::Node const& tree);
    Outcome<void> save_text(std::string const& text);

private:
    ConfigFile(std::unique_lock<std::mutex> lock, std::filesystem::path path, std::string text);

    std::unique_lock<std::mutex> m_lock;
    std::filesystem::path m_path;
    std::string m_text;
};

// The set-up's step that gives a new installation its file: when the user's copy is missing and
// the default copy exists, copies it (mode 0600). Logs its outcome; never fails.
void provide_user_config(ipc::AppHandle const& app);

namespace test_hooks {
// Runs between the flushed temporary file and the rename (a crash there must leave the old file).
void set_before_rename_hook(std::function<void(std::filesystem::path const& temporary)> hook);
}

} // namespace tarvo::config
