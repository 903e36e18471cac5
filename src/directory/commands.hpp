#pragma once

// The user-directory commands and their command-table rows. Each body takes the configuration as
// a pointer (null: the process-wide configuration is unset); the rows pass the process-wide one.

#include <chrono>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "directory/couchdb.hpp"
#include "ipc/command.hpp"

namespace tarvo::directory {

inline constexpr std::string_view COUCHDB_COMMANDS_LOG_TARGET = "tarvo_tracking_lib::couchdb::commands";

// Rejected only with "Global config not initialized"; every directory failure is a reply.
Result<CouchDbResponse<User>> get_user(std::string const& user_id, config::AppConfig const* config);
Result<CouchDbResponse<std::vector<User>>> get_all_users(config::AppConfig const* config);
Result<std::vector<std::string>> get_database_names(config::AppConfig const* config);
CouchDbResponse<std::vector<User>> bulk_get_users(std::vector<std::string> const& user_ids);
Result<void> save_user(User const& user);

// The document is stored under its RUT with creation and update times of `now`.
Result<CouchDbResponse<Json>> create_user(
    Json const& user_data, config::AppConfig const* config, std::chrono::system_clock::time_point now);
// The given members replace the stored ones; the stored revision and a new update time win.
Result<CouchDbResponse<Json>> update_user(std::string const& user_id, Json const& user_data,
    config::AppConfig const* config, std::chrono::system_clock::time_point now);
Result<CouchDbConnectionStatus> test_couchdb_connection(config::AppConfig const* config);

// Fails unless the active session may change the directory. Sessions live in a folder that
// builds on this one, so the command table hands the check in.
using OperatorGate = Result<void> (*)(config::AppConfig const* config);

// Every command of the directory; the writes pass `require_operator_session` first.
std::vector<ipc::CommandEntry> commands(OperatorGate require_operator_session);

} // namespace tarvo::directory
