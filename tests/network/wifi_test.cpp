/*
 * Checks how router replies about WiFi become network records, rows of wifi_networks and command
 * answers. The plain tests hand JSON straight to the parsers and compare the result as text. The
 * tests on the fixture script the router's reply for a path, run the scan and read the table back,
 * or seed rows and ask for the cached list, directly or by command name through a dispatcher.
 * Within a test the steps share one database, so rows left by one scan are the starting point of
 * the next and the order of the blocks matters.
 */
#include <future>

#include "core/runtime.hpp"
#include "ipc/dispatcher.hpp"
#include "network/commands.hpp"
#include "network/wifi.hpp"
#include "network_fixture.hpp"

using namespace tarvo;
using namespace tarvo::network;
using namespace tarvo::network::testing;

namespace {

Json networks_json(std::vector<db::WifiNetwork> const& networks) { return Json(networks); }

// Adds a plain SQL view of the cached table to the router fixture. Reading it without
// wifi_networks_get_cached keeps the storing tests independent of that function's cutoff and
// order.
class WifiTest : public RouterTest {
protected:
    std::vector<std::string> stored()
    {
        std::vector<std::string> rows;
        auto statement = raw().prepare("SELECT ssid, bssid, signal_strength, security, channel FROM wifi_networks "
                                       "ORDER BY ssid, bssid");
        // A failed prepare or step ends the loop just as the last row does, so an empty or short
        // list can also mean an error. The callers compare with rows they expect to exist, which
        // tells the two apart.
        while (statement && statement->step().value_or(false)) {
            // A row becomes one string, so Ward at AA with 71 percent, Open, on channel 11 reads
            // Ward|AA|71|Open|11. A column that fails to read shows as ? or -1 and spoils the
            // match.
            rows.push_back(fmt::format("{}|{}|{}|{}|{}", statement->column_text(0).value_or("?"),
                statement->column_text(1).value_or("?"), statement->column_int64(2).value_or(-1),
                statement->column_text(3).value_or("?"), statement->column_int64(4).value_or(-1)));
        }
        return rows;
    }
};

} // namespace

TEST(WifiReplies, SignalPercentFromDbm)
{
    // The expected values lie on a straight line from -100 dBm at 0 to -30 dBm at 100, cut to a
    // whole number: -31 gives 69 * 100 / 70 = 98 and -67 gives 33 * 100 / 70 = 47. Readings
    // outside that span are held at 0 or 100. The two 64-bit limits matter because arithmetic done
    // before the clamp could overflow on them.
    for (auto const& [dbm, percent] :
        std::vector<std::pair<std::int64_t, std::int32_t>> { { -30, 100 }, { -31, 98 }, { -50, 71 }, { -67, 47 },
            { -99, 1 }, { -100, 0 }, { -120, 0 }, { 5, 100 }, { INT64_MIN, 0 }, { INT64_MAX, 100 } }) {
        SCOPED_TRACE(dbm);
        EXPECT_EQ(signal_percent(dbm), percent);
    }
}

TEST(WifiReplies, ScanReplyBecomesNetworksInTheRoutersOrder)
{
    struct Case {
        char const* name;
        char const* reply;
        char const* expected; // networks as JSON, or the error text
        bool ok;
    };
    // Elements that are not objects are dropped, while an empty object still counts as a network
    // made of defaults. A channel past 32 bits keeps its low bits, so 4294967302, which is 2^32 +
    // 6, becomes 6; a fractional channel or signal gives 0. For security, a description wins over
    // the plain Secured, an enabled that is not the boolean true reads as Open, and an encryption
    // that is no object reads as Unknown.
    for (auto const& c : std::vector<Case> {
             { "not successful", R"({"success":false,"data":[]})", "WiFi scan request was not successful", false },
             { "success not a boolean", R"({"success":"true","data":[]})", "WiFi scan request was not successful",
                 false },
             { "data an object", R"({"success":true,"data":{}})", "No networks array found in response data", false },
             { "no data", R"({"success":true})", "No networks array found in response data", false },
             { "empty", R"({"success":true,"data":[]})", "[]", true },
             { "bare element", R"({"success":true,"data":[{}, 3, "x", null]})",
                 R"([{"ssid":"Unknown","bssid":"","signal_strength":0,"security":"Unknown","channel":0}])", true },
             { "full elements",
                 R"J({"success":true,"data":[
                    {"ssid":"Ward","bssid":"AA:BB","signal":-50,"channel":6,
                     "encryption":{"enabled":true},"encryption_description":"WPA2 PSK (CCMP)"},
                    {"ssid":"Lobby","signal":-31,"channel":4294967302,"encryption":{"enabled":true}},
                    {"ssid":"Guest","signal":-67.5,"channel":1.5,"encryption":{"enabled":false}},
                    {"ssid":7,"bssid":false,"signal":9223372036854775808,"encryption":"psk2"},
                    {"ssid":"Cafe","signal":-120,"encryption":{"enabled":"yes"}}]})J",
                 R"J([{"ssid":"Ward","bssid":"AA:BB","signal_strength":71,"security":"WPA2 PSK (CCMP)","channel":6},
                     {"ssid":"Lobby","bssid":"","signal_strength":98,"security":"Secured","channel":6},
                     {"ssid":"Guest","bssid":"","signal_strength":0,"security":"Open","channel":0},
                     {"ssid":"Unknown","bssid":"","signal_strength":0,"security":"Unknown","channel":0},
                     {"ssid":"Cafe","bssid":"","signal_strength":0,"security":"Open","channel":0}])J",
                 true },
         }) {
        SCOPED_TRACE(c.name);
        auto networks = parse_wifi_networks_response(Json::parse(c.reply));
        if (c.ok) {
            ASSERT_TRUE(networks) << networks.error();
            // Both sides are dumped from JSON values, so the spacing of the expected text does not
            // matter while the order of the networks does.
            EXPECT_EQ(networks_json(*networks).dump(), Json::parse(c.expected).dump());
        } else {
            EXPECT_EQ(error_of(networks), c.expected);
        }
    }
}

TEST(WifiReplies, CurrentLinkIsTheFirstConnectedStation)
{
    struct Case {
        char const* name;
        char const* reply;
        char const* expected; // the link as JSON, "null", or the error text
    };
    // A station needs mode exactly sta, up as the boolean true and a numeric quality. Entries that
    // do not qualify are passed over, and stations after the first match are ignored. The strength
    // comes from quality and not from signal, and 4294967377, which is 2^32 + 81, is cut to 81. An
    // id that is not text gives sta0.
    for (auto const& c : std::vector<Case> {
             { "not successful", R"({"success":false})", "WiFi status request was not successful" },
             { "no data", R"({"success":true})", "null" },
             { "data not an array", R"({"success":true,"data":{"mode":"sta"}})", "null" },
             { "station without quality",
                 R"({"success":true,"data":[{"mode":"sta","up":true,"ssid":"Ward","quality":"80"}]})", "null" },
             { "capital mode", R"({"success":true,"data":[{"mode":"STA","up":true,"ssid":"Ward","quality":80}]})",
                 "null" },
             { "down", R"({"success":true,"data":[{"mode":"sta","up":"true","ssid":"Ward","quality":80}]})", "null" },
             { "first station wins",
                 R"({"success":true,"data":[1,{"mode":"ap","up":true,"ssid":"Own","quality":99},
                    {"mode":"sta","up":true,"ssid":"Ward","quality":80,"signal":-55,"id":"wifi1"},
                    {"mode":"sta","up":true,"ssid":"Other","quality":90,"id":"wifi2"}]})",
                 R"({"sta_id":"wifi1","ssid":"Ward","bssid":"","signal_strength":80,"ip_address":null})" },
             { "no id, quality beyond 32 bits",
                 R"({"success":true,"data":[{"mode":"sta","up":true,"ssid":"Ward","quality":4294967377,"id":5}]})",
                 R"({"sta_id":"sta0","ssid":"Ward","bssid":"","signal_strength":81,"ip_address":null})" },
         }) {
        SCOPED_TRACE(c.name);
        auto link = parse_current_wifi_connection(Json::parse(c.reply));
        // The cases need no success flag: an error text is not valid JSON, so a parser that
        // wrongly succeeded would make the parse below throw, and one that wrongly failed would
        // not answer the expected JSON.
        if (!link) {
            EXPECT_EQ(link.error(), c.expected);
            continue;
        }
        EXPECT_EQ((*link ? Json(**link) : Json()).dump(), Json::parse(c.expected).dump());
    }
}

TEST_F(WifiTest, ScanStoresEveryNetworkAndAnswersEvenWhenStoringFails)
{
    // Two elements have neither ssid nor bssid, so both become Unknown with an empty bssid and
    // share one row: the answer holds three networks, the table two. The later reading stays, -90
    // dBm as 10 * 100 / 70 = 14. The quote and semicolon in the third name have to reach the table
    // as plain text.
    m_router.route("POST", "/wireless/actions/scan",
        ScriptedResponse::reply(200, R"({"success":true,"data":[{"signal":-40},{"signal":-90},
            {"ssid":"O'Brien'); DROP TABLE wifi_networks;--","bssid":"AA","signal":-50,"channel":11,
             "encryption":{"enabled":false}}]})"));
    auto first = scan_wifi_networks(&m_config);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->size(), 3u);
    EXPECT_EQ(stored(),
        (std::vector<std::string> { "O'Brien'); DROP TABLE wifi_networks;--|AA|71|Open|11", "Unknown||14|Unknown|0" }));

    // Seeing the same ssid and bssid again rewrites the row: the signal rises to 100, the channel
    // becomes 1, and security goes from Open to Unknown because this reply has no encryption. The
    // Unknown network is absent from this reply and its row stays.
    m_router.route("POST", "/wireless/actions/scan",
        ScriptedResponse::reply(200, R"({"success":true,"data":[{"ssid":"O'Brien'); DROP TABLE wifi_networks;--",
            "bssid":"AA","signal":-30,"channel":1}]})"));
    ASSERT_TRUE(scan_wifi_networks(&m_config));
    EXPECT_EQ(stored(),
        (std::vector<std::string> {
            "O'Brien'); DROP TABLE wifi_networks;--|AA|100|Unknown|1", "Unknown||14|Unknown|0" }));

    // An empty scan is a success and deletes nothing, so both earlier rows remain.
    m_router.route("POST", "/wireless/actions/scan", ScriptedResponse::reply(200, R"({"success":true,"data":[]})"));
    ASSERT_TRUE(scan_wifi_networks(&m_config));
    EXPECT_EQ(stored().size(), 2u);

    m_router.route("POST", "/wireless/actions/scan", ScriptedResponse::reply(200, R"({"success":true,"data":{}})"));
    EXPECT_EQ(
        error_of(scan_wifi_networks(&m_config)), "Failed to parse networks: No networks array found in response data");

    // A table that cannot take the rows: the scan still answers.
    seed("CREATE TRIGGER refuse BEFORE INSERT ON wifi_networks BEGIN SELECT RAISE(ABORT, 'rows refused'); END");
    m_router.route(
        "POST", "/wireless/actions/scan", ScriptedResponse::reply(200, R"({"success":true,"data":[{"ssid":"Ward"}]})"));
    std::string log;
    // An ASSERT inside the lambda leaves the lambda alone, so the log check after it still runs.
    log = captured_log([&] {
        auto scanned = scan_wifi_networks(&m_config);
        ASSERT_TRUE(scanned) << scanned.error();
        EXPECT_EQ(scanned->size(), 1u);
    });
    EXPECT_NE(
        log.find("WARN  (APP_COMMANDS): Failed to cache WiFi networks: Failed to execute wifi update: rows refused"),
        std::string::npos)
        << log;
}

TEST_F(WifiTest, CachedNetworksAreThoseSeenAfterTheCutoffStrongestFirst)
{
    // A fixed clock lets the bounds be hit to the second. A row must be later than the clock less
    // 60 seconds a minute: with 5 that is NOW - 300, which leaves out the row of exactly five
    // minutes, and with 6 it is NOW - 360, which takes in all five rows.
    constexpr std::int64_t NOW = 1'700'000'000;
    seed(fmt::format("INSERT INTO wifi_networks (ssid, bssid, signal_strength, security, channel, last_seen) VALUES "
                     "('future', '', 10, 'Open', 1, datetime({0} + 1, 'unixepoch')),"
                     "('now', '', 90, 'Open', 2, datetime({0}, 'unixepoch')),"
                     "('four minutes', '', 50, 'Open', 3, datetime({0} - 240, 'unixepoch')),"
                     "('five minutes', '', 70, 'Open', 4, datetime({0} - 300, 'unixepoch')),"
                     "('older', '', 80, 'Open', 5, datetime({0} - 301, 'unixepoch'))",
        NOW));
    // A failed read also comes out as an empty list, which is why the expectations name rows or a
    // count above zero.
    auto names = [](Result<std::vector<db::WifiNetwork>> const& networks) {
        std::vector<std::string> out;
        for (auto const& network : networks.value_or(std::vector<db::WifiNetwork> {}))
            out.push_back(network.ssid);
        return out;
    };
    EXPECT_EQ(names(wifi_networks_get_cached(0, NOW)), std::vector<std::string> { "future" });
    EXPECT_EQ(names(wifi_networks_get_cached(5, NOW)), (std::vector<std::string> { "now", "four minutes", "future" }));
    EXPECT_EQ(names(wifi_networks_get_cached(6, NOW)).size(), 5u);
    // A limit far beyond the clock's range in minutes is taken in 64 bits.
    EXPECT_EQ(names(wifi_networks_get_cached(UINT32_MAX, NOW)).size(), 5u);

    // SQLite keeps text that is no number even in a number column. One such row inside the window
    // fails the whole call instead of being left out.
    seed("UPDATE wifi_networks SET signal_strength = 'strong' WHERE ssid = 'now'");
    EXPECT_TRUE(error_of(wifi_networks_get_cached(5, NOW)).starts_with("Failed to read signal_strength: "));
}

// The row's argument descriptor: whole numbers from 0 in 32 bits, 5 when absent or null.
TEST_F(WifiTest, CommandTableDecodesMaxAgeStrictly)
{
    Runtime runtime(1, 1);
    ipc::Dispatcher dispatcher(ipc::AppHandle(std::make_shared<ipc::App>()), runtime);
    dispatcher.add(commands());
    for (auto const* name :
        { "get_router_ip", "set_router_ip", "clear_router_ip", "test_teltonika_token", "get_interface_config",
            "update_interface_config", "scan_wifi_networks", "get_cached_wifi_networks", "get_current_wifi_connection",
            "connect_wifi", "disconnect_wifi", "get_connectivity_status", "refresh_connectivity_status",
            "get_connectivity_logs", "get_lan_interface_status", "get_wan_interface_status" })
        EXPECT_TRUE(dispatcher.knows(name)) << name;
    // Sixteen names are listed above, so a command added to the table without being listed here
    // fails the count.
    EXPECT_EQ(dispatcher.size(), 16u);

    // The callback holds the local promise by reference, so the call waits in get() until the
    // answer is set; a command that did not answer would hang here.
    auto call = [&](Json args) {
        std::promise<ipc::Answer> promise;
        auto answer = promise.get_future();
        dispatcher.handle(ipc::Call { "get_cached_wifi_networks", std::move(args),
            [&](ipc::Answer given) { promise.set_value(std::move(given)); } });
        return answer.get();
    };
    // The command is given no time by the test, so the row is dated by the database's clock. Four
    // minutes lies within the default five with a minute to spare.
    seed("INSERT INTO wifi_networks (ssid, bssid, signal_strength, security, channel, last_seen) VALUES "
         "('recent', '', 1, 'Open', 1, datetime('now', '-4 minutes'))");
    for (auto const& args : { Json::object(), Json { { "maxAgeMinutes", nullptr } } }) {
        auto answer = call(args);
        EXPECT_TRUE(answer.ok);
        EXPECT_EQ(Json::parse(answer.json).size(), 1u) << answer.json;
    }
    // One value for each way to miss the range or type: below zero, a fraction, 2^32 as the first
    // number past 32 bits, text and a boolean.
    for (auto const& bad : { Json(-1), Json(1.5), Json(4294967296), Json("5"), Json(true) }) {
        SCOPED_TRACE(bad.dump());
        auto answer = call(Json { { "maxAgeMinutes", bad } });
        EXPECT_FALSE(answer.ok);
        // The reason is taken from json_read::uint32 itself, so this ties down the key, the
        // command and the passing on of the reason, but not its wording.
        auto expected = ipc::invalid_args("maxAgeMinutes", "get_cached_wifi_networks", json_read::uint32(bad).error());
        EXPECT_EQ(Json::parse(answer.json), Json(expected.value()));
    }
}
