// The network screens in the real window against the router double on loopback: the LAN status,
// the WAN switched from a static address to DHCP, a Wi-Fi scan, a join with a
// password typed on the on-screen keyboard and a leave. Neither the typed password nor the
// configured router password may reach any line of the kiosk's log.
#include <gtest/gtest.h>

#include <stdexcept>

#include <fmt/format.h>

#include "../network/router_double.hpp"
#include "db/kiosk_store.hpp"
#include "support/kiosk_window.hpp"
#include "support/log_capture.hpp"

using namespace tarvo;
using tarvo::network::testing::RouterDouble;
using tarvo::network::testing::ScriptedResponse;
using tarvo::testing::KioskWindow;
using tarvo::testing::WindowPath;

namespace {

// One script walks through the router screens in the kiosk's window while canned replies stand in
// for the router. The script notes what it saw in `k.report`, the double keeps the requests it
// received, and the kiosk's log is captured at debug level during the walk. The test then compares
// all three: the screens with the replies, the request bodies with the choices made on screen, and
// the log with the credentials that must not be in it. The replies and the changed configuration
// are set up before the window is built.
constexpr char const* ROUTER_USER = "kiosk-admin";
constexpr char const* ROUTER_PASSWORD = "Rtr-pw-6Qx9zK-secret";
constexpr char const* TOKEN = "tok-3f9a-77c1-bearer";
// Has to equal the literal the script types and compares, as the script cannot read this constant.
// It is all lower case, so no shift key is needed on the on-screen keyboard.
constexpr char const* TYPED_PASSWORD = "wardkey";

// The step names must come in the order the test lists. For the keyboard measurement the script
// waits until the slide-in animation is over, then takes the keyboard's top as window height minus
// `offsetHeight`, which transforms do not change. The wait for the field and "Conectar" to clear
// the keyboard swallows its time-out on purpose: the positions still reach the report, and the
// test fails on the actual numbers instead of on a bare time-out.
constexpr char const* NETWORK_WALK = R"JS(async (k) => {
  const back = () => document.querySelector('button[aria-label="Volver"]').click();
  const hub = async () => {
    await k.until('the router hub', () => k.text().includes('Gestión del Router') && document.querySelector('[data-testid="router-card-wifi"]'));
  };

  await k.loginById('22222222');
  k.step('menu');
  await k.ipc.invoke('navigate_to_scene', { scene: 'router-management' });
  await hub();
  document.querySelector('[data-testid="router-card-lan"]').click();
  await k.until('the LAN status', () => k.text().includes('Direcciones IPv4') && k.text().includes('192.168.1.1') && k.text().includes('/24'));
  k.step('lan');
  await k.shot('01-lan');

  back();
  await hub();
  document.querySelector('[data-testid="router-card-wan"]').click();
  await k.until('the WAN status', () => k.text().includes('Servidores DNS') && k.button((t) => t === 'Editar'));
  await k.tap('Editar');
  const proto = await k.until('the protocol select', () => [...document.querySelectorAll('input')].find((i) => i.value === 'IP Estática'));
  proto.click();
  (await k.until('the DHCP option', () => [...document.querySelectorAll('[role="option"]')].find((o) => o.innerText.includes('DHCP')))).click();
  await k.until('the static fields hidden', () => !k.text().includes('Gateway IPv4'));
  await k.shot('02-wan-dhcp');
  await k.tap('Guardar');
  await k.until('the dialog closed', () => !document.querySelector('[role="dialog"]'));
  k.step('wan');

  back();
  await hub();
  document.querySelector('[data-testid="router-card-wifi"]').click();
  await k.until('the Wi-Fi screen', () => k.text().includes('Redes WiFi'));
  await k.tap('Escanear');
  await k.until('the networks', () => document.querySelectorAll('[data-testid="wifi-network"]').length === 2);
  k.report.networks = [...document.querySelectorAll('[data-testid="wifi-ssid"]')].map((e) => e.innerText.trim());
  k.step('scanned');
  await k.shot('03-wifi-scan');
  document.querySelector('[data-testid="wifi-network"]').click();
  const secret = await k.until('the password field', () => document.querySelector('[role="dialog"] input[type="password"]'));
  secret.focus();
  for (const char of 'wardkey') {
    await k.touchKey(char);
    await k.sleep(40);
  }
  await k.until('the typed password', () => secret.value === 'wardkey');
  // Where the field and "Conectar" sit once the keyboard has slid in and the dialog has moved up.
  const panel = await k.until('the keyboard in place', () => {
    const shown = document.querySelector('.keyboard-container');
    return shown && shown.getAnimations().length === 0 ? shown : null;
  });
  const connect = k.button((t) => t === 'Conectar');
  const span = (element) => {
    const { top, bottom } = element.getBoundingClientRect();
    return [Math.round(top), Math.round(bottom)];
  };
  const keyboardTop = () => window.innerHeight - panel.offsetHeight;
  await k.until('the field and "Conectar" above the keyboard', () => [secret, connect].every((e) => span(e)[0] >= 0 && span(e)[1] <= keyboardTop()), 3000).catch(() => {});
  k.report.sight = { window: [window.innerWidth, window.innerHeight], keyboardTop: keyboardTop(), field: span(secret), connect: span(connect) };
  await k.shot('04-wifi-password');
  await k.touchKey('{enter}');
  await k.until('the keyboard hidden', () => !document.querySelector('.hg-button'));
  await k.tap('Conectar');
  await k.until('the link card', () => document.querySelector('[data-testid="wifi-link"]') && !document.querySelector('[role="dialog"]'));
  k.report.link = document.querySelector('[data-testid="wifi-link"]').innerText;
  k.step('joined');
  await k.shot('05-wifi-joined');
  await k.tap('Desconectar');
  await k.until('the link card gone', () => !document.querySelector('[data-testid="wifi-link"]'));
  k.step('left');
  await k.shot('06-wifi-left');
})JS";

} // namespace

TEST(NetworkWindow, LanWanAndWifiThroughTheRouterDoubleWithNoPasswordInTheLog)
{
    if (!KioskWindow::peers_installed())
        GTEST_SKIP() << "tests/peers is not installed (npm ci in tests/peers)";
    RouterDouble router(ROUTER_USER, ROUTER_PASSWORD);
    // The expiry lies two hours ahead, far beyond the walk's 150 s limit, so the token does not
    // run out on the way.
    router.issue(TOKEN, unix_seconds_now() + 7200);
    router.route("GET", "/interfaces/status/lan",
        ScriptedResponse::reply(200,
            R"({"success":true,"data":{"id":"lan","name":"lan","is_up":true,"uptime":3725,)"
            R"("ipv4-address":[{"address":"192.168.1.1","mask":24}],"rx_bytes":1536}})"));
    router.route("GET", "/interfaces/config/lan",
        ScriptedResponse::reply(
            200, R"({"success":true,"data":{"proto":"static","ipaddr":"192.168.1.1","netmask":"255.255.255.0"}})"));
    router.route("GET", "/interfaces/status/wan",
        ScriptedResponse::reply(
            200, R"({"success":true,"data":{"id":"wan","name":"wan","is_up":true,"dns-server":["8.8.8.8"]}})"));
    router.route("GET", "/interfaces/config/wan",
        ScriptedResponse::reply(200,
            R"({"success":true,"data":{"proto":"static","ipaddr":"10.0.0.2","netmask":"255.0.0.0","gateway":"10.0.0.1","dns":["8.8.8.8"]}})"));
    router.route("PUT", "/interfaces/config/wan", ScriptedResponse::reply(200, R"({"success":true,"data":{}})"));
    // The weaker network comes first here (-80 before -40), while the report must list Ward before
    // Pasillo, so the screen has to reorder them by signal. The script clicks the first entry
    // shown, which makes Ward, with BSSID AA:02, the network in the join request.
    router.route("POST", "/wireless/actions/scan",
        ScriptedResponse::reply(200,
            R"({"success":true,"data":[{"ssid":"Pasillo","bssid":"AA:01","signal":-80,"channel":1,)"
            R"("encryption":{"enabled":true}},{"ssid":"Ward","bssid":"AA:02","signal":-40,"channel":6,)"
            R"("encryption":{"enabled":true,"encryption_description":"WPA2-PSK"}}]})"));
    router.route("POST", "/wireless/actions/join", ScriptedResponse::reply(200, R"({"success":true})"));
    // The link card takes its network name from a status like this one, and the id `sta1` must
    // come back in the disconnect request.
    router.route("GET", "/wireless/interfaces/status",
        ScriptedResponse::reply(
            200, R"({"success":true,"data":[{"id":"sta1","mode":"sta","up":true,"ssid":"Ward","quality":70}]})"));
    router.route("POST", "/wireless/actions/disconnect", ScriptedResponse::reply(200, R"({"success":true})"));

    // The user's key is the id the script logs in with.
    WindowPath path {
        .screens = "network-window-screens",
        .driver = NETWORK_WALK,
        .users = { { "22222222",
            Json { { "name", "Olga" }, { "last_name", "Ruiz" }, { "profile", "operador" }, { "supervisor", true } } } },
        .limit = std::chrono::seconds(150),
    };
    // Called with the shipped configuration and returns the changed text. It holds `router` by
    // reference, which works because `router` is declared before the window and so outlives it.
    path.config = [&router](std::string config) {
        auto from = std::string("teltonika:\n  base_url: http://192.168.1.1/api\n  username: admin\n  password: \"\"");
        auto found = config.find(from);
        // Without the block the kiosk would talk to the shipped router address.
        if (found == std::string::npos)
            throw std::runtime_error("the shipped configuration has no teltonika block to point at the double");
        config.replace(found, from.size(),
            fmt::format("teltonika:\n  base_url: {}\n  username: {}\n  password: \"{}\"", router.base_url(),
                ROUTER_USER, ROUTER_PASSWORD));
        return config;
    };
    KioskWindow kiosk(std::move(path));

    // A failed ASSERT inside the lambda leaves only the lambda. The log is still returned and the
    // checks below still run, so a walk that broke off also shows how far it got.
    std::string log = tarvo::testing::captured_log_of("debug", [&] { ASSERT_TRUE(tarvo::testing::walk(kiosk)); });
    auto const& report = kiosk.report();
    EXPECT_EQ(report["steps"], Json::array({ "menu", "lan", "wan", "scanned", "joined", "left" })) << report.dump(2);
    // Strongest signal first, the reverse of the order in the scan reply.
    EXPECT_EQ(report["networks"], Json::array({ "Ward", "Pasillo" })) << report.dump(2);
    EXPECT_NE(report.value("link", "").find("Conectado a: Ward"), std::string::npos) << report.dump(2);

    // The kiosk's window, with the standard keyboard open over the join dialog: the password field and
    // "Conectar" both lie between the window's top and the keyboard's.
    auto const& sight = report["sight"];
    // Stops here if the script never got as far as measuring, as the lines below read numbers out
    // of this object.
    ASSERT_TRUE(sight.is_object()) << report.dump(2);
    EXPECT_EQ(sight["window"], Json::array({ 800, 600 })) << sight.dump();
    int keyboard_top = sight["keyboardTop"];
    // A top of 0 would mean a keyboard as high as the window, with no room left above it.
    EXPECT_GT(keyboard_top, 0) << sight.dump();
    // Each span is a pair of top and bottom in pixels. In the 600 px window a keyboard 250 px
    // high, for example, has its top at 350, so an element from 300 to 340 passes and one from 330
    // to 370 does not.
    for (auto const* name : { "field", "connect" }) {
        EXPECT_GE(sight[name][0].get<int>(), 0) << name << " " << sight.dump();
        EXPECT_LE(sight[name][1].get<int>(), keyboard_top) << name << " " << sight.dump();
    }

    // Returns the body of the first request that matches, or a null Json if none was sent, which
    // then fails the comparison. Recorded targets include the `/api` prefix that the routes above
    // leave out.
    auto body = [&](std::string const& method, std::string const& target) {
        for (auto const& request : router.requests())
            if (request.method == method && request.target == "/api" + target)
                return Json::parse(request.body);
        return Json();
    };
    // The whole body is compared, so the address, netmask, gateway and DNS servers of the old
    // static setting must not be sent along with the new protocol.
    EXPECT_EQ(body("PUT", "/interfaces/config/wan"), Json::parse(R"({"data":{"proto":"dhcp"}})"));
    // The network name and BSSID come from the scan reply and the password from the keyboard,
    // while `radio0` appears in none of the replies above, so the kiosk has to supply it. Doubled
    // braces are how fmt writes a literal brace.
    EXPECT_EQ(body("POST", "/wireless/actions/join"),
        Json::parse(fmt::format(
            R"({{"data":{{"ssid":"Ward","password":"{}","device":"radio0","bssid":"AA:02"}}}})", TYPED_PASSWORD)));
    EXPECT_EQ(body("POST", "/wireless/actions/disconnect"), Json::parse(R"({"data":{"sta_id":"sta1"}})"));

    // The capture holds the kiosk's router log, so the search below covers the join.
    EXPECT_NE(log.find("Connecting to WiFi network"), std::string::npos) << log;
    // Covers the password typed on screen, the configured router password and the session token.
    // The user name is not among them, so it may appear in the log.
    for (auto const* secret : { TYPED_PASSWORD, ROUTER_PASSWORD, TOKEN })
        EXPECT_EQ(log.find(secret), std::string::npos) << "secret " << secret << " in:\n" << log;
}

int main(int argc, char** argv) { return tarvo::testing::run_window_tests(argc, argv); }
