#pragma once

#include <cstdint>
#include <filesystem>
#include <fmt/format.h>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace YAML {
class Node;
}

namespace tarvo::ipc {
class AppHandle;
}

namespace tarvo::config {

inline constexpr std::string_view LOG_TARGET = "tarvo_tracking_lib::config";

enum class DoorMode { Legacy, Kerong };
enum class DoorOpeningMode { Sequential, Batch };

// The lowercase texts of the file ("legacy", "sequential", ...).
std::string_view file_text(DoorMode mode);
std::string_view file_text(DoorOpeningMode mode);
// The names shown in log lines ("Legacy", "Sequential", ...).
std::string_view display_name(DoorMode mode);
std::string_view display_name(DoorOpeningMode mode);

std::map<std::string, DoorOpeningMode> default_door_opening_modes();
std::string default_pulsedock_enroll_topic();
std::string default_pulsedock_enroll_success_topic();
std::string default_pulsedock_enroll_step_error_topic();
std::string default_pulsedock_cancel_enroll_topic();

struct SystemConfig {
    std::string sudo_password;
    bool dev_mode = false;
};

struct BrokerConfig {
    std::string host;
    std::uint16_t port = 0;
    std::string client_id;
    std::uint64_t keep_alive_secs = 0;
    // Absent by default; when set the client authenticates (the broker can then keep the
    // reader's identification topics to the reader service).
    std::optional<std::string> username;
    std::optional<std::string> password;
};

struct FingerprintTopics {
    std::string ping;
    std::string connected;
    std::string disconnected;
    std::string touched;
    std::string identified;
    std::string unidentified;
    std::string enable;
    std::string disable;
    std::string delete_all;
    std::string delete_all_success;
    std::string enroll = default_pulsedock_enroll_topic();
    std::string enroll_success = default_pulsedock_enroll_success_topic();
    std::string enroll_step_error = default_pulsedock_enroll_step_error_topic();
    std::string cancel_enroll = default_pulsedock_cancel_enroll_topic();
};

struct LockTopics {
    std::string open;
    std::string close;
};

struct DoorTopics {
    std::string open;
    std::string close;
};

inline constexpr std::string_view BOARD_ID_PLACEHOLDER = "{boardId}";
inline constexpr std::string_view LOCK_NUMBER_PLACEHOLDER = "{lockNumber}";

// Fills every "{boardId}" and then every "{lockNumber}" of a lock-board topic template.
std::string fill_topic_template(
    std::string_view topic_template, std::string_view board_id, std::string_view lock_number);

struct KerongTopics {
    std::string command_template;
    std::string response_template;
    std::string status_template;
    std::string door_sensor_template;
    std::string connection_status_template;
    std::string service_status_template;

    // The unlock command topic of one lock, both numbers in plain decimal.
    std::string command_topic(std::uint8_t board_id, std::uint8_t lock_number) const;
    // The subscription filter for the sensors of every lock: both placeholders become "+".
    std::string door_sensor_filter() const;
};

struct TopicConfig {
    FingerprintTopics fingerprint;
    std::string pcb_control;
    LockTopics lock;
    DoorTopics door;
    KerongTopics kerong;
};

struct MqttConfig {
    BrokerConfig broker;
    TopicConfig topics;
};

struct DoorLockMapping {
    std::uint8_t board_id = 0;
    std::uint8_t lock_number = 0;
};

struct CabinetConfig {
    std::string active_cabinet_id;
    std::uint32_t unlock_time_ms = 550;
    DoorMode door_mode = DoorMode::Legacy;
    std::map<std::string, DoorOpeningMode> door_opening_modes = default_door_opening_modes();
    std::uint64_t door_timeout_ms = 600000;
    // Keyed by door id; the sorted order is what the JSON form needs, no reader relies on it otherwise.
    std::map<std::string, DoorLockMapping> doors;
    std::vector<std::string> restricted_door_ids;
};

struct DatabaseConfig {
    std::string containers;
    std::string items;
    std::string users;
};

struct CouchDbConfig {
    std::string host;
    std::uint16_t port = 0;
    std::string username;
    std::string password;
    DatabaseConfig databases;
};

struct TeltonikaConfig {
    std::string base_url;
    std::string username;
    std::string password;
};

struct SyncConfig {
    std::string url;
    std::string api_key;
};

struct HttpServerConfig {
    bool enabled = true;
    std::uint16_t port = 8080;
    std::optional<std::string> api_key;
};

struct AppConfig {
    SystemConfig system;
    MqttConfig mqtt;
    CabinetConfig cabinet;
    CouchDbConfig couchdb;
    std::optional<TeltonikaConfig> teltonika;
    std::optional<SyncConfig> sync;
    HttpServerConfig http_server;

    // Upgrades the user's file, then loads it with the environment overrides, falling back to the
    // development locations relative to the working directory. Without a handle only those are tried.
    static Result<AppConfig> load_with_app_handle(ipc::AppHandle const* app);

    // Builds the typed configuration from a YAML tree as it stands (no environment overrides).
    static Result<AppConfig> from_tree(YAML::Node const& tree);
    // Reads and parses one YAML file and builds it with from_tree.
    static Result<AppConfig> from_file(std::filesystem::path const& path);

    // Stores the process-wide configuration once; a second call stops the process.
    static void set_global(AppConfig config);
    // The process-wide configuration, or nullptr while it is unset. Needs no lock.
    static AppConfig const* global();

    std::vector<std::string> get_all_subscription_topics() const;
};

// The process-wide configuration, or "Global config not initialized".
Result<AppConfig const*> require_global();

// JSON form of the cabinet section: keys of every object in ascending order.
void to_json(Json& json, CabinetConfig const& cabinet);
void to_json(Json& json, DoorLockMapping const& mapping);

// Diagnostic text forms: every field by name and value, the passwords and keys masked.
std::string debug_text(SystemConfig const& value);
std::string debug_text(BrokerConfig const& value);
std::string debug_text(FingerprintTopics const& value);
std::string debug_text(LockTopics const& value);
std::string debug_text(DoorTopics const& value);
std::string debug_text(KerongTopics const& value);
std::string debug_text(TopicConfig const& value);
std::string debug_text(MqttConfig const& value);
std::string debug_text(DoorLockMapping const& value);
std::string debug_text(CabinetConfig const& value);
std::string debug_text(DatabaseConfig const& value);
std::string debug_text(CouchDbConfig const& value);
std::string debug_text(TeltonikaConfig const& value);
std::string debug_text(SyncConfig const& value);
std::string debug_text(HttpServerConfig const& value);
std::string debug_text(AppConfig const& value);

inline constexpr std::string_view MASKED_SECRET = "***";

} // namespace tarvo::config

template <> struct fmt::formatter<tarvo::config::DoorMode> : fmt::formatter<std::string_view> {
    template <typename Context> auto format(tarvo::config::DoorMode mode, Context& context) const
    {
        return fmt::formatter<std::string_view>::format(tarvo::config::display_name(mode), context);
    }
};

template <> struct fmt::formatter<tarvo::config::DoorOpeningMode> : fmt::formatter<std::string_view> {
    template <typename Context> auto format(tarvo::config::DoorOpeningMode mode, Context& context) const
    {
        return fmt::formatter<std::string_view>::format(tarvo::config::display_name(mode), context);
    }
};
