/*
 * Sends control messages to the fingerprint reader service over MQTT, keeps one process-wide
 * record of that service's condition, and opens up the serial device's permissions. A control
 * function checks the configuration pointer, publishes to a topic taken from it and reports only
 * whether the publishing worked; it does not wait for the reader. The record lives in a guarded
 * slot that status reports and pings write to. While the slot still says "unknown", a runtime
 * status query fills it from the state of the service process.
 */
#include "users/fingerprint.hpp"

#include <nlohmann/json.hpp>
#include <system_error>

#include "config/app_config.hpp"
#include "core/clock.hpp"
#include "core/guarded.hpp"
#include "core/path_text.hpp"
#include "core/utf8.hpp"
#include "doors/mqtt_client.hpp"
#include "logging/log.hpp"
#include "process/process.hpp"
#include "users/log_targets.hpp"
#include "users/reader_process.hpp"

namespace tarvo::users {
using process::ProcessOptions;
using process::ProcessStep;
using process::run_process_on_blocking_pool;
namespace {

constexpr auto FINGERPRINT_TARGET = logging::APP_COMMANDS_TARGET;
// Shared by the functions that refuse to work without a configuration. ping_fingerprint_service
// logs a text of its own instead, because it does not fail.
constexpr char const* GLOBAL_CONFIG_UNSET = "Global config not initialized";

using logging::Level;

// "unknown" is more than a display text: get_fingerprint_runtime_status asks for the process state
// only while it stands here. Changing the word means changing it there too.
db::FingerprintStatus initial_status()
{
    db::FingerprintStatus status;
    status.status = "unknown";
    return status;
}

// A writer cannot fail half-way through these plain assignments, so unlike a poisoned lock
// this slot never turns "damaged".
Guarded<db::FingerprintStatus>& slot()
{
    // Built on first use, which C++ guarantees to happen once even when several threads arrive
    // together.
    static Guarded<db::FingerprintStatus> status(initial_status());
    return status;
}

// Touches last_ping alone. Sending a ping proves nothing about the service, so the running flag
// and the status text stay as they were.
void mark_ping_attempt()
{
    auto now = unsigned_unix_seconds_now();
    slot().with_locked([&](db::FingerprintStatus& status) { status.last_ping = now; });
}

// The one way out for the control messages here, so they share the same delivery settings.
// At-least-once delivery can bring a message twice, so the receiver has to cope with a repeat.
Result<void> publish(doors::MqttClient& client, std::string const& topic, std::string payload)
{
    return client.publish(topic, std::move(payload), doors::QoS::AtLeastOnce, false);
}

} // namespace

// Gives a copy; later reports do not show in it.
db::FingerprintStatus get_fingerprint_status() { return slot().get(); }

// last_response survives a "stopped" report and so tells when the service was last known to run:
// running at 1000 and stopped at 1060 leaves last_response at 1000 with is_running false.
void update_fingerprint_status(bool running, std::string const& status_text)
{
    auto now = unsigned_unix_seconds_now();
    // The flag, the text and the time change under one lock, so a reader cannot see parts of two
    // different reports.
    slot().with_locked([&](db::FingerprintStatus& status) {
        if (running)
            status.last_response = now;
        status.is_running = running;
        status.status = status_text;
        logging::debug(
            FINGERPRINT_TARGET, "Fingerprint status updated: {} ({})", status_text, running ? "running" : "stopped");
    });
}

// Forgets the ping and response times as well, and makes the next runtime status query look at the
// process again.
void reset_fingerprint_status() { slot().set(initial_status()); }

// Cabinet "C1" and user "U1" give {"container_id":"C1","user":"U1"}. Json keeps members in the
// order of insertion, so the order written here is the order sent.
std::string enroll_request_payload(std::string const& cabinet_id, std::string const& user_rut)
{
    return dump_json(Json { { "container_id", cabinet_id }, { "user", user_rut } });
}

Result<std::string> enable_fingerprint_reader(doors::MqttClient& client, config::AppConfig const* config)
{
    logging::debug(FINGERPRINT_TARGET, "Enabling fingerprint reader");
    if (!config)
        return fail_text(GLOBAL_CONFIG_UNSET);
    // Switching on carries the payload "true", while switching off sends an empty one to a topic
    // of its own.
    if (auto published = publish(client, config->mqtt.topics.fingerprint.enable, "true"); !published) {
        logging::error(FINGERPRINT_TARGET, "Failed to enable fingerprint reader: {}", published.error());
        return fail("Failed to enable fingerprint reader: {}", published.error());
    }
    logging::info(FINGERPRINT_TARGET, "Fingerprint reader enabled via MQTT");
    return std::string("Fingerprint reader enabled");
}

Result<std::string> disable_fingerprint_reader(doors::MqttClient& client, config::AppConfig const* config)
{
    logging::debug(FINGERPRINT_TARGET, "Disabling fingerprint reader");
    if (!config)
        return fail_text(GLOBAL_CONFIG_UNSET);
    if (auto published = publish(client, config->mqtt.topics.fingerprint.disable, ""); !published) {
        logging::error(FINGERPRINT_TARGET, "Failed to disable fingerprint reader: {}", published.error());
        return fail("Failed to disable fingerprint reader: {}", published.error());
    }
    logging::info(FINGERPRINT_TARGET, "Fingerprint reader disabled via MQTT");
    return std::string("Fingerprint reader disabled");
}

// Looks the configuration up on each call, so one that was set after start-up is found; while it
// is unset, the answer is the usual error text.
Result<std::string> disable_fingerprint_reader(doors::MqttClient& client)
{
    return disable_fingerprint_reader(client, config::AppConfig::global());
}

// "Enroll started" means that the request was published. Progress and failure of the enrolling
// itself arrive later as separate events, not through this result.
Result<std::string> start_fingerprint_enroll(
    doors::MqttClient& client, std::string const& user_rut, config::AppConfig const* config)
{
    logging::log_fields(
        Level::Debug, FINGERPRINT_TARGET, { text_field("user_rut", user_rut) }, "Starting fingerprint enroll");
    if (!config) {
        logging::error(FINGERPRINT_TARGET, "{}", GLOBAL_CONFIG_UNSET);
        return fail_text(GLOBAL_CONFIG_UNSET);
    }
    auto cabinet_id = config->cabinet.active_cabinet_id;
    auto const& topic = config->mqtt.topics.fingerprint.enroll;
    logging::log_fields(Level::Debug, FINGERPRINT_TARGET,
        { text_field("user_rut", user_rut), text_field("cabinet_id", cabinet_id), text_field("topic", topic) },
        "Fingerprint enroll config loaded");
    if (auto published = publish(client, topic, enroll_request_payload(cabinet_id, user_rut)); !published) {
        logging::error(FINGERPRINT_TARGET, "Failed to publish fingerprint enroll MQTT message: {}", published.error());
        return fail("Failed to start enroll: {}", published.error());
    }
    logging::debug(FINGERPRINT_TARGET, "Fingerprint enroll MQTT message published, waiting for step events");
    return std::string("Enroll started");
}

// Keeps no note of a running enroll, so the message goes out whether or not one is under way.
Result<std::string> cancel_fingerprint_enroll(doors::MqttClient& client, config::AppConfig const* config)
{
    logging::debug(FINGERPRINT_TARGET, "Cancelling fingerprint enroll");
    if (!config) {
        logging::error(FINGERPRINT_TARGET, "{}", GLOBAL_CONFIG_UNSET);
        return fail_text(GLOBAL_CONFIG_UNSET);
    }
    if (auto published = publish(client, config->mqtt.topics.fingerprint.cancel_enroll, ""); !published) {
        logging::error(
            FINGERPRINT_TARGET, "Failed to publish fingerprint enroll cancel message: {}", published.error());
        return fail("Failed to cancel enroll: {}", published.error());
    }
    logging::debug(FINGERPRINT_TARGET, "Fingerprint enroll cancel message published");
    return std::string("Enroll cancelled");
}

Result<std::string> delete_all_fingerprints(doors::MqttClient& client, config::AppConfig const* config)
{
    logging::debug(FINGERPRINT_TARGET, "delete_all_fingerprints called");
    if (!config)
        return fail_text(GLOBAL_CONFIG_UNSET);
    auto const& topic = config->mqtt.topics.fingerprint.delete_all;
    logging::log_fields(
        Level::Debug, FINGERPRINT_TARGET, { text_field("topic", topic) }, "Publishing delete all fingerprints command");
    // The empty payload is enough because the topic itself is the command. Success here says that
    // the message was sent, not that the reader has finished deleting.
    if (auto published = publish(client, topic, ""); !published) {
        logging::error(FINGERPRINT_TARGET, "Failed to send delete all fingerprints command: {}", published.error());
        return fail("Failed to send delete command: {}", published.error());
    }
    logging::debug(FINGERPRINT_TARGET, "Delete all fingerprints command sent successfully");
    return std::string("Delete command sent");
}

std::string ping_fingerprint_service(doors::MqttClient& client, config::AppConfig const* config)
{
    logging::debug(FINGERPRINT_TARGET, "Manual fingerprint ping requested");
    logging::debug(FINGERPRINT_TARGET, "Pinging fingerprint service");
    // Stamped before the configuration check and the publishing, so last_ping moves even when
    // nothing could be sent. A last_ping of 1200 beside a last_response of 1000 means that no
    // running report has come in since that ping.
    mark_ping_attempt();
    if (!config) {
        logging::error(FINGERPRINT_TARGET, "Global config not initialized for fingerprint ping");
    } else if (auto published = publish(client, config->mqtt.topics.fingerprint.ping, ""); !published) {
        logging::error(FINGERPRINT_TARGET, "Failed to send fingerprint ping: {}", published.error());
    }
    return "Ping sent";
}

// Two calls differ only in the time stamp, which is taken anew for each answer.
db::FingerprintStateEvent get_fingerprint_state()
{
    return db::FingerprintStateEvent { "waiting", std::nullopt, unsigned_unix_seconds_now() };
}

// Writes a log line and changes nothing; in particular the status slot is left alone, which is the
// business of reset_fingerprint_status.
std::string reset_fingerprint_state()
{
    logging::debug(FINGERPRINT_TARGET, "Resetting fingerprint state to waiting");
    return "Fingerprint state reset";
}

Result<db::FingerprintStatus> get_fingerprint_runtime_status()
{
    logging::debug(FINGERPRINT_TARGET, "Getting fingerprint runtime status");
    auto current = get_fingerprint_status();
    // After the first report of either kind the slot answers by itself. A recorded "stopped" is
    // therefore returned as it is until another report replaces it, without a new look at the
    // process.
    if (current.status != "unknown")
        return current;
    logging::debug(FINGERPRINT_TARGET, "Status unknown - checking PM2 for live state");
    // On failure the slot is not written, so it stays "unknown" and the next call asks again.
    auto process_status = TRY(get_fingerprint_process_status());
    // Only the exact word "online" counts as running; any other state is recorded as "stopped".
    if (process_status == "online")
        update_fingerprint_status(true, "running");
    else
        update_fingerprint_status(false, "stopped");
    // Read back from the slot so that the answer includes the last_response time just set, or a
    // newer report that came in between.
    return get_fingerprint_status();
}

// The checks run from the name to the device to the configuration, and sudo starts only when all
// three have passed.
Result<std::string> set_fingerprint_permissions(
    std::string const& device_name, config::AppConfig const* config, std::filesystem::path const& devices_dir)
{
    logging::debug(FINGERPRINT_TARGET, "Setting permissions for device: {}", device_name);
    // Joined before the name is checked because the refusals quote the path. An absolute name
    // would replace the directory, as "/a/b" joins to plain "/a/b", but the test for a slash turns
    // it down before the path is used.
    auto device_path = (devices_dir / device_name).string();
    // Only a plain entry of the directory: no way up or out of it.
    if (device_name.empty() || device_name == "." || device_name == ".." || device_name.find('/') != std::string::npos
        || holds_nul(device_name))
        return fail("Device not found: {}", device_path);
    // This overload reports trouble through `error` instead of throwing. A path that cannot be
    // examined gets the same answer as a missing one.
    std::error_code error;
    if (!std::filesystem::exists(device_path, error) || error)
        return fail("Device not found: {}", device_path);
    if (!config)
        return fail_text(GLOBAL_CONFIG_UNSET);

    // The password travels on sudo's standard input only: never in its arguments or a log line.
    ProcessOptions options;
    // With -S sudo reads one line from its input, and the line break ends that line.
    options.input = config->system.sudo_password + "\n";
    // In mode 666 each 6 is read (4) plus write (2), for owner, group and others alike.
    auto ran = run_process_on_blocking_pool("sudo", { "-S", "chmod", "666", device_path }, std::move(options));
    // Reached when the process could not be started, fed or waited for. A command that ran and
    // then reported failure is dealt with further down.
    if (!ran) {
        switch (ran.error().step) {
        case ProcessStep::Spawn:
            logging::error(FINGERPRINT_TARGET, "Failed to spawn sudo process: {}", ran.error().text);
            return fail("Failed to spawn sudo process: {}", ran.error().text);
        case ProcessStep::WriteInput:
            logging::error(FINGERPRINT_TARGET, "Failed to write sudo password: {}", ran.error().text);
            return fail("Failed to write sudo password: {}", ran.error().text);
        // Leaves the switch for the general message below it, which also gives the function a
        // return on this path.
        case ProcessStep::Wait:
            break;
        }
        logging::error(FINGERPRINT_TARGET, "Failed to execute chmod command: {}", ran.error().text);
        return fail("Failed to execute chmod command: {}", ran.error().text);
    }
    // A non-zero exit covers sudo turning the password down as well as chmod failing; the standard
    // error output tells which. It may hold bytes that are not UTF-8, so it is converted before it
    // goes into the log and the answer.
    if (!ran->success()) {
        auto text = utf8_lossy(ran->stderr_bytes);
        logging::error(FINGERPRINT_TARGET, "Failed to set permissions: {}", text);
        return fail("Failed to set permissions: {}", text);
    }
    logging::info(FINGERPRINT_TARGET, "Permissions set successfully for {}", device_name);
    return fmt::format("Permissions set successfully for {}", device_name);
}

} // namespace tarvo::users
