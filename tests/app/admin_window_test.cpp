// The administration screen in the real window with the shipped configuration (development mode
// off): an operador switches two doors off and saves (the configuration file and the cabinet table
// change), the quick reset is refused with the back end's text, and the debug view stays unreachable.
#include <gtest/gtest.h>

#include <yaml-cpp/yaml.h>

#include "admin_window.hpp"

using namespace tarvo;
using tarvo::testing::KioskWindow;

namespace {

// admin_path() puts the shared login script in place of the first LOGIN_AND_ADMIN here, and that
// script also defines k.segment and records the steps menu and admin. The marker must stay, since
// std::string::replace throws when find() returned npos. The switches are clicked, not set, so G
// and H have to start enabled: 8 enabled doors minus 2 give the 6 in both notices. At the end the
// walk sleeps 1500 ms before it looks for the debug view, because an absence cannot be waited for
// with k.until.
constexpr char const* ADMIN_WALK = R"JS(async (k) => {
  LOGIN_AND_ADMIN
  await k.tap('Avanzado');
  await k.segment('Puertas');
  await k.until('the door cards', () => document.querySelectorAll('[data-testid="door-card"]').length === 16);
  for (const door of ['Puerta G', 'Puerta H']) {
    const card = [...document.querySelectorAll('[data-testid="door-card"]')].find((c) => c.innerText.startsWith(door));
    card.querySelector('input[role="switch"]').click();
  }
  await k.shot('01-doors');
  await k.tap('Guardar Cambios');
  await k.until('the saved notice', () => k.text().includes('Configuración actualizada. 6 puertas habilitadas.'));
  await k.until('the reloaded doors', () => k.text().includes('Se configuraron 6 puertas'));
  k.report.enabledAfterSave = [...document.querySelectorAll('[data-testid="door-card"] input[role="switch"]')].filter((s) => s.checked).length;
  k.step('doors');
  await k.shot('02-doors-saved');

  await k.tap((t) => t.includes('Reseteo Rápido'));
  await k.tap((t) => t.includes('Sí, resetear'));
  await k.until('the refusal', () => k.text().includes('Error en reseteo rápido'));
  k.report.refusal = k.text().includes('Este comando solo está disponible en modo desarrollo (dev_mode: true)');
  k.step('refused');
  await k.shot('03-reset-refused');

  await k.ipc.invoke('navigate_to_scene', { scene: 'menu' });
  await k.until('the menu', () => k.text().includes('Menú Principal'));
  k.report.debugItem = k.text().includes('Vista de Depuración');
  await k.ipc.invoke('navigate_to_scene', { scene: 'debug-view' });
  await k.sleep(1500);
  k.report.debugShown = k.text().includes('Catálogo') || k.text().includes('Cargando productos...');
  k.report.backOnMenu = k.text().includes('Menú Principal');
  k.step('debug-gate');
  await k.shot('04-debug-unreachable');
})JS";

} // namespace

TEST(AdminWindow, DoorsSavedResetRefusedAndDebugViewUnreachableWithoutDevelopmentMode)
{
    // GTEST_SKIP returns from the test, so it has to come before the window is built.
    if (!KioskWindow::peers_installed())
        GTEST_SKIP() << "tests/peers is not installed (npm ci in tests/peers)";
    // With false, admin_path() sets no config callback, so the window gets no edit of dev_mode
    // from this test.
    KioskWindow kiosk(tarvo::testing::admin_path("admin-window-screens", ADMIN_WALK, false));

    // Everything below reads what the walk left behind, so a failed walk ends the test here.
    ASSERT_TRUE(tarvo::testing::walk(kiosk));
    auto const& report = kiosk.report();
    EXPECT_EQ(report["steps"], Json::array({ "menu", "admin", "doors", "refused", "debug-gate" })) << report.dump(2);

    // The configuration is read back from disk, which shows that the save reached the file and not
    // just the page.
    auto config = YAML::LoadFile(
        (kiosk.data_home().parent_path() / "config" / "io.tarvo.tracking" / "config" / "default.yaml").string());
    // The door names are compared as an ordered list, so a leftover G or H, a missing door or a
    // changed order fails.
    std::vector<std::string> doors;
    for (auto const& door : config["cabinet"]["doors"])
        doors.push_back(door.first.as<std::string>());
    EXPECT_EQ(doors, (std::vector<std::string> { "A", "B", "C", "D", "E", "F" }));
    // Switching off other doors must leave the settings of the remaining ones as they were.
    EXPECT_EQ(config["cabinet"]["doors"]["F"]["lock_number"].as<int>(), 6);
    // stock_count() gives -1 when the database, the query or the row is missing, so a failure
    // cannot pass for 6.
    EXPECT_EQ(tarvo::testing::stock_count(kiosk, "SELECT num_doors FROM cabinet_config WHERE id = 'singleton'"), 6);
    // The records come from the configuration loaded at start, so the switches show it again.
    EXPECT_EQ(report.value("enabledAfterSave", 0), 8) << report.dump(2);

    // Each default is the opposite of the expected value, so a key that the walk never reported
    // fails as well.
    EXPECT_EQ(report.value("refusal", false), true) << report.dump(2);
    EXPECT_EQ(report.value("debugItem", true), false) << report.dump(2);
    EXPECT_EQ(report.value("debugShown", true), false) << report.dump(2);
    EXPECT_EQ(report.value("backOnMenu", false), true) << report.dump(2);
}

int main(int argc, char** argv) { return tarvo::testing::run_window_tests(argc, argv); }
