#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "config/app_config.hpp"
#include "core/result.hpp"
#include "db/database.hpp"
#include "sync/api_client.hpp"

namespace tarvo::maintenance {

inline constexpr std::string_view DATABASE_LOG_TARGET = "tarvo_tracking_lib::commands::database";

inline constexpr std::string_view DEV_MODE_REFUSAL
    = "Este comando solo está disponible en modo desarrollo (dev_mode: true)";

// The development-mode gate of every command that deletes data: it passes only with a configuration whose
// system.dev_mode is true. The command rows hand in the process-wide configuration, which is null when it never loaded.
Result<void> require_dev_mode(config::AppConfig const* config);

// Notes in the log that the stock database was reset, when a remote client exists. It sends nothing and changes
// nothing: the next start's initial pushes bring the server up to date.
void trigger_api_resync(sync::OptionalApiClient const& api);

// Empties event_items, events, patients and cabinet_inventory in one transaction; the catalogue and the cabinet row
// stay.
Result<std::string> clean_database(
    config::AppConfig const* config, db::Database const& database, sync::OptionalApiClient const& api);

// Deletes every event item, then every event, in one transaction; answers the events deleted.
Result<std::string> delete_all_events(config::AppConfig const* config, db::Database const& database);
Result<std::string> delete_all_patients(config::AppConfig const* config, db::Database const& database);
// Refused as a whole while any event item still refers to an inventory row.
Result<std::string> delete_all_inventory(config::AppConfig const* config, db::Database const& database);

Result<std::uint32_t> get_events_count(db::Database const& database);
Result<std::uint32_t> get_event_items_count(db::Database const& database);

struct DeletedRows {
    std::int64_t event_items = 0;
    std::int64_t events = 0;
    std::int64_t patients = 0;
    std::int64_t inventory = 0;
};

// Empties event_items, events, patients and cabinet_inventory in this order, inside the caller's transaction; each
// count is its statement's change count.
Result<DeletedRows> delete_stock_data(db::Connection& connection);

// Shared by the transactional commands: the texts of a failed BEGIN and a failed COMMIT.
Result<db::Transaction> begin_transaction(db::Connection& connection);
Result<void> commit_transaction(db::Transaction& transaction);

} // namespace tarvo::maintenance
