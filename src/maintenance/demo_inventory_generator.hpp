#pragma once

#include <string>
#include <vector>

#include "config/app_config.hpp"
#include "core/result.hpp"
#include "db/database.hpp"

namespace tarvo::maintenance {

// Fills the named doors (single letters A to P, in request order, repeats allowed) of the configured cabinet with
// catalogue products, each door emptied first and given its own layout, each product at most once; seeds an empty
// catalogue. One transaction.
Result<std::string> create_demo_inventory(
    config::AppConfig const* config, db::Database const& database, std::vector<std::string> const& selected_doors);

} // namespace tarvo::maintenance
