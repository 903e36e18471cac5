#pragma once

// The kiosk-state database connectivity.db: login sessions, preferences, the expiring cache
// and the router code's Wi-Fi and connectivity records. No connection to it is ever kept:
// every operation opens its own through init_database.

#include <filesystem>

#include "core/result.hpp"
#include "db/sqlite.hpp"

namespace tarvo::db {

// APPDATA, else HOME + "/.config", else "."; then "/io.tarvo.ui/connectivity.db". A variable
// that is set counts even when empty; one that is not valid UTF-8 counts as unset.
std::filesystem::path kiosk_state_path();

// Creates the file's directory, opens a fresh connection (5000 ms busy timeout) and makes
// sure every table exists. The caller owns the connection.
Result<Connection> init_database();

// Each type owns one table of the file; the rows are read and written with plain SQL.
struct UserPreference {
    static Result<void> create_table(Connection& connection);
};
struct CacheEntry {
    static Result<void> create_table(Connection& connection);
};
struct UserSession {
    static Result<void> create_table(Connection& connection);
};
struct WifiNetworkCache {
    static Result<void> create_table(Connection& connection);
};
struct ConnectivityCache {
    static Result<void> create_table(Connection& connection);
};
struct UpdateLog {
    static Result<void> create_table(Connection& connection);
};

// The six tables with their indexes, created where missing; stops at the first failure.
Result<void> create_all_tables(Connection& connection);

} // namespace tarvo::db
