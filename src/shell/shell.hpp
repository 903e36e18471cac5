#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ipc/app_handle.hpp"
#include "ipc/dispatcher.hpp"
#include "shell/assets.hpp"
#include "shell/builtins.hpp"

namespace tarvo::shell {

struct ShellOptions {
    std::span<EmbeddedAsset const> assets;
    // Called once the application exists: registers the command table.
    std::function<void(ipc::Dispatcher&)> register_commands;
    // The set-up hook, run on a thread of its own once the window and its web process have been
    // started, while the main loop serves the page its files; the page's IPC calls are held until
    // it returns.
    std::function<void(ipc::AppHandle const&)> setup;
    std::optional<std::filesystem::path> resource_dir;
    // Development builds load the page from the dev server instead of the embedded files.
    std::optional<std::string> dev_server_url;
    UrlOpener opener = open_url_with_desktop;
    // Scripts added after the bridge once each page's document is parsed; the window tests
    // drive the real interface with them. The kiosk itself adds none.
    std::vector<std::string> page_scripts;
    std::string title = "Dorivaza";
    int width = 800;
    int height = 600;
};

// Builds the window "main" and runs the GTK main loop until the window closes.
int run(ShellOptions options);

// Ends the main loop (tests use it from a command body; safe from any thread).
void quit();

// The page-side bridge injected before any page script runs.
std::string_view bridge_script();

} // namespace tarvo::shell
