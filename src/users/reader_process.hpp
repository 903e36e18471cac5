#pragma once

// The reader service process as PM2 keeps it, and the reader's USB serial adapters. PM2 and sh
// are found through PATH; every program runs on the blocking pool with the process runner's
// time limit.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "db/records.hpp"
#include "users/fingerprint.hpp"

namespace tarvo::ipc {
class AppHandle;
}

namespace tarvo::users {

inline constexpr std::string_view READER_PROCESS_NAME = "pulsedock";
// The status column of PM2's table for the reader service's row.
inline constexpr char const* PM2_STATUS_PIPELINE = "pm2 list --no-color | grep pulsedock | awk '{print $18}'";
inline constexpr std::string_view FINGERPRINT_STATUS_EVENT = "fingerprint-status-changed";

// "online" or "stopped"; fails only when sh cannot be run (or overran its time).
Result<std::string> get_fingerprint_process_status();
// The pipeline's output reduced to "online" or "stopped" (anything else, with a warning).
std::string interpret_pm2_status(std::string_view output);

// Restarts the service when online, starts it otherwise, then saves PM2's list.
Result<std::string> control_fingerprint_process();

// Runs `task` after `delay`; the runtime's timer unless a test gives its own.
using DelayedTask = std::function<void(std::chrono::milliseconds delay, std::function<void()> task)>;

// Writes PM2's answer into the reader status, tells the front end, and when the service is
// online pings it 200 ms later on the topic of `config` (nothing when null).
Result<db::FingerprintStatus> force_fingerprint_status_check(std::shared_ptr<doors::MqttClient> client,
    ipc::AppHandle const& app, config::AppConfig const* config, DelayedTask schedule = {});

// File names of the FTDI adapters in `devices_dir`, in directory order.
Result<std::vector<std::string>> list_usb_devices(std::filesystem::path const& devices_dir = SERIAL_BY_ID_DIR);

} // namespace tarvo::users
