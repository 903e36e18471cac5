#pragma once

#include <vector>

#include "ipc/command.hpp"

namespace tarvo::doors {

// The cabinet door, lock-board and MQTT commands of the command table.
std::vector<ipc::CommandEntry> commands();

} // namespace tarvo::doors
