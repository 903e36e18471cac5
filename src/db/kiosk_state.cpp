/*
 * Finds the path of the kiosk's SQLite state file, opens it and creates the tables it needs.
 * init_database drives the rest: it takes the path from kiosk_state_path, makes the directory and
 * the file, opens the connection, then runs create_all_tables on it before handing it over. The
 * tables have no foreign keys between them and their statements use IF NOT EXISTS, so the same
 * pass works on a new file and on one in use.
 */
#include "db/kiosk_state.hpp"

#include <cstdlib>
#include <fcntl.h>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "logging/log.hpp"

namespace tarvo::db {

namespace {

// The opener is the kiosk's command code; the tables belong to the data model.
inline constexpr std::string_view OPENER_LOG_TARGET = "tarvo_tracking_lib::app_commands";
inline constexpr std::string_view TABLES_LOG_TARGET = "tarvo_tracking_lib::models";

// Decodes the text one character at a time: the lead byte gives the length and the first bits of
// the code point, and each following byte adds six more. Empty text is valid. For example C3 A9
// starts with 3, then (3 << 6) | 0x29 gives E9, a valid character.
bool valid_utf8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        auto byte = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        std::uint32_t code = 0;
        if (byte < 0x80) {
            ++i;
            continue;
        } else if ((byte & 0xE0) == 0xC0) {
            length = 2;
            code = byte & 0x1F;
        } else if ((byte & 0xF0) == 0xE0) {
            length = 3;
            code = byte & 0x0F;
        } else if ((byte & 0xF8) == 0xF0) {
            length = 4;
            code = byte & 0x07;
        } else {
            // A byte from 80 to BF cannot start a character, and F8 and above start none in
            // Unicode.
            return false;
        }
        // A character cut off at the end is refused here, before the loop below would read past
        // the text.
        if (i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not Unicode text.
        if ((length == 2 && code < 0x80) || (length == 3 && code < 0x800) || (length == 4 && code < 0x10000)
            || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
            return false;
        i += length;
    }
    return true;
}

// Copies the value, since the pointer getenv returns may stop being valid once the environment
// changes. An unset variable and one that is not UTF-8 give the same nullopt, so the caller moves
// on to its next choice.
std::optional<std::string> unicode_variable(char const* name)
{
    auto const* value = std::getenv(name);
    if (!value || !valid_utf8(value))
        return std::nullopt;
    return std::string(value);
}

// The table comes first because an index needs it. No transaction is opened here, so when an index
// fails the table stays, unless the caller has one open, and the next call carries on thanks to IF
// NOT EXISTS. Changing a CREATE TABLE text does not alter a table that is already in a file.
Result<void> create_table_with_indexes(Connection& connection, std::string_view table, std::string_view create,
    std::initializer_list<std::string_view> indexes)
{
    if (auto outcome = connection.execute_batch(create); !outcome)
        return fail("Failed to create {} table: {}", table, outcome.error());
    for (auto index : indexes) {
        if (auto outcome = connection.execute_batch(index); !outcome)
            return fail("Failed to create index for {}: {}", table, outcome.error());
    }
    logging::debug(TABLES_LOG_TARGET, "Created table: {}", table);
    return {};
}

} // namespace

Result<void> UserPreference::create_table(Connection& connection)
{
    return create_table_with_indexes(connection, "user_preferences",
        "CREATE TABLE IF NOT EXISTS user_preferences ("
        "id INTEGER PRIMARY KEY AUTOINCREMENT, "
        "preference_key TEXT NOT NULL UNIQUE, "
        "preference_value TEXT NOT NULL, "
        "created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP, "
        "updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP)",
        { "CREATE INDEX IF NOT EXISTS idx_user_preferences_key ON user_preferences(preference_key)" });
}

// Nothing here makes the pair of type and key unique; cache_set in kiosk_store.cpp keeps it so by
// deleting before it inserts. expires_at is a Unix second compared as a number, unlike the two
// timestamps that CURRENT_TIMESTAMP fills with text.
Result<void> CacheEntry::create_table(Connection& connection)
{
    return create_table_with_indexes(connection, "cache_status",
        "CREATE TABLE IF NOT EXISTS cache_status ("
        "id INTEGER PRIMARY KEY AUTOINCREMENT, "
        "cache_type TEXT NOT NULL, "
        "cache_key TEXT NOT NULL, "
        "cache_value TEXT NOT NULL, "
        "expires_at INTEGER NOT NULL, "
        "created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP, "
        "updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP)",
        { "CREATE INDEX IF NOT EXISTS idx_cache_type_key ON cache_status(cache_type, cache_key)",
            "CREATE INDEX IF NOT EXISTS idx_cache_expires ON cache_status(expires_at)" });
}

// A row inserted without is_active counts as active. login_at is filled by SQLite as UTC text,
// while ended_at is an integer, so the two cannot be compared directly.
Result<void> UserSession::create_table(Connection& connection)
{
    return create_table_with_indexes(connection, "user_sessions",
        "CREATE TABLE IF NOT EXISTS user_sessions ("
        "id INTEGER PRIMARY KEY AUTOINCREMENT, "
        "user_id TEXT NOT NULL, "
        "user_name TEXT NOT NULL, "
        "is_supervisor BOOLEAN NOT NULL DEFAULT 0, "
        "login_method TEXT NOT NULL, "
        "login_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP, "
        "logout_at TIMESTAMP NULL, "
        "session_context TEXT, "
        "user_data_json TEXT, "
        "is_active BOOLEAN DEFAULT 1, "
        "ended_at INTEGER NULL)",
        { "CREATE INDEX IF NOT EXISTS idx_user_sessions_user_id ON user_sessions(user_id)",
            "CREATE INDEX IF NOT EXISTS idx_user_sessions_active ON user_sessions(is_active)",
            "CREATE INDEX IF NOT EXISTS idx_user_sessions_login_at ON user_sessions(login_at)" });
}

// One network name served by two access points makes two rows, as the pair of ssid and bssid has
// to be unique; a second plain insert of the same pair fails.
Result<void> WifiNetworkCache::create_table(Connection& connection)
{
    return create_table_with_indexes(connection, "wifi_networks",
        "CREATE TABLE IF NOT EXISTS wifi_networks ("
        "id INTEGER PRIMARY KEY AUTOINCREMENT, "
        "ssid TEXT NOT NULL, "
        "bssid TEXT NOT NULL, "
        "signal_strength INTEGER NOT NULL, "
        "security TEXT NOT NULL, "
        "channel INTEGER NOT NULL, "
        "is_current_connection BOOLEAN DEFAULT 0, "
        "last_seen TIMESTAMP DEFAULT CURRENT_TIMESTAMP, "
        "created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP, "
        "updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP, "
        "UNIQUE(ssid, bssid))",
        { "CREATE INDEX IF NOT EXISTS idx_wifi_networks_ssid ON wifi_networks(ssid)",
            "CREATE INDEX IF NOT EXISTS idx_wifi_networks_last_seen ON wifi_networks(last_seen)",
            "CREATE INDEX IF NOT EXISTS idx_wifi_networks_current ON wifi_networks(is_current_connection)" });
}

Result<void> ConnectivityCache::create_table(Connection& connection)
{
    return create_table_with_indexes(connection, "connectivity_cache",
        "CREATE TABLE IF NOT EXISTS connectivity_cache ("
        "id INTEGER PRIMARY KEY AUTOINCREMENT, "
        "ethernet_connected BOOLEAN NOT NULL, "
        "ethernet_speed TEXT, "
        "wifi_connected BOOLEAN NOT NULL, "
        "wifi_ssid TEXT, "
        "wifi_signal_percent INTEGER, "
        "mobile_connected BOOLEAN NOT NULL, "
        "mobile_signal_percent INTEGER, "
        "created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP, "
        "updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP)",
        {});
}

// No CHECK limits status, so readers have to cope with any word in it.
Result<void> UpdateLog::create_table(Connection& connection)
{
    return create_table_with_indexes(connection, "update_log",
        "CREATE TABLE IF NOT EXISTS update_log ("
        "id INTEGER PRIMARY KEY AUTOINCREMENT, "
        "update_type TEXT NOT NULL, "
        "status TEXT NOT NULL, "
        "error_message TEXT, "
        "created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP)",
        {});
}

// Tables made before a failure stay. init_database calls this on each open, so a statement added
// here must be harmless when repeated.
Result<void> create_all_tables(Connection& connection)
{
    TRY_VOID(UserPreference::create_table(connection));
    TRY_VOID(CacheEntry::create_table(connection));
    TRY_VOID(UserSession::create_table(connection));
    TRY_VOID(WifiNetworkCache::create_table(connection));
    TRY_VOID(ConnectivityCache::create_table(connection));
    TRY_VOID(UpdateLog::create_table(connection));
    logging::info(TABLES_LOG_TARGET, "All database tables and indexes created successfully");
    return {};
}

// With APPDATA unset and HOME=/home/kiosk the result is
// /home/kiosk/.config/io.tarvo.ui/connectivity.db. With neither set, the path is relative and
// depends on the working directory.
std::filesystem::path kiosk_state_path()
{
    auto base = [] {
        if (auto appdata = unicode_variable("APPDATA"))
            return std::move(*appdata);
        if (auto home = unicode_variable("HOME"))
            return *home + "/.config";
        return std::string(1, '.');
    }();
    // Appended as text: a trailing separator of the base stays, as in "dir//io.tarvo.ui".
    return std::filesystem::path(base + "/io.tarvo.ui/connectivity.db");
}

Result<Connection> init_database()
{
    auto path = kiosk_state_path();

    // The error_code overload reports instead of throwing. A failure is only logged, because a
    // directory that cannot be used shows up again as the open's own error.
    std::error_code created;
    std::filesystem::create_directories(path.parent_path(), created);
    if (created)
        logging::warn(OPENER_LOG_TARGET, "Failed to create database directory: {}", created.message());

    // The file holds the router's bearer token, so only its owner may read it. It is created
    // with that mode, and an older file is narrowed; SQLite gives its journal and WAL the
    // file's mode. A failure here leaves the open to report the real problem.
    if (int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR); fd >= 0) {
        ::fchmod(fd, S_IRUSR | S_IWUSR);
        ::close(fd);
    }

    auto connection = Connection::open(path.string(), OpenOptions { true, BUSY_TIMEOUT_MS });
    if (!connection)
        return fail("Failed to open database at {}: {}", logging::debug_quoted(path.string()), connection.error());

    // The connection is returned only once the tables exist, so callers can run their SQL without
    // checking for them.
    TRY_VOID(create_all_tables(*connection));

    logging::debug(OPENER_LOG_TARGET, "SQLite database initialized using model-based schema");
    return connection;
}

} // namespace tarvo::db
