/*
 * Tests the child-process runner and, on top of it, the functions that ask PM2 about the
 * fingerprint reader service and control it. Plain shell tools exercise the runner's pipes, time
 * limit and errors; a real PM2 with a home directory of its own exercises status, control and the
 * forced check. That check returns a status, sends it as an event and, when the service is online,
 * schedules an MQTT ping, which a test holds back and runs by hand. The fingerprint status is
 * shared by the whole process, so tests that depend on it reset or set it first.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "config/app_config.hpp"
#include "core/utf8.hpp"
#include "process/process.hpp"
#include "support/couchdb_peer.hpp"
#include "support/recording_events.hpp"
#include "support/recording_mqtt.hpp"
#include "support/temp_dir.hpp"
#include "users/fingerprint.hpp"
#include "users/reader_process.hpp"

using namespace tarvo;
using namespace tarvo::users;
using namespace tarvo::process;
using namespace std::chrono_literals;
using tarvo::testing::RecordingMqttClient;
using tarvo::testing::ScopedEnv;
using tarvo::testing::TempDir;

namespace {

config::AppConfig ping_config()
{
    config::AppConfig config;
    config.mqtt.topics.fingerprint.ping = "/reader/ping";
    return config;
}

// A delayed task kept for the test to run, so no test waits for a timer.
struct HeldTask {
    // Stays empty until something is scheduled, so a test can tell "not scheduled" from a delay of
    // zero.
    std::optional<std::chrono::milliseconds> delay;
    std::function<void()> task;

    // The returned function writes into this object, so the HeldTask must outlive it. Scheduling
    // again replaces the task held before.
    DelayedTask scheduler()
    {
        return [this](std::chrono::milliseconds wait, std::function<void()> run) {
            delay = wait;
            task = std::move(run);
        };
    }
};

} // namespace

// Both streams have to be read together. If the parent read one to its end first, the child would
// block on the other once that pipe was full, and neither side would move again.
TEST(ProcessRunner, CapturesBothStreamsWithoutBlockingAndFeedsInput)
{
    // Far more than a pipe holds on each stream at once.
    auto big = run_process("sh", { "-c", "head -c 1000000 /dev/zero; head -c 700000 /dev/zero >&2; exit 3" });
    ASSERT_TRUE(big) << big.error().text;
    EXPECT_EQ(big->stdout_bytes.size(), 1000000u);
    EXPECT_EQ(big->stderr_bytes.size(), 700000u);
    // A non-zero exit is still a result with its output; an error is kept for a child that could
    // not be started or waited for.
    EXPECT_EQ(big->exit_code, 3);
    EXPECT_FALSE(big->success());

    ProcessOptions options;
    // cat ends when its input does, so the runner must close the pipe after writing or this call
    // would hang.
    options.input = "line one\n";
    auto echoed = run_process("cat", {}, options);
    ASSERT_TRUE(echoed);
    EXPECT_EQ(echoed->stdout_bytes, "line one\n");
    EXPECT_TRUE(echoed->success());

    // Arguments reach the program one by one, never through a shell line.
    auto literal = run_process("printf", { "%s|", "a b", "$(touch /tmp/never)", ";" });
    // printf repeats its format for each argument left over, so every "|" marks the end of one
    // argument. The "$(...)" comes back unexpanded.
    ASSERT_TRUE(literal);
    EXPECT_EQ(literal->stdout_bytes, "a b|$(touch /tmp/never)|;|");

    // Without input the child's standard input is at its end at once.
    auto no_input = run_process("cat", {});
    ASSERT_TRUE(no_input);
    EXPECT_EQ(no_input->stdout_bytes, "");

    // A child that ignores its input and exits is no write failure.
    ProcessOptions unread;
    // More than a pipe holds by default on Linux, so part of it is still unwritten when "true"
    // exits. Writing to the closed pipe raises SIGPIPE, which by default would end the test
    // program itself.
    unread.input = std::string(300000, 'x');
    auto ignored = run_process("true", {}, unread);
    ASSERT_TRUE(ignored) << ignored.error().text;
    EXPECT_TRUE(ignored->success());

    // The shell kills itself. A child ended by a signal has no exit code, so the field is empty
    // and success() is false.
    auto signalled = run_process("sh", { "-c", "kill -9 $$" });
    ASSERT_TRUE(signalled);
    EXPECT_FALSE(signalled->exit_code);
    EXPECT_FALSE(signalled->success());

    auto missing = run_process("no-such-program-here", {});
    ASSERT_FALSE(missing);
    // The step tells a program that could not be started from one that ran too long, which reports
    // Wait.
    EXPECT_EQ(missing.error().step, ProcessStep::Spawn);
    EXPECT_EQ(missing.error().text, "No such file or directory");
}

TEST(ProcessRunner, StopsAChildThatOutlivesItsTime)
{
    ProcessOptions options;
    options.timeout = 300ms;
    auto started = std::chrono::steady_clock::now();
    auto slow = run_process("sleep", { "30" }, options);
    ASSERT_FALSE(slow);
    EXPECT_EQ(slow.error().step, ProcessStep::Wait);
    EXPECT_EQ(slow.error().text, "sleep did not finish within 300 ms and was stopped");
    // Far below the 30 seconds of the sleep, so the child was stopped and not waited out; the wide
    // margin allows for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);

    // A daemon that keeps the pipes open does not hold up its parent's answer.
    ProcessOptions generous;
    // The background sleep inherits the output pipes, so they reach their end only when it exits,
    // well after the shell. The answer must still carry what the shell wrote.
    generous.timeout = 20s;
    auto parent = run_process("sh", { "-c", "sleep 3 & echo started" }, generous);
    ASSERT_TRUE(parent) << parent.error().text;
    EXPECT_EQ(parent->stdout_bytes, "started\n");
}

TEST(ProcessRunner, Utf8LossyReplacesEachBrokenSequence)
{
    struct Case {
        std::string bytes;
        std::string expected;
    };
    // A sequence cut short, such as E2 82, becomes one replacement character. Bytes that cannot
    // begin or continue a valid sequence are replaced singly: C0 AF gives two, and ED A0 80, an
    // encoded surrogate, gives three. Some literals are split because a hex escape would otherwise
    // swallow a following "b" or "A" as another digit.
    for (auto const& one : std::vector<Case> {
             { "plain", "plain" },
             { "ñandú", "ñandú" },
             { "a\xFF"
               "b",
                 "a\xEF\xBF\xBD"
                 "b" },
             { "\xE2\x82", "\xEF\xBF\xBD" },
             { "\xE2\x82"
               "A",
                 "\xEF\xBF\xBD"
                 "A" },
             { "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD" },
             { "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" },
             { "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80" },
         }) {
        SCOPED_TRACE(one.bytes);
        EXPECT_EQ(utf8_lossy(one.bytes), one.expected);
    }
}

TEST(ReaderProcess, StatusOutputIsReducedToOnlineOrStopped)
{
    struct Case {
        char const* output;
        char const* expected;
    };
    // Surrounding white space is ignored and the rest must be exactly "online". Two lines of
    // "online" or a capital letter therefore count as stopped, as does empty output.
    for (auto const& one : std::vector<Case> { { "online", "online" }, { "stopped", "stopped" },
             { "  online\n", "online" }, { "errored\n", "stopped" }, { "", "stopped" }, { "\n", "stopped" },
             { "online\nonline\n", "stopped" }, { "Online", "stopped" } }) {
        SCOPED_TRACE(one.output);
        EXPECT_EQ(interpret_pm2_status(one.output), one.expected);
    }
}

TEST(ReaderProcess, WithoutShNothingIsStartedWrittenOrSent)
{
    TempDir empty;
    // PATH holds nothing but an empty directory, so the shell that runs the pm2 command cannot be
    // found.
    ScopedEnv path("PATH", empty.path().c_str());
    reset_fingerprint_status();
    auto [app, events] = tarvo::testing::recording_app();
    auto client = std::make_shared<RecordingMqttClient>();
    auto config = ping_config();
    HeldTask held;

    std::string expected = "Failed to execute pm2 status command: No such file or directory";
    EXPECT_EQ(get_fingerprint_process_status().error(), expected);
    // The error names the status command here too: control asks for the status before it chooses
    // between start and restart.
    EXPECT_EQ(control_fingerprint_process().error(), expected);
    EXPECT_EQ(force_fingerprint_status_check(client, app, &config, held.scheduler()).error(), expected);
    // The check gives up before it touches the shared status, so the value left by the reset is
    // still there, and neither an event nor a ping follows.
    EXPECT_EQ(get_fingerprint_status().status, "unknown");
    EXPECT_TRUE(events->events().empty());
    EXPECT_FALSE(held.task);
}

TEST(ReaderProcess, ListsTheFtdiAdaptersByFileName)
{
    TempDir root;
    // A directory that does not exist is an error, while an empty one, below, is an empty list.
    auto missing = list_usb_devices(root / "serial/by-id");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Failed to read devices directory: No such file or directory");

    auto dir = root / "by-id";
    std::filesystem::create_directories(dir);
    EXPECT_EQ(list_usb_devices(dir).value(), std::vector<std::string> {});

    root.write("by-id/usb-FTDI_FT232R_USB_UART_A1-if00-port0", "");
    root.write("by-id/usb-Prolific_Technology_PL2303-if00-port0", "");
    // The FTDI mark counts anywhere in the name, not just at its start.
    root.write("by-id/pci-0000-usb-FTDI_inner-port0", "");
    auto listed = list_usb_devices(dir).value();
    // Directory entries come in no fixed order.
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed,
        (std::vector<std::string> { "pci-0000-usb-FTDI_inner-port0", "usb-FTDI_FT232R_USB_UART_A1-if00-port0" }));
}

// The real PM2 from tests/peers, with its own home, running a stand-in reader service.
class Pm2Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip here leaves m_home empty, and TearDown still runs, which is why it looks at
        // m_home before calling PM2.
        if (!tarvo::testing::peer_program_installed("pm2"))
            GTEST_SKIP() << "tests/peers is not installed (npm ci in tests/peers)";
        // A home of its own gives the test its own PM2 daemon and process list, apart from any
        // already on the machine.
        m_home.emplace("PM2_HOME", (m_dir / "pm2").c_str());
        // The peers' directory comes first so that its pm2 is the one found; the rest of PATH
        // stays for sh and node. An unset PATH gives a null pointer, from which no string may be
        // built.
        auto path = tarvo::testing::peers_bin_dir().string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
        m_path.emplace("PATH", path.c_str());
        // The timer does nothing but keep node from exiting.
        m_service = m_dir.write("pulsedock.js", "setInterval(() => {}, 1000);\n");
        reset_fingerprint_status();
    }

    // The PM2 daemon outlives the commands that started it, so it is stopped here, while PM2_HOME
    // still points to it: the members are destroyed after TearDown.
    void TearDown() override
    {
        if (m_home)
            (void)pm2({ "kill" });
    }

    ProcessResult pm2(std::vector<std::string> args)
    {
        ProcessOptions options;
        options.timeout = 60s;
        return run_process("pm2", std::move(args), options);
    }

    void start_service()
    {
        auto started = pm2({ "start", m_service.string(), "--name", "pulsedock" });
        ASSERT_TRUE(started && started->success()) << (started ? started->stderr_bytes : started.error().text);
    }

    // Declared first and so destroyed last, after the two variables whose values point into it.
    TempDir m_dir;
    std::optional<ScopedEnv> m_home;
    std::optional<ScopedEnv> m_path;
    std::filesystem::path m_service;
};

TEST_F(Pm2Test, StatusAndControlFollowTheRealProcess)
{
    EXPECT_EQ(get_fingerprint_process_status().value(), "stopped"); // not known to PM2 at all

    // Unknown to PM2, "start pulsedock" has nothing to start: PM2's complaint is the answer.
    auto unknown = control_fingerprint_process();
    ASSERT_FALSE(unknown);
    EXPECT_TRUE(unknown.error().starts_with("PM2 command failed: ")) << unknown.error();

    start_service();
    EXPECT_EQ(get_fingerprint_process_status().value(), "online");
    auto restarted = control_fingerprint_process();
    ASSERT_TRUE(restarted) << restarted.error();
    EXPECT_EQ(*restarted, "Fingerprint process restarted");
    // PM2 writes this file when its process list is saved, so control does more than restart the
    // service.
    EXPECT_TRUE(std::filesystem::exists(m_dir / "pm2/dump.pm2"));

    // A stopped service stays in PM2's list, unlike the unknown one at the start of the test, so
    // control can now start it by name.
    auto stopped = pm2({ "stop", "pulsedock" });
    ASSERT_TRUE(stopped && stopped->success());
    EXPECT_EQ(get_fingerprint_process_status().value(), "stopped");
    auto started = control_fingerprint_process();
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(*started, "Fingerprint process started");
    EXPECT_EQ(get_fingerprint_process_status().value(), "online");
}

TEST_F(Pm2Test, ForcedCheckRecordsTellsAndPingsWhenOnline)
{
    auto [app, events] = tarvo::testing::recording_app();
    auto client = std::make_shared<RecordingMqttClient>();
    auto config = ping_config();

    HeldTask idle;
    // Begins from "running", so the check has to correct a stale status. The comparison with the
    // copy taken next shows that last_ping is carried over.
    update_fingerprint_status(true, "running");
    auto before = get_fingerprint_status();
    auto stopped = force_fingerprint_status_check(client, app, &config, idle.scheduler());
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_FALSE(stopped->is_running);
    EXPECT_EQ(stopped->status, "stopped");
    EXPECT_EQ(stopped->last_ping, before.last_ping);
    EXPECT_FALSE(idle.task); // no ping for a stopped service

    start_service();
    HeldTask held;
    auto online = force_fingerprint_status_check(client, app, &config, held.scheduler());
    ASSERT_TRUE(online) << online.error();
    EXPECT_TRUE(online->is_running);
    // PM2's word "online" is recorded as "running".
    EXPECT_EQ(online->status, "running");
    EXPECT_TRUE(online->last_response);

    auto sent = events->named("fingerprint-status-changed");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].payload["status"], "stopped");
    // The second event carries the same status the caller received, in full.
    EXPECT_EQ(sent[1].payload, Json(*online));

    ASSERT_TRUE(held.task);
    EXPECT_EQ(held.delay, 200ms);
    EXPECT_TRUE(client->published().empty()); // the ping waits for its delay
    // Runs the held task in place of the timer; the ping is sent now, with an empty payload, to
    // the topic from ping_config.
    held.task();
    auto published = client->published();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].topic, "/reader/ping");
    EXPECT_EQ(published[0].payload, "");
}
