/*
 * Manages the router address override and forwards interface status and config commands to the
 * router. Each command picks a constant set of message texts and hands it to a shared helper,
 * which calls router_request and passes a failure straight back. The override is process-wide
 * state, reached through get_dynamic_lan_ip and set_dynamic_lan_ip. router_request builds its base
 * URL from it, so a change made here redirects the commands that follow. An update of a LAN
 * interface touches the override only after the router's reply has come back without an error.
 */
#include "network/interfaces.hpp"

#include <algorithm>

#include "core/utf8.hpp"
#include "http/url.hpp"
#include "logging/log.hpp"
#include "network/reply_fields.hpp"
#include "network/router.hpp"

namespace tarvo::network {
namespace {

constexpr char const* CLEARED = "Router IP cleared, using config default";

// A substring match on the lowercased id, so "LAN" and "lan2" both count.
bool names_lan(std::string const& interface_id)
{
    return ascii_lowercase(interface_id).find("lan") != std::string::npos;
}

// Reads the address from data.ipaddr of the request body that was sent, not from the router's
// reply. A missing level, a wrong type or an empty string gives nothing, and the caller then
// leaves the override as it was.
std::optional<std::string> new_lan_address(Json const& config_data)
{
    if (!config_data.is_object())
        return std::nullopt;
    auto data = config_data.find("data");
    if (data == config_data.end() || !data->is_object())
        return std::nullopt;
    auto ipaddr = data->find("ipaddr");
    // The order of the tests matters: end() must be ruled out before the dereference, and the type
    // before get_ref, which demands a string.
    if (ipaddr == data->end() || !ipaddr->is_string() || ipaddr->get_ref<std::string const&>().empty())
        return std::nullopt;
    return ipaddr->get<std::string>();
}

// The error texts are fmt patterns whose single {} router_request fills in; start and success are
// logged as they stand.
struct StatusRequest {
    char const* path;
    char const* start;
    char const* send_error;
    char const* status_error;
    char const* parse_error;
    char const* success;
};

constexpr StatusRequest LAN_STATUS { "/interfaces/status/lan", "Getting LAN interface status",
    "Failed to get LAN interface status: {}", "LAN interface status request failed with status: {}",
    "Failed to parse LAN interface status response: {}", "LAN interface status retrieved successfully" };
constexpr StatusRequest WAN_STATUS { "/interfaces/status/wan", "Getting WAN interface status",
    "Failed to get WAN interface status: {}", "WAN interface status request failed with status: {}",
    "Failed to parse WAN interface status response: {}", "WAN interface status retrieved successfully" };

Result<Json> interface_status(config::AppConfig const* config, StatusRequest const& texts)
{
    auto reply = TRY(router_request(config,
        RouterCall { http::Method::Get, texts.path, std::nullopt, std::chrono::seconds(10), texts.start,
            texts.send_error, texts.status_error, texts.parse_error }));
    logging::debug(LOG_TARGET, "{}", texts.success);
    return reply;
}

// Here start and success are patterns too, filled with the interface id by interface_config. No
// path is kept because it depends on that id.
struct ConfigRequest {
    http::Method method;
    char const* start;
    char const* send_error;
    char const* status_error;
    char const* parse_error;
    char const* success;
};

constexpr ConfigRequest GET_CONFIG { http::Method::Get, "Getting interface config for: {}",
    "Failed to get interface config: {}", "Interface config request failed with status: {}",
    "Failed to parse interface config response: {}", "Interface config retrieved successfully for: {}" };
constexpr ConfigRequest UPDATE_CONFIG { http::Method::Put, "Updating interface config for: {}",
    "Failed to update interface config: {}", "Interface config update failed with status: {}",
    "Failed to parse interface config update response: {}", "Interface config updated successfully for: {}" };

// A read passes no body and an update passes the settings. Both constants carry a parse error
// text, so a reply that is not JSON fails the call even after a success status.
Result<Json> interface_config(config::AppConfig const* config, std::string const& interface_id,
    std::optional<Json> body, ConfigRequest const& texts)
{
    // The id is used in two forms: this one for log lines, and one encoded as a path segment for
    // the URL.
    auto shown = loggable(interface_id);
    auto reply = TRY(router_request(config,
        RouterCall { texts.method, "/interfaces/config/" + http::encode_path_segment(interface_id), std::move(body),
            std::chrono::seconds(10), fmt::format(fmt::runtime(texts.start), shown), texts.send_error,
            texts.status_error, texts.parse_error }));
    logging::debug(LOG_TARGET, "{}", fmt::format(fmt::runtime(texts.success), shown));
    return reply;
}

} // namespace

std::optional<std::string> get_router_ip() { return get_dynamic_lan_ip(); }

Result<std::string> set_router_ip(std::string const& ip_address)
{
    logging::debug(LOG_TARGET, "Setting router IP to: {}", loggable(ip_address));
    // Trimming serves this blank test alone; the text is checked and stored as typed.
    if (trim_whitespace(ip_address).empty()) {
        set_dynamic_lan_ip(std::nullopt);
        return std::string(CLEARED);
    }
    // On this failure an override set earlier stays in force.
    if (!is_valid_ipv4(ip_address))
        return fail_text("Invalid IP address format");
    // Leading zeros or a "+" are stored too; get_teltonika_base_url turns them into plain decimal
    // when it builds the URL.
    set_dynamic_lan_ip(ip_address);
    return fmt::format("Router IP set to: {}", ip_address);
}

std::string clear_router_ip()
{
    logging::debug(LOG_TARGET, "Clearing dynamic router IP");
    set_dynamic_lan_ip(std::nullopt);
    return CLEARED;
}

// Runs the full token path, so a cached token that passes the session check succeeds without a new
// login. The token itself is not part of the answer.
Result<std::string> test_teltonika_token(config::AppConfig const* config)
{
    auto token = teltonika_get_valid_token(config);
    if (!token)
        return fail("❌ Failed to get Teltonika token: {}", token.error());
    return std::string("✅ Successfully obtained Teltonika token");
}

Result<Json> get_interface_config(config::AppConfig const* config, std::string const& interface_id)
{
    return interface_config(config, interface_id, std::nullopt, GET_CONFIG);
}

Result<Json> update_interface_config(
    config::AppConfig const* config, std::string const& interface_id, Json const& config_data)
{
    // The request comes first: on an error TRY returns here, and the override keeps its old value.
    auto reply = TRY(interface_config(config, interface_id, config_data, UPDATE_CONFIG));
    if (names_lan(interface_id)) {
        if (auto address = new_lan_address(config_data)) {
            // The override becomes the host of every later request and receives the bearer
            // token, so it must be an address like the ones set_router_ip accepts.
            if (is_valid_ipv4(*address)) {
                logging::debug(LOG_TARGET, "LAN IP updated, storing new dynamic IP: {}", *address);
                set_dynamic_lan_ip(std::move(*address));
            } else {
                // The router has already accepted the update, so an unusable address costs only a
                // warning and the reply is still returned. The text failed the address check and
                // may hold anything, hence the quoted form.
                logging::warn(
                    LOG_TARGET, "LAN IP not stored, not an IPv4 address: {}", logging::debug_quoted(*address));
            }
        }
    }
    return reply;
}

Result<Json> get_lan_interface_status(config::AppConfig const* config) { return interface_status(config, LAN_STATUS); }

Result<Json> get_wan_interface_status(config::AppConfig const* config) { return interface_status(config, WAN_STATUS); }

} // namespace tarvo::network
