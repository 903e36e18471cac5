#pragma once

// The router's REST client: the process-wide address override, the base URL that follows
// from it, the bearer token (a cached one after a session check, else a fresh login) and the
// one request sequence every router command runs. The configuration is passed in, so callers
// hand over the process-wide one and tests their own.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/app_config.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "db/records.hpp"
#include "http/http_client.hpp"

namespace tarvo::network {

inline constexpr std::string_view LOG_TARGET = "tarvo_tracking_lib::network::app_commands";

inline constexpr char const* TOKEN_CACHE_TYPE = "teltonika_api";
inline constexpr char const* TOKEN_CACHE_KEY = "auth_token";
inline constexpr std::int64_t TOKEN_CACHE_LIFETIME_SECS = 3600;

// The override (`DYNAMIC_LAN_IP`): empty at every start, never stored.
std::optional<std::string> get_dynamic_lan_ip();
void set_dynamic_lan_ip(std::optional<std::string> address);

// Four dot-separated decimal numbers 0..255 (digits 0-9 only, leading zeros and one leading
// "+" allowed), as the user may type them.
bool is_valid_ipv4(std::string_view text);
// The plain decimal form of such an address ("+192.000.002.010" -> "192.0.2.10"); libcurl
// reads leading zeros as octal and refuses the sign. Other text comes back unchanged.
std::string decimal_ipv4(std::string_view text);

// The URL without any "user:password@" of its authority, for log lines.
std::string without_user_info(std::string_view url);

// "http://{override}/api" while the override is set, else `teltonika.base_url`.
Result<std::string> get_teltonika_base_url(config::AppConfig const* config);

// The router's replies to the login and the session check, read strictly: every member
// required, none repeated, `expires` a whole number in the signed 64-bit range.
struct TeltonikaLoginResponse {
    bool success = false;
    db::TeltonikaTokenData data;
    static Result<TeltonikaLoginResponse> from_body(std::string_view body);
};
struct TeltonikaSessionResponse {
    bool success = false;
    bool active = false;
    static Result<TeltonikaSessionResponse> from_body(std::string_view body);
};

// The login and the session check are bounded too: a router that accepts the connection and
// never answers would otherwise hold the command for good.
inline constexpr std::chrono::seconds TOKEN_REQUEST_TIMEOUT { 10 };

Result<std::optional<std::string>> teltonika_get_cached_token(std::int64_t now);
Result<bool> teltonika_check_session_status(config::AppConfig const* config, std::string const& token);
Result<std::string> teltonika_login(config::AppConfig const* config);
Result<std::string> teltonika_get_valid_token(config::AppConfig const* config);

// One router command's request and texts; each `{}` takes the lower-level text.
struct RouterCall {
    http::Method method = http::Method::Get;
    std::string path; // appended to the base URL as it is
    std::optional<Json> body;
    std::chrono::seconds timeout { 10 };
    std::string start_message; // logged at debug level
    // Each with one "{}" for the lower-level text.
    std::string_view send_error;
    std::string_view status_error;
    std::string_view parse_error; // empty: the body is not read
};

// Configuration check, token, a client of its own, base URL, bearer header, status check and
// (with a parse error text) the body decoded as JSON of any shape; null when not read.
Result<Json> router_request(config::AppConfig const* config, RouterCall const& call);

} // namespace tarvo::network
