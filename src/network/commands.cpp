/*
 * Builds the table that ties command names to the router, Wi-Fi and connectivity functions, with
 * the arguments each takes. Functions that need the configuration go through with_global or, for
 * get_connectivity_status, a lambda that also passes the process's refresh state. The
 * configuration pointer is looked up anew for each call, so building the table reads no
 * configuration.
 */
#include "network/commands.hpp"

#include "config/app_config.hpp"
#include "network/connectivity.hpp"
#include "network/interfaces.hpp"
#include "network/wifi.hpp"

namespace tarvo::network {
namespace {

using ipc::command;
using ipc::Runs;

config::AppConfig const* global() { return config::AppConfig::global(); }

// The bodies read the process-wide configuration at call time; it may be unset for the run.
template <typename Body> auto with_global(Body body)
{
    // For connect_wifi, a call with ssid, password and bssid becomes connect_wifi(config, ssid,
    // password, bssid). The body is captured by value, so the wrapper can outlive with_global.
    return [body](auto const&... args) { return body(global(), args...); };
}

} // namespace

std::vector<ipc::CommandEntry> commands()
{
    // The argument descriptors stand in the order of the function's parameters, after the
    // configuration where with_global supplies it; swapping two of the same kind would compile and
    // hand over the wrong values. The lambdas around get_router_ip and clear_router_ip turn the
    // return value into a Result.
    return {
        command("get_router_ip", Runs::Pool, [] { return Result<std::optional<std::string>>(get_router_ip()); }),
        command("set_router_ip", Runs::Pool, set_router_ip, ipc::text("ipAddress")),
        command("clear_router_ip", Runs::Pool, [] { return Result<std::string>(clear_router_ip()); }),
        command("test_teltonika_token", Runs::Pool, with_global(test_teltonika_token)),
        command("get_interface_config", Runs::Pool, with_global(get_interface_config), ipc::text("interfaceId")),
        command("update_interface_config", Runs::Pool, with_global(update_interface_config), ipc::text("interfaceId"),
            ipc::json("configData")),
        command("scan_wifi_networks", Runs::Pool, with_global(scan_wifi_networks)),
        command(
            "get_cached_wifi_networks", Runs::Pool, get_cached_wifi_networks, ipc::optional_uint32("maxAgeMinutes")),
        command("get_current_wifi_connection", Runs::Pool, with_global(get_current_wifi_connection)),
        command("connect_wifi", Runs::Pool, with_global(connect_wifi), ipc::text("ssid"), ipc::text("password"),
            ipc::optional_text("bssid")),
        command("disconnect_wifi", Runs::Pool, with_global(disconnect_wifi), ipc::text("staId")),
        command("get_connectivity_status", Runs::Pool,
            [] { return get_connectivity_status(global(), process_refresh_state()); }),
        command("refresh_connectivity_status", Runs::Pool, with_global(refresh_connectivity_status)),
        command("get_connectivity_logs", Runs::Pool, get_connectivity_logs),
        command("get_lan_interface_status", Runs::Pool, with_global(get_lan_interface_status)),
        command("get_wan_interface_status", Runs::Pool, with_global(get_wan_interface_status)),
    };
}

} // namespace tarvo::network
