#pragma once

#include <vector>

#include "ipc/command.hpp"

namespace tarvo::portal {

// get_dashboard_summary, get_user_activity, get_top_dispensed.
std::vector<ipc::CommandEntry> commands();

} // namespace tarvo::portal
