#pragma once

#include <string>
#include <string_view>

#include "logging/log.hpp"

namespace tarvo::users {

// The sessions, navigation, preferences and login commands log under this target.
inline constexpr std::string_view LOG_TARGET = logging::USERS_APP_COMMANDS_TARGET;

// A text field of a log line, written as its debug form.
inline logging::Field text_field(char const* name, std::string const& value)
{
    return { name, logging::DebugText { value } };
}

} // namespace tarvo::users
