// Cabinet access in the real kiosk window with the shipped legacy door mode:
// the cabinet control reports the door closed on its control topic with the
// configured close text, and the screen follows it to the countdown and the
// login screen.
#include <gtest/gtest.h>

#include "cabinet_access_driver.hpp"
#include "ipc/dispatcher.hpp"
#include "support/kiosk_window.hpp"

using namespace tarvo;
using tarvo::testing::KioskWindow;

namespace {

constexpr char const* CLOSE_BY_CONTROL = R"JS(async (k) => {
  k.report.opened = await k.ipc.invoke('open_cabinet', {});
  await k.until('cabinet access', () => k.text().includes('Acceso al Gabinete') && k.text().includes('Ya puedes abrir'));
  k.step('greeting');
  await k.shot('02-greeting');
  await k.ipc.invoke('__test_control_report', { text: 'shelf-sensor/close' });
  await k.until('the thanks', () => k.text().includes('¡Muchas gracias, Olga!'));
  k.step('countdown');
  await k.shot('03-countdown');
})JS";

tarvo::testing::MqttPeer* g_control = nullptr;

} // namespace

TEST(LegacyDoorWindow, TheCabinetControlCloseEndsTheVisit)
{
    if (!KioskWindow::peers_installed())
        GTEST_SKIP() << "tests/peers is not installed (npm ci in tests/peers)";
    KioskWindow kiosk({
        .screens = "legacy-door-screens",
        .driver = cabinet_access_driver(CLOSE_BY_CONTROL),
        .users = { { OPERATOR_ID, Json { { "name", "Olga" }, { "profile", "operador" }, { "supervisor", true } } } },
        .commands =
            [](ipc::Dispatcher& dispatcher) {
                // The cabinet control publishing a report on its topic, as the
                // page's driver asks.
                auto report = [](std::string const& text) -> Result<void> {
                    g_control->publish("/pcb/control", text, 1);
                    return {};
                };
                dispatcher.add({ ipc::command("__test_control_report", ipc::Runs::Pool, report, ipc::text("text")) });
            },
    });
    g_control = &kiosk.boards();

    ASSERT_EQ(kiosk.run(), 0);
    expect_visit_ended(kiosk.report());
}

int main(int argc, char** argv) { return tarvo::testing::run_window_tests(argc, argv); }
