/*
 * Runs the kiosk application in the test process against local MQTT and CouchDB peers, while a
 * script injected into its page walks through the screens. Constructing a KioskWindow starts the
 * peers, stores the users and writes the configuration and environment, all of which the
 * application needs before run() starts it. The script calls back through extra "__test_"
 * commands, and its final report stores the result and quits the shell, which lets run() return.
 * Those commands are free functions, so they reach the current window through globals; only one
 * KioskWindow can be in use at a time.
 */
#include "support/kiosk_window.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>

#include "app/app.hpp"
#include "config/app_config.hpp"
#include "core/runtime.hpp"
#include "db/sqlite.hpp"
#include "http/http_client.hpp"
#include "ipc/dispatcher.hpp"
#include "process/process.hpp"
#include "shell/assets.hpp"
#include "shell/shell.hpp"
#include "support/couchdb_peer.hpp"
#include "support/shipped_config.hpp"

namespace tarvo::testing {

namespace {

// Runs in the page once its document is parsed, before the path's own function, which receives
// `k`. Each helper waits for what the previous step should have produced, so the report names the
// first screen that did not appear.
constexpr char const* DRIVER_PRELUDE = R"JS(
(() => {
  const ipc = window.__TARVO_IPC__;
  const report = { steps: [] };
  const k = {
    ipc,
    report,
    text: () => (document.body ? document.body.innerText : ''),
    sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
    // Polls `check` (which may be async) every 50 ms until it gives something truthy.
    until: async (what, check, limitMs = 20000) => {
      const started = Date.now();
      for (;;) {
        let value = null;
        try { value = await check(); } catch (e) { value = null; }
        if (value) return value;
        if (Date.now() - started > limitMs) throw new Error(what + ' never appeared');
        await k.sleep(50);
      }
    },
    button: (accept) => [...document.querySelectorAll('button')].find((b) => accept(b.innerText.trim())),
    // Waits for the button whose text is `label` (or passes `label` as a test) and presses it.
    tap: async (label) => {
      const accept = typeof label === 'function' ? label : (t) => t === label;
      (await k.until('the button ' + label, () => k.button(accept))).click();
    },
    // Logs in by ID on the login screen's keypad and waits for the menu.
    loginById: async (id) => {
      await k.until('the login screen', () => k.text().includes('Sistema Dorivaza') && k.button((t) => t.includes('Teclado Numérico')));
      await k.tap((t) => t.includes('Teclado Numérico'));
      await k.until('the keypad', () => k.text().includes('Ingreso'));
      for (const key of id) await k.tap(key);
      await k.tap('Ingresar al Sistema');
      await k.until('the menu', () => k.text().includes('Menú Principal'));
    },
    // Waits for the on-screen keyboard's key `name` (its data-skbtn) and presses it: the keyboard
    // listens for touches, which a window without a touch screen gets handed over.
    touchKey: async (name) => {
      const button = await k.until('the key ' + name, () => document.querySelector(`.hg-button[data-skbtn="${name}"]`));
      const touch = (type) => {
        const event = new Event(type, { cancelable: true });
        Object.defineProperty(event, 'target', { value: button });
        return event;
      };
      button.ontouchstart(touch('touchstart'));
      button.ontouchend?.(touch('touchend'));
    },
    step: (name) => report.steps.push(name),
    shot: (name) => ipc.invoke('__test_screenshot', { name }),
    // The lock boards report the door's lock: 'unlocked' (open) or 'locked' (closed).
    lockBoard: (doorId, status) => ipc.invoke('__test_lock_board', { doorId, status }),
    // What the lock boards took so far: [{ topic, payload }].
    boardMessages: () => ipc.invoke('__test_board_messages'),
    // A web storage key's value as written to disk so far, or null.
    storedOnDisk: (key) => ipc.invoke('__test_stored_on_disk', { key }),
  };
  (async () => {
    try {
      await (PATH)(k);
    } catch (e) {
      report.failure = String(e && e.message ? e.message : e);
      report.screen = k.text().slice(0, 400);
    }
    await ipc.invoke('__test_report', { report: JSON.stringify(report) });
  })();
})();
)JS";

// Guards g_report between the command that stores it and run(), which reads it once the shell has
// ended.
std::mutex g_mutex;
std::string g_report;
// Set by run() before the page can ask for a screenshot.
std::filesystem::path g_screens;
// Not owned: points at the current window's m_boards, set in its constructor and cleared in its
// destructor.
MqttPeer* g_boards = nullptr;

// A frame of the virtual display beside the test's output, for a reviewer to look at.
void screenshot(std::string const& name)
{
    // Without a display there is nothing to grab, and the walk goes on without the picture.
    char const* display = std::getenv("DISPLAY");
    if (!display)
        return;
    std::filesystem::create_directories(g_screens);
    // Standard input comes from /dev/null because ffmpeg otherwise reads the terminal for key
    // presses. An existing picture of the same name is overwritten.
    auto command = fmt::format("ffmpeg -loglevel error -y -f x11grab -video_size 800x600 -i '{}' -frames:v 1 '{}' "
                               "</dev/null",
        display, (g_screens / (name + ".png")).string());
    if (std::system(command.c_str()) != 0)
        std::fprintf(stderr, "screenshot %s failed\n", name.c_str());
}

std::string replace_all(std::string text, std::string_view from, std::string const& to)
{
    // The search resumes behind the inserted text, so a replacement that contains `from` is not
    // replaced again. `from` must not be empty, as an empty string matches everywhere.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The door's kerong sensor report, from its board and lock in the loaded configuration.
Result<void> lock_board_report(std::string const& door_id, std::string const& status)
{
    // Rejects a misspelt status here; published as it is, it would only show up later as a screen
    // that does not appear.
    if (status != "unlocked" && status != "locked")
        return fail("status must be unlocked or locked, not {}", status);
    auto config = TRY(config::require_global());
    auto door = config->cabinet.doors.find(door_id);
    if (door == config->cabinet.doors.end())
        return fail("Door '{}' not configured in cabinet.doors", door_id);
    // The page names a door, but the topic is addressed by board and lock. A door on board 2, lock
    // 5 has {boardId} replaced by 2 and {lockNumber} by 5.
    auto topic = replace_all(
        config->mqtt.topics.kerong.door_sensor_template, "{boardId}", std::to_string(door->second.board_id));
    topic = replace_all(std::move(topic), "{lockNumber}", std::to_string(door->second.lock_number));
    g_boards->publish(topic, Json { { "status", status } }.dump(), 1);
    return {};
}

// Gives what arrived through the two subscriptions made in the constructor, so a path can check
// which commands the kiosk sent to the locks.
Result<Json> board_messages()
{
    auto taken = Json::array();
    for (auto const& message : g_boards->messages())
        taken.push_back({ { "topic", message.topic }, { "payload", message.payload } });
    return taken;
}

// UTF-16LE, as the web view keeps its storage values, to UTF-8: each unit as a JSON \u escape,
// which the JSON reader joins into pairs and encodes.
std::string utf8_of_utf16le(std::string const& hex)
{
    std::string escaped = "\"";
    for (std::size_t at = 0; at + 4 <= hex.size(); at += 4)
        escaped += "\\u" + hex.substr(at + 2, 2) + hex.substr(at, 2);
    auto text = parse_json_text(escaped + "\"");
    // Text that does not parse gives an empty string, not an error.
    return text && text->is_string() ? text->get<std::string>() : std::string();
}

// The value of a web storage key as the web view has written it to disk so far (null until
// then): a restart reads the file, not the page's memory.
Result<Json> stored_on_disk(std::string const& key)
{
    // The constructor points this variable at the window's own data directory, so the search stays
    // inside it.
    char const* data_home = std::getenv("XDG_DATA_HOME");
    if (!data_home)
        return Json();
    // The web view adds and removes journal files meanwhile: a walk that trips over one is tried
    // again on the next look.
    std::error_code error;
    // The paths are collected before any database is opened, which keeps the walk short. The error
    // code covers opening the top directory; a failure while advancing throws and is caught below.
    std::vector<std::filesystem::path> files;
    try {
        for (auto const& entry : std::filesystem::recursive_directory_iterator(data_home, error))
            files.push_back(entry.path());
    } catch (std::filesystem::filesystem_error const&) {
        return Json();
    }
    for (auto const& file : files) {
        if (file.extension() != ".localstorage" || file.parent_path().filename() != "localstorage")
            continue;
        // Opened read-only and with a short busy timeout, so that looking does not hold up the web
        // view's own writes. A file that is locked or cannot be opened is passed over, and the
        // page's next poll tries again.
        auto connection = db::Connection::open(file.string(), { .busy_timeout_ms = 100, .read_only = true });
        if (!connection)
            continue;
        // hex() carries the raw bytes through as plain text, so the UTF-16 value is not misread as
        // UTF-8. The first file that holds the key decides the result.
        auto statement = connection->prepare("SELECT hex(value) FROM ItemTable WHERE key = ?1");
        if (!statement || !statement->bind_text(1, key) || !statement->step().value_or(false))
            continue;
        return Json(utf8_of_utf16le(statement->column_text(0).value_or("")));
    }
    return Json();
}

Result<void> take_screenshot(std::string const& name)
{
    // Reports success even when no picture was made; a missing file comes to light in
    // KioskWindow::screenshot.
    screenshot(name);
    return {};
}

Result<void> take_report(std::string const& report)
{
    std::lock_guard lock(g_mutex);
    // Stored before the shell is told to quit, so the report is in place by the time run() looks
    // for it.
    g_report = report;
    shell::quit();
    return {};
}

// The command and argument names here must match the invoke calls in DRIVER_PRELUDE, such as
// doorId and status for "__test_lock_board".
void add_driver_commands(ipc::Dispatcher& dispatcher)
{
    dispatcher.add({
        ipc::command("__test_screenshot", ipc::Runs::Pool, take_screenshot, ipc::text("name")),
        ipc::command("__test_report", ipc::Runs::Pool, take_report, ipc::text("report")),
        ipc::command("__test_lock_board", ipc::Runs::Pool, lock_board_report, ipc::text("doorId"), ipc::text("status")),
        ipc::command("__test_board_messages", ipc::Runs::Pool, board_messages),
        ipc::command("__test_stored_on_disk", ipc::Runs::Pool, stored_on_disk, ipc::text("key")),
    });
}

} // namespace

bool KioskWindow::peers_installed() { return CouchDbPeer::installed(); }

Screenshot::Pixel Screenshot::at(int x, int y) const
{
    // Pixels are stored row by row, three bytes each: in a picture 800 wide, pixel (2, 1) starts
    // at (1 * 800 + 2) * 3 = 2406. The caller must keep x and y inside the picture, as they are
    // not checked. Reading the bytes as unsigned keeps values above 127 positive.
    auto const* p = reinterpret_cast<unsigned char const*>(rgb.data()) + (std::size_t(y) * width + x) * 3;
    return { p[0], p[1], p[2] };
}

Result<Screenshot> KioskWindow::screenshot(std::string const& name) const
{
    // The same place the page's shot helper writes to, provided the working directory has not
    // changed since run().
    auto file = std::filesystem::current_path() / m_path.screens / (name + ".png");
    if (!std::filesystem::exists(file))
        return fail("no screenshot {}", file.string());
    // A binary PPM carries its size in a text header, so nothing else needs to know the display.
    auto decoded = process::run_process("ffmpeg",
        { "-loglevel", "error", "-i", file.string(), "-frames:v", "1", "-f", "image2pipe", "-c:v", "ppm", "-pix_fmt",
            "rgb24", "pipe:1" });
    if (!decoded)
        return fail("ffmpeg for {}: {}", file.string(), decoded.error().text);
    // A process that could not be run and one that ran but failed are told apart; the second
    // brings ffmpeg's own error output.
    if (!decoded->success())
        return fail("ffmpeg for {}: {}", file.string(), decoded->stderr_bytes);
    std::istringstream ppm(decoded->stdout_bytes);
    std::string magic;
    int depth = 0;
    Screenshot shot;
    // Reads a header such as "P6 800 600 255". The checks that follow also catch an empty or
    // cut-off output, because the stream is then in a failed state.
    ppm >> magic >> shot.width >> shot.height >> depth;
    ppm.get(); // the one white space that ends the header
    if (!ppm || magic != "P6" || depth != 255 || shot.width <= 0 || shot.height <= 0)
        return fail("{} did not decode to 8-bit RGB", file.string());
    // The stream now stands on the first pixel byte, so its position is the length of the header.
    auto start = static_cast<std::size_t>(ppm.tellg());
    // Three bytes per pixel: 800 by 600 needs 1,440,000. The size is checked before the copy
    // because substr would quietly return a shorter string, and at() would then read past its end.
    auto pixels = std::size_t(shot.width) * std::size_t(shot.height) * 3;
    if (decoded->stdout_bytes.size() < start + pixels)
        return fail("{} decoded to fewer pixels than {} by {}", file.string(), shot.width, shot.height);
    shot.rgb = decoded->stdout_bytes.substr(start, pixels);
    return shot;
}

KioskWindow::KioskWindow(WindowPath path)
    : m_path(std::move(path))
{
    // Without a given directory the window gets a temporary one of its own. A given one is used in
    // place and keeps its data, so a later window can start from what an earlier one left.
    if (m_path.homes.empty()) {
        m_fresh_homes = std::make_unique<TempDir>();
        m_home = m_fresh_homes->path();
    } else {
        m_home = m_path.homes;
    }
    // Connected and subscribed before the kiosk starts, so that its first lock commands are not
    // missed.
    m_boards = std::make_unique<MqttPeer>(m_broker.port(), "lock-boards");
    m_boards->subscribe("kerong/+/lock/+/command");
    m_boards->subscribe("/pcb/control");
    g_boards = m_boards.get();

    http::global_init();
    auto& directory = CouchDbPeer::shared();
    // put_as_admin returns an error text, and an empty one means success. The database has to
    // exist before the users below can be stored in it.
    if (auto made = directory.put_as_admin("/users"); !made.empty())
        throw std::runtime_error("users database: " + made);
    for (auto const& [id, user] : m_path.users) {
        if (auto put = directory.put_as_admin("/users/" + id, user); !put.empty())
            throw std::runtime_error("user " + id + ": " + put);
    }

    // The path may change the shipped configuration text before it is written; without a change
    // function it is used as shipped.
    auto config = shipped_config();
    if (m_path.config)
        config = m_path.config(std::move(config));
    std::filesystem::create_directories(m_home / "resources" / "config");
    // The stream is a temporary that is closed at the end of this statement, so the file is
    // complete before the shell reads it. A configuration left in a reused directory is replaced.
    std::ofstream(m_home / "resources" / "config" / "default.yaml", std::ios::binary | std::ios::trunc) << config;

    // Sends the application's files into the window's directory and its connections to the local
    // peers, with the ports they actually listen on.
    std::vector<std::pair<std::string, std::string>> env {
        { "XDG_DATA_HOME", data_home().string() },
        { "XDG_CONFIG_HOME", (m_home / "config").string() },
        { "APPDATA", (m_home / "appdata").string() },
        { "MQTT_MQTT_BROKER_HOST", "127.0.0.1" },
        { "MQTT_MQTT_BROKER_PORT", std::to_string(m_broker.port()) },
        { "MQTT_COUCHDB_HOST", "127.0.0.1" },
        { "MQTT_COUCHDB_PORT", std::to_string(directory.port()) },
        { "MQTT_COUCHDB_USERNAME", CouchDbPeer::ADMIN_USER },
        { "MQTT_COUCHDB_PASSWORD", CouchDbPeer::ADMIN_PASSWORD },
    };
    // The path's own variables come last, so they take precedence over the ones above with the
    // same name.
    env.insert(env.end(), m_path.env.begin(), m_path.env.end());
    // Held as members so that the settings last through run() and until the window is destroyed.
    for (auto const& [name, value] : env)
        m_env.push_back(std::make_unique<ScopedEnv>(name, value.c_str()));
}

// Runs before the members are destroyed, so the global does not outlast the peer it points to.
KioskWindow::~KioskWindow() { g_boards = nullptr; }

int KioskWindow::run()
{
    g_screens = std::filesystem::current_path() / m_path.screens;
    shell::ShellOptions options;
    options.assets = shell::embedded_assets();
    options.resource_dir = m_home / "resources";
    // The driver is put in parentheses because it is a function expression that is called on the
    // spot: "async (k) => {}" becomes "await (async (k) => {})(k)".
    options.page_scripts = { replace_all(DRIVER_PRELUDE, "(PATH)", "(" + m_path.driver + ")") };
    // The path's commands are copied into the lambda and registered after the application's and
    // the driver's.
    options.register_commands = [commands = m_path.commands](ipc::Dispatcher& dispatcher) {
        app::register_commands(dispatcher);
        add_driver_commands(dispatcher);
        if (commands)
            commands(dispatcher);
    };
    options.setup = app::setup;
    // The time limit ends a walk whose page hangs or does not load; otherwise shell::run would
    // keep waiting for a report.
    Runtime::instance().spawn_after(m_path.limit, [] { shell::quit(); });

    int code = shell::run(std::move(options));
    std::lock_guard lock(g_mutex);
    // An empty text means the shell ended before the page reported, and the report becomes a JSON
    // null, which walk() tests for.
    m_report = g_report.empty() ? Json() : Json::parse(g_report);
    return code;
}

::testing::AssertionResult walk(KioskWindow& kiosk)
{
    // The exit code is checked first, then whether there is a report at all, since only a report
    // that arrived can name a failure.
    if (int code = kiosk.run(); code != 0)
        return ::testing::AssertionFailure() << "the kiosk exited with " << code;
    auto const& report = kiosk.report();
    if (report.is_null())
        return ::testing::AssertionFailure() << "the page never reported";
    // The prelude adds this field when a step throws. The dump then shows the steps passed, the
    // error and the start of the text on the screen.
    if (report.contains("failure"))
        return ::testing::AssertionFailure() << report.dump(2);
    return ::testing::AssertionSuccess();
}

// Runs the chosen tests in a new process of this same test program, so they start with fresh
// globals and a fresh application. With one variable the command reads: NAME='value'
// '/path/to/tests' --gtest_filter='Suite.Case'.
int run_window_phase(std::vector<std::pair<std::string, std::string>> const& env, std::string const& gtest_filter)
{
    std::string command;
    for (auto const& [name, value] : env)
        command += name + "='" + value + "' ";
    auto self = std::filesystem::read_symlink("/proc/self/exe");
    command += "'" + self.string() + "' --gtest_filter='" + gtest_filter + "'";
    // Writes out buffered text first, so this process's earlier output comes before the child's.
    std::fflush(nullptr);
    int status = std::system(command.c_str());
    // The child's own exit code when it ended normally; 128 stands for any other end, such as a
    // signal, and so counts as a failure too.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

int run_window_tests(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    int result = RUN_ALL_TESTS();
    // std::_Exit skips static destructors and exit handlers and does not flush streams, so the
    // test output must be flushed here or its last part could be lost.
    std::fflush(nullptr);
    std::_Exit(result);
}

} // namespace tarvo::testing
