// The administration screen and the debug view in the real window with development mode on: the
// debug view lists the stock database's catalogue, the test users reach the directory, a quick
// reset seeds the stock database and a deletion of the patients empties their table.
#include <gtest/gtest.h>

#include "admin_window.hpp"

using namespace tarvo;
using tarvo::testing::KioskWindow;

namespace {

// The k.step names must match, in order, the list the test expects. The script itself records
// reset, users, deleted and debug, so menu and admin have to come from LOGIN_AND_ADMIN. The reset
// comes first because the deletion needs seeded data, and the catalogue is read last so that its
// total can be compared with the database as the walk leaves it.
constexpr char const* DEV_WALK = R"JS(async (k) => {
  LOGIN_AND_ADMIN
  await k.tap('Reseteo Rápido');
  await k.tap((t) => t.includes('Sí, resetear'));
  await k.until('the reset summary', () => k.text().includes('Reseteo rápido completado:'), 60000);
  k.step('reset');
  await k.shot('01-reset');

  await k.tap('Avanzado');
  await k.segment('Crear');
  await k.segment('Usuarios');
  await k.tap('Crear Usuarios');
  await k.until('the users notice', () => k.text().includes('5 creados'), 30000);
  k.report.operadorCreated = (await k.ipc.invoke('get_user', { userId: '900000055' })).success === true;
  k.step('users');
  await k.shot('02-users');

  await k.segment('Eliminar');
  const box = await k.until('the patients box', () => [...document.querySelectorAll('label')].find((l) => l.innerText.trim().startsWith('Pacientes')));
  box.querySelector('input').click();
  await k.tap((t) => t.includes('Eliminar Seleccionados'));
  await k.tap('Sí, eliminar');
  await k.until('the deletion notice', () => k.text().includes('Eliminación completada'));
  k.step('deleted');
  await k.shot('03-deleted');

  document.querySelector('button[aria-label="Volver"]').click();
  await k.until('the menu', () => k.text().includes('Menú Principal'));
  await k.tap((t) => t.includes('Vista de Depuración'));
  const total = await k.until('the catalogue', () => (k.text().match(/Total: (\d+) productos/) || [])[1]);
  k.report.catalog = Number(total);
  k.step('debug');
  await k.shot('04-debug-catalog');
})JS";

} // namespace

TEST(AdminDevWindow, ResetUsersDeletionAndTheDebugCatalogueWithDevelopmentMode)
{
    // Checked before the window is built, so a machine without the peers skips the test instead of
    // failing it.
    if (!KioskWindow::peers_installed())
        GTEST_SKIP() << "tests/peers is not installed (npm ci in tests/peers)";
    KioskWindow kiosk(tarvo::testing::admin_path("admin-dev-window-screens", DEV_WALK, true));

    // A walk that broke off stops the test here, since the checks below rely on its full report.
    ASSERT_TRUE(tarvo::testing::walk(kiosk));
    auto const& report = kiosk.report();
    EXPECT_EQ(report["steps"], Json::array({ "menu", "admin", "reset", "users", "deleted", "debug" }))
        << report.dump(2);
    // The default of false makes a missing entry fail like a refused lookup.
    EXPECT_EQ(report.value("operadorCreated", false), true) << report.dump(2);

    // An empty patients table alone could also mean that nothing was seeded; the filled inventory
    // and catalogue below rule that out.
    EXPECT_EQ(tarvo::testing::stock_count(kiosk, "SELECT COUNT(*) FROM patients"), 0);
    EXPECT_GT(tarvo::testing::stock_count(kiosk, "SELECT COUNT(*) FROM cabinet_inventory"), 0);
    auto products = tarvo::testing::stock_count(kiosk, "SELECT COUNT(*) FROM product_catalog");
    EXPECT_GT(products, 0);
    // The default of -1 cannot equal a row count, so a total that was never reported fails here.
    EXPECT_EQ(report.value("catalog", -1), products) << report.dump(2);
}

int main(int argc, char** argv) { return tarvo::testing::run_window_tests(argc, argv); }
