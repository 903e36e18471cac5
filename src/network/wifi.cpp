/*
 * Scans for WiFi networks, caches them in the database, and reads, joins and leaves connections
 * through the router. Each router command goes through router_request; scan and status replies
 * then pass to a parse function, which tests the success flag before it turns data into records. A
 * scan also writes its networks to wifi_networks, and get_cached_wifi_networks reads them back
 * without contacting the router. signal_strength is computed from dBm for a scanned network but
 * copied from the router's quality value for the current connection.
 */
#include "network/wifi.hpp"

#include "db/kiosk_store.hpp"
#include "logging/log.hpp"
#include "network/reply_fields.hpp"
#include "network/router.hpp"

namespace tarvo::network {
namespace {

using logging::Level;

// A row that clashes on a unique key is replaced, which renews its last_seen. CURRENT_TIMESTAMP is
// UTC, matching the Unix seconds the cached read compares with.
constexpr std::string_view WIFI_UPSERT_SQL
    = "INSERT OR REPLACE INTO wifi_networks\n"
      "         (ssid, bssid, signal_strength, security, channel, last_seen, updated_at)\n"
      "         VALUES (?1, ?2, ?3, ?4, ?5, CURRENT_TIMESTAMP, CURRENT_TIMESTAMP)";

// strftime returns text, and SQLite ranks any text above any integer, so without the CAST the age
// test would hold for every dated row. The order of the columns is fixed by the indexes used in
// wifi_networks_get_cached.
constexpr std::string_view WIFI_GET_CACHED_SQL
    = "SELECT ssid, bssid, signal_strength, security, channel FROM wifi_networks\n"
      "         WHERE CAST(strftime('%s', last_seen) AS INTEGER) > ?1\n"
      "         ORDER BY signal_strength DESC";

// A missing flag counts as false, so such a reply is treated as a failed request.
bool success_flag(Json const& reply)
{
    auto flag = bool_member(reply, "success");
    return flag && *flag;
}

// Without an encryption object the answer is "Unknown", not "Open". With enabled true it is the
// router's own description, or "Secured" if there is none.
std::string security_of(Json const& network)
{
    auto const* encryption = member(network, "encryption");
    if (!encryption || !encryption->is_object())
        return "Unknown";
    if (bool_member(*encryption, "enabled") == std::optional<bool>(true))
        return text_member(network, "encryption_description").value_or("Secured");
    return "Open";
}

} // namespace

// A straight line from -100 dBm (0) to -30 dBm (100), 70 steps wide. For -65 it gives 35 * 100 /
// 70 = 50; for -50 it gives 5000 / 70, cut to 71. The two limits come first, so the multiplication
// cannot overflow and the result fits 32 bits.
std::int32_t signal_percent(std::int64_t dbm)
{
    if (dbm >= -30)
        return 100;
    if (dbm <= -100)
        return 0;
    return static_cast<std::int32_t>((dbm + 100) * 100 / 70);
}

// A reply without success or without a data array is an error; an empty array is a valid scan that
// found nothing.
Result<std::vector<db::WifiNetwork>> parse_wifi_networks_response(Json const& reply)
{
    logging::debug(LOG_TARGET, "Parsing WiFi networks response");
    if (!success_flag(reply))
        return fail_text("WiFi scan request was not successful");
    auto const* data = member(reply, "data");
    if (!data || !data->is_array())
        return fail_text("No networks array found in response data");
    std::vector<db::WifiNetwork> networks;
    for (auto const& element : *data) {
        // One malformed element is skipped rather than failing the whole scan.
        if (!element.is_object())
            continue;
        db::WifiNetwork network;
        // A network without a name is kept under this placeholder, not dropped.
        network.ssid = text_member(element, "ssid").value_or("Unknown");
        network.bssid = text_member(element, "bssid").value_or("");
        // A missing reading becomes -100, which signal_percent maps to 0, so the network ranks
        // with the weakest. The raw figure stays in dbm for the log.
        auto dbm = integer_member(element, "signal").value_or(-100);
        network.signal_strength = signal_percent(dbm);
        network.security = security_of(element);
        network.channel = static_cast<std::int32_t>(integer_member(element, "channel").value_or(0));
        logging::log_fields(Level::Debug, LOG_TARGET,
            { text_field("ssid", network.ssid), text_field("bssid", network.bssid), { "signal_dbm", dbm },
                { "signal_percent", static_cast<std::int64_t>(network.signal_strength) },
                text_field("security", network.security), { "channel", static_cast<std::int64_t>(network.channel) } },
            "Found WiFi network");
        // Comes after the log call, which reads the strings this move takes away.
        networks.push_back(std::move(network));
    }
    return networks;
}

// An error means the router did not report success. An empty optional means no station is
// connected, and that includes a reply whose data is missing or not an array.
Result<std::optional<db::WifiConnection>> parse_current_wifi_connection(Json const& reply)
{
    logging::debug(LOG_TARGET, "Parsing current WiFi connection response");
    if (!success_flag(reply))
        return fail_text("WiFi status request was not successful");
    auto const* data = member(reply, "data");
    if (data && data->is_array()) {
        // The first connected station wins; later elements are not looked at.
        for (auto const& element : *data) {
            if (!element.is_object())
                continue;
            auto view = WifiInterfaceView::read(element);
            // Logged before the filter, so interfaces that are passed over show up as well.
            view.log(LOG_TARGET, "WiFi interface (connection check)");
            if (!view.connected_station())
                continue;
            db::WifiConnection link;
            // This id is what disconnect_wifi needs to name the connection; "sta0" stands in when
            // the router gives none.
            link.sta_id = text_member(element, "id").value_or("sta0");
            logging::debug(LOG_TARGET, "Extracted sta_id: {}", link.sta_id);
            // connected_station has established that ssid and quality hold values, so both can be
            // dereferenced without a test.
            link.ssid = *view.ssid;
            link.signal_strength = static_cast<std::int32_t>(*view.quality);
            logging::log_fields(Level::Debug, LOG_TARGET,
                { text_field("ssid", link.ssid), { "quality", *view.quality } }, "Found connected WiFi station");
            return std::optional<db::WifiConnection>(std::move(link));
        }
    }
    logging::debug(LOG_TARGET, "No connected WiFi station found");
    return std::optional<db::WifiConnection> {};
}

// Adds and replaces rows but removes none: a network absent from this scan stays in the table and
// drops out of cached reads as its last_seen ages. The first failed write ends the loop and is
// reported.
Result<void> wifi_networks_update(std::vector<db::WifiNetwork> const& networks)
{
    auto connection = TRY(db::open_kiosk_state());
    for (auto const& network : networks) {
        auto written = connection.execute(
            WIFI_UPSERT_SQL, network.ssid, network.bssid, network.signal_strength, network.security, network.channel);
        if (!written)
            return fail("Failed to execute wifi update: {}", written.error());
    }
    logging::debug(LOG_TARGET, "Updated {} WiFi networks in cache", networks.size());
    return {};
}

Result<std::vector<db::WifiNetwork>> wifi_networks_get_cached(std::uint32_t max_age_minutes, std::int64_t now)
{
    auto connection = TRY(db::open_kiosk_state());
    // Widened to 64 bits before the multiplication, which could wrap in 32. With 5 minutes the
    // cutoff is now - 300, and a row seen exactly then is left out because the query compares with
    // >.
    auto cutoff = now - static_cast<std::int64_t>(max_age_minutes) * 60;
    auto statement = connection.prepare(WIFI_GET_CACHED_SQL);
    if (!statement)
        return fail("Failed to prepare wifi get cached statement: {}", statement.error());
    if (auto bound = statement->bind_all(cutoff); !bound)
        return fail("Failed to execute wifi get cached: {}", bound.error());
    std::vector<db::WifiNetwork> networks;
    while (true) {
        // Three outcomes: an error, false once the rows are used up, or true with a row ready to
        // read.
        auto has_row = statement->step();
        if (!has_row)
            return fail("Failed to get next row: {}", has_row.error());
        if (!*has_row)
            break;
        db::WifiNetwork network;
        // The column numbers 0 to 4 follow the SELECT list in WIFI_GET_CACHED_SQL; change the two
        // together.
        auto ssid = statement->column_text(0);
        if (!ssid)
            return fail("Failed to read ssid: {}", ssid.error());
        auto bssid = statement->column_text(1);
        if (!bssid)
            return fail("Failed to read bssid: {}", bssid.error());
        auto strength = statement->column_int32(2);
        if (!strength)
            return fail("Failed to read signal_strength: {}", strength.error());
        auto security = statement->column_text(3);
        if (!security)
            return fail("Failed to read security: {}", security.error());
        auto channel = statement->column_int32(4);
        if (!channel)
            return fail("Failed to read channel: {}", channel.error());
        // The values are matched by position, so their order must follow the members of
        // WifiNetwork.
        networks.push_back({ std::move(*ssid), std::move(*bssid), *strength, std::move(*security), *channel });
    }
    logging::debug(LOG_TARGET, "Retrieved {} cached WiFi networks", networks.size());
    return networks;
}

Result<std::vector<db::WifiNetwork>> scan_wifi_networks(config::AppConfig const* config)
{
    // The doubled inner braces matter: Json reads a list of name and value pairs as an object,
    // while a bare pair of strings would become a two-element array.
    auto reply = TRY(router_request(config,
        RouterCall { http::Method::Post, "/wireless/actions/scan", Json { { "data", { { "device", "radio0" } } } },
            std::chrono::seconds(10), "Scanning WiFi networks", "Failed to send scan request: {}",
            "Scan request failed with status: {}", "Failed to parse scan response: {}" }));
    auto networks = parse_wifi_networks_response(reply);
    if (!networks)
        return fail("Failed to parse networks: {}", networks.error());
    // The scan result is already in hand, so a failed cache write costs only a warning and the
    // networks are still returned.
    if (auto stored = wifi_networks_update(*networks); !stored)
        logging::warn(LOG_TARGET, "Failed to cache WiFi networks: {}", stored.error());
    logging::debug(LOG_TARGET, "Found {} WiFi networks", networks->size());
    return networks;
}

// No age given means 5 minutes. An empty list means nothing recent is stored, not that a new scan
// found nothing.
Result<std::vector<db::WifiNetwork>> get_cached_wifi_networks(std::optional<std::uint32_t> max_age_minutes)
{
    return wifi_networks_get_cached(max_age_minutes.value_or(5));
}

Result<std::optional<db::WifiConnection>> get_current_wifi_connection(config::AppConfig const* config)
{
    // Waits at most 5 seconds, half of what a scan is given.
    auto reply = TRY(router_request(config,
        RouterCall { http::Method::Get, "/wireless/interfaces/status", std::nullopt, std::chrono::seconds(5),
            "Getting current WiFi connection", "Failed to get WiFi status: {}",
            "WiFi status request failed with status: {}", "Failed to parse WiFi status response: {}" }));
    auto link = parse_current_wifi_connection(reply);
    if (!link)
        return fail("Failed to parse current connection: {}", link.error());
    return link;
}

Result<std::string> connect_wifi(config::AppConfig const* config, std::string const& ssid, std::string const& password,
    std::optional<std::string> const& bssid)
{
    Json inner { { "ssid", ssid }, { "password", password }, { "device", "radio0" } };
    // Added only when given, so the key is absent from the request rather than null.
    if (bssid)
        inner["bssid"] = *bssid;
    // The empty last text tells router_request not to read the body, so success rests on the HTTP
    // status alone. The start message carries the network name but not the password.
    TRY(router_request(config,
        RouterCall { http::Method::Post, "/wireless/actions/join", Json { { "data", std::move(inner) } },
            std::chrono::seconds(10), fmt::format("Connecting to WiFi network: {}", loggable(ssid)),
            "Failed to send connect request: {}", "Connect request failed with status: {}", {} }));
    logging::info(LOG_TARGET, "Successfully connected to WiFi network: {}", loggable(ssid));
    return std::string("Connected successfully");
}

// sta_id is the value get_current_wifi_connection reports. It travels in the JSON body, so it
// needs no URL encoding, and only its logged form goes through loggable.
Result<std::string> disconnect_wifi(config::AppConfig const* config, std::string const& sta_id)
{
    TRY(router_request(config,
        RouterCall { http::Method::Post, "/wireless/actions/disconnect", Json { { "data", { { "sta_id", sta_id } } } },
            std::chrono::seconds(5), fmt::format("Disconnecting from WiFi network with sta_id: {}", loggable(sta_id)),
            "Failed to send disconnect request: {}", "Disconnect request failed with status: {}", {} }));
    // Reached only after a success status; TRY has already returned any failure.
    logging::info(LOG_TARGET, "Successfully disconnected from WiFi");
    return std::string("Disconnected successfully");
}

} // namespace tarvo::network
