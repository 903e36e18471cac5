// The kiosk as it runs on the cabinet: the real window with the embedded touch interface, the
// set-up and the command table, a real broker and the user directory. The page's driver presses
// the keypad like a nurse would and reports what each screen showed.
#include <gtest/gtest.h>

#include "support/kiosk_window.hpp"

using namespace tarvo;
using tarvo::testing::KioskWindow;

namespace {

constexpr char const* USER_ID = "11111111";

constexpr char const* LOGIN_BY_ID = R"JS(async (k) => {
  await k.until('the login screen', () => k.text().includes('Sistema Dorivaza') && k.button((t) => t.includes('Huella Digital')));
  k.step('login');
  await k.shot('01-login');
  await k.tap((t) => t.includes('Teclado Numérico'));
  await k.until('the keypad', () => k.text().includes('Ingreso'));
  for (const key of '11111111') await k.tap(key);
  await k.until('the typed id', () => document.querySelector('[data-testid="id-entry"]')?.innerText.includes('11111111'));
  k.step('keypad');
  await k.shot('02-id-keypad');
  await k.tap('Ingresar al Sistema');
  await k.until('the menu', () => k.text().includes('Menú Principal') && document.querySelector('.menu-user-chip'));
  await k.until('the menu items', () => document.querySelectorAll('.menu-card').length > 0);
  k.step('menu');
  k.report.user = document.querySelector('.menu-user-chip').innerText.trim();
  k.report.cards = [...document.querySelectorAll('.menu-card .menu-card-title')].map((e) => e.innerText.trim());
  await k.shot('03-menu');
})JS";

} // namespace

TEST(KioskWindow, LoginByIdReachesTheMenuOfTheProfile)
{
    if (!KioskWindow::peers_installed())
        GTEST_SKIP() << "tests/peers is not installed (npm ci in tests/peers)";
    KioskWindow kiosk({
        .screens = "kiosk-window-screens",
        .driver = LOGIN_BY_ID,
        .users = { { USER_ID,
            Json {
                { "name", "Ana" }, { "last_name", "Pérez" }, { "profile", "enfermera" }, { "supervisor", false } } } },
    });

    ASSERT_TRUE(tarvo::testing::walk(kiosk));
    auto const& report = kiosk.report();
    EXPECT_EQ(report["steps"], Json::array({ "login", "keypad", "menu" }));
    EXPECT_NE(report.value("user", "").find("Ana"), std::string::npos) << report.dump();
    EXPECT_EQ(report["cards"], Json::array({ "Dispensar Material", "Devoluciones" }));
}

int main(int argc, char** argv) { return tarvo::testing::run_window_tests(argc, argv); }
