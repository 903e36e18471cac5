#pragma once

// The back end owns the front end's screen: the front end switches only when it hears
// "navigate-to-scene". Scene names are passed on unchecked; no record of the current scene
// is kept.

#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "ipc/app_handle.hpp"

namespace tarvo::users {

inline constexpr std::string_view NAVIGATION_EVENT = "navigate-to-scene";

// Emits the scene with the current Unix second and the user data (null when absent).
// Answers "Navigated to: {}", or "Failed to navigate" when the emission is refused (the
// shell's text goes to the log only).
Result<std::string> navigate_to_scene_with_user_data(
    ipc::AppHandle const& app, std::string const& scene, std::optional<Json> user_data);

} // namespace tarvo::users
