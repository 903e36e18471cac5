#pragma once

#include <vector>

#include "ipc/command.hpp"
#include "stock/movements.hpp"

namespace tarvo::stock {

// dispense, return_items, load_inventory, adjust_inventory, update_dispense_traceability.
std::vector<ipc::CommandEntry> commands();

// The same rows over other services (tests: a fixed clock, a door opening of their own).
std::vector<ipc::CommandEntry> commands(MovementServices services);

} // namespace tarvo::stock
