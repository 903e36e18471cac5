// The set-up sequence as the headless host runs it, observed through its log and answers.
#include <gtest/gtest.h>
#include <thread>

#include "http/http_client.hpp"
#include "kiosk_host.hpp"
#include "support/host_process.hpp"
#include "support/taken_port.hpp"
#include "support/temp_dir.hpp"

using tarvo::Json;
using tarvo::testing::HostProcess;
using tarvo::testing::TempDir;

namespace {

// Gives each test a private machine in a temporary directory and runs the host in it, so that
// set-up can be judged by its log lines, command answers and files. A first start copies the
// default configuration from the resources to the user's directory, and later starts on the same
// machine read that copy; tests therefore edit the resource file before the first start or the
// user's file after it. Most tests use `run`, which ends the host before reading the log. Those
// that must watch a living host create a `HostProcess` from `options` themselves.
struct Machine {
    TempDir dir;

    Machine(bool with_default_config = true)
    {
        // Without this file the host finds no default to copy, which is how tests get a start with
        // no configuration.
        if (with_default_config)
            dir.write("resources/config/default.yaml", tarvo::testing::shipped_config());
        std::filesystem::create_directories(dir.path() / "work");
    }

    // Follows from `XDG_CONFIG_HOME` in `options`; the second "config" in the path belongs to the
    // application's own directory.
    std::filesystem::path user_config() const { return dir.path() / "config/io.tarvo.tracking/config/default.yaml"; }

    HostProcess::Options options() const
    {
        HostProcess::Options options;
        options.args = { "--resource-dir", (dir.path() / "resources").string() };
        // Home, data and configuration directories all point into the temporary one, so the user's
        // real files stay out of the test. Colour is turned off and the level set to info because
        // the tests search the log for plain INFO text.
        options.env = { { "HOME", dir.path().string() }, { "XDG_DATA_HOME", (dir.path() / "data").string() },
            { "XDG_CONFIG_HOME", (dir.path() / "config").string() }, { "APPDATA", (dir.path() / "appdata").string() },
            { "NO_COLOR", "1" }, { "TARVO_LOG", "tarvo_tracking_lib=info" } };
        options.working_dir = dir.path() / "work";
        return options;
    }

    // Runs the host until end of input and answers its log.
    std::string run(std::vector<std::pair<std::string, Json>> calls = {}, std::vector<Json>* answers = nullptr) const
    {
        HostProcess host(options());
        for (auto const& [command, args] : calls) {
            auto answer = host.call(command, args);
            // Answers are appended in call order, so `answers[0]` belongs to the first call.
            if (answers)
                answers->push_back(answer);
        }
        // The end of input is what makes the host leave. The log is read after the exit, so lines
        // written while shutting down are in it too.
        host.close_input();
        host.wait_exit(std::chrono::seconds(20));
        return host.stderr_text();
    }
};

// Matches text anywhere in the log, so part of a line is enough.
bool has_line(std::string const& log, std::string const& text) { return log.find(text) != std::string::npos; }

} // namespace

TEST(Setup, FirstStartCopiesTheDefaultConfigurationThenLoadsIt)
{
    Machine machine;
    std::vector<Json> answers;
    auto log = machine.run({ { "is_dev_mode", Json::object() } }, &answers);
    EXPECT_TRUE(has_line(log,
        "INFO  (TARVO_TRACKING_LIB): Dorivaza Cabinet database initialized at: \""
            + (machine.dir.path() / "data/io.tarvo.tracking/tracking_cabinet.db").string() + "\""))
        << log;
    EXPECT_TRUE(has_line(log, "Config file copied to: \"" + machine.user_config().string() + "\"")) << log;
    EXPECT_TRUE(has_line(log, "INFO  (TARVO_TRACKING_LIB): Global config initialized successfully")) << log;
    EXPECT_TRUE(std::filesystem::exists(machine.user_config()));
    // The broker is not contacted during set-up, so an unreachable one is no failure.
    EXPECT_TRUE(has_line(log, "INFO  (TARVO_TRACKING_LIB): MQTT client initialized successfully")) << log;
    EXPECT_FALSE(has_line(log, "Failed to sync cabinet doors")) << log;
    // Must be fatal: the next line would index an empty vector.
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0]["ok"], false);
}

TEST(Setup, SessionCleanupRunsAsATaskOfItsOwn)
{
    Machine machine;
    // Started directly rather than through `run`, which would close the input at once instead of
    // leaving the host alive while the task finishes.
    HostProcess host(machine.options());
    // The clean-up is spawned during set-up and reports when it is done, not before set-up returns.
    std::string log;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Ends on the message or after ten seconds; the check below tells which of the two it was.
    while (!has_line(log, "Session cleanup completed successfully") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        log = host.stderr_text();
    }
    EXPECT_TRUE(has_line(log, "INFO  (TARVO_TRACKING_LIB): Session cleanup completed successfully")) << log;
}

TEST(Setup, SecondStartNeverOverwritesTheUsersFile)
{
    Machine machine;
    // The first start is needed for its side effect: it creates the user's file that is edited
    // next.
    machine.run();
    auto text = tarvo::testing::read_file(machine.user_config());
    auto edited = text;
    auto at = edited.find("dev_mode: false");
    ASSERT_NE(at, std::string::npos);
    // 15 is the length of "dev_mode: false", so exactly that text is replaced.
    edited.replace(at, 15, "dev_mode: true");
    machine.dir.write("config/io.tarvo.tracking/config/default.yaml", edited);

    std::vector<Json> answers;
    auto log = machine.run({ { "is_dev_mode", Json::object() } }, &answers);
    EXPECT_FALSE(has_line(log, "Config file copied to")) << log;
    // The shipped file says false, so true can only come from the edited copy, which shows it was
    // both kept and read.
    EXPECT_EQ(answers[0]["ok"], true);
}

TEST(Setup, WithoutAnyConfigurationTheKioskStillStarts)
{
    Machine machine(false);
    std::vector<Json> answers;
    auto log = machine.run({ { "is_dev_mode", Json::object() } }, &answers);
    EXPECT_TRUE(has_line(log, "ERROR (TARVO_TRACKING_LIB): Failed to load global config")) << log;
    EXPECT_TRUE(has_line(log, "Dorivaza Cabinet database initialized at")) << log;
    // The command is still answered, with an error in place of a value.
    EXPECT_EQ(answers[0]["err"], "Global config not initialized");
    // Port 8080 may be taken by a parallel run; either way the portal tried it without a key.
    EXPECT_TRUE(has_line(log, "HTTP portal server listening on 0.0.0.0:8080")
        || has_line(log, "Failed to bind HTTP server on port 8080: "))
        << log;
    EXPECT_TRUE(has_line(log, "INFO  (TARVO_TRACKING_LIB): API sync disabled (no sync URL configured)")) << log;
    EXPECT_TRUE(
        has_line(log, "ERROR (TARVO_TRACKING_LIB): Failed to initialize MQTT client: Failed to load MQTT config: "))
        << log;
}

TEST(Setup, MissingStateIsNamedByTheCommandsThatNeedIt)
{
    Machine machine(false);
    std::vector<Json> answers;
    machine.run(
        { { "dispense", { { "request", "not even an object" } } }, { "get_active_cabinet_id", Json::object() } },
        &answers);
    // The request is a plain string, yet the answer names the missing state: that check comes
    // before the arguments are parsed.
    EXPECT_EQ(answers[0]["err"],
        "state not managed for field `mqttClient` on command `dispense`. You must call "
        "`.manage()` before using this command");
    EXPECT_EQ(answers[1]["err"],
        "state not managed for field `config` on command `get_active_cabinet_id`. You must "
        "call `.manage()` before using this command");
}

TEST(Setup, SyncUrlWithoutCabinetIdKeepsTheClient)
{
    Machine machine;
    machine.run();
    auto text = tarvo::testing::read_file(machine.user_config());
    auto replace = [&](std::string const& from, std::string const& to) {
        auto at = text.find(from);
        // Leaves only the lambda when the text is not found; the test goes on but is marked as
        // failed.
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
    };
    replace("active_cabinet_id: \"CAB-001\"", "active_cabinet_id: \"\"");
    machine.dir.write("config/io.tarvo.tracking/config/default.yaml", text);
    HostProcess::Options options = machine.options();
    // Captures `options` by reference, so the variable set below, after the lambda is defined,
    // still reaches the host.
    auto host_log = [&] {
        HostProcess host(options);
        host.close_input();
        host.wait_exit(std::chrono::seconds(20));
        return host.stderr_text();
    };
    options.env["MQTT_SYNC_URL"] = "http://127.0.0.1:9";
    auto log = host_log();
    EXPECT_TRUE(has_line(log, "INFO  (TARVO_TRACKING_LIB): API sync enabled: http://127.0.0.1:9")) << log;
    // Both lines are expected together: the URL alone enables the sync client, while the loop also
    // needs a cabinet id.
    EXPECT_TRUE(has_line(log, "WARN  (TARVO_TRACKING_LIB): No active cabinet_id configured, sync loop will not start"))
        << log;
}

TEST(Setup, UnopenableDatabaseIsNotRegistered)
{
    Machine machine;
    // A file where the data directory should be: the database cannot be created.
    machine.dir.write("data/io.tarvo.tracking", "not a directory");
    auto log = machine.run();
    EXPECT_TRUE(has_line(log, "ERROR (TARVO_TRACKING_LIB): Failed to initialize Dorivaza Cabinet database: ")) << log;
    // A failed database does not stop the set-up; the configuration is still loaded.
    EXPECT_TRUE(has_line(log, "Global config initialized successfully")) << log;
}

namespace {

// The portal's section of the configuration as the test wants it.
void set_portal(Machine const& machine, std::string const& section)
{
    auto text = tarvo::testing::shipped_config();
    auto begin = text.find("http_server:\n");
    ASSERT_NE(begin, std::string::npos);
    // A section ends at the first blank line, which stays in place, so `section` is passed without
    // a line break at its end. When no blank line follows, the replacement runs to the end of the
    // file.
    auto end = text.find("\n\n", begin);
    text.replace(begin, end == std::string::npos ? std::string::npos : end - begin, section);
    machine.dir.write("resources/config/default.yaml", text);
}

// Waits for a log line containing `text` and answers the rest of that line.
std::optional<std::string> wait_for_line(HostProcess& host, std::string const& text)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        // The whole log is fetched again on each pass, so a line written before the call is found
        // as well.
        auto log = host.stderr_text();
        if (auto at = log.find(text); at != std::string::npos) {
            auto rest = log.substr(at + text.size());
            return rest.substr(0, rest.find('\n'));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

} // namespace

TEST(Setup, ThePortalServesWithItsKeyBesideTheCommands)
{
    Machine machine;
    // Port 0 lets the system choose a free port, so parallel runs do not collide; the number has
    // to be read from the log.
    set_portal(machine, "http_server:\n  enabled: true\n  port: 0\n  api_key: \"k3y\"");
    machine.dir.write("resources/portal/dist/index.html", "<title>Portal</title>");
    HostProcess host(machine.options());
    auto port = wait_for_line(host, "INFO  (HTTP_SERVER): HTTP portal server listening on 0.0.0.0:");
    ASSERT_TRUE(port) << host.stderr_text();
    EXPECT_EQ(host.stderr_text().find("WARN  (HTTP_SERVER)"), std::string::npos) << host.stderr_text();

    auto base = "http://127.0.0.1:" + *port;
    tarvo::http::HttpClient client({ std::chrono::seconds(5), std::chrono::seconds(10), std::nullopt });
    struct Case {
        std::string path;
        bool with_key;
        long status;
    };
    // The health check and the page are open to anyone, while the dashboard data answers 401
    // without the key and 200 with it.
    std::vector<Case> const cases {
        { "/health", false, 200 },
        { "/", false, 200 },
        { "/api/dashboard?cabinet_id=CAB-001", false, 401 },
        { "/api/dashboard?cabinet_id=CAB-001", true, 200 },
        { "/api/inventory?cabinet_id=CAB-001", true, 200 },
        { "/api/transactions?cabinet_id=CAB-001", true, 200 },
        { "/api/products/top-dispensed", true, 200 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.path);
        auto request = tarvo::http::Request::get(base + c.path);
        if (c.with_key)
            request.bearer_auth("k3y");
        auto answer = client.send(request);
        // A 401 is still an answer; this fails only when the request itself did not get through.
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(answer->status, c.status);
    }
    // No such file exists in the portal's directory: a path it does not know gets the index page,
    // and without a key.
    auto page = client.send(tarvo::http::Request::get(base + "/history/today"));
    ASSERT_TRUE(page);
    EXPECT_EQ(page->body, "<title>Portal</title>");

    // Compared as text, so the order of the fields counts too. With nothing dispensed the summary
    // holds null for `top_dispensed`, while the command of its own below answers an empty list.
    EXPECT_EQ(host.call("get_dashboard_summary", { { "cabinetId", "CAB-001" } })["ok"].dump(),
        R"({"inventory":[],"recent_transactions":[],"alerts":[],"top_dispensed":null})");
    EXPECT_EQ(host.call("get_top_dispensed")["ok"], Json::array());
    EXPECT_EQ(host.call("get_user_activity", { { "userId", "u1" } })["ok"], Json::array());
}

TEST(Setup, ADisabledOrUnboundPortalLeavesTheRestRunning)
{
    {
        Machine machine;
        set_portal(machine, "http_server:\n  enabled: false\n  port: 0");
        std::vector<Json> answers;
        auto log = machine.run({ { "is_dev_mode", Json::object() } }, &answers);
        EXPECT_TRUE(has_line(log, "INFO  (TARVO_TRACKING_LIB): HTTP portal server disabled by config")) << log;
        EXPECT_FALSE(has_line(log, "HTTP portal server listening")) << log;
        EXPECT_EQ(answers[0]["ok"], false);
    }
    {
        // Holds its port until the end of this block, so the host's attempt to bind the same
        // number has to fail.
        tarvo::testing::TakenPort taken;
        ASSERT_TRUE(taken.ok());
        auto port = std::to_string(taken.port());

        Machine machine;
        set_portal(machine, "http_server:\n  enabled: true\n  port: " + port);
        std::vector<Json> answers;
        auto log = machine.run({ { "is_dev_mode", Json::object() } }, &answers);
        EXPECT_TRUE(has_line(log, "ERROR (HTTP_SERVER): Failed to bind HTTP server on port " + port + ": ")) << log;
        EXPECT_FALSE(has_line(log, "HTTP portal server listening")) << log;
        // The failed bind is logged as an error, yet commands are still answered.
        EXPECT_EQ(answers[0]["ok"], false);
    }
}
