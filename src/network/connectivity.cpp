/*
 * Asks the router over its REST interface which uplinks are connected and condenses the answers
 * into one ConnectivityStatus. perform_connectivity_check logs in, then hands the session token
 * and the same status object to the uplink probes in turn, and each fills in just the fields of
 * its own uplink. The modem is asked only after the session is confirmed active. A missing or
 * unreadable reply leaves the fields at their negative defaults, so callers see an error just when
 * the base URL cannot be had.
 */
#include "network/connectivity.hpp"

#include <algorithm>

#include "http/http_client.hpp"
#include "logging/log.hpp"
#include "network/reply_fields.hpp"
#include "network/router.hpp"

namespace tarvo::network {
namespace {

using logging::Level;

// One run's requests: each through the run's client, with the run's token when it has one.
class Probe {
public:
    explicit Probe(http::HttpClient const& client)
        : m_client(client)
    {
    }

    // The reply body as JSON; nothing when no answer came (`sent` false) or it is not JSON.
    std::optional<Json> get(std::string const& url, std::string const& token, bool& sent) const
    {
        auto request = http::Request::get(url);
        request.bearer_auth(token);
        return answer(request, sent);
    }

    std::optional<Json> answer(http::Request const& request, bool& sent) const
    {
        auto response = m_client.send(request);
        // Set before either empty return, so the caller can tell no answer (false) from an
        // unreadable one (true). The status code is not looked at here.
        sent = response.has_value();
        if (!response)
            return std::nullopt;
        auto json = parse_reply_json(response->body);
        if (!json)
            return std::nullopt;
        return std::move(*json);
    }

private:
    // A reference, so the client must outlive the probe; perform_connectivity_check declares the
    // client first.
    http::HttpClient const& m_client;
};

// Answers null for no reply, for a missing "data" and for one that is not an array. The pointer
// leads into the reply, so callers keep the reply in a local variable while they use it.
Json const* data_array(std::optional<Json> const& reply)
{
    if (!reply)
        return nullptr;
    auto const* data = member(*reply, "data");
    return data && data->is_array() ? data : nullptr;
}

// The reply of one probe, or nothing after logging why there is none.
std::optional<Json> probe_reply(Probe const& probe, std::string const& url, std::string const& token,
    char const* request_failed, char const* parse_failed)
{
    bool sent = false;
    auto reply = probe.get(url, token, sent);
    if (!sent)
        logging::error(LOG_TARGET, "{}", request_failed);
    else if (!reply)
        logging::error(LOG_TARGET, "{}", parse_failed);
    return reply;
}

// The first connected station wins and ends the search; without one, status keeps its defaults.
void probe_wifi(Probe const& probe, std::string const& base, std::string const& token, ConnectivityStatus& status)
{
    logging::debug(LOG_TARGET, "Querying REST wireless interfaces status");
    auto reply = probe_reply(probe, base + "/wireless/interfaces/status", token, "WiFi REST request failed",
        "Failed to parse WiFi response as JSON");
    auto const* data = data_array(reply);
    if (!data)
        return;
    for (auto const& element : *data) {
        if (!element.is_object())
            continue;
        auto view = WifiInterfaceView::read(element);
        view.log(LOG_TARGET, "WiFi interface");
        // ssid and quality are dereferenced below without a test, so connected_station() has to
        // guarantee both.
        if (!view.connected_station())
            continue;
        status.wifi_connected = true;
        status.wifi_ssid = view.ssid;
        // The quality is already a percentage; the field keeps its low eight bits.
        status.wifi_signal_percent = static_cast<std::uint8_t>(*view.quality);
        logging::log_fields(Level::Debug, LOG_TARGET,
            { text_field("ssid", *view.ssid), { "quality", static_cast<std::uint64_t>(*status.wifi_signal_percent) } },
            "Found connected WiFi station");
        return;
    }
}

void probe_ethernet(Probe const& probe, std::string const& base, std::string const& token, ConnectivityStatus& status)
{
    logging::debug(LOG_TARGET, "Querying REST ethernet status");
    auto reply = probe_reply(probe, base + "/network/devices/ethernet/status", token, "Ethernet REST request failed",
        "Failed to parse Ethernet response as JSON");
    auto const* data = data_array(reply);
    if (!data)
        return;
    for (auto const& element : *data) {
        if (!element.is_object())
            continue;
        auto up = bool_member(element, "up").value_or(false);
        auto external = bool_member(element, "external").value_or(false);
        auto speed = text_member(element, "speed");
        auto name = text_member(element, "name");
        logging::log_fields(Level::Debug, LOG_TARGET,
            { optional_field("name", name), { "up", up }, { "external", external }, optional_field("speed", speed) },
            "Ethernet interface");
        // Being up is not enough: a port must also be marked external to count as an uplink. A
        // flag missing from the reply reads as false and rules the port out.
        if (!up || !external)
            continue;
        status.ethernet_connected = true;
        status.ethernet_speed = speed;
        logging::log_fields(Level::Debug, LOG_TARGET, { optional_field("name", name), optional_field("speed", speed) },
            "Found connected WAN Ethernet");
        return;
    }
}

// Answers true only for an explicit true in data.active; a failed request, an unreadable reply or
// a missing flag counts as inactive. It logs nothing, since the caller reports the inactive
// session.
bool session_active(Probe const& probe, std::string const& base, std::string const& token)
{
    bool sent = false;
    auto reply = probe.get(base + "/session/status", token, sent);
    if (!reply)
        return false;
    auto const* data = member(*reply, "data");
    return data && bool_member(*data, "active") == std::optional<bool>(true);
}

// True when a connected modem was found; `status` then carries it.
bool probe_modem(Probe const& probe, std::string const& base, std::string const& token, ConnectivityStatus& status)
{
    auto reply = probe_reply(probe, base + "/modems/status", token, "Failed to get modem response from Teltonika",
        "Failed to parse modem response as JSON");
    // probe_reply has already logged the reason. The checks that follow are spelled out instead of
    // going through data_array, so a missing field and a wrong type get separate messages.
    if (!reply)
        return false;
    auto const* data = member(*reply, "data");
    if (!data) {
        logging::error(LOG_TARGET, "No data field in modem response");
        return false;
    }
    if (!data->is_array()) {
        logging::error(LOG_TARGET, "Modem data is not an array");
        return false;
    }
    for (auto const& element : *data) {
        if (!element.is_object())
            continue;
        auto state = text_member(element, "state");
        auto signal = integer_member(element, "signal");
        auto rssi = integer_member(element, "rssi");
        auto rsrp = integer_member(element, "rsrp");
        logging::log_fields(Level::Debug, LOG_TARGET,
            { optional_field("state", state), optional_field("signal", signal), optional_field("rssi", rssi),
                optional_field("rsrp", rsrp) },
            "Modem status");
        // Either state counts as connected. An absent state equals neither, so such a modem is
        // passed over.
        if (state != std::optional<std::string>("connected") && state != std::optional<std::string>("registered"))
            continue;
        auto percent = modem_signal_percent(signal, rssi, rsrp);
        logging::log_fields(Level::Debug, LOG_TARGET, { { "signal_percent", static_cast<std::uint64_t>(percent) } },
            "Found connected modem");
        status.mobile_connected = true;
        status.mobile_signal_percent = percent;
        return true;
    }
    logging::debug(LOG_TARGET, "No connected modems found");
    return false;
}

std::string status_text(ConnectivityStatus const& status) { return dump_json(Json(status)); }

} // namespace

void to_json(Json& json, ConnectivityStatus const& status)
{
    auto or_null = [](auto const& value) { return value ? Json(*value) : Json(nullptr); };
    json = Json::object();
    json["ethernet_connected"] = status.ethernet_connected;
    json["ethernet_speed"] = or_null(status.ethernet_speed);
    json["wifi_connected"] = status.wifi_connected;
    json["wifi_ssid"] = or_null(status.wifi_ssid);
    json["wifi_signal_percent"] = or_null(status.wifi_signal_percent);
    json["mobile_connected"] = status.mobile_connected;
    json["mobile_signal_percent"] = or_null(status.mobile_signal_percent);
}

// The first value present decides, even when the others are there too, and each has its own scale:
// signal 31, rssi -51 and rsrp -44 each give 100, while signal 0, rssi -113 and rsrp -140 each
// give 0. The fraction is cut off, so signal 20 comes to about 64.5 and answers 64.
std::uint8_t modem_signal_percent(
    std::optional<std::int64_t> signal, std::optional<std::int64_t> rssi, std::optional<std::int64_t> rsrp)
{
    double value = 50;
    // The offsets are added in double precision: a value near the end of the 64-bit range must
    // not wrap, and the values where the result does not saturate are exact there.
    if (signal)
        value = static_cast<double>(*signal) / 31.0 * 100.0;
    else if (rssi)
        value = (static_cast<double>(*rssi) + 113.0) / 62.0 * 100.0;
    else if (rsrp)
        value = (static_cast<double>(*rsrp) + 140.0) / 96.0 * 100.0;
    // Converting a double outside the range of uint8_t is undefined, so the value is brought into
    // 0 to 255 before the cast and cut to 100 after it. Signal 99 gives about 319, then 255, then
    // 100; rssi -120 gives about -11 and so 0.
    auto saturated = value <= 0 ? 0.0 : std::min(value, 255.0);
    return std::min<std::uint8_t>(static_cast<std::uint8_t>(saturated), 100);
}

Result<ConnectivityStatus> perform_connectivity_check(config::AppConfig const* config)
{
    logging::debug(LOG_TARGET, "Performing background connectivity check");
    // Missing configuration is answered as a successful but negative status, not as an error.
    if (!config || !config->teltonika) {
        logging::warn(LOG_TARGET, "No Teltonika config found, returning empty status");
        return ConnectivityStatus {};
    }
    auto const& teltonika = *config->teltonika;
    logging::log_fields(Level::Debug, LOG_TARGET, { text_field("base_url", without_user_info(teltonika.base_url)) },
        "Teltonika config found");

    // One client serves up to five requests one after the other: login, Wi-Fi, Ethernet, session
    // and modem. The timeout is the only option set.
    http::HttpClient client(http::ClientOptions { std::nullopt, CONNECTIVITY_REQUEST_TIMEOUT, std::nullopt });
    Probe probe(client);

    auto login_url = TRY(get_teltonika_base_url(config)) + "/login";
    logging::log_fields(Level::Debug, LOG_TARGET, { text_field("url", without_user_info(login_url)) },
        "Attempting REST API login to Teltonika");
    auto login = http::Request::post(login_url);
    login.json(Json { { "username", teltonika.username }, { "password", teltonika.password } });
    bool sent = false;
    auto reply = probe.answer(login, sent);
    if (!sent)
        logging::error(LOG_TARGET, "Failed to send REST login request");
    else if (!reply)
        logging::error(LOG_TARGET, "Failed to parse REST login response as JSON");
    // Stays empty unless the reply has a text under data.token; an answered request alone does not
    // count as a login.
    std::optional<std::string> token;
    if (reply) {
        if (auto const* data = member(*reply, "data"))
            token = text_member(*data, "token");
    }
    if (!token) {
        logging::warn(LOG_TARGET, "Failed to get session token from Teltonika");
        return ConnectivityStatus {};
    }
    logging::debug(LOG_TARGET, "Successfully logged in to Teltonika");

    auto base = TRY(get_teltonika_base_url(config));
    ConnectivityStatus status;
    probe_wifi(probe, base, *token, status);
    probe_ethernet(probe, base, *token, status);
    // The session gates the modem alone; what the Wi-Fi and Ethernet probes found is kept when it
    // is inactive.
    if (!session_active(probe, base, *token)) {
        logging::warn(LOG_TARGET, "API session is not active, skipping SIM status check");
    } else if (probe_modem(probe, base, *token, status)) {
        return status;
    }
    logging::log_fields(Level::Debug, LOG_TARGET, { { "status", logging::DebugText { status_text(status) } } },
        "Final Connectivity Status");
    return status;
}

} // namespace tarvo::network
