#pragma once

#include <vector>

#include "ipc/command.hpp"

namespace tarvo::users {

// The session, navigation, preference and self-test rows of the command table, and those of the
// fingerprint reader, its service process and the login by user ID.
std::vector<ipc::CommandEntry> commands();

} // namespace tarvo::users
