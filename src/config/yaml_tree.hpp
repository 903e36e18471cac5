#pragma once

// Helpers over yaml-cpp trees shared by the loader, the upgrade and the file writer.
// yaml-cpp keeps every scalar as text; the YAML 1.2 core schema decides what a plain one means.

#include <cstdint>
#include <string>
#include <string_view>
#include <yaml-cpp/yaml.h>

#include "core/result.hpp"

namespace tarvo::config::yaml {

struct ScalarValue {
    enum class Kind { Null, Bool, Int, Float, Text };
    Kind kind = Kind::Text;
    bool boolean = false;
    bool negative = false;
    bool too_large = false; // an integer beyond 64 bits
    std::uint64_t magnitude = 0;
    double number = 0;
    std::string text; // the value's text form: canonical for numbers and booleans
};

// A null or scalar node's value: plain scalars by the core schema, quoted or !!str ones as text.
ScalarValue resolve_scalar(YAML::Node const& node);

// A quoted (or explicitly tagged) scalar must keep its quotes when the tree is written again.
bool is_quoted(YAML::Node const& node);

// Keys compared as YAML values: the same kind and the same canonical text.
bool same_key(YAML::Node const& left, YAML::Node const& right);

// The text of a string key, or empty for any other key.
std::string key_text(YAML::Node const& key);

// The entry of a mapping under the string key `name`, or an invalid node.
YAML::Node find_entry(YAML::Node const& map, std::string_view name);

Result<YAML::Node> parse(std::string const& text);

// The writer's layout with the quotes of quoted scalars kept, ending in a line break.
Result<std::string> emit(YAML::Node const& tree);

// Copies `value` with every secret value (keys sudo_password, password, api_key at any depth)
// replaced by the mask.
YAML::Node masked_secrets(YAML::Node const& tree);

} // namespace tarvo::config::yaml
