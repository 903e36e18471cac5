#pragma once

// The door map of the configuration file and the cabinet row of the stock database, kept in
// step: reconciliation at set-up and on request, the door map rewrite, and its reads.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tarvo::config {
struct AppConfig;
}
namespace tarvo::db {
class Database;
class Connection;
}
namespace tarvo::ipc {
class AppHandle;
}

namespace tarvo::doors {

struct DoorConfig {
    std::string door_id;
    bool enabled = false;
    std::uint8_t board_id = 0;
    std::uint8_t lock_number = 0;
};

struct CabinetDbConfig {
    std::string cabinet_id;
    std::optional<std::string> location;
    std::int32_t num_doors = 0;
    std::int32_t num_shelves = 0;
    std::int32_t num_positions_per_shelf = 0;
};

void to_json(Json& json, DoorConfig const& door);
void to_json(Json& json, CabinetDbConfig const& cabinet);

// Brings the cabinet row in line with a door count and a cabinet id. A changed cabinet id
// renames the row and moves its inventory rows in one transaction. Answers the door count.
Result<std::int32_t> reconcile_cabinet(
    db::Connection& connection, std::int32_t door_count, std::string const& cabinet_id);

// The set-up's reconciliation against the process-wide configuration.
Result<std::int32_t> sync_cabinet_doors_sync(db::Database& database);
Result<std::int32_t> sync_cabinet_doors_sync(db::Database& database, config::AppConfig const* config);

// The same on request, with the door count read from the configuration file.
Result<std::int32_t> sync_cabinet_doors(ipc::AppHandle const& app, db::Database& database);
Result<std::int32_t> sync_cabinet_doors(
    ipc::AppHandle const& app, db::Database& database, config::AppConfig const* config);

// Rewrites the file's door map for the enabled door letters (board 0, lock = letter - 64)
// and stores their number as the row's door count.
Result<std::string> update_door_configurations(
    ipc::AppHandle const& app, std::vector<std::string> const& enabled_doors, db::Database& database);

// Doors A to Z of the process-wide configuration.
Result<std::vector<DoorConfig>> get_door_configurations();
Result<std::vector<DoorConfig>> get_door_configurations(config::AppConfig const* config);

Result<CabinetDbConfig> get_cabinet_db_config(db::Database& database);

// The process-wide configuration's cabinet id.
Result<std::string> get_active_cabinet_id();
Result<std::string> get_active_cabinet_id(config::AppConfig const* config);

} // namespace tarvo::doors
