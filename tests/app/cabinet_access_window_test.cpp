// Cabinet access in the real kiosk window: a login by ID, `open_cabinet` as the
// scene router sends it (the menu has no item for it), the door followed
// through the lock boards' sensor reports, the 15 s countdown and the login
// screen again. The test's MQTT peer plays the lock boards.
#include <gtest/gtest.h>

#include "cabinet_access_driver.hpp"
#include "support/kiosk_window.hpp"

using namespace tarvo;
using tarvo::testing::KioskWindow;

namespace {

constexpr char const* CLOSE_BY_LOCK_BOARD = R"JS(async (k) => {
  k.report.opened = await k.ipc.invoke('open_cabinet', {});
  await k.until('cabinet access', () => k.text().includes('Acceso al Gabinete') && k.text().includes('Ya puedes abrir'));
  k.step('greeting');
  await k.shot('02-greeting');
  await k.lockBoard('C', 'unlocked');
  await k.until('the open door', () => k.text().includes('No olvides cerrar la puerta cuando termines.'));
  k.step('door-opened');
  await k.shot('03-door-opened');
  await k.lockBoard('C', 'locked');
  await k.until('the thanks', () => k.text().includes('¡Muchas gracias, Olga!'));
  k.step('countdown');
  await k.shot('04-countdown');
})JS";

} // namespace

TEST(CabinetAccessWindow, ALockBoardCloseEndsTheVisitAfterTheCountdown)
{
    if (!KioskWindow::peers_installed())
        GTEST_SKIP() << "tests/peers is not installed (npm ci in tests/peers)";
    KioskWindow kiosk({
        .screens = "cabinet-access-screens",
        .driver = cabinet_access_driver(CLOSE_BY_LOCK_BOARD),
        .users = { { OPERATOR_ID, Json { { "name", "Olga" }, { "profile", "operador" }, { "supervisor", true } } } },
        .config = [](std::string yaml) { return with_door_mode(std::move(yaml), "kerong"); },
    });

    ASSERT_EQ(kiosk.run(), 0);
    expect_visit_ended(kiosk.report());
}

int main(int argc, char** argv) { return tarvo::testing::run_window_tests(argc, argv); }
