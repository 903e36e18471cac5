#pragma once

#include <vector>

#include "ipc/command.hpp"

namespace tarvo::camera {

// The camera, recording and recordings-store commands.
std::vector<ipc::CommandEntry> commands();

} // namespace tarvo::camera
