#pragma once

#include <vector>

#include "ipc/command.hpp"

namespace tarvo::stock {

// The catalogue, inventory placement, demo inventory and patient commands.
std::vector<ipc::CommandEntry> catalog_commands();

} // namespace tarvo::stock
