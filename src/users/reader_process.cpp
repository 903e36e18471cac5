/*
 * Reads and steers the fingerprint reader's service through the shell and PM2, and lists its
 * serial adapters. The status check is the base: the control call uses it to choose between
 * restart and start, and the forced check uses it to rewrite the shared reader status, emit that
 * to the front end and, when online, schedule a ping. If the status command cannot be run, both
 * stop before they change anything.
 */
#include "users/reader_process.hpp"

#include <system_error>

#include "config/app_config.hpp"
#include "core/runtime.hpp"
#include "core/utf8.hpp"
#include "doors/mqtt_client.hpp"
#include "ipc/app_handle.hpp"
#include "logging/log.hpp"
#include "process/process.hpp"

namespace tarvo::users {
using process::run_process_on_blocking_pool;
namespace {

constexpr auto READER_PROCESS_TARGET = logging::APP_COMMANDS_TARGET;
constexpr auto PING_DELAY = std::chrono::milliseconds(200);

using logging::DebugText;
using logging::Level;

void schedule_on_runtime(std::chrono::milliseconds delay, std::function<void()> task)
{
    Runtime::instance().spawn_after(delay, std::move(task));
}

} // namespace

std::string interpret_pm2_status(std::string_view output)
{
    // awk ends its line with a newline, so the comparison needs the trim: "online\n" becomes
    // "online".
    auto text = std::string(trim_whitespace(output));
    logging::debug(READER_PROCESS_TARGET, "PM2 status output: '{}'", text);
    if (text == "online" || text == "stopped")
        return text;
    // Empty output, when grep matched no row, ends here, and so do two lines from two matching
    // rows: "online\nonline" counts as stopped.
    logging::warn(READER_PROCESS_TARGET, "Unexpected PM2 status output: '{}', returning 'stopped'", text);
    return "stopped";
}

Result<std::string> get_fingerprint_process_status()
{
    logging::debug(READER_PROCESS_TARGET, "Checking fingerprint process status");
    // The exit status of the pipeline says nothing useful (grep finds no row when the service
    // is unknown): only its output counts.
    auto ran = run_process_on_blocking_pool("sh", { "-c", PM2_STATUS_PIPELINE });
    if (!ran)
        return fail("Failed to execute pm2 status command: {}", ran.error().text);
    return interpret_pm2_status(utf8_lossy(ran->stdout_bytes));
}

Result<std::string> control_fingerprint_process()
{
    logging::debug(READER_PROCESS_TARGET, "Controlling fingerprint process");
    auto current = TRY(get_fingerprint_process_status());
    logging::log_fields(
        Level::Debug, READER_PROCESS_TARGET, { { "current_status", DebugText { current } } }, "PM2 current status");
    // One flag picks the log line, the PM2 verb and the answer, so the three agree. A status that
    // was not understood has already become "stopped" and therefore leads to a start.
    bool online = current == "online";
    if (online)
        logging::debug(READER_PROCESS_TARGET, "Restarting fingerprint process");
    else
        logging::debug(READER_PROCESS_TARGET, "Starting fingerprint process");

    auto ran = run_process_on_blocking_pool("pm2", { online ? "restart" : "start", std::string(READER_PROCESS_NAME) });
    if (!ran) {
        logging::error(READER_PROCESS_TARGET, "Failed to execute PM2 command: {}", ran.error().text);
        return fail("Failed to execute PM2 command: {}", ran.error().text);
    }
    // The program ran but reported failure, so the reason is in its standard error and not in a
    // ProcessError.
    if (!ran->success()) {
        auto text = utf8_lossy(ran->stderr_bytes);
        logging::error(READER_PROCESS_TARGET, "PM2 command failed: {}", text);
        return fail("PM2 command failed: {}", text);
    }
    logging::debug(READER_PROCESS_TARGET, "PM2 command executed successfully");

    // Saving stores PM2's process list for a later resurrect. Its failure is only a warning
    // because the service has already been started or restarted, which is what the answer reports.
    auto saved = run_process_on_blocking_pool("pm2", { "save" });
    if (!saved)
        logging::warn(READER_PROCESS_TARGET, "Failed to save PM2 configuration: {}", saved.error().text);
    else if (!saved->success())
        logging::warn(READER_PROCESS_TARGET, "PM2 save failed: {}", utf8_lossy(saved->stderr_bytes));
    else
        logging::debug(READER_PROCESS_TARGET, "PM2 configuration saved");

    return std::string(online ? "Fingerprint process restarted" : "Fingerprint process started");
}

Result<db::FingerprintStatus> force_fingerprint_status_check(std::shared_ptr<doors::MqttClient> client,
    ipc::AppHandle const& app, config::AppConfig const* config, DelayedTask schedule)
{
    logging::debug(READER_PROCESS_TARGET, "Force checking fingerprint status");
    auto process_status = TRY(get_fingerprint_process_status());
    logging::log_fields(
        Level::Debug, READER_PROCESS_TARGET, { { "pm2_status", DebugText { process_status } } }, "PM2 status");

    if (process_status == "online") {
        // The status is written first and then read back once, so the event and the returned value
        // carry the same snapshot.
        update_fingerprint_status(true, "running");
        auto status = get_fingerprint_status();
        (void)app.emit(FINGERPRINT_STATUS_EVENT, Json(status));
        logging::debug(READER_PROCESS_TARGET, "PM2 online - emitted running status immediately");
        // Calling an empty std::function throws, so the runtime's timer must be filled in before
        // the call below.
        if (!schedule)
            schedule = schedule_on_runtime;
        // The task keeps its own handle on the client; its outcome reaches nobody.
        schedule(PING_DELAY, [client = std::move(client), config] {
            // config is captured as a plain pointer and must outlive the delay, since this
            // function may have returned by then. A null config or client drops the ping, while
            // the status already sent still says running.
            if (!config || !client)
                return;
            (void)client->publish(config->mqtt.topics.fingerprint.ping, "", doors::QoS::AtLeastOnce, false);
        });
        return status;
    }

    logging::warn(READER_PROCESS_TARGET, "PM2 process is not running, updating status to stopped");
    update_fingerprint_status(false, "stopped");
    auto status = get_fingerprint_status();
    (void)app.emit(FINGERPRINT_STATUS_EVENT, Json(status));
    return status;
}

Result<std::vector<std::string>> list_usb_devices(std::filesystem::path const& devices_dir)
{
    logging::debug(READER_PROCESS_TARGET, "Listing USB devices from {}", devices_dir.string());
    // With an error_code the iterator reports a missing or unreadable directory as a value instead
    // of throwing.
    std::error_code error;
    std::filesystem::directory_iterator entries(devices_dir, error);
    if (error) {
        logging::error(READER_PROCESS_TARGET, "Failed to read devices directory: {}", error.message());
        return fail("Failed to read devices directory: {}", error.message());
    }
    std::vector<std::string> devices;
    // The loop advances by hand because a range-for would use the increment that throws.
    for (auto end = std::filesystem::directory_iterator(); entries != end;) {
        auto name = utf8_lossy(entries->path().filename().string());
        // The mark may stand anywhere in the name: "usb-FTDI_X-if00" is kept, "usb-Other_X-if00"
        // is passed over.
        if (name.find("usb-FTDI_") != std::string::npos) {
            logging::debug(READER_PROCESS_TARGET, "Found FTDI device: {}", name);
            devices.push_back(std::move(name));
        }
        // An entry that cannot be read is passed over; a broken listing ends it.
        entries.increment(error);
        // Names gathered before the break are still returned as a success.
        if (error)
            break;
    }
    // An empty list is a success too, so a caller that needs an adapter must check the size.
    if (devices.empty())
        logging::warn(READER_PROCESS_TARGET, "No FTDI devices found");
    else
        logging::debug(READER_PROCESS_TARGET, "Found {} FTDI device(s)", devices.size());
    return devices;
}

} // namespace tarvo::users
