// The kiosk as it runs on the cabinet: the real window with the embedded touch interface, the
// set-up and the command table, a real broker and the user directory. A script in the page
// presses the keypad like a nurse would and reports what each screen showed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <mutex>

#include "app/app.hpp"
#include "core/runtime.hpp"
#include "http/http_client.hpp"
#include "shell/assets.hpp"
#include "shell/shell.hpp"
#include "support/couchdb_peer.hpp"
#include "support/mosquitto.hpp"
#include "kiosk_host.hpp"
#include "support/temp_dir.hpp"

using namespace tarvo;
using tarvo::testing::CouchDbPeer;

namespace {

constexpr char const* USER_ID = "11111111";

// Runs in the page once its document is parsed. Each step waits for what the previous one
// should have produced, so the report names the first screen that did not appear.
constexpr char const* DRIVER = R"JS(
(() => {
  const ipc = window.__TARVO_IPC__;
  const report = { steps: [] };
  const text = () => document.body ? document.body.innerText : '';
  const until = (what, check, limitMs = 20000) => new Promise((resolve, reject) => {
    const started = Date.now();
    const timer = setInterval(() => {
      let value = null;
      try { value = check(); } catch (e) { value = null; }
      if (value) { clearInterval(timer); resolve(value); }
      else if (Date.now() - started > limitMs) { clearInterval(timer); reject(new Error(what + ' never appeared')); }
    }, 50);
  });
  const button = (accept) => [...document.querySelectorAll('button')].find((b) => accept(b.innerText.trim()));
  const shot = (name) => ipc.invoke('__test_screenshot', { name });
  (async () => {
    try {
      await until('the login screen', () => text().includes('Sistema Dorivaza') && button((t) => t.includes('Huella Digital')));
      report.steps.push('login');
      await shot('01-login');
      (await until('the keypad button', () => button((t) => t.includes('Teclado Numérico')))).click();
      await until('the keypad', () => text().includes('Ingreso'));
      for (const key of ID) (await until('key ' + key, () => button((t) => t === key))).click();
      await until('the typed id', () => document.querySelector('[data-testid="id-entry"]')?.innerText.includes(ID));
      report.steps.push('keypad');
      await shot('02-id-keypad');
      (await until('the enter button', () => button((t) => t === 'Ingresar al Sistema' ))).click();
      await until('the menu', () => text().includes('Menú Principal') && document.querySelector('.menu-user-chip'));
      await until('the menu items', () => document.querySelectorAll('.menu-card').length > 0);
      report.steps.push('menu');
      report.user = document.querySelector('.menu-user-chip').innerText.trim();
      report.cards = [...document.querySelectorAll('.menu-card .menu-card-title')].map((e) => e.innerText.trim());
      await shot('03-menu');
    } catch (e) {
      report.failure = String(e && e.message ? e.message : e);
      report.screen = text().slice(0, 400);
    }
    await ipc.invoke('__test_report', { report: JSON.stringify(report) });
  })();
})();
)JS";

std::mutex g_mutex;
std::string g_report;

// A frame of the virtual display beside the test's output, for a reviewer to look at.
void screenshot(std::string const& name)
{
    char const* display = std::getenv("DISPLAY");
    if (!display)
        return;
    auto dir = std::filesystem::current_path() / "kiosk-window-screens";
    std::filesystem::create_directories(dir);
    auto command = fmt::format("ffmpeg -loglevel error -y -f x11grab -video_size 800x600 -i '{}' -frames:v 1 '{}' "
                               "</dev/null",
        display, (dir / (name + ".png")).string());
    if (std::system(command.c_str()) != 0)
        std::fprintf(stderr, "screenshot %s failed\n", name.c_str());
}

} // namespace

TEST(KioskWindow, LoginByIdReachesTheMenuOfTheProfile)
{
    if (!CouchDbPeer::installed())
        GTEST_SKIP() << "tests/peers is not installed (npm ci in tests/peers)";
    tarvo::testing::TempDir dir;
    tarvo::testing::MosquittoBroker broker;
    http::global_init();
    auto& directory = CouchDbPeer::shared();
    ASSERT_EQ(directory.put_as_admin("/users"), "");
    ASSERT_EQ(directory.put_as_admin(std::string("/users/") + USER_ID,
                  Json { { "name", "Ana" }, { "last_name", "Pérez" }, { "profile", "enfermera" }, { "supervisor", false } }),
        "");

    dir.write("resources/config/default.yaml", tarvo::testing::shipped_config());
    auto peer_port = std::to_string(directory.port());
    auto broker_port = std::to_string(broker.port());
    auto data = (dir.path() / "data").string();
    auto config = (dir.path() / "config").string();
    auto appdata = (dir.path() / "appdata").string();
    tarvo::testing::ScopedEnv env[] = {
        { "XDG_DATA_HOME", data.c_str() },
        { "XDG_CONFIG_HOME", config.c_str() },
        { "APPDATA", appdata.c_str() },
        { "MQTT_MQTT_BROKER_HOST", "127.0.0.1" },
        { "MQTT_MQTT_BROKER_PORT", broker_port.c_str() },
        { "MQTT_COUCHDB_HOST", "127.0.0.1" },
        { "MQTT_COUCHDB_PORT", peer_port.c_str() },
        { "MQTT_COUCHDB_USERNAME", CouchDbPeer::ADMIN_USER },
        { "MQTT_COUCHDB_PASSWORD", CouchDbPeer::ADMIN_PASSWORD },
    };

    shell::ShellOptions options;
    options.assets = shell::embedded_assets();
    options.resource_dir = dir.path() / "resources";
    options.page_scripts = { fmt::format("const ID = '{}';\n{}", USER_ID, DRIVER) };
    options.register_commands = [](ipc::Dispatcher& dispatcher) {
        app::register_commands(dispatcher);
        dispatcher.add({
            ipc::command("__test_screenshot", ipc::Runs::Pool,
                [](std::string const& name) -> Result<void> {
                    screenshot(name);
                    return {};
                },
                ipc::text("name")),
            ipc::command("__test_report", ipc::Runs::Pool,
                [](std::string const& report) -> Result<void> {
                    std::lock_guard lock(g_mutex);
                    g_report = report;
                    shell::quit();
                    return {};
                },
                ipc::text("report")),
        });
    };
    options.setup = app::setup;
    Runtime::instance().spawn_after(std::chrono::seconds(90), [] { shell::quit(); });

    ASSERT_EQ(shell::run(std::move(options)), 0);
    std::lock_guard lock(g_mutex);
    ASSERT_FALSE(g_report.empty()) << "the page never reported";
    auto report = Json::parse(g_report);
    EXPECT_FALSE(report.contains("failure")) << report.dump(2);
    EXPECT_EQ(report["steps"], Json::array({ "login", "keypad", "menu" }));
    EXPECT_NE(report.value("user", "").find("Ana"), std::string::npos) << report.dump();
    EXPECT_EQ(report["cards"], Json::array({ "Dispensar Material", "Devoluciones" }));
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    int result = RUN_ALL_TESTS();
    // The kiosk's set-up leaves its broker link and timers running, as the kiosk does until
    // power-off; leave without tearing them down under the test's feet.
    std::fflush(nullptr);
    std::_Exit(result);
}
