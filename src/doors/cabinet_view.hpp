#pragma once

// The cabinet section as the configuration file holds it now (the process-wide
// configuration only changes at the next start), cached by the file's modification time, and
// the restricted-door setting written into that file.

#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tarvo::config {
struct AppConfig;
}
namespace tarvo::ipc {
class AppHandle;
}
namespace YAML {
class Node;
}

namespace tarvo::doors {

// Falls back to the process-wide configuration when the file is missing or does not load.
Result<Json> get_cabinet_config(ipc::AppHandle const& app);
Result<Json> get_cabinet_config(ipc::AppHandle const& app, config::AppConfig const* global);

// Older files name one restricted door as `cabinet.restricted_door_id`: it becomes the
// list when the list is empty. Only the typed configuration changes.
void migrate_restricted_door_config(config::AppConfig& config, YAML::Node const& document);

Result<std::string> set_restricted_door_ids(ipc::AppHandle const& app, std::vector<std::string> const& door_ids);

} // namespace tarvo::doors
