#pragma once

#include <string>
#include <vector>
#include <yaml-cpp/yaml.h>

#include "core/result.hpp"

namespace tarvo::ipc {
class AppHandle;
}

namespace tarvo::config {

// Adds to the user's file the keys that the default copy in the resource directory has and the
// user's file lacks, without touching the user's values; `cabinet.doors` is never merged. The
// previous file goes to "default.yaml.bak" when something was added.
Result<void> ensure_user_config_up_to_date(ipc::AppHandle const& app);

// Appends, in the default's order, every key of `defaults` missing from `user`, recursively;
// keys named in `skip` are left out at this level. Below a key "cabinet" the skip list is "doors".
void merge_missing_with_skip(YAML::Node& user, YAML::Node const& defaults, std::vector<std::string> const& skip);

} // namespace tarvo::config
