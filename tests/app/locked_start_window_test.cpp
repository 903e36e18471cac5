// The kiosk started while another process holds the stock database's write lock: the window
// shows its login screen and answers at once, the stock commands say the database is not open
// yet, and once the lock goes they work without a restart.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>

#include "ipc/dispatcher.hpp"
#include "support/kiosk_window.hpp"
#include "support/lock_holder.hpp"

using namespace tarvo;
using tarvo::testing::KioskWindow;
using tarvo::testing::LockHolder;

namespace {

// The test opens an exclusive transaction on the stock database before the window starts, and this
// script ends it midway through a command the test adds for that purpose. Until then
// `get_patients` is expected to fail, and its error text goes into the report as `locked`. After
// the release the script repeats the same command until it succeeds and stores the answer as
// `opened`, which the test checks last.
constexpr char const* LOCKED_START = R"JS(async (k) => {
  await k.until('the login screen', () => k.text().includes('Sistema Dorivaza') && k.button((t) => t.includes('Huella Digital')));
  k.step('login');
  await k.shot('01-login-while-locked');
  try {
    k.report.locked = await k.ipc.invoke('get_patients', {});
  } catch (e) {
    k.report.locked = e;
  }
  await k.ipc.invoke('__test_release_stock_lock', {});
  k.report.opened = await k.until('the stock database', async () => {
    try {
      return await k.ipc.invoke('get_patients', {});
    } catch (e) {
      return null;
    }
  });
  k.step('opened');
})JS";

// Guards `g_holder`, which the test body sets and resets while the release command, registered
// with `Runs::Pool`, may use it from another thread.
std::mutex g_mutex;
std::unique_ptr<LockHolder> g_holder;

} // namespace

TEST(LockedStartWindow, TheLoginShowsWhileTheDatabaseIsLockedAndItsCommandsWorkOnceTheLockGoes)
{
    if (!KioskWindow::peers_installed())
        GTEST_SKIP() << "tests/peers is not installed (npm ci in tests/peers)";
    KioskWindow kiosk({
        .screens = "locked-start-screens",
        .driver = LOCKED_START,
        .commands =
            [](ipc::Dispatcher& dispatcher) {
                dispatcher.add({ ipc::command("__test_release_stock_lock", ipc::Runs::Pool, []() -> Result<void> {
                    std::lock_guard lock(g_mutex);
                    if (g_holder)
                        g_holder->release();
                    return {};
                }) });
            },
    });
    // SQLite creates a missing database file but not its directory, so the directory has to exist
    // before the holder opens the file.
    std::filesystem::create_directories(kiosk.stock_database().parent_path());
    {
        std::lock_guard lock(g_mutex);
        g_holder = std::make_unique<LockHolder>(kiosk.stock_database(), "BEGIN EXCLUSIVE");
        ASSERT_TRUE(g_holder->holding()) << g_holder->output();
    }

    // The guard above has gone out of scope by now. Keeping `g_mutex` locked during the walk would
    // block the release command, and the script would wait on it.
    ASSERT_TRUE(tarvo::testing::walk(kiosk));
    auto const& report = kiosk.report();
    EXPECT_EQ(report["steps"], Json::array({ "login", "opened" }));
    EXPECT_EQ(report["locked"], "Stock database is not open yet") << report.dump();
    EXPECT_TRUE(report["opened"].is_array()) << report.dump();
    std::lock_guard lock(g_mutex);
    g_holder.reset();
}

int main(int argc, char** argv) { return tarvo::testing::run_window_tests(argc, argv); }
