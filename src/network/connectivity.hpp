#pragma once

// The connectivity check: one login of its own and four probes of the router's uplinks,
// condensed into a ConnectivityStatus; plus its short-lived cache, the refresh history and
// the status commands.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/app_config.hpp"
#include "core/clock.hpp"
#include "core/guarded.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace tarvo::network {

struct ConnectivityStatus {
    bool ethernet_connected = false;
    std::optional<std::string> ethernet_speed;
    bool wifi_connected = false;
    std::optional<std::string> wifi_ssid;
    std::optional<std::uint8_t> wifi_signal_percent;
    bool mobile_connected = false;
    std::optional<std::uint8_t> mobile_signal_percent;

    bool operator==(ConnectivityStatus const&) const = default;
};

void to_json(Json& json, ConnectivityStatus const& status);

// The modem's signal percentage from the first of `signal`, `rssi`, `rsrp` present; 50
// without any.
std::uint8_t modem_signal_percent(
    std::optional<std::int64_t> signal, std::optional<std::int64_t> rssi, std::optional<std::int64_t> rsrp);

inline constexpr std::chrono::seconds CONNECTIVITY_REQUEST_TIMEOUT { 5 };

// Fails only when the base URL cannot be had; every probe failure is a negative field.
Result<ConnectivityStatus> perform_connectivity_check(config::AppConfig const* config);

// The cached status while it is at most 59 s old (a future one counts as fresh), else none.
std::optional<ConnectivityStatus> get_cached_connectivity(std::int64_t now = unix_seconds_now());
void update_connectivity_cache(ConnectivityStatus status, std::int64_t now = unix_seconds_now());

// What the status commands share: `LAST_UPDATE` and the way the background refresh starts.
struct RefreshState {
    Guarded<std::optional<std::chrono::steady_clock::time_point>> last_update;
    std::function<void(std::function<void()>)> spawn;
};

// The process's own: refreshes run as runtime tasks.
RefreshState& process_refresh_state();

Result<ConnectivityStatus> get_connectivity_status(config::AppConfig const* config, RefreshState& state);
Result<ConnectivityStatus> refresh_connectivity_status(config::AppConfig const* config);
Result<std::vector<Json>> get_connectivity_logs();

} // namespace tarvo::network
