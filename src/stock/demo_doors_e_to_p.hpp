#pragma once

#include <string>
#include <string_view>

#include "core/result.hpp"
#include "db/database.hpp"
#include "db/sqlite.hpp"

namespace tarvo::stock {

// The cabinet the demo rows go to when no configuration is loaded.
inline constexpr std::string_view DEMO_DEFAULT_CABINET_ID = "CAB-001";

// The built-in script: 132 fixed locations of doors E to P, one INSERT OR IGNORE per door,
// with the placeholder 'CAB-MVP-001' for the cabinet id.
std::string_view demo_inventory_script();

// The script with the cabinet id in place of every placeholder, as a quoted SQL text.
std::string demo_inventory_script_for(std::string_view cabinet_id);

// Runs the script for the cabinet on a connection the caller holds and answers the message
// with the number of locations that doors E to P now hold, over every cabinet.
Result<std::string> load_demo_inventory(db::Connection& connection, std::string_view cabinet_id);

// The command body: the process-wide configuration's cabinet id, else DEMO_DEFAULT_CABINET_ID.
Result<std::string> load_demo_inventory_doors_efgh(db::Database const& database);

} // namespace tarvo::stock
