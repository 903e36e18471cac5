#pragma once

#include <vector>

#include "ipc/command.hpp"

namespace tarvo::maintenance {

// The maintenance and demo-data commands. The deleting ones pass the process-wide configuration to their gate.
std::vector<ipc::CommandEntry> commands();

} // namespace tarvo::maintenance
