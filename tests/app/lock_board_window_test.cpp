// The window paths' lock boards: the page unlocks a door through the real command, the boards
// take the unlock, and a lock report the driver asks for reaches the page as that door's close.
#include <gtest/gtest.h>

#include "support/kiosk_window.hpp"

using namespace tarvo;
using tarvo::testing::KioskWindow;

namespace {

// The listener is added before the unlock, so no door event can slip past it. Each lock report is
// sent only once the previous one has shown up in `seen` (one event after 'unlocked', two after
// 'locked'), which fixes the order the test compares.
constexpr char const* UNLOCK_AND_REPORT = R"JS(async (k) => {
  const seen = [];
  await k.ipc.listen('door-sensor-event', (event) => seen.push(event.payload));
  await k.until('the login screen', () => k.text().includes('Sistema Dorivaza'));
  k.report.opened = await k.ipc.invoke('open_doors', { doorIds: ['B'] });
  k.report.taken = await k.until('the unlock at the boards', async () => {
    const taken = await k.boardMessages();
    return taken.length > 0 && taken;
  });
  for (const status of ['unlocked', 'locked']) {
    await k.lockBoard('B', status);
    await k.until('the report ' + status, () => seen.length === (status === 'unlocked' ? 1 : 2));
  }
  k.report.events = seen.map(({ topic, message, door_id }) => ({ topic, message, door_id }));
  k.step('reported');
})JS";

} // namespace

TEST(LockBoardWindow, BoardsTakeTheUnlockAndReportTheLockOfADoor)
{
    if (!KioskWindow::peers_installed())
        GTEST_SKIP() << "tests/peers is not installed (npm ci in tests/peers)";
    // No users are set up, as the driver never logs in: it invokes `open_doors` from the login
    // screen.
    KioskWindow kiosk({
        .screens = "lock-board-window-screens",
        .driver = UNLOCK_AND_REPORT,
        .config =
            [](std::string yaml) {
                auto at = yaml.find("door_mode: legacy");
                // EXPECT rather than ASSERT, since this lambda returns a string and a fatal
                // assertion can only return void.
                EXPECT_NE(at, std::string::npos);
                return yaml.replace(at, std::string_view("door_mode: legacy").size(), "door_mode: kerong");
            },
    });

    // Must pass before the report is read: `operator[]` on a const Json needs the key to be there.
    ASSERT_TRUE(tarvo::testing::walk(kiosk));
    auto const& report = kiosk.report();
    EXPECT_EQ(report["opened"]["successful"], 1) << report.dump(2);
    // One door asked for, one command at the boards; fatal because element 0 is read next.
    ASSERT_EQ(report["taken"].size(), 1u) << report.dump(2);
    // Door B is lock 2 of board 0.
    EXPECT_EQ(report["taken"][0]["topic"], "kerong/0/lock/2/command");
    // The payload is JSON held as text, so it is parsed once more.
    EXPECT_EQ(Json::parse(report["taken"][0]["payload"].get<std::string>())["action"], "unlock");
    // 'unlocked' arrives as the open text and 'locked' as the close text, both under door B;
    // comparing whole arrays checks their order too.
    EXPECT_EQ(report["events"],
        Json::parse(R"([{"topic":"kerong/0/lock/2/status","message":"shelf-sensor/open","door_id":"B"},
                        {"topic":"kerong/0/lock/2/status","message":"shelf-sensor/close","door_id":"B"}])"));
}

int main(int argc, char** argv) { return tarvo::testing::run_window_tests(argc, argv); }
