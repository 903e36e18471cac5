#pragma once

#include <vector>

#include "ipc/command.hpp"

namespace tarvo::users {

// The session, navigation, preference and self-test rows of the command table.
std::vector<ipc::CommandEntry> commands();

} // namespace tarvo::users
