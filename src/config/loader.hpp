#pragma once

// The layered build behind AppConfig::load_with_app_handle, open to the tests.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <yaml-cpp/yaml.h>

#include "core/result.hpp"

namespace tarvo::config {

// One variable MQTT_<A>_<B>...: its name lower-cased, the prefix removed, "_" between levels.
struct EnvironmentOverride {
    std::vector<std::string> path;
    std::string value;
};

std::vector<EnvironmentOverride> environment_overrides(char const* const* environment);

// Sets each override as a text at its path, creating maps on the way.
void apply_overrides(YAML::Node& tree, std::vector<EnvironmentOverride> const& overrides);

// The YAML file (required), the optional source named without extension, then the process
// environment.
Result<YAML::Node> build_layered(std::filesystem::path const& file, std::optional<std::string_view> optional_source);

} // namespace tarvo::config
