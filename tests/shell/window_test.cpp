// Opens the real window under a display: the page calls commands through the bridge, receives
// an event emitted from a worker thread and is refused a built-in outside its permissions; the
// web process starts while the set-up hook runs, and the page's calls wait for the hook.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

#include "asset_fixture.hpp"
#include "core/runtime.hpp"
#include "shell/shell.hpp"

using namespace tarvo;

namespace {

// The script path doubles as a marker: the page's last check fetches another route and looks for
// 'test.js' in the answer.
constexpr char const* PAGE = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><script type="module" crossorigin src="/assets/test.js"></script></head><body></body></html>)HTML";

// The listener is registered before 'echo' is invoked because that command emits the event while
// it runs. A refused call is caught on its own and its error kept as a result, while any other
// exception lands in 'failure'. The report is sent after the try block, so a failed step still
// ends the run.
constexpr char const* SCRIPT = R"JS(
const ipc = window.__TARVO_IPC__;
const results = {};
const until = (check) => new Promise((resolve) => { const t = setInterval(() => { if (check()) { clearInterval(t); resolve(); } }, 10); });
(async () => {
  try {
    let received = null;
    const unlisten = await ipc.listen('test-event', (e) => { received = e.payload; });
    results.echo = await ipc.invoke('echo', { text: 'hola' });
    await until(() => received !== null);
    results.event = received;
    await unlisten();
    results.sync = await ipc.invoke('sync_answer', {});
    try { await ipc.invoke('plugin:fs|write_file', { path: '/tmp/x' }); results.write = 'allowed'; } catch (e) { results.write = e; }
    try { await ipc.invoke('log_frontend_event', {}); } catch (e) { results.unknown = e; }
    try { await ipc.invoke('echo', {}); } catch (e) { results.missing = e; }
    results.fallback = (await (await fetch('/some/route')).text()).includes('test.js');
  } catch (e) {
    results.failure = String(e);
  }
  await ipc.invoke('report', { results: JSON.stringify(results) });
})();
)JS";

// Written by the 'report' command before it asks the shell to quit, and read only after shell::run
// has returned.
std::string g_report;
std::atomic<bool> g_setup_returned = false;
std::atomic<bool> g_called_before_setup_returned = false;

// Whether a web process of this window runs: a child of ours named by WebKit.
bool web_process_running()
{
    for (auto const& entry : std::filesystem::directory_iterator("/proc")) {
        auto pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // A process can end between the listing and this read; the text is then empty, no
        // parenthesis is found and the entry is skipped.
        std::ifstream stat(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // The name stands in parentheses and may itself hold blanks or parentheses, so the first
        // '(' and the last ')' bound it.
        auto open = text.find('('), close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 >= text.size())
            continue;
        auto name = text.substr(open + 1, close - open - 1);
        // A blank, the state letter and another blank follow the ')'. In "12 (abc) S 7" the ')' is
        // at 7 and the parent id starts at 11.
        long parent = std::strtol(text.c_str() + close + 4, nullptr, 10);
        // Linux cuts this name to 15 characters, so the final 's' of the process name is absent.
        if (parent == getpid() && name.starts_with("WebKitWebProces"))
            return true;
    }
    return false;
}

} // namespace

TEST(ShellWindow, BridgeWorksBothWays)
{
    tarvo::testing::AssetFixture assets;
    assets.add("/index.html", PAGE);
    assets.add("/assets/test.js", SCRIPT);

    shell::ShellOptions options;
    options.assets = assets.table();
    options.register_commands = [](ipc::Dispatcher& dispatcher) {
        dispatcher.add({
            ipc::command(
                "echo", ipc::Runs::Pool,
                [](ipc::AppHandle& app, std::string const& text) -> Result<std::string> {
                    // Only 'echo' looks at the flag; it is the first command registered here that
                    // the page invokes.
                    if (!g_setup_returned)
                        g_called_before_setup_returned = true;
                    // Emitted from a worker thread; key order must survive the bridge.
                    TRY_VOID(app.emit("test-event", Json { { "zeta", 1 }, { "alpha", text } }));
                    return text + "!";
                },
                ipc::app_handle(), ipc::text("text")),
            ipc::command("sync_answer", ipc::Runs::Sync,
                []() -> Result<Json> {
                    return Json { { "b", 1 }, { "a", 2 } };
                }),
            ipc::command(
                "report", ipc::Runs::Pool,
                [](std::string const& results) -> Result<void> {
                    // Stored before quit(), since the test reads the report once the window loop
                    // has ended.
                    g_report = results;
                    shell::quit();
                    return {};
                },
                ipc::text("results")),
        });
    };
    bool setup_ran = false;
    bool web_process_during_setup = false;
    options.setup = [&](ipc::AppHandle const&) {
        setup_ran = true;
        auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The assignment keeps the last answer, so a wait that runs out leaves false behind. Its
        // 30 seconds end before the 60-second timer below.
        while (!(web_process_during_setup = web_process_running()) && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        g_setup_returned = true;
    };
    // Ends the run if the page never reports; the empty report then fails the test instead of
    // leaving it waiting.
    Runtime::instance().spawn_after(std::chrono::seconds(60), [] { shell::quit(); });

    ASSERT_EQ(shell::run(std::move(options)), 0);
    EXPECT_TRUE(setup_ran);
    EXPECT_TRUE(web_process_during_setup) << "the web process did not start before the set-up hook returned";
    EXPECT_FALSE(g_called_before_setup_returned) << "a page call ran before the set-up hook returned";
    // Must stop the test here, because parsing an empty text would throw.
    ASSERT_FALSE(g_report.empty()) << "the page never reported";
    auto results = Json::parse(g_report);
    EXPECT_FALSE(results.contains("failure")) << results.dump();
    EXPECT_EQ(results["echo"], "hola!");
    // Compared as text because the order of the keys matters: "zeta" was put in before "alpha".
    EXPECT_EQ(results["event"].dump(), R"({"zeta":1,"alpha":"hola"})");
    EXPECT_EQ(results["sync"].dump(), R"({"b":1,"a":2})");
    EXPECT_EQ(results["write"], "plugin:fs|write_file not allowed on window main");
    EXPECT_EQ(results["unknown"], "Command log_frontend_event not found");
    EXPECT_EQ(results["missing"], "invalid args `text` for command `echo`: command echo missing required key text");
    EXPECT_EQ(results["fallback"], true);
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
