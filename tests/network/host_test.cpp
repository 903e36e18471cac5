// The router commands as the kiosk runs them: the headless host with a configuration file whose
// router section names the double.
#include "network_fixture.hpp"
#include "support/host_process.hpp"

using namespace tarvo;
using namespace tarvo::network::testing;
using tarvo::testing::HostProcess;
using tarvo::testing::TempDir;

namespace {

std::string replaced(std::string text, std::string const& from, std::string const& to)
{
    auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

} // namespace

TEST(RouterThroughTheHost, CommandsAnswerAndNoSecretReachesTheLog)
{
    RouterDouble router(ROUTER_USER, ROUTER_PASSWORD);
    router.issue(TOKEN, db::unix_now() + 7200);
    router.route("GET", "/interfaces/status/lan", ScriptedResponse::reply(200, R"({"data":{"ipaddr":"192.168.1.1"}})"));
    router.route("POST", "/wireless/actions/join", ScriptedResponse::reply(200, "{}"));
    router.route("GET", "/wireless/interfaces/status",
        ScriptedResponse::reply(
            200, R"({"success":true,"data":[{"mode":"sta","up":true,"ssid":"Ward","quality":70}]})"));

    TempDir dir;
    auto config = tarvo::testing::read_file(TARVO_SOURCE_DIR "/config/default.yaml");
    config = replaced(config, "teltonika:\n  base_url: http://192.168.1.1/api\n  username: admin\n  password: \"\"",
        fmt::format("teltonika:\n  base_url: {}\n  username: {}\n  password: \"{}\"", router.base_url(), ROUTER_USER,
            ROUTER_PASSWORD));
    dir.write("resources/config/default.yaml", config);
    dir.write("config/io.tarvo.tracking/config/default.yaml", config);
    std::filesystem::create_directories(dir.path() / "work");
    HostProcess::Options options;
    options.args = { "--resource-dir", (dir.path() / "resources").string() };
    options.env = { { "HOME", dir.path().string() }, { "XDG_DATA_HOME", (dir.path() / "data").string() },
        { "XDG_CONFIG_HOME", (dir.path() / "config").string() }, { "APPDATA", (dir.path() / "appdata").string() },
        { "NO_COLOR", "1" }, { "TARVO_LOG", "tarvo_tracking_lib=debug" }, { "MQTT_MQTT_BROKER_HOST", "127.0.0.1" },
        { "MQTT_MQTT_BROKER_PORT", "1" } };
    options.working_dir = dir.path() / "work";

    std::string log;
    {
        HostProcess host(options);
        EXPECT_EQ(host.call("get_router_ip")["ok"], Json());
        EXPECT_EQ(host.call("test_teltonika_token")["ok"], "✅ Successfully obtained Teltonika token");
        EXPECT_EQ(host.call("get_lan_interface_status")["ok"], Json::parse(R"({"data":{"ipaddr":"192.168.1.1"}})"));
        EXPECT_EQ(host.call("connect_wifi", { { "ssid", "Ward" }, { "password", WIFI_PASSWORD } })["ok"],
            "Connected successfully");
        EXPECT_EQ(host.call("get_connectivity_status")["ok"].dump(),
            R"({"ethernet_connected":false,"ethernet_speed":null,"wifi_connected":true,"wifi_ssid":"Ward",)"
            R"("wifi_signal_percent":70,"mobile_connected":false,"mobile_signal_percent":null})");
        EXPECT_EQ(host.call("get_connectivity_logs")["ok"].size(), 1u);
        EXPECT_EQ(host.call("set_router_ip", { { "ipAddress", "1.2.3.4:80" } })["err"], "Invalid IP address format");
        EXPECT_FALSE(host.call("get_cached_wifi_networks", { { "maxAgeMinutes", -1 } }).contains("ok"));
        host.close_input();
        host.wait_exit(std::chrono::seconds(20));
        log = host.stderr_text();
    }
    // The token was reused by the commands; the connectivity check logs in by itself.
    EXPECT_EQ(router.requests_to("/login").size(), 2u);
    EXPECT_EQ(router.requests_to("/wireless/actions/join").at(0).body,
        fmt::format(R"({{"data":{{"ssid":"Ward","password":"{}","device":"radio0"}}}})", WIFI_PASSWORD));
    expect_no_secrets(log);
    EXPECT_NE(log.find("Teltonika login response received"), std::string::npos) << log;
}
