/*
 * Checks how the application talks to its router: which address it picks, when it reuses or renews
 * its token, what each command sends, and how it reads the replies. The address tests work on the
 * override alone; the others run against a router double and a token cache in a database. A
 * command first obtains a token, from the cache after a session check or by a login, and then
 * sends its own request, so the expected request lists follow that order. The address override is
 * shared by the whole process, so tests set or clear it before relying on it.
 */
#include <chrono>
#include <functional>
#include <future>

#include "network/connectivity.hpp"
#include "network/interfaces.hpp"
#include "network/wifi.hpp"
#include "network_fixture.hpp"

using namespace tarvo;
using namespace tarvo::network;
using namespace tarvo::network::testing;

namespace {

using Clock = std::chrono::steady_clock;

// The token row as the login writes it.
std::string token_row(std::string const& token, std::int64_t expires)
{
    // Compared as text with what the database holds, so a change in field order or spacing of the
    // stored row shows up as a failure.
    return Json(db::TeltonikaTokenData { ROUTER_USER, token, expires }).dump();
}

// Brings commands with different result types to one type, so that a single table can hold them.
// An error passes through unchanged, and an optional without a value becomes JSON null, which is
// how "no WiFi connection" appears in the tables. The choice has to be made at compile time
// because only the optional can be dereferenced twice.
template <typename T> Result<Json> as_json(Result<T> result)
{
    if (!result)
        return Unexpected(result.error());
    if constexpr (std::is_same_v<T, std::optional<db::WifiConnection>>)
        return *result ? Json(**result) : Json();
    else
        return Json(*result);
}

} // namespace

TEST(RouterAddress, SetRouterIpAcceptsFourDecimalNumbersAsTyped)
{
    struct Case {
        char const* typed;
        bool valid;
        char const* decimal; // the URL's host
    };
    for (auto const& c : std::vector<Case> {
             { "192.0.2.10", true, "192.0.2.10" },
             { "192.000.002.010", true, "192.0.2.10" },
             { "+192.0.2.10", true, "192.0.2.10" },
             { "0.0.0.0", true, "0.0.0.0" },
             { "255.255.255.255", true, "255.255.255.255" },
             { "127.+0.00.0001", true, "127.0.0.1" },
             { "192.0.2", false, "" },
             { "192.0.2.256", false, "" },
             { "192.0.2.10.", false, "" },
             { "a.b.c.d", false, "" },
             { " 192.0.2.10", false, "" },
             { "192.0.2.10 ", false, "" },
             { "1.2.3.4:80", false, "" },
             { "::1", false, "" },
             { "1.2.3.+", false, "" },
             { "1.2.3.++4", false, "" },
             { "1.2.3.-4", false, "" },
             { "1.2.3.\xd9\xa4", false, "" }, // ARABIC-INDIC DIGIT FOUR
             { "1.2.3.４", false, "" }, // fullwidth digit
             { "1.2.3.99999999999999999999", false, "" },
         }) {
        SCOPED_TRACE(c.typed);
        // Gives every case a known earlier override, so a refused address can be seen to leave it
        // alone instead of clearing it.
        set_dynamic_lan_ip("198.51.100.7");
        auto answer = set_router_ip(c.typed);
        if (c.valid) {
            EXPECT_EQ(answer.value_or(""), fmt::format("Router IP set to: {}", c.typed));
            EXPECT_EQ(get_router_ip(), std::optional<std::string>(c.typed));
            // Passing no configuration shows that the override alone is enough to build the URL.
            EXPECT_EQ(get_teltonika_base_url(nullptr).value_or(""), fmt::format("http://{}/api", c.decimal));
        } else {
            EXPECT_EQ(error_of(answer), "Invalid IP address format");
            EXPECT_EQ(get_router_ip(), std::optional<std::string>("198.51.100.7"));
        }
    }
    // Blank input is a request to clear, not a malformed address: it succeeds and removes the
    // override set just before.
    for (auto const* blank : { "", "   ", "\t\n" }) {
        set_dynamic_lan_ip("198.51.100.7");
        EXPECT_EQ(set_router_ip(blank).value_or(""), "Router IP cleared, using config default");
        EXPECT_EQ(get_router_ip(), std::nullopt);
    }
    set_dynamic_lan_ip("198.51.100.7");
    EXPECT_EQ(clear_router_ip(), "Router IP cleared, using config default");
    // Clearing a second time gives the same answer, so callers need not check whether an override
    // exists.
    EXPECT_EQ(clear_router_ip(), "Router IP cleared, using config default");
    EXPECT_EQ(get_router_ip(), std::nullopt);
}

TEST(RouterAddress, BaseUrlFollowsTheOverrideElseTheConfiguration)
{
    set_dynamic_lan_ip(std::nullopt);
    config::AppConfig without;
    config::AppConfig with;
    with.teltonika = config::TeltonikaConfig { "https://router.test/api", "u", "p" };
    // Without an override the configuration is needed, and a null pointer is told apart from a
    // configuration that lacks the router section.
    EXPECT_EQ(error_of(get_teltonika_base_url(nullptr)), "Global config not initialized");
    EXPECT_EQ(error_of(get_teltonika_base_url(&without)), "Teltonika configuration not found");
    EXPECT_EQ(get_teltonika_base_url(&with).value_or(""), "https://router.test/api");
    // Read as decimal, "010" is 10; an octal reading would have given host 8.0.0.1.
    set_dynamic_lan_ip("010.000.000.001");
    EXPECT_EQ(get_teltonika_base_url(&without).value_or(""), "http://10.0.0.1/api");
    set_dynamic_lan_ip(std::nullopt);

    // User info ends at the last `@` before the path. In the second URL "a@b:c@" is removed as a
    // whole, while the `@` in the query stays; in the third the only `@` is in the path, so
    // nothing is removed. Text without a scheme comes back unchanged.
    for (auto const& [url, shown] : std::vector<std::pair<char const*, char const*>> {
             { "http://admin:pw@router.test/api", "http://router.test/api" },
             { "http://a@b:c@router.test:8080/api?x=@", "http://router.test:8080/api?x=@" },
             { "http://router.test/api/x@y", "http://router.test/api/x@y" },
             { "router.test/api", "router.test/api" },
         }) {
        SCOPED_TRACE(url);
        EXPECT_EQ(without_user_info(url), shown);
    }
}

TEST_F(RouterTest, UsableCachedTokenCostsOneSessionCheckAndNoLogin)
{
    ASSERT_TRUE(
        db::cache_set("teltonika_api", "auth_token", token_row("cached-tok-1", unix_seconds_now() + 3600), 3600));
    // The double never issued this token, so its session has to be activated by hand or the check
    // would report it inactive.
    m_router.set_session("cached-tok-1", true);

    auto token = teltonika_get_valid_token(&m_config);
    EXPECT_EQ(token.value_or(""), "cached-tok-1");
    auto requests = m_router.requests();
    // The exact list proves both halves: the session is asked about even though the row has an
    // hour left, and no login follows.
    ASSERT_EQ(lines(requests), std::vector<std::string> { "GET /api/session/status" });
    EXPECT_EQ(requests[0].header("authorization"), "Bearer cached-tok-1");
    EXPECT_EQ(token_rows().size(), 1u);
}

// Expiry is judged before the session. A token with 300 s or less left goes straight to a login,
// without a session check, while one with 3600 s left is first checked and replaced only because
// the router calls it inactive.
TEST_F(RouterTest, TokenNearItsEndOrWithAnInactiveSessionLeadsToOneFreshLogin)
{
    struct Case {
        char const* name;
        std::int64_t expires_in;
        bool active;
        std::vector<std::string> expected;
    };
    for (auto const& c : std::vector<Case> {
             { "300 s left counts as expired", 300, true, { "POST /api/login" } },
             { "already expired", -10, true, { "POST /api/login" } },
             { "inactive session", 3600, false, { "GET /api/session/status", "POST /api/login" } },
         }) {
        SCOPED_TRACE(c.name);
        seed("DELETE FROM cache_status");
        // The double keeps its requests across the cases, so this count marks where the current
        // case begins.
        auto before = m_router.requests().size();
        ASSERT_TRUE(db::cache_set(
            "teltonika_api", "auth_token", token_row("old-tok", unix_seconds_now() + c.expires_in), 3600));
        // Active in the two expiry cases, so that only the remaining time can be the cause of the
        // new login.
        m_router.set_session("old-tok", c.active);

        auto token = teltonika_get_valid_token(&m_config);
        EXPECT_EQ(token.value_or(""), TOKEN);
        auto requests = m_router.requests();
        // Leaves just this case's requests for the comparison with the expected list.
        requests.erase(requests.begin(), requests.begin() + static_cast<std::ptrdiff_t>(before));
        EXPECT_EQ(lines(requests), c.expected);
        auto login = m_router.requests_to("/login");
        ASSERT_FALSE(login.empty());
        // The login must not carry the old token as a bearer.
        EXPECT_EQ(login.back().header("authorization"), std::nullopt);
        EXPECT_EQ(Json::parse(login.back().body),
            Json::parse(fmt::format(R"({{"username":"{}","password":"{}"}})", ROUTER_USER, ROUTER_PASSWORD)));
        auto rows = token_rows();
        // The fresh token takes the place of the old row; a second row beside it would fail here.
        ASSERT_EQ(rows.size(), 1u);
        auto stored = Json::parse(rows[0]);
        // The expiry is taken from the stored row itself, since the fixture computed it from the
        // clock. The comparison therefore covers user name, token and the form of the text, but
        // not the expiry value.
        EXPECT_EQ(stored.dump(), token_row(TOKEN, stored.at("expires").get<std::int64_t>()));
    }
}

// A session check that gets no answer says nothing about the token, so it is reported as an error:
// no login is tried and the cached row stays. Only with the cache empty does the same address lead
// to a login attempt, which fails with its own text.
TEST_F(RouterTest, UnreachableSessionCheckFailsWithoutLogin)
{
    ASSERT_TRUE(db::cache_set("teltonika_api", "auth_token", token_row("cached-tok", unix_seconds_now() + 3600), 3600));
    std::uint16_t closed_port = 0;
    {
        // The double lives just long enough to learn a free port. When the block ends it is gone,
        // and connections to that port should be refused.
        HttpDouble gone;
        closed_port = gone.port();
    }
    m_config.teltonika->base_url = fmt::format("http://127.0.0.1:{}/api", closed_port);

    auto token = teltonika_get_valid_token(&m_config);
    EXPECT_TRUE(error_of(token).starts_with("Failed to check session status: ")) << error_of(token);
    EXPECT_TRUE(m_router.requests().empty());
    EXPECT_EQ(token_rows().size(), 1u);

    // With no row left there is no session to check, so the error now has to come from the login.
    seed("DELETE FROM cache_status");
    EXPECT_TRUE(error_of(teltonika_get_valid_token(&m_config)).starts_with("Failed to send login request: "));
}

// The body decides, not the HTTP status: a complete reply with status 500 logs in, and an HTML
// page with 502 fails as unparsable. A false `success` fails even when `data` is complete. The
// expiry must be written as an integer that fits 64 signed bits, so 1.8e9 is refused although its
// value is whole, and 9223372036854775808 is refused for being one above the maximum.
TEST_F(RouterTest, LoginRepliesAreReadStrictlyAndOnlyAGoodOneIsCached)
{
    struct Case {
        char const* name;
        std::string body;
        int status;
        std::string error; // empty: the login succeeds
    };
    // Doubled braces stand for single ones in a format string; the raw literal leaves the JSON
    // quotes unescaped.
    auto data = fmt::format(R"({{"username":"{}","token":"{}","expires":1800000000}})", ROUTER_USER, TOKEN);
    for (auto const& c : std::vector<Case> {
             { "no data", R"({"success":false})", 200, "Failed to parse login response: missing field `data`" },
             { "expires with exponent",
                 fmt::format(R"({{"success":true,"data":{{"username":"u","token":"{}","expires":1.8e9}}}})", TOKEN),
                 200, "Failed to parse login response: invalid type: floating point `1800000000.0`, expected i64" },
             { "expires beyond 64 bits",
                 fmt::format(
                     R"({{"success":true,"data":{{"username":"u","token":"{}","expires":9223372036854775808}}}})",
                     TOKEN),
                 200, "Failed to parse login response: invalid value: integer `9223372036854775808`, expected i64" },
             { "repeated token",
                 fmt::format(
                     R"({{"success":true,"data":{{"username":"u","token":"a","token":"{}","expires":1}}}})", TOKEN),
                 200, "Failed to parse login response: duplicate field `token`" },
             { "html", "<html>bad gateway</html>", 502, "Failed to parse login response: " },
             { "truncated", R"({"success":true,"data":{"username":)", 200, "Failed to parse login response: " },
             { "refused with full data", fmt::format(R"({{"success":false,"data":{}}})", data), 200,
                 "Teltonika login failed" },
             { "error status still counts", fmt::format(R"({{"success":true,"data":{}}})", data), 500, "" },
         }) {
        SCOPED_TRACE(c.name);
        seed("DELETE FROM cache_status");
        // A scripted login is answered before the double looks at the credentials, so the client's
        // reading of the reply is all that is tested.
        m_router.route("POST", "/login", ScriptedResponse::reply(c.status, c.body));
        auto token = teltonika_login(&m_config);
        if (c.error.empty()) {
            EXPECT_EQ(token.value_or(""), TOKEN);
            // The expiry here is the fixed number in `data`, so the whole row can be compared,
            // unlike a row from a login that uses the clock.
            EXPECT_EQ(token_rows(), std::vector<std::string> { token_row(TOKEN, 1800000000) });
        } else {
            EXPECT_TRUE(error_of(token).starts_with(c.error)) << error_of(token);
            // An expected text that ends in a space is only a prefix, because the parser's own
            // message follows it; the other texts must match in full. `back()` is valid here since
            // the empty text was handled in the branch above.
            if (c.error.back() != ' ') {
                EXPECT_EQ(error_of(token), c.error);
            }
            EXPECT_TRUE(token_rows().empty());
        }
    }
}

TEST_F(RouterTest, MissingConfigurationStopsEveryCommandBeforeAnyTraffic)
{
    config::AppConfig without;
    // With an override the address can be found without any configuration, so the errors below
    // must come from a separate check that the configuration is there.
    set_dynamic_lan_ip("127.0.0.1");
    std::vector<std::pair<char const*, std::function<std::string(config::AppConfig const*)>>> commands {
        { "get_interface_config", [](auto* c) { return error_of(get_interface_config(c, "lan")); } },
        { "update_interface_config", [](auto* c) { return error_of(update_interface_config(c, "lan", Json())); } },
        { "scan_wifi_networks", [](auto* c) { return error_of(scan_wifi_networks(c)); } },
        { "get_current_wifi_connection", [](auto* c) { return error_of(get_current_wifi_connection(c)); } },
        { "connect_wifi", [](auto* c) { return error_of(connect_wifi(c, "s", WIFI_PASSWORD, std::nullopt)); } },
        { "disconnect_wifi", [](auto* c) { return error_of(disconnect_wifi(c, "sta0")); } },
        { "get_lan_interface_status", [](auto* c) { return error_of(get_lan_interface_status(c)); } },
        { "get_wan_interface_status", [](auto* c) { return error_of(get_wan_interface_status(c)); } },
    };
    for (auto const& [name, run] : commands) {
        SCOPED_TRACE(name);
        EXPECT_EQ(run(&without), "Teltonika configuration not found");
        EXPECT_EQ(run(nullptr), "Global config not initialized");
    }
    // The token check words the missing section differently from the commands ("config" instead of
    // "configuration"), so the two texts are not interchangeable.
    EXPECT_EQ(error_of(test_teltonika_token(&without)), "❌ Failed to get Teltonika token: Teltonika config not found");
    EXPECT_EQ(
        error_of(test_teltonika_token(nullptr)), "❌ Failed to get Teltonika token: Global config not initialized");
    EXPECT_TRUE(m_router.requests().empty());
}

// Every router command: its request, the bearer, and its answers to good, refused and
// unreadable replies.
TEST_F(RouterTest, RouterCommandsSendTheirRequestAndReadTheStatusAndBody)
{
    // One row describes a command completely: how to call it, the request it must send, a reply it
    // accepts with the resulting answer, and its two error texts. In those texts `{}` is the place
    // of the status or of the parser's message.
    struct Case {
        char const* name;
        std::function<Result<Json>()> run;
        char const* method;
        char const* path;
        std::optional<std::string> body; // exact text
        std::string good_reply;
        Json answer;
        char const* status_error;
        char const* parse_error; // null: the body is not read
    };
    auto const& config = m_config;
    std::string join
        = fmt::format(R"({{"data":{{"ssid":"Ward \"3\"\n\u0001","password":"{}","device":"radio0"}}}})", WIFI_PASSWORD);
    // An empty password is still sent as a member, and `bssid` appears only when the caller gives
    // one. The call has no arguments and serves only to turn the doubled braces into single ones.
    std::string join_bssid
        = fmt::format(R"({{"data":{{"ssid":"Ward","password":"","device":"radio0","bssid":"AA:BB:CC:00:11:22"}}}})");
    std::vector<Case> cases {
        { "get_interface_config", [&] { return get_interface_config(&config, "lan"); }, "GET", "/interfaces/config/lan",
            std::nullopt, R"({"success":true,"data":{"ipaddr":"192.168.1.1"}})",
            Json::parse(R"({"success":true,"data":{"ipaddr":"192.168.1.1"}})"),
            "Interface config request failed with status: {}", "Failed to parse interface config response: {}" },
        { "update_interface_config",
            [&] {
                // `proto` has to stay ahead of `n` in the text sent, so the body keeps the
                // caller's member order; sorted keys would fail the comparison.
                return update_interface_config(
                    &config, "wan", Json::parse(R"({"data":{"proto":"dhcp","n":[1,null]}})"));
            },
            "PUT", "/interfaces/config/wan", R"({"data":{"proto":"dhcp","n":[1,null]}})", R"({"success":false})",
            Json::parse(R"({"success":false})"), "Interface config update failed with status: {}",
            "Failed to parse interface config update response: {}" },
        { "scan_wifi_networks", [&] { return as_json(scan_wifi_networks(&config)); }, "POST", "/wireless/actions/scan",
            R"({"data":{"device":"radio0"}})", R"({"success":true,"data":[]})", Json::array(),
            "Scan request failed with status: {}", "Failed to parse scan response: {}" },
        { "get_current_wifi_connection", [&] { return as_json(get_current_wifi_connection(&config)); }, "GET",
            "/wireless/interfaces/status", std::nullopt, R"({"success":true,"data":[]})", Json(),
            "WiFi status request failed with status: {}", "Failed to parse WiFi status response: {}" },
        { "connect_wifi",
            [&] { return as_json(connect_wifi(&config, "Ward \"3\"\n\x01", WIFI_PASSWORD, std::nullopt)); }, "POST",
            "/wireless/actions/join", join, "not json", "Connected successfully",
            "Connect request failed with status: {}", nullptr },
        { "connect_wifi with bssid",
            [&] { return as_json(connect_wifi(&config, "Ward", "", std::string("AA:BB:CC:00:11:22"))); }, "POST",
            "/wireless/actions/join", join_bssid, "", "Connected successfully",
            "Connect request failed with status: {}", nullptr },
        { "disconnect_wifi", [&] { return as_json(disconnect_wifi(&config, "sta\"1")); }, "POST",
            "/wireless/actions/disconnect", R"({"data":{"sta_id":"sta\"1"}})", "", "Disconnected successfully",
            "Disconnect request failed with status: {}", nullptr },
        { "get_lan_interface_status", [&] { return get_lan_interface_status(&config); }, "GET",
            "/interfaces/status/lan", std::nullopt, "[1,2]", Json::parse("[1,2]"),
            "LAN interface status request failed with status: {}",
            "Failed to parse LAN interface status response: {}" },
        { "get_wan_interface_status", [&] { return get_wan_interface_status(&config); }, "GET",
            "/interfaces/status/wan", std::nullopt, "\"up\"", Json("up"),
            "WAN interface status request failed with status: {}",
            "Failed to parse WAN interface status response: {}" },
    };
    // One capture spans all the cases, so the search for secrets afterwards also covers the lines
    // logged for failing replies.
    auto log = captured_log([&] {
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            // Routes are keyed by method and path, so scripting the same pair again below replaces
            // this answer.
            m_router.route(c.method, c.path, ScriptedResponse::reply(200, c.good_reply));
            auto answer = c.run();
            ASSERT_TRUE(answer) << answer.error();
            EXPECT_EQ(*answer, c.answer);
            // Earlier cases may have used the same path, as both `connect_wifi` rows do, so the
            // last request is the one to look at.
            auto sent = m_router.requests_to(c.path);
            ASSERT_FALSE(sent.empty());
            EXPECT_EQ(sent.back().method, c.method);
            EXPECT_EQ(sent.back().header("authorization"), fmt::format("Bearer {}", TOKEN));
            if (c.body) {
                EXPECT_EQ(sent.back().body, *c.body);
                EXPECT_EQ(sent.back().header("content-type"), "application/json");
            } else {
                EXPECT_EQ(sent.back().body, "");
            }

            for (auto const& [status, text] :
                std::vector<std::pair<int, char const*>> { { 401, "401 Unauthorized" }, { 404, "404 Not Found" },
                    { 500, "500 Internal Server Error" }, { 503, "503 Service Unavailable" } }) {
                // The body stays a good one, so the error can come only from the status. A 401
                // here is reported like the others and does not cause another login, which the
                // login count after the loop confirms.
                m_router.route(c.method, c.path, ScriptedResponse::reply(status, c.good_reply));
                // The format text is a run-time value from the table, which fmt accepts only
                // through `fmt::runtime`.
                EXPECT_EQ(error_of(c.run()), fmt::format(fmt::runtime(c.status_error), text));
            }
            // An HTML page, a repeated key, a cut-off object, and a complete object followed by a
            // NUL. The last one needs its length spelled out, seven characters plus the NUL,
            // because a plain literal would end before it.
            for (auto const& unreadable : std::vector<std::string> {
                     "<html>oops</html>", "{\"a\":1,\"a\":2}", "{\"a\":", std::string("{\"a\":1}\0", 8) }) {
                m_router.route(c.method, c.path, ScriptedResponse::reply(200, unreadable, "text/html"));
                auto outcome = c.run();
                if (c.parse_error) {
                    // Filling the place with nothing leaves the fixed part of the text, to which
                    // the parser's message is added.
                    auto prefix = fmt::format(fmt::runtime(c.parse_error), "");
                    EXPECT_TRUE(error_of(outcome).starts_with(prefix)) << error_of(outcome);
                } else {
                    // Commands that do not read the body succeed on status 200 alone, whatever the
                    // reply contains.
                    EXPECT_TRUE(outcome) << outcome.error();
                }
            }
        }
    });
    // One login served them all; the later commands reused its token after a session check.
    EXPECT_EQ(m_router.requests_to("/login").size(), 1u);
    // The log includes a login and a WiFi join, so the router password, the token and the WiFi
    // password all had a chance to appear in it.
    expect_no_secrets(log);
    EXPECT_EQ(log.find("Ward \"3\""), std::string::npos) << "the SSID reaches the log only escaped";
}

// The parser would end a reply at its NUL and answer the value before it: the reply is refused as
// the same one with U+0001 in the NUL's place is.
TEST_F(RouterTest, AReplyHoldingANulIsNotJson)
{
    // Both characters must give the same error apart from their name. The object {"a":1} takes
    // seven columns, so the message points at column 8 and quotes the last text read as
    // '1}<U+0000>' or '1}<U+0001>'.
    for (auto const& [character, shown] : { std::pair { '\x01', "<U+0001>" }, std::pair { '\0', "<U+0000>" } }) {
        // Text after the character must not change the error, since reading stops at the character
        // itself.
        for (std::string const after : { "", "garbage" }) {
            SCOPED_TRACE(shown + after);
            m_router.route("GET", "/interfaces/status/lan",
                ScriptedResponse::reply(200, std::string(R"({"a":1})") + character + after));
            EXPECT_EQ(error_of(get_lan_interface_status(&m_config)),
                fmt::format("Failed to parse LAN interface status response: parse error at line 1, column 8: syntax "
                            "error while parsing value - invalid literal; last read: '1}}{}'; expected end of input",
                    shown));
        }
    }
}

// Checks the length of each timeout as well as its error text: 5 s for the WiFi status and for
// disconnecting, 10 s for the other commands. It runs in real time, so all the calls wait side by
// side.
TEST_F(RouterTest, SilentRouterEndsEachRequestAfterItsTimeoutWithTheSendText)
{
    struct Case {
        char const* name;
        std::function<Result<Json>(config::AppConfig const*)> run;
        char const* method;
        char const* path;
        int seconds;
        char const* send_error;
    };
    std::vector<Case> cases {
        { "get_interface_config", [](auto* c) { return get_interface_config(c, "lan"); }, "GET",
            "/interfaces/config/lan", 10, "Failed to get interface config: " },
        { "update_interface_config", [](auto* c) { return update_interface_config(c, "lan", Json::object()); }, "PUT",
            "/interfaces/config/lan", 10, "Failed to update interface config: " },
        { "scan_wifi_networks", [](auto* c) { return as_json(scan_wifi_networks(c)); }, "POST",
            "/wireless/actions/scan", 10, "Failed to send scan request: " },
        { "get_current_wifi_connection", [](auto* c) { return as_json(get_current_wifi_connection(c)); }, "GET",
            "/wireless/interfaces/status", 5, "Failed to get WiFi status: " },
        { "connect_wifi", [](auto* c) { return as_json(connect_wifi(c, "s", "p", std::nullopt)); }, "POST",
            "/wireless/actions/join", 10, "Failed to send connect request: " },
        { "disconnect_wifi", [](auto* c) { return as_json(disconnect_wifi(c, "sta0")); }, "POST",
            "/wireless/actions/disconnect", 5, "Failed to send disconnect request: " },
        { "get_lan_interface_status", [](auto* c) { return get_lan_interface_status(c); }, "GET",
            "/interfaces/status/lan", 10, "Failed to get LAN interface status: " },
        { "get_wan_interface_status", [](auto* c) { return get_wan_interface_status(c); }, "GET",
            "/interfaces/status/wan", 10, "Failed to get WAN interface status: " },
    };
    // Only the commands' own routes hang. The double's login and session check still answer, so
    // the token step costs hardly any time.
    for (auto const& c : cases)
        m_router.route(c.method, c.path, ScriptedResponse::hang());
    // The token first, so the commands below wait only on their own request.
    ASSERT_TRUE(teltonika_get_valid_token(&m_config));

    // The token's own requests: a login and a session check that get no answer.
    RouterDouble silent_login(ROUTER_USER, ROUTER_PASSWORD);
    // Scripted token routes answer whatever they are sent, so both hang without this double
    // knowing the token.
    silent_login.route("POST", "/login", ScriptedResponse::hang());
    silent_login.route("GET", "/session/status", ScriptedResponse::hang());
    // A copy, because the commands running at the same time go on using `m_config` with the first
    // double.
    config::AppConfig silent_config = m_config;
    silent_config.teltonika->base_url = silent_login.base_url();

    struct Outcome {
        std::string error;
        double seconds;
    };
    // Returns the error together with the elapsed time, measured inside the task so that the order
    // in which results are collected does not matter.
    auto timed = [](std::function<std::string()> run) {
        auto start = Clock::now();
        auto error = run();
        return Outcome { error, std::chrono::duration<double>(Clock::now() - start).count() };
    };
    // Run one after another, the eight commands would take 70 s and the two token requests about
    // 20 s more; in parallel the total is near the longest single timeout. The tasks refer to
    // entries of `cases`, which therefore must not change while they run.
    std::vector<std::future<Outcome>> running;
    for (auto const& c : cases)
        running.push_back(
            std::async(std::launch::async, [&] { return timed([&] { return error_of(c.run(&m_config)); }); }));
    auto login = std::async(
        std::launch::async, [&] { return timed([&] { return error_of(teltonika_login(&silent_config)); }); });
    auto session = std::async(std::launch::async,
        [&] { return timed([&] { return error_of(teltonika_check_session_status(&silent_config, TOKEN)); }); });
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        auto outcome = running[i].get();
        EXPECT_TRUE(outcome.error.starts_with(cases[i].send_error)) << outcome.error;
        // The range runs from half a second below the timeout to four seconds above it: 4.5 to 9 s
        // for a 5 s timeout, 9.5 to 14 s for 10 s. The two ranges do not overlap, so swapped
        // timeouts would be noticed.
        EXPECT_GE(outcome.seconds, cases[i].seconds - 0.5);
        EXPECT_LE(outcome.seconds, cases[i].seconds + 4);
    }
    for (auto [outcome, send_error] : { std::pair { login.get(), "Failed to send login request: " },
             std::pair { session.get(), "Failed to check session status: " } }) {
        SCOPED_TRACE(send_error);
        EXPECT_TRUE(outcome.error.starts_with(send_error)) << outcome.error;
        EXPECT_GE(outcome.seconds, 9.5);
        EXPECT_LE(outcome.seconds, 14);
    }
}

// The id is percent-encoded as a single segment, so it cannot lead to another route. Left as it
// is, "../../login" would resolve from "/api/interfaces/config/" to "/api/login".
TEST_F(RouterTest, InterfaceIdStaysOnePathSegment)
{
    struct Case {
        char const* id;
        char const* sent;
    };
    // Other characters are encoded by their UTF-8 bytes, so "ñ" becomes %C3%B1. Dots are encoded
    // only when they make up the whole id, because a bare "." or ".." is a dot segment; in
    // "..%2F..%2Flogin" the encoded slashes already keep it one ordinary segment.
    for (auto const& c : std::vector<Case> {
             { "lan", "/api/interfaces/config/lan" },
             { "a/b", "/api/interfaces/config/a%2Fb" },
             { "wan 2", "/api/interfaces/config/wan%202" },
             { "ñ", "/api/interfaces/config/%C3%B1" },
             { ".", "/api/interfaces/config/%2E" },
             { "..", "/api/interfaces/config/%2E%2E" },
             { "../../login", "/api/interfaces/config/..%2F..%2Flogin" },
             { "x?y#z", "/api/interfaces/config/x%3Fy%23z" },
         }) {
        SCOPED_TRACE(c.id);
        auto before = m_router.requests().size();
        (void)get_interface_config(&m_config, c.id);
        auto requests = m_router.requests();
        // The result is ignored because nothing is scripted and the double answers 404. What
        // counts is that something was sent, the command's own request being the last.
        ASSERT_GT(requests.size(), before);
        EXPECT_EQ(requests.back().target, c.sent);
    }
}

// The override changes only if the update succeeds, the interface counts as LAN, and `data.ipaddr`
// is a string holding a valid address. "LAN" and "wlan0" count, "wan" does not, and status 201 is
// as good as 200. A number, a trailing space, an empty string, or an address outside `data` leaves
// the override as it was, and the update itself still succeeds.
TEST_F(RouterTest, LanRuleMakesAnAcceptedIpv4AddressTheOverride)
{
    struct Case {
        char const* interface_id;
        char const* config_data;
        int status;
        std::optional<std::string> override_after;
    };
    // Each request goes to the double on the configured base, so the override is empty before
    // each call; the override kept over a refused address is checked with the second double.
    std::optional<std::string> kept;
    for (auto const& c : std::vector<Case> {
             { "lan", R"({"data":{"ipaddr":"192.0.2.20"}})", 200, "192.0.2.20" },
             { "LAN", R"({"data":{"ipaddr":"192.000.002.021"}})", 200, "192.000.002.021" },
             { "wlan0", R"({"data":{"ipaddr":"192.0.2.22"}})", 201, "192.0.2.22" },
             { "wan", R"({"data":{"ipaddr":"192.0.2.23"}})", 200, kept },
             { "lan", R"({"data":{"ipaddr":"192.0.2.24"}})", 500, kept },
             { "lan", R"({"data":{"ipaddr":"evil.example:8080/x#"}})", 200, kept },
             { "lan", R"({"data":{"ipaddr":"192.0.2.25 "}})", 200, kept },
             { "lan", R"({"data":{"ipaddr":""}})", 200, kept },
             { "lan", R"({"data":{"ipaddr":3232235777}})", 200, kept },
             { "lan", R"({"data":{"netmask":"255.255.255.0"}})", 200, kept },
             { "lan", R"({"ipaddr":"192.0.2.26"})", 200, kept },
             { "lan", "null", 200, kept },
         }) {
        SCOPED_TRACE(fmt::format("{} {} {}", c.interface_id, c.config_data, c.status));
        set_dynamic_lan_ip(std::nullopt);
        auto path = fmt::format("/interfaces/config/{}", c.interface_id);
        m_router.route("PUT", path, ScriptedResponse::reply(c.status, R"({"success":true})"));
        auto data = Json::parse(c.config_data);
        auto log = captured_log([&] {
            auto reply = update_interface_config(&m_config, c.interface_id, data);
            if (c.status >= 300) {
                EXPECT_EQ(error_of(reply), "Interface config update failed with status: 500 Internal Server Error");
            } else {
                EXPECT_TRUE(reply) << reply.error();
            }
        });
        // The address rule only reads the data: even an address it refuses, or a bare null,
        // reaches the router as given.
        EXPECT_EQ(Json::parse(m_router.requests().back().body), data) << "configData goes out unchanged";
        EXPECT_EQ(get_router_ip(), c.override_after);
        // A refused address must leave a warning in the log, since the command's answer does not
        // show that the override stayed the same.
        if (std::string(c.config_data).find("evil") != std::string::npos) {
            EXPECT_NE(log.find("WARN"), std::string::npos) << log;
        }
    }
}

// The answer is a fixed sentence for a token of any length, so neither the token nor a part of it
// is shown to the caller.
TEST_F(RouterTest, TokenCheckAnswersOnlyItsConfirmation)
{
    for (auto const* token : { "t", TOKEN, "a-very-long-token-0123456789abcdefghijklmnopqrstuvwxyz" }) {
        SCOPED_TRACE(token);
        // Removes the previous round's row, so that each round has to log in and receives the
        // token issued next.
        seed("DELETE FROM cache_status");
        m_router.issue(token, unix_seconds_now() + 7200);
        std::string answer;
        auto log = captured_log([&] { answer = test_teltonika_token(&m_config).value_or(""); });
        EXPECT_EQ(answer, "✅ Successfully obtained Teltonika token");
        expect_no_secrets(log);
        // The fixed list of secrets does not include the other two tokens, so they need their own
        // search. It is skipped for short ones, because "t" would be found in ordinary words of
        // the log.
        if (std::string_view(token).size() > 8) {
            EXPECT_EQ(log.find(token), std::string::npos);
        }
    }
    // The refusal has no `data`, so the message is about the missing field and not the general
    // "Teltonika login failed", which needs a complete reply.
    m_router.refuse_logins(true);
    seed("DELETE FROM cache_status");
    EXPECT_EQ(error_of(test_teltonika_token(&m_config)),
        "❌ Failed to get Teltonika token: Failed to parse login response: missing field `data`");
}

// The override's URL has no port: these requests need a double on 127.0.0.2:80.
TEST_F(RouterTest, OverrideAddressTakesTheCommandsWhileTheTokenStaysWithTheConfiguredRouter)
{
    // Optional because the constructor may throw when the port cannot be bound. `emplace` builds
    // the double in place, which suits a handler that holds its address.
    std::optional<RouterDouble> moved;
    try {
        moved.emplace(ROUTER_USER, ROUTER_PASSWORD, HttpDouble::Options { "127.0.0.2", 80 });
    } catch (std::exception const& error) {
        GTEST_SKIP() << "port 80 of 127.0.0.2 cannot be bound here: " << error.what();
    }
    // The commands arrive here with a token from the configured router, which this double would
    // answer with 401 if its session were not active.
    moved->set_session(TOKEN, true);
    // A different token from the configured router's, so the bearer of a later request tells which
    // router handled the login.
    moved->issue("moved-router-token", unix_seconds_now() + 7200);
    moved->route("GET", "/interfaces/status/lan", ScriptedResponse::reply(200, R"({"data":{"up":true}})"));
    moved->route("PUT", "/interfaces/config/lan", ScriptedResponse::reply(200, R"({"success":true})"));

    EXPECT_EQ(set_router_ip("127.000.000.002").value_or(""), "Router IP set to: 127.000.000.002");
    EXPECT_EQ(get_router_ip(), std::optional<std::string>("127.000.000.002"));
    // The first round logs in and fills the cache; the second reuses the token after a session
    // check. Together they give the two requests expected at the configured router.
    for (int round = 0; round < 2; ++round) {
        auto reply = get_lan_interface_status(&m_config);
        ASSERT_TRUE(reply) << reply.error();
        EXPECT_EQ(*reply, Json::parse(R"({"data":{"up":true}})"));
    }
    EXPECT_EQ(lines(m_router.requests()), (std::vector<std::string> { "POST /api/login", "GET /api/session/status" }));
    auto commands = moved->requests();
    ASSERT_EQ(lines(commands),
        (std::vector<std::string> { "GET /api/interfaces/status/lan", "GET /api/interfaces/status/lan" }));
    // The header shows the address in its normalized form and without a port, because 80 is the
    // default for http.
    EXPECT_EQ(commands[0].header("host"), "127.0.0.2");
    EXPECT_EQ(commands[0].header("authorization"), fmt::format("Bearer {}", TOKEN));

    // A refused LAN address keeps the override; an accepted one replaces it.
    EXPECT_TRUE(
        update_interface_config(&m_config, "lan", Json::parse(R"({"data":{"ipaddr":"evil.example:8080/x#"}})")));
    EXPECT_EQ(get_router_ip(), std::optional<std::string>("127.000.000.002"));
    // The new text names the same host, so requests still reach this double, yet it differs from
    // the old one, so the replacement can be seen.
    EXPECT_TRUE(update_interface_config(&m_config, "lan", Json::parse(R"({"data":{"ipaddr":"127.0.0.002"}})")));
    EXPECT_EQ(get_router_ip(), std::optional<std::string>("127.0.0.002"));
    // Both updates came here, including the one whose address was refused.
    EXPECT_EQ(moved->requests_to("/interfaces/config/lan").size(), 2u);

    // The connectivity check follows the override for its login too.
    auto before = m_router.requests().size();
    // The cache still holds the configured router's token, but the check does not use it: it logs
    // in at the override address with the configured user name and then sends the token received
    // there.
    EXPECT_TRUE(perform_connectivity_check(&m_config));
    // An unchanged count means that the configured router saw neither a login nor a session check.
    EXPECT_EQ(m_router.requests().size(), before);
    auto login = moved->requests_to("/login");
    ASSERT_EQ(login.size(), 1u);
    EXPECT_EQ(Json::parse(login[0].body).at("username"), ROUTER_USER);
    EXPECT_EQ(
        moved->requests_to("/wireless/interfaces/status").back().header("authorization"), "Bearer moved-router-token");
}
