/*
 * Obtains a bearer token, works out the base URL and sends requests to the router. router_request
 * asks teltonika_get_valid_token for a token: a cached one if the router confirms its session,
 * else one from teltonika_login, which also writes it to the cache. Then the base URL is built,
 * from the override if set, else from the config, and the request goes out. The token requests
 * themselves use the configured base_url and do not consult the override. Shared state is the
 * guarded override and one cache row under a fixed key.
 */
#include "network/router.hpp"

#include <array>

#include "core/clock.hpp"
#include "core/guarded.hpp"
#include "db/kiosk_store.hpp"
#include "logging/log.hpp"

namespace tarvo::network {
namespace {

// A function-local static is built on first use, with thread-safe initialisation, so code that
// runs during static initialisation can call this as well.
Guarded<std::optional<std::string>>& dynamic_lan_ip()
{
    static Guarded<std::optional<std::string>> value;
    return value;
}

// One dot-separated part of an address: an optional "+", then 1 or more ASCII digits
// with a value of at most 255. Answers the value, or nothing.
std::optional<unsigned> address_part(std::string_view part)
{
    // Removes a single sign; in "++1" the second one fails the digit test below.
    if (part.starts_with('+'))
        part.remove_prefix(1);
    // Catches a lone "+" as well as the empty part in "1..2".
    if (part.empty())
        return std::nullopt;
    unsigned value = 0;
    for (char c : part) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Tested after each digit, so value stays at or below 2559 and a long run of digits cannot
        // overflow. "256" goes 2, 25, 256 and is refused; "0007" ends as 7.
        if (value > 255)
            return std::nullopt;
    }
    return value;
}

std::optional<std::array<unsigned, 4>> address_parts(std::string_view text)
{
    std::array<unsigned, 4> parts {};
    std::size_t count = 0;
    while (true) {
        auto dot = text.find('.');
        // Without a further dot, dot is npos and substr takes the whole rest, so the last part
        // passes through the same check.
        auto value = address_part(text.substr(0, dot));
        // count is tested before the write below, so a fifth part ends the parse instead of
        // running past the array.
        if (!value || count == parts.size())
            return std::nullopt;
        parts[count++] = *value;
        // The loop has to end here: npos + 1 wraps to 0, and the last part would be read a second
        // time.
        if (dot == std::string_view::npos)
            break;
        // After a trailing dot the remaining text is empty, which address_part refuses on the next
        // round.
        text.remove_prefix(dot + 1);
    }
    // Turns away text with too few parts, such as "10.1".
    if (count != parts.size())
        return std::nullopt;
    return parts;
}

// The pattern is known only at run time, so fmt cannot check it while compiling; one that asks for
// more than this single argument throws.
std::string format_detail(std::string_view message, std::string_view detail)
{
    return fmt::format(fmt::runtime(message), detail);
}

// The pointer refers to what config holds, so it must not be used after config is gone.
Result<config::TeltonikaConfig const*> token_config(config::AppConfig const* config)
{
    if (!config)
        return fail_text("Global config not initialized");
    if (!config->teltonika)
        return fail_text("Teltonika config not found");
    return &*config->teltonika;
}

http::HttpClient token_client()
{
    return http::HttpClient(http::ClientOptions { std::nullopt, TOKEN_REQUEST_TIMEOUT, std::nullopt });
}

void invalidate_cached_token()
{
    // A failed delete only means the next read finds the row again and checks it anew.
    (void)db::cache_invalidate(TOKEN_CACHE_TYPE, TOKEN_CACHE_KEY);
}

} // namespace

std::optional<std::string> get_dynamic_lan_ip() { return dynamic_lan_ip().get(); }

void set_dynamic_lan_ip(std::optional<std::string> address)
{
    if (address)
        logging::debug(LOG_TARGET, "Dynamic LAN IP updated to: {}", *address);
    else
        logging::debug(LOG_TARGET, "Dynamic LAN IP cleared, falling back to config");
    // The move comes after the logging, which still reads the address.
    dynamic_lan_ip().set(std::move(address));
}

bool is_valid_ipv4(std::string_view text) { return address_parts(text).has_value(); }

// Parsing each part to a number and printing it again is what drops the sign and the zeros.
std::string decimal_ipv4(std::string_view text)
{
    auto parts = address_parts(text);
    if (!parts)
        return std::string(text);
    return fmt::format("{}.{}.{}.{}", (*parts)[0], (*parts)[1], (*parts)[2], (*parts)[3]);
}

std::string without_user_info(std::string_view url)
{
    auto scheme_end = url.find("://");
    auto authority_start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
    auto authority_end = url.find_first_of("/?#", authority_start);
    auto authority = url.substr(authority_start,
        authority_end == std::string_view::npos ? std::string_view::npos : authority_end - authority_start);
    // The last "@" is the separator, so a password that contains one is removed whole: "u:p@q@h"
    // leaves "h".
    auto at = authority.rfind('@');
    if (at == std::string_view::npos)
        return std::string(url);
    return std::string(url.substr(0, authority_start)) + std::string(url.substr(authority_start + at + 1));
}

Result<std::string> get_teltonika_base_url(config::AppConfig const* config)
{
    // The override is looked at before config, so with one set this succeeds even when config is
    // null.
    if (auto address = get_dynamic_lan_ip())
        return fmt::format("http://{}/api", decimal_ipv4(*address));
    if (!config)
        return fail_text("Global config not initialized");
    if (!config->teltonika)
        return fail_text("Teltonika configuration not found");
    return config->teltonika->base_url;
}

Result<TeltonikaLoginResponse> TeltonikaLoginResponse::from_body(std::string_view body)
{
    auto json = TRY(parse_reply_json(body));
    json_read::Fields fields(json);
    TRY_VOID(fields.check_object("TeltonikaLoginResponse"));
    TeltonikaLoginResponse response;
    TRY_VOID(fields.required("success", response.success, json_read::boolean));
    // Required whatever success says: a reply without valid token data is a parse failure and
    // never reaches the success test in teltonika_login.
    TRY_VOID(fields.required("data", response.data, db::read_teltonika_token_data));
    return response;
}

Result<TeltonikaSessionResponse> TeltonikaSessionResponse::from_body(std::string_view body)
{
    auto json = TRY(parse_reply_json(body));
    json_read::Fields fields(json);
    TRY_VOID(fields.check_object("TeltonikaSessionResponse"));
    TeltonikaSessionResponse response;
    TRY_VOID(fields.required("success", response.success, json_read::boolean));
    // Only the active flag of the nested object is kept, moved up into the response.
    TRY_VOID(fields.required("data", response.active, [](Json const& data) -> Result<bool> {
        json_read::Fields inner(data);
        TRY_VOID(inner.check_object("TeltonikaSessionData"));
        bool active = false;
        TRY_VOID(inner.required("active", active, json_read::boolean));
        return active;
    }));
    return response;
}

// An empty optional means there is no usable token and a login is due. A cache that cannot be
// read, or a row that does not parse, is an error instead.
Result<std::optional<std::string>> teltonika_get_cached_token(std::int64_t now)
{
    auto cached = TRY(db::cache_get(TOKEN_CACHE_TYPE, TOKEN_CACHE_KEY, now));
    if (!cached)
        return std::optional<std::string> {};
    auto data = parse_reply_json(*cached).and_then(db::read_teltonika_token_data);
    if (!data)
        return fail("Failed to parse cached token: {}", data.error());
    // Taken without wrapping: an `expires` or a clock near the ends of the range still compares.
    std::int64_t limit = 0;
    std::int64_t left = 0;
    // A token with 300 seconds or less to live is dropped. With now at 1000 the limit is 1300: an
    // expires of 1300 is refused, while 1301 passes with 301 seconds left. The builtins return
    // true on overflow, which counts as expired.
    if (__builtin_add_overflow(now, 300, &limit) || limit >= data->expires
        || __builtin_sub_overflow(data->expires, now, &left)) {
        logging::debug(LOG_TARGET, "Cached Teltonika token expired, will need to re-login");
        invalidate_cached_token();
        return std::optional<std::string> {};
    }
    logging::debug(LOG_TARGET, "Using cached Teltonika token (expires in {} seconds)", left);
    return std::optional<std::string>(std::move(data->token));
}

// False means the router answered and the session is not active. A failed request or an unreadable
// reply is an error and leaves the cached row in place.
Result<bool> teltonika_check_session_status(config::AppConfig const* config, std::string const& token)
{
    logging::debug(LOG_TARGET, "Checking Teltonika session status");
    auto const* teltonika = TRY(token_config(config));
    auto request = http::Request::get(teltonika->base_url + "/session/status");
    request.bearer_auth(token);
    auto response = token_client().send(request);
    if (!response)
        return fail("Failed to check session status: {}", response.error());
    logging::debug(LOG_TARGET, "Teltonika session status response received");
    // The verdict comes from the body; the HTTP status is not consulted.
    auto session = TeltonikaSessionResponse::from_body(response->body);
    if (!session)
        return fail("Failed to parse session status: {}", session.error());
    if (session->success && session->active) {
        logging::debug(LOG_TARGET, "Teltonika session is active");
        return true;
    }
    logging::warn(LOG_TARGET, "Teltonika session is not active");
    // Dropped so that the next call goes straight to a login instead of checking the same token
    // again.
    invalidate_cached_token();
    return false;
}

Result<std::string> teltonika_login(config::AppConfig const* config)
{
    logging::debug(LOG_TARGET, "Logging into Teltonika API");
    auto const* teltonika = TRY(token_config(config));
    auto request = http::Request::post(teltonika->base_url + "/login");
    request.json(Json { { "username", teltonika->username }, { "password", teltonika->password } });
    auto response = token_client().send(request);
    if (!response)
        return fail("Failed to send login request: {}", response.error());
    logging::debug(LOG_TARGET, "Teltonika login response received");
    auto login = TeltonikaLoginResponse::from_body(response->body);
    if (!login)
        return fail("Failed to parse login response: {}", login.error());
    if (!login->success)
        return fail_text("Teltonika login failed");
    logging::debug(LOG_TARGET, "Teltonika login successful, token expires at: {}", login->data.expires);
    std::string stored;
    try {
        // An exception from Json becomes a failed Result, the way the other errors here are
        // reported.
        stored = dump_json(Json(login->data));
    } catch (Json::exception const& error) {
        return fail("Failed to serialize token data: {}", error.what());
    }
    // If the write fails, so does the login, and the new token is not returned. The cache lifetime
    // is fixed and independent of expires, which teltonika_get_cached_token checks separately.
    TRY_VOID(db::cache_set(TOKEN_CACHE_TYPE, TOKEN_CACHE_KEY, stored, TOKEN_CACHE_LIFETIME_SECS));
    // The explicit move is needed because a member of login is not moved implicitly on return.
    return std::move(login->data.token);
}

Result<std::string> teltonika_get_valid_token(config::AppConfig const* config)
{
    logging::debug(LOG_TARGET, "Getting valid Teltonika API token");
    auto cached = TRY(teltonika_get_cached_token(unix_seconds_now()));
    // The session check runs only when there is a token. If the check itself fails, TRY leaves the
    // function with that error, so the login below is reached only without a cached token or with
    // an inactive session.
    if (cached && TRY(teltonika_check_session_status(config, *cached)))
        return std::move(*cached);
    return teltonika_login(config);
}

Result<Json> router_request(config::AppConfig const* config, RouterCall const& call)
{
    logging::debug(LOG_TARGET, "{}", call.start_message);
    // config is required even while the override supplies the address, because the token steps
    // take their URL and credentials from it.
    if (!config)
        return fail_text("Global config not initialized");
    if (!config->teltonika)
        return fail_text("Teltonika configuration not found");
    auto token = TRY(teltonika_get_valid_token(config));
    http::HttpClient client(http::ClientOptions { std::nullopt, call.timeout, std::nullopt });
    auto base = TRY(get_teltonika_base_url(config));

    // Plain concatenation: the path has to bring its own leading slash.
    http::Request request { call.method, base + call.path };
    request.bearer_auth(token);
    if (call.body)
        request.json(*call.body);
    auto response = client.send(request);
    if (!response)
        return Unexpected(format_detail(call.send_error, response.error()));
    // Tested before any parsing, so an error reply is reported by its status text and its body is
    // ignored.
    if (!response->is_success())
        return Unexpected(format_detail(call.status_error, response->status_text()));
    // connect_wifi and disconnect_wifi take this exit; for them a success status is the whole
    // answer.
    if (call.parse_error.empty())
        return Json();
    auto reply = parse_reply_json(response->body);
    if (!reply)
        return Unexpected(format_detail(call.parse_error, reply.error()));
    return std::move(*reply);
}

} // namespace tarvo::network
