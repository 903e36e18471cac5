/*
 * Derives the application's directories from the environment and the running executable. Nothing
 * is created or checked for existence, and a directory that cannot be derived stays empty instead
 * of raising an error.
 */
#include "ipc/app_handle.hpp"

#include <cstdlib>
#include <system_error>
#include <unistd.h>

namespace tarvo::ipc {
namespace {

std::optional<std::filesystem::path> env_path(char const* name)
{
    auto const* value = std::getenv(name);
    if (!value || !*value)
        return std::nullopt;
    std::filesystem::path path(value);
    // A relative value counts as unset, so the paths do not depend on the working directory.
    if (!path.is_absolute())
        return std::nullopt;
    return path;
}

std::optional<std::filesystem::path> home_join(char const* relative)
{
    auto home = env_path("HOME");
    if (!home)
        return std::nullopt;
    return *home / relative;
}

} // namespace

AppPaths resolve_paths(std::optional<std::filesystem::path> resource_dir)
{
    AppPaths paths;
    auto data_home = env_path("XDG_DATA_HOME");
    if (!data_home)
        data_home = home_join(".local/share");
    auto config_home = env_path("XDG_CONFIG_HOME");
    if (!config_home)
        config_home = home_join(".config");
    if (data_home) {
        paths.local_data_dir = *data_home;
        paths.app_data_dir = *data_home / APP_IDENTIFIER;
    }
    if (config_home)
        paths.app_config_dir = *config_home / APP_IDENTIFIER;
    // The caller's directory wins; the executable's is the fallback and may be missing too.
    paths.resource_dir = resource_dir ? std::move(resource_dir) : executable_dir();
    return paths;
}

std::optional<std::filesystem::path> executable_dir()
{
    std::error_code error;
    // Passing the error code makes a failed lookup return nullopt rather than throw.
    auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return std::nullopt;
    return self.parent_path();
}

} // namespace tarvo::ipc
