/*
 * Covers the fingerprint reader from single commands to a full exchange over a broker. The command
 * functions take an MQTT client and a configuration pointer, publish one message and answer with a
 * fixed text. Reports from the reader go the other way, through the message handler into a status
 * slot shared by the whole process, so tests that depend on the slot reset it first. The
 * permission tests put small scripts named pm2 and sudo at the front of PATH and examine what
 * those were given. The last test connects both directions through a link, a broker and a peer
 * that plays the reader.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "config/app_config.hpp"
#include "doors/handler.hpp"
#include "doors/link.hpp"
#include "logging/log.hpp"
#include "support/log_capture.hpp"
#include "support/mosquitto.hpp"
#include "support/recording_events.hpp"
#include "support/recording_mqtt.hpp"
#include "support/temp_dir.hpp"
#include "users/fingerprint.hpp"

using namespace tarvo;
using namespace tarvo::users;
using tarvo::testing::captured_log_of;
using tarvo::testing::RecordingMqttClient;
using tarvo::testing::ScopedEnv;
using tarvo::testing::TempDir;

namespace {

// The enroll and cancel topics are not set here, so those two commands publish to the defaults of
// the configuration type. The password is an unusual text so that a search through logs and error
// messages cannot find it by accident.
config::AppConfig reader_config()
{
    config::AppConfig config;
    auto& topics = config.mqtt.topics.fingerprint;
    topics.enable = "/reader/enable";
    topics.disable = "/reader/disable";
    topics.delete_all = "/reader/delete_all";
    topics.ping = "/reader/ping";
    config.cabinet.active_cabinet_id = "C1";
    config.system.sudo_password = "s3cr3t-Pa55";
    return config;
}

// Every debug line of the application written while `action` runs.
template <typename Action> std::string captured_app_log(Action&& action)
{
    // The filter lets the application's debug lines through, so a secret logged at the lowest of
    // the usual levels would be seen as well.
    return captured_log_of("tarvo_tracking_lib=debug", std::forward<Action>(action));
}

// An executable shell script in `dir`.
void script(TempDir const& dir, std::string const& name, std::string const& body)
{
    // Writing the same name again replaces the script, which lets a test change how a program
    // behaves halfway through. Without the execute permission set below, the program could not be
    // started by its name.
    auto path = dir.write(name, "#!/bin/sh\n" + body);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// PATH holding only `dir` and the system's own programs (sh, grep, awk).
std::string path_with(TempDir const& dir) { return dir.path().string() + ":/usr/bin:/bin"; }

} // namespace

TEST(FingerprintReader, EachCommandPublishesItsMessage)
{
    auto config = reader_config();
    struct Case {
        char const* name;
        // One signature for all commands, so a single loop can run them. The ping returns a plain
        // string because it has no failure to report, and is wrapped in a Result to fit.
        std::function<Result<std::string>(doors::MqttClient&)> run;
        char const* topic;
        char const* payload;
        char const* answer;
    };
    std::vector<Case> cases {
        { "enable", [&](auto& c) { return enable_fingerprint_reader(c, &config); }, "/reader/enable", "true",
            "Fingerprint reader enabled" },
        { "disable", [&](auto& c) { return disable_fingerprint_reader(c, &config); }, "/reader/disable", "",
            "Fingerprint reader disabled" },
        { "enroll", [&](auto& c) { return start_fingerprint_enroll(c, "111", &config); }, "/pulsedock/enroll",
            R"({"container_id":"C1","user":"111"})", "Enroll started" },
        { "cancel", [&](auto& c) { return cancel_fingerprint_enroll(c, &config); }, "/pulsedock/cancel_enroll", "",
            "Enroll cancelled" },
        { "delete all", [&](auto& c) { return delete_all_fingerprints(c, &config); }, "/reader/delete_all", "",
            "Delete command sent" },
        { "ping", [&](auto& c) { return Result<std::string>(ping_fingerprint_service(c, &config)); }, "/reader/ping",
            "", "Ping sent" },
    };
    for (auto const& one : cases) {
        SCOPED_TRACE(one.name);
        // A new client for each command, so the count of 1 below belongs to this command alone.
        RecordingMqttClient client;
        auto answer = one.run(client);
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(*answer, one.answer);
        auto published = client.published();
        ASSERT_EQ(published.size(), 1u);
        EXPECT_EQ(published[0].topic, one.topic);
        EXPECT_EQ(published[0].payload, one.payload);
        EXPECT_EQ(published[0].qos, doors::QoS::AtLeastOnce);
        // A retained command would be delivered again to a reader that subscribes later; an old
        // enrolment or delete request would then run without anyone asking for it.
        EXPECT_FALSE(published[0].retain);
    }
}

TEST(FingerprintReader, FailuresCarryThePublishErrorAndNothingGoesOutWithoutConfiguration)
{
    auto config = reader_config();
    // The ping is not in this table, because it answers the same text whether or not it could
    // publish; it has its own test below.
    struct Case {
        char const* name;
        std::function<Result<std::string>(doors::MqttClient&, config::AppConfig const*)> run;
        char const* failed;
    };
    std::vector<Case> cases {
        { "enable", [](auto& c, auto* k) { return enable_fingerprint_reader(c, k); },
            "Failed to enable fingerprint reader: Failed to publish MQTT message: queue closed" },
        { "disable", [](auto& c, auto* k) { return disable_fingerprint_reader(c, k); },
            "Failed to disable fingerprint reader: Failed to publish MQTT message: queue closed" },
        { "enroll", [](auto& c, auto* k) { return start_fingerprint_enroll(c, "1", k); },
            "Failed to start enroll: Failed to publish MQTT message: queue closed" },
        { "cancel", [](auto& c, auto* k) { return cancel_fingerprint_enroll(c, k); },
            "Failed to cancel enroll: Failed to publish MQTT message: queue closed" },
        { "delete all", [](auto& c, auto* k) { return delete_all_fingerprints(c, k); },
            "Failed to send delete command: Failed to publish MQTT message: queue closed" },
    };
    for (auto const& one : cases) {
        SCOPED_TRACE(one.name);
        RecordingMqttClient client;
        // The missing configuration is tried before fail_with. The error carries no command
        // prefix, and the empty list shows that no message was sent to a guessed topic.
        auto unset = one.run(client, nullptr);
        ASSERT_FALSE(unset);
        EXPECT_EQ(unset.error(), "Global config not initialized");
        EXPECT_TRUE(client.published().empty());

        client.fail_with("Failed to publish MQTT message: queue closed");
        auto failed = one.run(client, &config);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error(), one.failed);
    }

    // The log names the enrolment failure with its own prefix.
    RecordingMqttClient client;
    // The answer to the caller and the log line have different prefixes, so the log is captured
    // and searched separately.
    client.fail_with("boom");
    auto log = captured_app_log([&] { (void)start_fingerprint_enroll(client, "1", &config); });
    EXPECT_NE(log.find("Failed to publish fingerprint enroll MQTT message: boom"), std::string::npos) << log;
}

TEST(FingerprintReader, EnrollRequestIsCompactJsonInNameOrder)
{
    struct Case {
        char const* cabinet;
        char const* rut;
        char const* expected;
    };
    for (auto const& one : std::vector<Case> {
             { "C1", "111", R"({"container_id":"C1","user":"111"})" },
             { "", "111", R"({"container_id":"","user":"111"})" },
             { "C1", "", R"({"container_id":"C1","user":""})" },
             { "C1", "a\"b\\c", R"({"container_id":"C1","user":"a\"b\\c"})" },
             { "C1", "ñ", "{\"container_id\":\"C1\",\"user\":\"ñ\"}" },
         }) {
        SCOPED_TRACE(one.expected);
        EXPECT_EQ(enroll_request_payload(one.cabinet, one.rut), one.expected);
    }
    // Counted without blanks: 14 for the first quoted name, 4 for its value, 6 for the second
    // name, 5 for its value, and 5 for braces, colons and the comma, which makes 34. A single
    // space after a colon would give 35.
    EXPECT_EQ(std::string(R"({"container_id":"C1","user":"111"})").size(), 34u);
}

TEST(FingerprintReader, PingAlwaysAnswersAndRecordsTheAttempt)
{
    // The slot outlives each test, so a status left by an earlier one would spoil the checks for
    // `unknown`.
    reset_fingerprint_status();
    RecordingMqttClient client;
    // Without a configuration there is no topic to publish to, yet the attempt is recorded and the
    // usual answer given. The status stays `unknown`, since sending a ping proves nothing about
    // the reader.
    EXPECT_EQ(ping_fingerprint_service(client, nullptr), "Ping sent");
    EXPECT_TRUE(client.published().empty());
    auto first = get_fingerprint_status();
    ASSERT_TRUE(first.last_ping);
    EXPECT_EQ(first.status, "unknown");

    auto config = reader_config();
    client.fail_with("broker gone");
    EXPECT_EQ(ping_fingerprint_service(client, &config), "Ping sent");
    // Both pings can fall into the same tick of the clock, so the second time may equal the first
    // but not precede it.
    EXPECT_GE(*get_fingerprint_status().last_ping, *first.last_ping);
}

TEST(FingerprintReader, StateCommandsHoldNoState)
{
    // Two reads with a reset between them give the same content, `waiting` with no user. The time
    // is the one field that moves, so nothing is kept from call to call.
    auto before = get_fingerprint_state();
    EXPECT_EQ(reset_fingerprint_state(), "Fingerprint state reset");
    auto after = get_fingerprint_state();
    EXPECT_EQ(Json(after)["state"], "waiting");
    EXPECT_TRUE(Json(after)["user"].is_null());
    EXPECT_GE(after.timestamp, before.timestamp);
    EXPECT_EQ(Json(after).size(), 3u);
}

TEST(FingerprintStatusSlot, ReportsMoveOnlyTheirOwnFields)
{
    reset_fingerprint_status();
    EXPECT_EQ(Json(get_fingerprint_status()).dump(),
        R"({"is_running":false,"last_ping":null,"last_response":null,"status":"unknown"})");

    // A running report counts as a response from the reader, so it sets last_response. It leaves
    // last_ping empty, because no ping was sent.
    update_fingerprint_status(true, "running");
    auto running = get_fingerprint_status();
    EXPECT_TRUE(running.is_running);
    EXPECT_EQ(running.status, "running");
    ASSERT_TRUE(running.last_response);
    EXPECT_FALSE(running.last_ping);

    // A stopped report keeps the time of the last running one.
    update_fingerprint_status(false, "stopped");
    auto stopped = get_fingerprint_status();
    EXPECT_FALSE(stopped.is_running);
    EXPECT_EQ(stopped.status, "stopped");
    EXPECT_EQ(stopped.last_response, running.last_response);
}

TEST(FingerprintStatusSlot, RuntimeStatusAsksPm2OnlyWhileUnknown)
{
    TempDir bin;
    // The script adds one line to this file per run, so its content counts how often PM2 was
    // asked.
    auto calls = bin / "calls";
    // A stand-in pm2 that prints a table row whose 18th field is the status of the moment.
    script(bin, "pm2",
        "echo x >> " + calls.string() + "\n" + "echo \"│ 0 │ pulsedock │ default │ N/A │ fork │ 1 │ 0s │ 0 │ $(cat "
            + (bin / "state").string() + ") │\"\n");
    // The status is read from a file at each run, so the test can change it without a new script.
    // Split at blanks, the bars count as fields too: eight values with a bar before each make 16,
    // the next bar is 17 and the status is 18.
    bin.write("state", "online");
    ScopedEnv path("PATH", path_with(bin).c_str());

    // `unknown` is what makes the function ask PM2, so every query in this test begins with a
    // reset.
    reset_fingerprint_status();
    auto first = get_fingerprint_runtime_status();
    ASSERT_TRUE(first) << first.error();
    EXPECT_TRUE(first->is_running);
    EXPECT_EQ(first->status, "running");
    EXPECT_TRUE(first->last_response);
    EXPECT_FALSE(first->last_ping);

    // PM2 would now report a stopped service. An answer of `running` can therefore come only from
    // the slot.
    bin.write("state", "stopped");
    auto second = get_fingerprint_runtime_status();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->status, "running"); // from the slot: PM2 is not asked again
    // One line after two calls: the second call did not start the script.
    EXPECT_EQ(tarvo::testing::read_file(calls), "x\n");

    // Back at `unknown`, the function asks again and sees the changed state. A stopped service has
    // given no response, so last_response stays empty.
    reset_fingerprint_status();
    auto stopped = get_fingerprint_runtime_status();
    ASSERT_TRUE(stopped);
    EXPECT_EQ(Json(*stopped)["status"], "stopped");
    EXPECT_FALSE(stopped->last_response);

    // Without sh the query fails, and the slot still says unknown.
    reset_fingerprint_status();
    TempDir empty;
    // This hides the earlier PATH until the end of the test. Both guards are then undone in
    // reverse order, which brings back the original value.
    ScopedEnv no_programs("PATH", empty.path().c_str());
    auto failed = get_fingerprint_runtime_status();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Failed to execute pm2 status command: No such file or directory");
    EXPECT_EQ(get_fingerprint_status().status, "unknown");
}

TEST(FingerprintPermissions, RefusesAnythingButAnEntryOfTheDirectory)
{
    TempDir devices;
    TempDir bin;
    // The fake sudo does nothing but leave a file named `ran`, so the file's absence at the end
    // proves that no refused name got as far as starting it.
    script(bin, "sudo", "touch " + (bin / "ran").string() + "\n");
    ScopedEnv path("PATH", path_with(bin).c_str());
    auto config = reader_config();
    devices.write("usb-FTDI_real-if00-port0", "");
    // The link is an entry of the directory, but its target does not exist, so there is no device
    // whose permissions could be changed.
    std::filesystem::create_symlink(devices / "gone", devices / "usb-FTDI_dangling");

    // The empty name, `.` and `..` lead to directories that exist, so an existence check alone
    // would let them through to chmod. Names with a slash would lead out of the directory or below
    // it.
    for (std::string name : { "", ".", "..", "a/b", "../usb-FTDI_real-if00-port0", "missing", "usb-FTDI_dangling" }) {
        SCOPED_TRACE(name);
        auto answer = set_fingerprint_permissions(name, &config, devices.path());
        ASSERT_FALSE(answer);
        // The message shows the name joined to the directory, also for a name that would leave it.
        EXPECT_EQ(answer.error(), "Device not found: " + (devices.path() / name).string());
    }
    // The device test comes before the configuration test.
    EXPECT_EQ(set_fingerprint_permissions("usb-FTDI_real-if00-port0", nullptr, devices.path()).error(),
        "Global config not initialized");
    // The last call used a real device without a configuration, so this covers both reasons for
    // refusal.
    EXPECT_FALSE(std::filesystem::exists(bin / "ran"));
}

TEST(FingerprintPermissions, PasswordGoesToSudoStandardInputOnly)
{
    TempDir devices;
    TempDir bin;
    auto device = devices.write("usb-FTDI_FT232R_USB_UART_A1-if00-port0", "");
    // This sudo writes each argument on a line of its own and copies its standard input to a
    // second file, so the test can tell which way the password went.
    script(bin, "sudo",
        "for a in \"$@\"; do echo \"$a\" >> " + (bin / "args").string() + "; done\ncat > " + (bin / "stdin").string()
            + "\nexit 0\n");
    ScopedEnv path("PATH", path_with(bin).c_str());
    auto config = reader_config();

    // Declared outside, because captured_app_log returns the log text and the lambda has to hand
    // the answer out some other way.
    Result<std::string> answer;
    auto log = captured_app_log([&] {
        answer = set_fingerprint_permissions("usb-FTDI_FT232R_USB_UART_A1-if00-port0", &config, devices.path());
    });
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "Permissions set successfully for usb-FTDI_FT232R_USB_UART_A1-if00-port0");
    // `-S` tells sudo to read the password from standard input. The argument list can be seen by
    // other processes, so it must hold just the chmod call and the device path.
    EXPECT_EQ(tarvo::testing::read_file(bin / "args"), "-S\nchmod\n666\n" + device.string() + "\n");
    // The line break is part of the input: sudo reads the password up to the end of the line.
    EXPECT_EQ(tarvo::testing::read_file(bin / "stdin"), "s3cr3t-Pa55\n");
    EXPECT_EQ(log.find("s3cr3t-Pa55"), std::string::npos) << log;
    EXPECT_NE(log.find("Permissions set successfully for usb-FTDI_FT232R_USB_UART_A1-if00-port0"), std::string::npos);

    // A refusal answers sudo's standard error exactly as it was written.
    script(bin, "sudo", "printf 'Sorry, try again.\\nsudo: 1 incorrect password attempt\\n' >&2\nexit 1\n");
    // The script was replaced above by one that fails without reading its input. The exit code 1
    // turns the call into an error, and both lines of standard error are kept, with their line
    // breaks.
    auto refused = set_fingerprint_permissions("usb-FTDI_FT232R_USB_UART_A1-if00-port0", &config, devices.path());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Failed to set permissions: Sorry, try again.\nsudo: 1 incorrect password attempt\n");
    EXPECT_EQ(refused.error().find("s3cr3t"), std::string::npos);

    TempDir empty;
    // With no sudo in PATH the process cannot be started at all. This has its own message, apart
    // from a sudo that ran and refused.
    ScopedEnv no_sudo("PATH", empty.path().c_str());
    EXPECT_EQ(set_fingerprint_permissions("usb-FTDI_FT232R_USB_UART_A1-if00-port0", &config, devices.path()).error(),
        "Failed to spawn sudo process: No such file or directory");
}

TEST(FingerprintPermissions, RealSudoMakesTheDeviceReadableAndWritable)
{
    // Any other user would be asked for a password that the test cannot know, so the real program
    // is run as root or not at all.
    if (::geteuid() != 0 || !std::filesystem::exists("/usr/bin/sudo"))
        GTEST_SKIP() << "needs root and Debian's sudo";
    TempDir devices;
    auto device = devices.write("usb-FTDI_test-if00-port0", "");
    // The file starts out readable by its owner and nothing more, so the mode found at the end
    // must come from the chmod.
    std::filesystem::permissions(device, std::filesystem::perms::owner_read);
    auto config = reader_config();
    // As root sudo asks for no password: the line written to it stays unread.
    auto answer = set_fingerprint_permissions("usb-FTDI_test-if00-port0", &config, devices.path());
    ASSERT_TRUE(answer) << answer.error();
    struct stat info { };
    ASSERT_EQ(::stat(device.c_str(), &info), 0);
    // The mask removes the file type bits that stat reports with the mode. What remains is read
    // and write for owner, group and others, whatever the umask, since chmod with a number does
    // not apply it.
    EXPECT_EQ(info.st_mode & 0777, 0666u);
}

namespace {

// The reader service's topics and the broker of the test.
config::AppConfig conversation_config(std::uint16_t broker_port)
{
    // The port comes from the broker started by the test. Topics not named here, such as those for
    // enrolment, keep the defaults of the configuration type, and the test reads them from the
    // same object.
    config::AppConfig config;
    config.mqtt.broker = { "127.0.0.1", broker_port, "kiosk-under-test", 60 };
    config.mqtt.topics.pcb_control = "/pcb/control";
    config.mqtt.topics.door = { "door_open", "door_closed" };
    auto& fp = config.mqtt.topics.fingerprint;
    fp.ping = "/pulsedock/ping";
    fp.connected = "/pulsedock/connected";
    fp.disconnected = "/pulsedock/disconnected";
    fp.touched = "/pulsedock/touched";
    fp.identified = "/pulsedock/identified";
    fp.unidentified = "/pulsedock/unidentified";
    fp.enable = "/pulsedock/enable";
    fp.disable = "/pulsedock/disable";
    fp.delete_all = "/pulsedock/delete_all";
    fp.delete_all_success = "/pulsedock/delete_all_success";
    config.cabinet.active_cabinet_id = "CAB-7";
    return config;
}

} // namespace

// The whole conversation over a real broker, with a peer playing the reader service.
TEST(FingerprintConversation, CommandsReachTheReaderAndItsReportsReachTheFrontEnd)
{
    // Declared first and so destroyed last: the link and the peer created below are gone before
    // their broker stops.
    tarvo::testing::MosquittoBroker broker;
    auto config = conversation_config(broker.port());
    reset_fingerprint_status();

    // The kiosk's link with the message handler over this configuration rather than the
    // process-wide one, which other tests of this binary may have set.
    auto [app, events] = tarvo::testing::recording_app();
    // The status hook is the real function, so reports from the reader reach the slot. The other
    // two merely answer success, so no session is started or ended in this test.
    doors::MessageHandlerHooks hooks;
    hooks.update_fingerprint_status = update_fingerprint_status;
    hooks.on_identified = [](ipc::AppHandle const&, Json const&, doors::MqttClient&) -> Result<void> { return {}; };
    hooks.end_session_on_door_close = []() -> Result<void> { return {}; };
    doors::LinkObserver observer;
    // `app` comes from a structured binding, which a lambda cannot capture by its plain name
    // before C++20; the initialiser gives the observer a copy of its own.
    observer.on_connection
        = [app = app](doors::MqttConnectionEvent const& event) { (void)app.emit("mqtt-connection", Json(event)); };
    // The hooks and the configuration are captured by reference. They are declared before the
    // link, so they outlive it and the messages it may still deliver.
    observer.on_message = [&, app = app](doors::MqttClient& client, doors::IncomingMessage const& message) {
        (void)doors::handle_message(client, app, message.topic, message.payload, hooks, &config);
    };
    doors::LinkSettings settings;
    settings.host = "127.0.0.1";
    settings.port = broker.port();
    settings.client_id = "kiosk-under-test";
    // A short pause, so that a first connection that fails costs the test little time.
    settings.reconnect_pause = std::chrono::milliseconds(20);
    auto created = doors::MqttLink::create(settings, observer);
    ASSERT_TRUE(created) << created.error();
    auto& link = **created;
    // The subscriptions are handed over before the start, so no report can arrive on a connection
    // that has yet to ask for its topics.
    for (auto const& topic : config.get_all_subscription_topics())
        ASSERT_TRUE(link.subscribe(topic, doors::QoS::AtLeastOnce));
    link.start();
    // Waits until the link has reported its first connection; a command sent earlier could be lost
    // or delayed.
    ASSERT_EQ(events->wait_for("mqtt-connection", 1).size(), 1u);

    tarvo::testing::MqttPeer reader(broker.port(), "reader-service");
    // The peer listens to the six command topics and nothing else, so its list of received
    // messages is exactly what the kiosk sent, in order.
    auto const& fp = config.mqtt.topics.fingerprint;
    for (auto const& topic : { fp.enable, fp.disable, fp.enroll, fp.cancel_enroll, fp.delete_all, fp.ping })
        reader.subscribe(topic);

    // Once the enable message has made the trip, the kiosk's own subscriptions are in place too.
    ASSERT_EQ(enable_fingerprint_reader(link, &config).value(), "Fingerprint reader enabled");
    ASSERT_EQ(reader.wait_for(1).size(), 1u);

    // The event is awaited before the slot is read, because the report is handled on the link's
    // side and not in this thread.
    reader.publish(fp.connected, "");
    ASSERT_EQ(events->wait_for("fingerprint-status-changed", 1).size(), 1u);
    EXPECT_EQ(get_fingerprint_status().status, "running");

    ASSERT_EQ(start_fingerprint_enroll(link, "12345678-9", &config).value(), "Enroll started");
    // The peer's counts run from the start of the test: 2 means the enable message and this
    // enrolment.
    ASSERT_EQ(reader.wait_for(2).size(), 2u);
    for (auto const* step : { "/pulsedock/enroll/step/1", "/pulsedock/enroll/step/2", "/pulsedock/enroll/step/3" })
        reader.publish(step, "");
    reader.publish(fp.enroll_success, R"({"ok":true})");
    // The step messages have no content, so the number must come from the end of the topic:
    // `/pulsedock/enroll/step/2` becomes step 2.
    auto steps = events->wait_for("fingerprint-enroll-step", 3);
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[0].payload["step"], 1);
    EXPECT_EQ(steps[2].payload["step"], 3);
    EXPECT_EQ(events->wait_for("fingerprint-enroll-success", 1).size(), 1u);

    // A second enrolment, this time ended by an error. The text published by the reader arrives
    // unchanged in the event's `error` member.
    ASSERT_EQ(start_fingerprint_enroll(link, "2", &config).value(), "Enroll started");
    reader.publish(fp.enroll_step_error, "Finger moved");
    auto errors = events->wait_for("fingerprint-enroll-error", 1);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].payload["error"], "Finger moved");
    ASSERT_EQ(cancel_fingerprint_enroll(link, &config).value(), "Enroll cancelled");

    ASSERT_EQ(delete_all_fingerprints(link, &config).value(), "Delete command sent");
    // Five so far: one enable, two enrolments, one cancel and one delete. Waiting here puts the
    // delete request before the success report, as in a real exchange.
    ASSERT_EQ(reader.wait_for(5).size(), 5u);
    reader.publish(fp.delete_all_success, R"({"delete_all":true})");
    auto deleted = events->wait_for("fingerprint-delete-success", 1);
    ASSERT_EQ(deleted.size(), 1u);
    EXPECT_EQ(deleted[0].payload["success"], true);

    // The answer is the same when the ping fails, so the proof that it was sent is its place in
    // the list below.
    EXPECT_EQ(ping_fingerprint_service(link, &config), "Ping sent");
    ASSERT_EQ(disable_fingerprint_reader(link, &config).value(), "Fingerprint reader disabled");
    auto received = reader.wait_for(7);
    ASSERT_EQ(received.size(), 7u);
    using Message = tarvo::testing::MqttPeer::Message;
    // Compares topics, contents and order in one step. The two enrolments carry the cabinet id
    // from this test's configuration, which shows that the process-wide one was not used.
    EXPECT_EQ(received,
        (std::vector<Message> {
            { fp.enable, "true" },
            { fp.enroll, R"({"container_id":"CAB-7","user":"12345678-9"})" },
            { fp.enroll, R"({"container_id":"CAB-7","user":"2"})" },
            { fp.cancel_enroll, "" },
            { fp.delete_all, "" },
            { fp.ping, "" },
            { fp.disable, "" },
        }));

    reader.publish(fp.disconnected, "");
    // The count includes the `connected` report from the beginning, so the second event is the one
    // for this disconnect.
    ASSERT_EQ(events->wait_for("fingerprint-status-changed", 2).size(), 2u);
    EXPECT_EQ(get_fingerprint_status().status, "stopped");
}
