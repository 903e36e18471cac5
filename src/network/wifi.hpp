#pragma once

// The router's Wi-Fi station on radio0: scan, the networks seen lately (kept in the
// kiosk-state table wifi_networks), the current link, join and leave.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/app_config.hpp"
#include "core/clock.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "db/records.hpp"

namespace tarvo::network {

// The percentage of a dBm value: 100 from -30 up, 0 from -100 down, linear between.
std::int32_t signal_percent(std::int64_t dbm);

Result<std::vector<db::WifiNetwork>> parse_wifi_networks_response(Json const& reply);
Result<std::optional<db::WifiConnection>> parse_current_wifi_connection(Json const& reply);

Result<void> wifi_networks_update(std::vector<db::WifiNetwork> const& networks);
// Rows last seen after now - age × 60, strongest first.
Result<std::vector<db::WifiNetwork>> wifi_networks_get_cached(
    std::uint32_t max_age_minutes, std::int64_t now = unix_seconds_now());

Result<std::vector<db::WifiNetwork>> scan_wifi_networks(config::AppConfig const* config);
Result<std::vector<db::WifiNetwork>> get_cached_wifi_networks(std::optional<std::uint32_t> max_age_minutes);
Result<std::optional<db::WifiConnection>> get_current_wifi_connection(config::AppConfig const* config);
Result<std::string> connect_wifi(config::AppConfig const* config, std::string const& ssid, std::string const& password,
    std::optional<std::string> const& bssid);
Result<std::string> disconnect_wifi(config::AppConfig const* config, std::string const& sta_id);

} // namespace tarvo::network
