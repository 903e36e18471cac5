#pragma once

#include <string_view>

namespace tarvo::users {

// The sessions, navigation, preferences and login commands log under this target.
inline constexpr std::string_view LOG_TARGET = "tarvo_tracking_lib::users::app_commands";

} // namespace tarvo::users
