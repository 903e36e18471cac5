#pragma once

#include <string_view>

#include "logging/log.hpp"

namespace tarvo::users {

// The sessions, navigation, preferences and login commands log under this target.
inline constexpr std::string_view LOG_TARGET = logging::USERS_APP_COMMANDS_TARGET;

} // namespace tarvo::users
