#pragma once

#include <string_view>

namespace tarvo::doors {

// The log header prints the last segment: MANAGER, HANDLER, DOORS, CABINET.
inline constexpr std::string_view MANAGER_LOG_TARGET = "tarvo_tracking_lib::mqtt::manager";
inline constexpr std::string_view HANDLER_LOG_TARGET = "tarvo_tracking_lib::mqtt::handler";
inline constexpr std::string_view DOORS_LOG_TARGET = "tarvo_tracking_lib::mqtt::doors";
inline constexpr std::string_view CABINET_LOG_TARGET = "tarvo_tracking_lib::commands::cabinet";

} // namespace tarvo::doors
