/*
 * Keeps the last connectivity status in the database, answers the status commands from it and
 * records refreshes in a history table. get_connectivity_status answers a fresh cached row and may
 * start a background check to renew it; without one it runs the check itself.
 * refresh_connectivity_status empties the cache first and checks again. A successful check ends in
 * update_connectivity_cache, which replaces the stored row and adds a history entry. last_update
 * in RefreshState, behind its lock, spaces out the background checks, whereas the age of the
 * cached row is judged by wall-clock seconds.
 */
#include <charconv>
#include <limits>

#include "core/runtime.hpp"
#include "db/kiosk_state.hpp"
#include "logging/log.hpp"
#include "network/connectivity.hpp"
#include "network/router.hpp"

namespace tarvo::network {
namespace {

// The column's NUMERIC affinity stores the decimal text as an integer; it is read back
// as the text it was written as.
constexpr std::string_view CACHE_READ_SQL
    = "SELECT ethernet_connected, ethernet_speed, wifi_connected, wifi_ssid, wifi_signal_percent,\n"
      "         mobile_connected, mobile_signal_percent, CAST(updated_at AS TEXT)\n"
      "         FROM connectivity_cache ORDER BY updated_at DESC LIMIT 1";

constexpr std::string_view CACHE_CLEAR_SQL = "DELETE FROM connectivity_cache";

constexpr std::string_view CACHE_INSERT_SQL
    = "INSERT INTO connectivity_cache\n"
      "         (ethernet_connected, ethernet_speed, wifi_connected, wifi_ssid, wifi_signal_percent,\n"
      "          mobile_connected, mobile_signal_percent, updated_at)\n"
      "         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";

// id and created_at are left to the table, though the history is read back sorted by them.
constexpr std::string_view LOG_INSERT_SQL
    = "INSERT INTO update_log (update_type, status, error_message) VALUES (?1, ?2, ?3)";

// Same-second rows come newest first by their id.
constexpr std::string_view LOG_READ_SQL = "SELECT update_type, status, error_message, created_at FROM update_log\n"
                                          "         ORDER BY created_at DESC, id DESC LIMIT 50";

constexpr std::int64_t FRESH_SECONDS = 59;
constexpr auto REFRESH_INTERVAL = std::chrono::seconds(60);

Result<db::Connection> open_logged()
{
    auto connection = db::init_database();
    if (!connection)
        logging::error(LOG_TARGET, "Failed to initialize database: {}", connection.error());
    return connection;
}

// An optional "+" or "-", then digits, within the signed 64-bit range.
std::optional<std::int64_t> parse_unix_seconds(std::string_view text)
{
    // from_chars takes a minus but no plus, so the plus is removed here, and "+-5" is refused
    // below rather than read as -5.
    bool plus = text.starts_with('+');
    if (plus)
        text.remove_prefix(1);
    if (text.empty() || (plus && text.front() == '-'))
        return std::nullopt;
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end test refuses trailing characters, as in "12a"; a number beyond 64 bits arrives as an
    // error.
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

bool read_flag(db::Statement const& row, int column)
{
    auto value = row.column_int64(column);
    return value && *value != 0;
}

std::optional<std::string> read_text(db::Statement const& row, int column)
{
    auto value = row.column_text(column);
    if (!value || value->empty())
        return std::nullopt;
    return std::move(*value);
}

std::optional<std::uint8_t> read_percent(db::Statement const& row, int column)
{
    auto value = row.column_int64(column);
    // Negative means no percentage, the counterpart of stored_percent. The cast is exact for the
    // values stored_percent writes, which come from a uint8_t.
    if (!value || *value < 0)
        return std::nullopt;
    return static_cast<std::uint8_t>(*value);
}

// -1 lies outside the range of a uint8_t, so a signal of 0 percent stays distinct from no signal
// value.
std::int64_t stored_percent(std::optional<std::uint8_t> percent)
{
    return percent ? static_cast<std::int64_t>(*percent) : -1;
}

void add_history(db::Connection& connection, char const* type, char const* status, std::string const& message)
{
    // The history is best effort: a refresh that cannot note itself still refreshes.
    (void)connection.execute(LOG_INSERT_SQL, type, status, message);
}

void background_refresh(config::AppConfig const* config)
{
    logging::debug(LOG_TARGET, "Starting background connectivity update");
    auto status = perform_connectivity_check(config);
    if (!status) {
        // The cached row stays as it is. last_update was set before the task started, so the next
        // background attempt waits out the interval.
        logging::error(LOG_TARGET, "Background connectivity update failed: {}", status.error());
        return;
    }
    update_connectivity_cache(std::move(*status));
    logging::debug(LOG_TARGET, "Background connectivity update completed");
}

} // namespace

std::optional<ConnectivityStatus> get_cached_connectivity(std::int64_t now)
{
    auto connection = open_logged();
    if (!connection)
        return std::nullopt;
    auto row = connection->prepare(CACHE_READ_SQL);
    if (!row) {
        logging::error(LOG_TARGET, "Failed to prepare query: {}", row.error());
        return std::nullopt;
    }
    auto has_row = row->step();
    if (!has_row) {
        logging::error(LOG_TARGET, "Failed to execute query: {}", has_row.error());
        return std::nullopt;
    }
    if (!*has_row)
        return std::nullopt;
    auto updated_text = row->column_text(7);
    if (!updated_text)
        return std::nullopt;
    auto updated_at = parse_unix_seconds(*updated_text);
    if (!updated_at)
        return std::nullopt;
    std::int64_t age = 0;
    // The subtraction overflows only for extreme values. With now at 10 and the smallest 64-bit
    // stamp the age becomes the maximum, so the row is stale; a very negative now minus a positive
    // stamp becomes the minimum, which counts as fresh like other future stamps.
    if (__builtin_sub_overflow(now, *updated_at, &age))
        age = *updated_at < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    if (age > FRESH_SECONDS)
        return std::nullopt;

    ConnectivityStatus status;
    // The column numbers follow the select list of CACHE_READ_SQL, so both must change together.
    status.ethernet_connected = read_flag(*row, 0);
    status.ethernet_speed = read_text(*row, 1);
    status.wifi_connected = read_flag(*row, 2);
    status.wifi_ssid = read_text(*row, 3);
    status.wifi_signal_percent = read_percent(*row, 4);
    status.mobile_connected = read_flag(*row, 5);
    status.mobile_signal_percent = read_percent(*row, 6);
    logging::debug(LOG_TARGET, "Returning cached connectivity status (age: {}s)", age);
    return status;
}

void update_connectivity_cache(ConnectivityStatus status, std::int64_t now)
{
    auto connection = open_logged();
    if (!connection)
        return;
    // Clearing first leaves just the new row in the table. If it fails, nothing is inserted; if
    // the insert below fails, the cache is empty and the next status call runs a check itself.
    if (auto cleared = connection->execute(CACHE_CLEAR_SQL); !cleared) {
        logging::error(LOG_TARGET, "Failed to clear old connectivity cache: {}", cleared.error());
        return;
    }
    auto inserted = connection->execute(CACHE_INSERT_SQL, status.ethernet_connected, status.ethernet_speed.value_or(""),
        status.wifi_connected, status.wifi_ssid.value_or(""), stored_percent(status.wifi_signal_percent),
        status.mobile_connected, stored_percent(status.mobile_signal_percent), std::to_string(now));
    if (!inserted) {
        logging::error(LOG_TARGET, "Failed to execute connectivity cache insert: {}", inserted.error());
        return;
    }
    add_history(*connection, "connectivity_update", "success", "");
    logging::debug(LOG_TARGET, "Updated SQLite connectivity cache");
}

RefreshState& process_refresh_state()
{
    // Created on first use and shared by later calls. last_update starts empty, so a fresh row
    // left from an earlier run leads to a background check with the first answer.
    static RefreshState state { {},
        [](std::function<void()> task) { Runtime::instance().spawn_blocking(std::move(task)); } };
    return state;
}

Result<ConnectivityStatus> get_connectivity_status(config::AppConfig const* config, RefreshState& state)
{
    logging::debug(LOG_TARGET, "get_connectivity_status called - checking cache first");
    if (auto cached = get_cached_connectivity()) {
        logging::debug(LOG_TARGET, "Returning cached connectivity status");
        // Testing and setting last_update under one lock keeps two simultaneous callers from both
        // starting a check. The steady clock keeps the interval unaffected by changes of the
        // system time.
        state.last_update.with_locked([&](auto& last) {
            auto now = std::chrono::steady_clock::now();
            if (last && now - *last < REFRESH_INTERVAL)
                return;
            logging::debug(LOG_TARGET, "Cache expired, triggering background update");
            // Set before the task starts, so calls that arrive within the interval while it runs
            // start no second one.
            last = now;
            // The task holds the bare config pointer, so the configuration must outlive it.
            state.spawn([config] { background_refresh(config); });
        });
        return *cached;
    }
    logging::debug(LOG_TARGET, "No cached status available; performing connectivity check now");
    auto status = perform_connectivity_check(config);
    if (!status) {
        logging::error(LOG_TARGET, "Connectivity check failed: {}", status.error());
        return status;
    }
    update_connectivity_cache(*status);
    // A check made here counts as a refresh, so cached answers in the next 60 seconds start no
    // background check.
    state.last_update.set(std::chrono::steady_clock::now());
    logging::debug(LOG_TARGET, "Connectivity check completed; returning fresh status");
    return status;
}

Result<ConnectivityStatus> refresh_connectivity_status(config::AppConfig const* config)
{
    logging::debug(LOG_TARGET, "Manual connectivity refresh requested");
    auto connection = TRY(open_logged());
    // A failed clear does not stop the refresh, because update_connectivity_cache clears again
    // before it inserts. After a clear that worked, a failed check leaves the cache without the
    // old status.
    if (auto cleared = connection.execute(CACHE_CLEAR_SQL); !cleared)
        logging::error(LOG_TARGET, "Failed to clear connectivity cache: {}", cleared.error());
    else
        logging::debug(LOG_TARGET, "Cleared connectivity cache");
    // A successful run adds a connectivity_update entry through update_connectivity_cache, so
    // manual_refresh rows say requested or failed, not success.
    add_history(connection, "manual_refresh", "requested", "");
    auto status = perform_connectivity_check(config);
    if (!status) {
        logging::error(LOG_TARGET, "Manual connectivity refresh failed: {}", status.error());
        add_history(connection, "manual_refresh", "failed", status.error());
        return status;
    }
    update_connectivity_cache(*status);
    logging::debug(LOG_TARGET, "Manual connectivity refresh completed");
    return status;
}

Result<std::vector<Json>> get_connectivity_logs()
{
    logging::debug(LOG_TARGET, "Getting connectivity update logs");
    auto connection = TRY(open_logged());
    auto rows = connection.prepare(LOG_READ_SQL);
    if (!rows) {
        logging::error(LOG_TARGET, "Failed to prepare log query: {}", rows.error());
        return fail("Failed to prepare log query: {}", rows.error());
    }
    std::vector<Json> entries;
    while (true) {
        auto has_row = rows->step();
        if (!has_row) {
            // Rows read so far are dropped either way; the text tells whether the first step
            // failed or a later one.
            if (entries.empty())
                return fail("Failed to execute query: {}", has_row.error());
            return fail("Failed to get next row: {}", has_row.error());
        }
        if (!*has_row)
            break;
        // A column that cannot be read gives empty text instead of failing the whole answer.
        auto text = [&](int column) { return rows->column_text(column).value_or(""); };
        // Keys in alphabetical order, as the history has always been answered.
        Json entry = Json::object();
        entry["created_at"] = text(3);
        entry["error_message"] = text(2);
        entry["status"] = text(1);
        entry["update_type"] = text(0);
        entries.push_back(std::move(entry));
    }
    logging::debug(LOG_TARGET, "Retrieved {} log entries", entries.size());
    return entries;
}

} // namespace tarvo::network
