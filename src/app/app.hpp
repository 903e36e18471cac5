#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "ipc/app_handle.hpp"
#include "ipc/dispatcher.hpp"
#include "logging/log.hpp"

namespace tarvo::app {

inline constexpr std::string_view LOG_TARGET = logging::TOP_TARGET;

std::shared_ptr<ipc::App> make_app(
    std::optional<std::filesystem::path> resource_dir, std::shared_ptr<ipc::EventSink> events);

// Every subsystem's slice of the command table.
void register_commands(ipc::Dispatcher& dispatcher);

// The set-up hook: each step is guarded on its own and logs its failure; it never fails.
void setup(ipc::AppHandle const& app);

// A clean stop, once the window or the input has ended and the commands in flight with it: no
// further open try and no database step starts; the open under way, the sync loop and the portal
// end, each within a few seconds; the stock database's log is copied back and it closes, so its
// file alone holds every write. The kiosk-state database keeps no connection open.
void shutdown();

} // namespace tarvo::app
