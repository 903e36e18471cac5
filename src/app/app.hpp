#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "ipc/app_handle.hpp"
#include "ipc/dispatcher.hpp"
#include "logging/log.hpp"

namespace tarvo::app {

inline constexpr std::string_view LOG_TARGET = logging::TOP_TARGET;

std::shared_ptr<ipc::App> make_app(std::optional<std::filesystem::path> resource_dir,
    std::shared_ptr<ipc::EventSink> events);

// Every subsystem's slice of the command table.
void register_commands(ipc::Dispatcher& dispatcher);

// The set-up hook: each step is guarded on its own and logs its failure; it never fails.
void setup(ipc::AppHandle const& app);

// Ends the background work the set-up started that must not be cut off mid-write (the sync
// loop), waiting at most 2 s. Call once the window or the input has ended.
void shutdown();

} // namespace tarvo::app
