#pragma once

#include <vector>

#include "ipc/command.hpp"

namespace tarvo::network {

// The router, Wi-Fi and connectivity rows of the command table.
std::vector<ipc::CommandEntry> commands();

} // namespace tarvo::network
