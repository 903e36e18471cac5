#pragma once

#include <string>

#include "config/app_config.hpp"
#include "core/result.hpp"
#include "db/database.hpp"
#include "sync/api_client.hpp"

namespace tarvo::maintenance {

// Turns the stock database into a fresh demonstration state in one transaction: no events, ten demo patients, the
// catalogue (seeded when empty) placed once across the configured doors, first along one layout per door, then one
// product per shelf into free positions.
Result<std::string> quick_reset_database(
    config::AppConfig const* config, db::Database const& database, sync::OptionalApiClient const& api);

} // namespace tarvo::maintenance
