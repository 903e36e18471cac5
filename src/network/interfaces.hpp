#pragma once

// The router address override commands, the token check and the router's interface
// settings and status.

#include <optional>
#include <string>

#include "config/app_config.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace tarvo::network {

std::optional<std::string> get_router_ip();
Result<std::string> set_router_ip(std::string const& ip_address);
std::string clear_router_ip();
Result<std::string> test_teltonika_token(config::AppConfig const* config);

Result<Json> get_interface_config(config::AppConfig const* config, std::string const& interface_id);
// After the router accepted a LAN interface's new address, that address becomes the override.
Result<Json> update_interface_config(
    config::AppConfig const* config, std::string const& interface_id, Json const& config_data);

Result<Json> get_lan_interface_status(config::AppConfig const* config);
Result<Json> get_wan_interface_status(config::AppConfig const* config);

} // namespace tarvo::network
