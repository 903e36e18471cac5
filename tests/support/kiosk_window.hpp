#pragma once

// The real kiosk window under Xvfb for one path through the touch interface: the shell with the
// embedded page, the real set-up and command table, mosquitto on a free loopback port, the user
// directory peer, temporary homes, and a script in the page (the driver) that walks the screens
// and reports. GTK and the shell start once per process, so each path is its own test program
// (tarvo_add_window_test in tests/CMakeLists.txt); see tests/support/README.md.

#include <chrono>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "support/mosquitto.hpp"
#include "support/temp_dir.hpp"

namespace tarvo::ipc {
class Dispatcher;
}

namespace tarvo::testing {

struct WindowPath {
    // Directory under the working directory (build/test-output) that receives the screenshots.
    std::string screens;
    // A JavaScript async function expression taking the driver `k`, e.g.
    // "async (k) => { await k.until('the keypad', () => k.text().includes('Ingreso')); }".
    std::string driver;
    // Users of the directory by their `_id`; each becomes /users/<id>.
    std::vector<std::pair<std::string, Json>> users;
    // Edits the shipped config/default.yaml before the kiosk reads it.
    std::function<std::string(std::string)> config;
    // Further environment for the kiosk (set for the run, restored afterwards).
    std::vector<std::pair<std::string, std::string>> env;
    // Further commands for the page's driver.
    std::function<void(ipc::Dispatcher&)> commands;
    std::chrono::seconds limit { 90 };
    // The homes to run over instead of fresh ones, left in place afterwards: a second kiosk
    // process started over the first one's homes is a restart (see run_window_phase).
    std::filesystem::path homes;
};

// A screenshot of the path (`k.shot(name)`) read back from its PNG file: rows of 8-bit RGB
// pixels from the top left, the display's pixels as the page drew them.
struct Screenshot {
    int width = 0;
    int height = 0;
    std::string rgb; // width * height * 3 bytes

    struct Pixel {
        int red, green, blue;
    };
    Pixel at(int x, int y) const;
};

class KioskWindow {
public:
    // Starts the broker, the lock-board peer and the directory (with the path's users) and
    // prepares the homes; throws std::runtime_error when a peer cannot be set up.
    explicit KioskWindow(WindowPath path);
    ~KioskWindow();
    KioskWindow(KioskWindow const&) = delete;
    KioskWindow& operator=(KioskWindow const&) = delete;

    // Runs the kiosk until the driver reports or the limit passes; answers the shell's exit code.
    // Once per process.
    int run();

    // What the driver reported: its `steps`, whatever it added, and `failure`/`screen` when a step
    // threw. Null when it never reported.
    Json const& report() const { return m_report; }

    // XDG_DATA_HOME of the run: the stock database is io.tarvo.tracking/tracking_cabinet.db in it.
    std::filesystem::path data_home() const { return m_home / "data"; }
    std::filesystem::path stock_database() const { return data_home() / "io.tarvo.tracking" / "tracking_cabinet.db"; }
    // The screenshot the driver took as `k.shot(name)`, decoded by ffmpeg from the file a
    // reviewer looks at.
    Result<Screenshot> screenshot(std::string const& name) const;
    MosquittoBroker& broker() { return m_broker; }
    // The tests' MQTT peer as the lock boards: it has taken every unlock and cabinet control text.
    MqttPeer& boards() { return *m_boards; }

    // True when the directory peer (tests/peers) is installed; without it a path should skip.
    static bool peers_installed();

private:
    WindowPath m_path;
    std::unique_ptr<TempDir> m_fresh_homes;
    std::filesystem::path m_home;
    MosquittoBroker m_broker;
    std::unique_ptr<MqttPeer> m_boards;
    std::vector<std::unique_ptr<ScopedEnv>> m_env;
    Json m_report;
};

// Runs the kiosk and succeeds when the shell ended well and the driver reported every step it
// took without a failure; otherwise names what went wrong with the report.
::testing::AssertionResult walk(KioskWindow& kiosk);

// Runs this test program again as a child with `env` added, e.g. a phase of a path that needs a
// second kiosk start (GTK starts once per process); answers the child's exit status.
int run_window_phase(std::vector<std::pair<std::string, std::string>> const& env, std::string const& gtest_filter);

// main() of a window test program: runs the tests and leaves without tearing down the kiosk's
// set-up, which keeps its broker link and timers running as the kiosk does until power-off.
int run_window_tests(int argc, char** argv);

} // namespace tarvo::testing
