// The kiosk as it runs on the cabinet: the real window with the embedded touch interface, the
// set-up and the command table, a real broker and the user directory. The page's driver presses
// the keypad like a nurse would and reports what each screen showed.
#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>

#include "support/kiosk_window.hpp"

using namespace tarvo;
using tarvo::testing::KioskWindow;
using tarvo::testing::Screenshot;

namespace {

constexpr char const* USER_ID = "11111111";
constexpr char const* ROCKET_BADGE = "🚀 Ultra-rápido!";

constexpr char const* LOGIN_BY_ID = R"JS(async (k) => {
  await k.until('the login screen', () => k.text().includes('Sistema Dorivaza') && k.button((t) => t.includes('Huella Digital')));
  k.step('login');
  // The badge changes its text every 3 s: the shot counts only when the rocket stayed all through it.
  const rocket = '🚀 Ultra-rápido!';
  const badge = () => document.querySelector('.login-badge');
  await k.until('the badge ' + rocket, async () => {
    if (badge()?.innerText !== rocket) return false;
    await k.shot('01-login');
    return badge()?.innerText === rocket;
  }, 40000);
  const area = document.querySelector('.login-badge-hit').getBoundingClientRect();
  k.report.badge = { text: badge().innerText, x: area.left, y: area.top, width: area.width, height: area.height,
    scale: window.devicePixelRatio };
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

// The window starts once per process, so the tests share one walk from the login to the menu.
struct LoginWalk {
    std::unique_ptr<KioskWindow> kiosk;
    ::testing::AssertionResult walked = ::testing::AssertionFailure();
};

LoginWalk& login_walk()
{
    static LoginWalk walk = [] {
        LoginWalk made;
        made.kiosk = std::make_unique<KioskWindow>(tarvo::testing::WindowPath {
            .screens = "kiosk-window-screens",
            .driver = LOGIN_BY_ID,
            .users = { { USER_ID,
                Json { { "name", "Ana" }, { "last_name", "Pérez" }, { "profile", "enfermera" },
                    { "supervisor", false } } } },
        });
        // A shot left by an earlier run must not stand in for one this run failed to take.
        std::filesystem::remove(std::filesystem::current_path() / "kiosk-window-screens" / "01-login.png");
        made.walked = tarvo::testing::walk(*made.kiosk);
        return made;
    }();
    return walk;
}

// Saturated red, which the colour emoji's rocket has (its fins and flame) and nothing else in or
// around the badge can have: the badge's yellow, its brown text (the colour an empty box is
// outlined in), the teal background, the white logo tile and every blend of these keep green
// above half of red.
bool is_red(Screenshot::Pixel pixel)
{
    return pixel.red >= 150 && pixel.green * 2 < pixel.red && pixel.blue * 2 < pixel.red;
}

// The red pixels in and around the badge; the margin holds its pulse to 118 % and its 10° turn.
int red_pixels_around(Screenshot const& shot, Json const& badge)
{
    double scale = badge.value("scale", 1.0);
    double margin = badge.value("width", 0.0) / 4;
    int left = std::max(0, int((badge.value("x", 0.0) - margin) * scale));
    int top = std::max(0, int((badge.value("y", 0.0) - margin) * scale));
    int right = std::min(shot.width, int((badge.value("x", 0.0) + badge.value("width", 0.0) + margin) * scale));
    int bottom = std::min(shot.height, int((badge.value("y", 0.0) + badge.value("height", 0.0) + margin) * scale));
    int red = 0;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x)
            red += is_red(shot.at(x, y));
    return red;
}

} // namespace

TEST(KioskWindow, LoginByIdReachesTheMenuOfTheProfile)
{
    if (!KioskWindow::peers_installed())
        GTEST_SKIP() << "tests/peers is not installed (npm ci in tests/peers)";
    auto& walk = login_walk();
    ASSERT_TRUE(walk.walked);
    auto const& report = walk.kiosk->report();
    EXPECT_EQ(report["steps"], Json::array({ "login", "keypad", "menu" }));
    EXPECT_NE(report.value("user", "").find("Ana"), std::string::npos) << report.dump();
    EXPECT_EQ(report["cards"], Json::array({ "Dispensar Material", "Devoluciones" }));
}

// Without a colour emoji font the rocket is an empty box outlined in the badge's brown.
TEST(KioskWindow, TheLoginBadgeDrawsItsEmojiInColour)
{
    if (!KioskWindow::peers_installed())
        GTEST_SKIP() << "tests/peers is not installed (npm ci in tests/peers)";
    auto& walk = login_walk();
    ASSERT_TRUE(walk.walked);
    auto const& badge = walk.kiosk->report()["badge"];
    ASSERT_EQ(badge.value("text", ""), ROCKET_BADGE) << badge.dump();
    auto shot = walk.kiosk->screenshot("01-login");
    ASSERT_TRUE(shot) << shot.error();
    EXPECT_GE(red_pixels_around(*shot, badge), 10)
        << "the rocket of the badge " << badge.dump() << " drew without colour: see kiosk-window-screens/01-login.png";
}

int main(int argc, char** argv) { return tarvo::testing::run_window_tests(argc, argv); }
