#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "ipc/app_handle.hpp"
#include "ipc/command.hpp"

namespace tarvo::shell {

// The shell's own commands that the page may call, named "plugin:<group>|<command>". The
// window "main" may call exactly the ones this table grants; every other built-in is refused.
bool is_builtin(std::string_view command);

// Opens a URL in the desktop's handler; injectable so tests never launch a browser.
using UrlOpener = std::function<Result<void>(std::string const&)>;

class Builtins {
public:
    Builtins(ipc::AppPaths paths, UrlOpener opener);

    ipc::Answer handle(std::string_view command, Json const& args);

    // The scope of read_file and read_dir: everything below <local data>/io.tarvo.ui.
    bool path_in_read_scope(std::filesystem::path const& path) const;

private:
    ipc::AppPaths m_paths;
    UrlOpener m_opener;
    std::atomic<std::uint64_t> m_next_listener { 1 };
};

Result<void> open_url_with_desktop(std::string const& url);

} // namespace tarvo::shell
