// The router commands as the kiosk runs them: the headless host with a configuration file whose
// router section names the double.
#include <initializer_list>
#include <optional>
#include <utility>

#include "app/kiosk_host.hpp"
#include "network_fixture.hpp"
#include "support/host_process.hpp"

using namespace tarvo;
using namespace tarvo::network::testing;
using namespace std::chrono_literals;
using tarvo::testing::HostProcess;
using tarvo::testing::TempDir;

namespace {

// Replaces the first match only. A missing match is recorded as a failure and the text returned as
// it was, because replace() would throw on npos.
std::string replaced(std::string text, std::string const& from, std::string const& to)
{
    auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

// The host in a temporary home whose configuration names `router` as the configured router.
class RouterHost {
public:
    explicit RouterHost(RouterDouble const& router)
    {
        auto config = tarvo::testing::read_file(TARVO_SOURCE_DIR "/config/default.yaml");
        // The match covers the router section of the default file word for word, so changing its
        // address, user or layout there means changing it here too.
        config = replaced(config, "teltonika:\n  base_url: http://192.168.1.1/api\n  username: admin\n  password: \"\"",
            fmt::format("teltonika:\n  base_url: {}\n  username: {}\n  password: \"{}\"", router.base_url(),
                ROUTER_USER, ROUTER_PASSWORD));
        // The same text goes to the resources and to the user's configuration, so the host finds
        // the double's address in either place. Both must be written before the host starts.
        m_dir.write("resources/config/default.yaml", config);
        m_dir.write("config/io.tarvo.tracking/config/default.yaml", config);
        // Port 1 on loopback refuses at once: no broker is needed here.
        auto options = tarvo::testing::kiosk_host_options(m_dir, 1);
        // The debug level brings more lines into the log, which gives the search for secrets more
        // to look through.
        options.env["TARVO_LOG"] = "tarvo_tracking_lib=debug";
        // The optional delays the start of the process until the files and options are ready,
        // which the initializer list could not do.
        m_host.emplace(options);
    }

    // The "ok" or "err" object, which must hold no secret either.
    Json call(std::string const& command, Json const& args = Json::object())
    {
        auto answer = m_host->call(command, args);
        // The id belongs to the single call; without it the answer can be compared with a fixed
        // object.
        answer.erase("id");
        expect_no_secrets(answer.dump());
        return answer;
    }

    // Ends the host; its whole log.
    std::string finish()
    {
        // End of input tells the host to stop. The log is read only after the wait, so it also
        // holds the lines written on the way out; no call is possible after this.
        m_host->close_input();
        m_host->wait_exit(20s);
        return m_host->stderr_text();
    }

private:
    // Declared before the host, so it is destroyed after it and the process does not lose its home
    // while running.
    TempDir m_dir;
    std::optional<HostProcess> m_host;
};

// A command, the request it makes and its answer.
struct HostCall {
    char const* command;
    Json args;
    Json answer; // the "ok" or "err" object
    char const* method = nullptr; // the request the router saw; null: none
    char const* path = nullptr;
    std::optional<std::string> body = std::nullopt; // its exact text
};

// Runs the calls in order, each against what `router` saw for it.
void run_calls(RouterHost& host, RouterDouble const& router, std::vector<HostCall> const& calls)
{
    // The order matters: calls share one host, so an override, a cached scan or a token left by
    // one is there for the next.
    for (auto const& c : calls) {
        SCOPED_TRACE(fmt::format("{} {}", c.command, c.args.dump()));
        // Counted before the call, so that exactly one new request to this path can be required
        // after it. With no path only the answer is checked, since a command may still log in or
        // check the session.
        auto before = c.path ? router.requests_to(c.path).size() : 0;
        EXPECT_EQ(host.call(c.command, c.args), c.answer);
        if (!c.path)
            continue;
        auto sent = router.requests_to(c.path);
        // A mismatch ends this function but not the calling test, whose later checks still run.
        ASSERT_EQ(sent.size(), before + 1);
        EXPECT_EQ(sent.back().method, c.method);
        EXPECT_EQ(sent.back().header("authorization"), fmt::format("Bearer {}", TOKEN));
        // Without an expected body the request must have had an empty one.
        EXPECT_EQ(sent.back().body, c.body.value_or(""));
    }
}

// The two shapes of an answer once the id is removed.
Json ok(Json value) { return Json { { "ok", std::move(value) } }; }
Json err(std::string text) { return Json { { "err", std::move(text) } }; }

// Only WiFi is up here: the tests that expect this status script no Ethernet or modem route on the
// double.
constexpr char const* STATUS
    = R"({"ethernet_connected":false,"ethernet_speed":null,"wifi_connected":true,"wifi_ssid":"Ward",)"
      R"("wifi_signal_percent":70,"mobile_connected":false,"mobile_signal_percent":null})";

} // namespace

TEST(RouterThroughTheHost, CommandsAnswerAndNoSecretReachesTheLog)
{
    RouterDouble router(ROUTER_USER, ROUTER_PASSWORD);
    router.issue(TOKEN, unix_seconds_now() + 7200);
    // Kept as parsed values because each serves twice: as the text the double sends and as the
    // answer the command must pass on unchanged.
    auto const interface_config = Json::parse(R"({"success":true,"data":{"ipaddr":"192.168.1.1","proto":"static"}})");
    auto const wan_status = Json::parse(R"({"success":true,"data":{"up":true,"proto":"dhcp"}})");
    router.route("GET", "/interfaces/status/lan", ScriptedResponse::reply(200, R"({"data":{"ipaddr":"192.168.1.1"}})"));
    router.route("GET", "/interfaces/status/wan", ScriptedResponse::reply(200, wan_status.dump()));
    router.route("GET", "/interfaces/config/lan", ScriptedResponse::reply(200, interface_config.dump()));
    router.route("PUT", "/interfaces/config/wan", ScriptedResponse::reply(200, R"({"success":true})"));
    router.route("PUT", "/interfaces/config/lan", ScriptedResponse::reply(200, R"({"success":true,"data":{}})"));
    router.route("POST", "/wireless/actions/join", ScriptedResponse::reply(200, "{}"));
    // The text is not JSON, yet the command below still reports success: a 200 is enough for a
    // disconnect.
    router.route("POST", "/wireless/actions/disconnect", ScriptedResponse::reply(200, "not json"));
    router.route("POST", "/wireless/actions/scan",
        ScriptedResponse::reply(200,
            R"({"success":true,"data":[{"ssid":"Lobby","bssid":"AA:01","signal":-80,"channel":1,)"
            R"("encryption":{"enabled":false}},{"ssid":"Ward","bssid":"AA:02","signal":-50,"channel":6,)"
            R"J("encryption":{"enabled":true},"encryption_description":"WPA2 PSK (CCMP)"}]})J"));
    router.route("GET", "/wireless/interfaces/status",
        ScriptedResponse::reply(
            200, R"({"success":true,"data":[{"mode":"sta","up":true,"ssid":"Ward","quality":70}]})"));
    // What a scan makes of the router's entries: the signals -80 and -50 become 28 and 71, and a
    // network with encryption disabled has the security "Open".
    auto const lobby
        = Json::parse(R"({"ssid":"Lobby","bssid":"AA:01","signal_strength":28,"security":"Open","channel":1})");
    // The J delimiter is needed because the text contains (CCMP) followed by a quote, which would
    // end a plain raw string.
    auto const ward = Json::parse(
        R"J({"ssid":"Ward","bssid":"AA:02","signal_strength":71,"security":"WPA2 PSK (CCMP)","channel":6})J");

    RouterHost host(router);
    // The scan answers in the router's order, Lobby first, while the cached list has the stronger
    // Ward first. Joining and scanning add the device radio0 to the body. In the update of wan the
    // null mtu is passed on and not dropped. An address with a port is refused as an override
    // before anything is stored.
    run_calls(host, router,
        {
            { "get_router_ip", Json::object(), ok(nullptr) },
            { "test_teltonika_token", Json::object(), ok("✅ Successfully obtained Teltonika token") },
            { "get_lan_interface_status", Json::object(), ok(Json::parse(R"({"data":{"ipaddr":"192.168.1.1"}})")),
                "GET", "/interfaces/status/lan" },
            { "get_wan_interface_status", Json::object(), ok(wan_status), "GET", "/interfaces/status/wan" },
            { "get_interface_config", { { "interfaceId", "lan" } }, ok(interface_config), "GET",
                "/interfaces/config/lan" },
            { "update_interface_config",
                { { "interfaceId", "wan" }, { "configData", Json::parse(R"({"data":{"proto":"dhcp","mtu":null}})") } },
                ok(Json::parse(R"({"success":true})")), "PUT", "/interfaces/config/wan",
                R"({"data":{"proto":"dhcp","mtu":null}})" },
            // A LAN address that is no IPv4 address is sent, and answered, but never becomes the override.
            { "update_interface_config",
                { { "interfaceId", "lan" },
                    { "configData", { { "data", { { "ipaddr", "evil.example:8080/x#" } } } } } },
                ok(Json::parse(R"({"success":true,"data":{}})")), "PUT", "/interfaces/config/lan",
                R"({"data":{"ipaddr":"evil.example:8080/x#"}})" },
            { "get_router_ip", Json::object(), ok(nullptr) },
            { "scan_wifi_networks", Json::object(), ok(Json::array({ lobby, ward })), "POST", "/wireless/actions/scan",
                R"({"data":{"device":"radio0"}})" },
            { "get_cached_wifi_networks", { { "maxAgeMinutes", 5 } }, ok(Json::array({ ward, lobby })) },
            { "get_current_wifi_connection", Json::object(),
                ok(Json::parse(R"({"sta_id":"sta0","ssid":"Ward","bssid":"","signal_strength":70,"ip_address":null})")),
                "GET", "/wireless/interfaces/status" },
            { "connect_wifi", { { "ssid", "Ward" }, { "password", WIFI_PASSWORD } }, ok("Connected successfully"),
                "POST", "/wireless/actions/join",
                fmt::format(R"({{"data":{{"ssid":"Ward","password":"{}","device":"radio0"}}}})", WIFI_PASSWORD) },
            { "disconnect_wifi", { { "staId", "wifi1" } }, ok("Disconnected successfully"), "POST",
                "/wireless/actions/disconnect", R"({"data":{"sta_id":"wifi1"}})" },
            { "set_router_ip", { { "ipAddress", "1.2.3.4:80" } }, err("Invalid IP address format") },
            // Set and cleared before any request could go there.
            { "set_router_ip", { { "ipAddress", "127.0.0.3" } }, ok("Router IP set to: 127.0.0.3") },
            { "get_router_ip", Json::object(), ok("127.0.0.3") },
            { "clear_router_ip", Json::object(), ok("Router IP cleared, using config default") },
            { "get_router_ip", Json::object(), ok(nullptr) },
        });
    // A negative age is refused; it must not be answered with an empty list.
    EXPECT_FALSE(host.call("get_cached_wifi_networks", { { "maxAgeMinutes", -1 } }).contains("ok"));

    // The connectivity check logs in by itself; the refresh runs it again and notes both.
    EXPECT_EQ(host.call("get_connectivity_status")["ok"].dump(), STATUS);
    // Two logins: one for all the commands above and one for this check. The host starts without a
    // cached status, so the first call has to run the check itself.
    EXPECT_EQ(router.requests_to("/login").size(), 2u);
    EXPECT_EQ(host.call("refresh_connectivity_status")["ok"].dump(), STATUS);
    EXPECT_EQ(router.requests_to("/login").size(), 3u);
    std::vector<std::string> history;
    auto logs = host.call("get_connectivity_logs");
    // Only type and status are kept, as the times differ from run to run. The three entries read
    // the same from either end, so this list does not pin the order.
    for (auto const& row : logs["ok"])
        history.push_back(
            fmt::format("{}/{}", row["update_type"].get<std::string>(), row["status"].get<std::string>()));
    EXPECT_EQ(history,
        (std::vector<std::string> {
            "connectivity_update/success", "manual_refresh/requested", "connectivity_update/success" }));

    // The host must have ended before its log is searched, or late lines would escape the check.
    auto log = host.finish();
    // One login served every command: the token was reused after a session check.
    auto logins = router.requests_to("/login");
    // Compared as parsed JSON, so the order of the two members does not matter.
    EXPECT_EQ(Json::parse(logins.at(0).body),
        Json::parse(fmt::format(R"({{"username":"{}","password":"{}"}})", ROUTER_USER, ROUTER_PASSWORD)));
    expect_no_secrets(log);
    EXPECT_NE(log.find("Teltonika login response received"), std::string::npos) << log;
    EXPECT_NE(log.find(R"(LAN IP not stored, not an IPv4 address: "evil.example:8080/x#")"), std::string::npos) << log;
}

// The override's URL has no port: doubles on port 80 of 127.0.0.2 and 127.0.0.10 take its requests.
TEST(RouterThroughTheHost, OverrideAddressTakesTheCommandsAndFollowsALanChangeInDecimalForm)
{
    // Optionals, because binding may fail and the doubles must outlive the try block.
    std::optional<RouterDouble> first;
    std::optional<RouterDouble> second;
    try {
        first.emplace(ROUTER_USER, ROUTER_PASSWORD, HttpDouble::Options { "127.0.0.2", 80 });
        second.emplace(ROUTER_USER, ROUTER_PASSWORD, HttpDouble::Options { "127.0.0.10", 80 });
    } catch (std::exception const& error) {
        // Binding port 80 can need special rights or find the port in use, which says nothing
        // about the host; the test is skipped in that case.
        GTEST_SKIP() << "port 80 of 127.0.0.2 or 127.0.0.10 cannot be bound here: " << error.what();
    }
    RouterDouble configured(ROUTER_USER, ROUTER_PASSWORD);
    configured.issue(TOKEN, unix_seconds_now() + 7200);
    // Each router puts its own name into the answer, so the answer alone shows which one was
    // asked.
    auto const wan = [](char const* where) { return Json { { "data", { { "at", where } } } }; };
    configured.route("GET", "/interfaces/status/wan", ScriptedResponse::reply(200, wan("configured").dump()));
    // The list holds pointers because an initializer_list copies its elements, and the routes must
    // go to the doubles themselves.
    for (auto [moved, where] : std::initializer_list<std::pair<RouterDouble*, char const*>> {
             { &*first, "127.0.0.2" }, { &*second, "127.0.0.10" } }) {
        // The moved router accepts the token issued by the configured one, as commands keep using
        // it. For its own login it hands out a different token, so a request shows where its token
        // came from.
        moved->set_session(TOKEN, true);
        moved->issue(fmt::format("moved-token-{}", where), unix_seconds_now() + 7200);
        moved->route("GET", "/interfaces/status/wan", ScriptedResponse::reply(200, wan(where).dump()));
        // The route is in capitals like the call below: the name goes into the path as given, and
        // still counts as the LAN when its new address becomes the override.
        moved->route("PUT", "/interfaces/config/LAN", ScriptedResponse::reply(200, R"({"success":true})"));
        moved->route("GET", "/wireless/interfaces/status",
            ScriptedResponse::reply(
                200, R"({"success":true,"data":[{"mode":"sta","up":true,"ssid":"Ward","quality":70}]})"));
    }

    RouterHost host(configured);
    // 127.0.0.010 in octal would be 127.0.0.8, where nothing answers.
    run_calls(host, *first,
        {
            { "set_router_ip", { { "ipAddress", "127.000.000.002" } }, ok("Router IP set to: 127.000.000.002") },
            { "get_router_ip", Json::object(), ok("127.000.000.002") },
            { "get_wan_interface_status", Json::object(), ok(wan("127.0.0.2")), "GET", "/interfaces/status/wan" },
            { "update_interface_config",
                { { "interfaceId", "LAN" }, { "configData", { { "data", { { "ipaddr", "127.0.0.010" } } } } } },
                ok(Json::parse(R"({"success":true})")), "PUT", "/interfaces/config/LAN",
                R"({"data":{"ipaddr":"127.0.0.010"}})" },
            { "get_router_ip", Json::object(), ok("127.0.0.010") },
        });
    // No command set this address: it follows from the LAN update sent to the first router, read
    // as decimal 10.
    run_calls(host, *second,
        { { "get_wan_interface_status", Json::object(), ok(wan("127.0.0.10")), "GET", "/interfaces/status/wan" } });
    // Leading zeros are gone on the wire although get_router_ip returns the address as it was
    // typed. The port is left out because 80 is the default for http.
    EXPECT_EQ(first->requests().at(0).header("host"), "127.0.0.2");
    EXPECT_EQ(second->requests().at(0).header("host"), "127.0.0.10");
    // The token stays with the configured router: one login, then session checks only.
    auto token_traffic = configured.requests().size();
    EXPECT_EQ(configured.requests_to("/login").size(), 1u);
    // The two kinds add up to the total, so no command reached the configured router while the
    // override was set.
    EXPECT_EQ(token_traffic, 1 + configured.requests_to("/session/status").size());

    // The connectivity check follows the override for its login as well.
    EXPECT_EQ(host.call("refresh_connectivity_status")["ok"].dump(), STATUS);
    // Still the same total, so the check asked the configured router for nothing, not even a
    // session status.
    EXPECT_EQ(configured.requests().size(), token_traffic);
    ASSERT_EQ(second->requests_to("/login").size(), 1u);
    // The check uses the token from its own login at the second router, unlike the commands, which
    // carried the configured router's token there.
    EXPECT_EQ(second->requests_to("/wireless/interfaces/status").back().header("authorization"),
        "Bearer moved-token-127.0.0.10");

    // Cleared, the commands go to the configured router again.
    EXPECT_EQ(host.call("clear_router_ip"), ok("Router IP cleared, using config default"));
    EXPECT_EQ(host.call("get_wan_interface_status"), ok(wan("configured")));
    // Still one request each, from before the override was cleared.
    EXPECT_EQ(first->requests_to("/interfaces/status/wan").size(), 1u);
    EXPECT_EQ(second->requests_to("/interfaces/status/wan").size(), 1u);
    expect_no_secrets(host.finish());
}
