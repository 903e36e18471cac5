/*
 * Drives the connectivity check against a scripted router double and follows its result into the
 * cache, the update log and the status command. A check logs in, then asks for WiFi, Ethernet,
 * session and modem in that order, and a failed probe only leaves its own fields negative. The
 * status command answers from a fresh cache row and hands a refresh to a spawn function, which the
 * fixture replaces with a queue so that the test decides when the refresh runs. Cache tests pass
 * in a fixed time where the exact age matters.
 */
#include <deque>
#include <functional>

#include "network/connectivity.hpp"
#include "network_fixture.hpp"

using namespace tarvo;
using namespace tarvo::network;
using namespace tarvo::network::testing;

namespace {

// The answer when nothing is connected: flags are false and values are null, not left out.
constexpr char const* EMPTY_STATUS
    = R"({"ethernet_connected":false,"ethernet_speed":null,"wifi_connected":false,"wifi_ssid":null,)"
      R"("wifi_signal_percent":null,"mobile_connected":false,"mobile_signal_percent":null})";

// The access point comes first and has the better quality, so a check that ignored the mode would
// report "Own" with 99.
constexpr char const* WIFI_STATUS = R"({"success":true,"data":[
    {"mode":"ap","up":true,"ssid":"Own","quality":99},
    {"mode":"sta","up":true,"ssid":"Ward-5","quality":87,"signal":-61,"status":"connected"}]})";
// lan1 is up but not external, so it must not count as the uplink; the speed has to come from wan.
constexpr char const* ETHERNET_STATUS = R"({"data":[
    {"name":"lan1","up":true,"external":false,"speed":"100F"},
    {"name":"wan","up":true,"external":true,"speed":"1000F"}]})";
// The searching modem comes first with a full signal. Only the connected one may count: 15 * 100 /
// 31 = 48.
constexpr char const* MODEM_STATUS
    = R"({"data":[{"state":"searching","signal":31},{"state":"connected","signal":15}]})";

// A failure becomes text as well, so a comparison that fails prints the error in place of the
// status.
std::string dumped(Result<ConnectivityStatus> const& status)
{
    return status ? Json(*status).dump() : "error: " + status.error();
}

class ConnectivityTest : public RouterTest {
protected:
    ConnectivityTest()
    {
        m_router.route("GET", "/wireless/interfaces/status", ScriptedResponse::reply(200, WIFI_STATUS));
        m_router.route("GET", "/network/devices/ethernet/status", ScriptedResponse::reply(200, ETHERNET_STATUS));
        m_router.route("GET", "/modems/status", ScriptedResponse::reply(200, MODEM_STATUS));
        // Tasks are stored and not run, so a test can look at the state between the answer and the
        // refresh.
        m_state.spawn = [this](std::function<void()> task) { m_spawned.push_back(std::move(task)); };
    }

    // Gives the update log in order of insertion as type/status/error. A NULL error becomes an
    // empty text, hence the trailing slash in the expected rows, while "?" stands for a column
    // that could not be read.
    std::vector<std::string> history()
    {
        std::vector<std::string> rows;
        auto statement = raw().prepare("SELECT update_type, status, error_message FROM update_log ORDER BY id");
        while (statement && statement->step().value_or(false))
            rows.push_back(fmt::format("{}/{}/{}", statement->column_text(0).value_or("?"),
                statement->column_text(1).value_or("?"),
                statement->column_optional_text(2).value_or("?").value_or("")));
        return rows;
    }

    // The argument goes into the statement as SQL, so callers bring their own quotes; that lets
    // them pass NULL or CURRENT_TIMESTAMP too. In the row, '' and -1 stand for an absent text and
    // an absent percentage.
    void seed_cache(std::string const& updated_at)
    {
        // The table is emptied first, so the seeded row is the only one a reader can find.
        seed("DELETE FROM connectivity_cache");
        seed(fmt::format(
            "INSERT INTO connectivity_cache (ethernet_connected, ethernet_speed, wifi_connected, wifi_ssid, "
            "wifi_signal_percent, mobile_connected, mobile_signal_percent, updated_at) VALUES "
            "(1, '1000F', 0, '', -1, 1, 60, {})",
            updated_at));
    }

    RefreshState m_state;
    std::deque<std::function<void()>> m_spawned;
};

} // namespace

TEST_F(ConnectivityTest, OneRunThroughEveryProbeGivesTheWholeStatus)
{
    // The configured base carries user-info; it must not reach the log.
    m_config.teltonika->base_url
        = fmt::format("http://{}:{}@127.0.0.1:{}/api", ROUTER_USER, ROUTER_PASSWORD, m_router.port());
    // Starts as an error, so a check that never ran could not pass for an empty status.
    Result<ConnectivityStatus> status = fail_text("not run");
    auto log = captured_log([&] { status = perform_connectivity_check(&m_config); });
    EXPECT_EQ(dumped(status),
        R"({"ethernet_connected":true,"ethernet_speed":"1000F","wifi_connected":true,"wifi_ssid":"Ward-5",)"
        R"("wifi_signal_percent":87,"mobile_connected":true,"mobile_signal_percent":48})");
    auto requests = m_router.requests();
    EXPECT_EQ(lines(requests),
        (std::vector<std::string> { "POST /api/login", "GET /api/wireless/interfaces/status",
            "GET /api/network/devices/ethernet/status", "GET /api/session/status", "GET /api/modems/status" }));
    // Starts at 1 because request 0 is the login, which is what obtains the token.
    for (std::size_t i = 1; i < requests.size(); ++i)
        EXPECT_EQ(requests[i].header("authorization"), fmt::format("Bearer {}", TOKEN));
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
    EXPECT_TRUE(token_rows().empty()) << "the check keeps no token";
    expect_no_secrets(log);
    // The address is logged with host, port and path but without the user-info put into it above.
    EXPECT_NE(log.find(fmt::format("    base_url: \"http://127.0.0.1:{}/api\"", m_router.port())), std::string::npos)
        << log;
    EXPECT_NE(log.find("Found connected modem"), std::string::npos);
    EXPECT_EQ(log.find("Final Connectivity Status"), std::string::npos) << "a connected modem ends the run at once";
}

TEST_F(ConnectivityTest, FailedProbesOnlyLeaveTheirFieldsNegative)
{
    struct Case {
        char const* name;
        std::vector<std::pair<char const*, ScriptedResponse>> routes;
        char const* status;
        std::size_t requests;
    };
    // Only the routes that differ from the good answers are listed. After a refused or unusable
    // login nothing else is asked, hence one request. An inactive session stops before the modem,
    // but keeps the WiFi and Ethernet results found by then.
    for (auto const& c :
        std::vector<Case> {
            { "login refused", { { "/login", ScriptedResponse::reply(401, R"({"success":false})") } }, EMPTY_STATUS,
                1 },
            { "login token a number", { { "/login", ScriptedResponse::reply(200, R"({"data":{"token":5}})") } },
                EMPTY_STATUS, 1 },
            { "login not json", { { "/login", ScriptedResponse::reply(200, "<html>") } }, EMPTY_STATUS, 1 },
            { "inactive session skips the modem",
                { { "/session/status", ScriptedResponse::reply(200, R"({"success":true,"data":{"active":false}})") } },
                R"({"ethernet_connected":true,"ethernet_speed":"1000F","wifi_connected":true,"wifi_ssid":"Ward-5",)"
                R"("wifi_signal_percent":87,"mobile_connected":false,"mobile_signal_percent":null})",
                4 },
            { "probes answer errors and odd shapes",
                { { "/wireless/interfaces/status",
                      ScriptedResponse::reply(200,
                          R"({"data":[{"mode":"sta","up":true,"ssid":"Ward","quality":87.5},)"
                          R"({"mode":"STA","up":true,"ssid":"W","quality":1},{"mode":"sta","up":true,"ssid":"Q","quality":300}]})") },
                    { "/network/devices/ethernet/status",
                        ScriptedResponse::reply(500, R"({"data":[{"up":true,"external":true,"speed":1000}]})") },
                    { "/modems/status", ScriptedResponse::reply(200, R"({"data":{"state":"connected"}})") } },
                R"({"ethernet_connected":true,"ethernet_speed":null,"wifi_connected":true,"wifi_ssid":"Q",)"
                R"("wifi_signal_percent":44,"mobile_connected":false,"mobile_signal_percent":null})",
                5 },
            { "nothing readable",
                { { "/wireless/interfaces/status", ScriptedResponse::reply(200, "{") },
                    { "/network/devices/ethernet/status", ScriptedResponse::reply(200, R"({"data":[]})") },
                    { "/modems/status", ScriptedResponse::reply(200, R"({"data":[{"state":"Connected"}]})") } },
                EMPTY_STATUS, 5 },
        }) {
        SCOPED_TRACE(c.name);
        // A double of its own for each case keeps the request count exact and the changed routes
        // apart.
        RouterDouble router(ROUTER_USER, ROUTER_PASSWORD);
        router.issue(TOKEN, unix_seconds_now() + 7200);
        router.route("GET", "/wireless/interfaces/status", ScriptedResponse::reply(200, WIFI_STATUS));
        router.route("GET", "/network/devices/ethernet/status", ScriptedResponse::reply(200, ETHERNET_STATUS));
        router.route("GET", "/modems/status", ScriptedResponse::reply(200, MODEM_STATUS));
        // These routes come after the good ones and replace them. The path is wrapped in a
        // string_view because comparing two char pointers would compare addresses, not text.
        for (auto const& [path, response] : c.routes)
            router.route(std::string_view(path) == "/login" ? "POST" : "GET", path, response);
        auto config = m_config;
        config.teltonika->base_url = router.base_url();
        EXPECT_EQ(dumped(perform_connectivity_check(&config)), c.status);
        EXPECT_EQ(router.requests().size(), c.requests);
    }

    // Without a router section, or with no configuration at all, the answer is the empty status
    // and not an error.
    config::AppConfig without;
    EXPECT_EQ(dumped(perform_connectivity_check(&without)), EMPTY_STATUS);
    EXPECT_EQ(dumped(perform_connectivity_check(nullptr)), EMPTY_STATUS);
    // Still empty after the loop too, which shows that the checks above went to the address in the
    // copied configuration.
    EXPECT_TRUE(m_router.requests().empty());
}

// The order is signal, rssi, rsrp; a member counts as present even when it is 0, so { 0, -70 }
// gives 0 and not 69. With none of them the answer is 50.
TEST(ConnectivityModem, SignalPercentFromTheFirstMemberPresent)
{
    using Value = std::optional<std::int64_t>;
    struct Case {
        Value signal, rssi, rsrp;
        int percent;
    };
    // Results are cut to whole numbers and held to 0..100. For rssi the range is -113 to -51: (-70
    // + 113) * 100 / 62 = 69. For rsrp it is -140 to -44: (-100 + 140) * 100 / 96 = 41. The INT64
    // limits check that no sum or product wraps around to the wrong end.
    for (auto const& c : std::vector<Case> {
             { 15, {}, {}, 48 },
             { 31, {}, {}, 100 },
             { 62, {}, {}, 100 },
             { 0, -70, {}, 0 },
             { -5, {}, {}, 0 },
             { {}, -70, {}, 69 },
             { {}, -113, {}, 0 },
             { {}, -200, {}, 0 },
             { {}, -51, {}, 100 },
             { {}, INT64_MAX, {}, 100 },
             { {}, INT64_MIN, {}, 0 },
             { {}, {}, -100, 41 },
             { {}, {}, -140, 0 },
             { {}, {}, -44, 100 },
             { {}, {}, INT64_MAX, 100 },
             { {}, {}, {}, 50 },
             { INT64_MAX, {}, {}, 100 },
         }) {
        // An absent member shows as -1 in the trace only; the call gets the empty optional.
        SCOPED_TRACE(fmt::format("{} {} {}", c.signal.value_or(-1), c.rssi.value_or(-1), c.rsrp.value_or(-1)));
        EXPECT_EQ(modem_signal_percent(c.signal, c.rssi, c.rsrp), c.percent);
    }
}

TEST_F(ConnectivityTest, CacheIsFreshForFiftyNineSecondsAndReadsAbsentValuesBack)
{
    constexpr std::int64_t NOW = 1'700'000'000;
    struct Case {
        std::string updated_at;
        bool fresh;
    };
    // The time is stored as text and must be a whole number of seconds; a plus sign is accepted.
    // An age of 59 is fresh and 60 is not, and a time in the future counts as fresh. Trailing
    // letters, a date text, a number beyond 64 bits and NULL make the row unusable.
    for (auto const& c : std::vector<Case> {
             { fmt::format("'{}'", NOW - 59), true },
             { fmt::format("'{}'", NOW - 60), false },
             { fmt::format("'+{}'", NOW), true },
             { fmt::format("'{}'", NOW + 3600), true },
             { "'-5'", false },
             { "CURRENT_TIMESTAMP", false },
             { "'1700000000x'", false },
             { "'99999999999999999999'", false },
             { "NULL", false },
         }) {
        SCOPED_TRACE(c.updated_at);
        seed_cache(c.updated_at);
        auto cached = get_cached_connectivity(NOW);
        ASSERT_EQ(cached.has_value(), c.fresh);
        if (cached) {
            // The seeded '' and -1 come back as null, not as an empty name or a negative
            // percentage.
            EXPECT_EQ(Json(*cached).dump(),
                R"({"ethernet_connected":true,"ethernet_speed":"1000F","wifi_connected":false,"wifi_ssid":null,)"
                R"("wifi_signal_percent":null,"mobile_connected":true,"mobile_signal_percent":60})");
        }
    }

    ConnectivityStatus empty;
    update_connectivity_cache(empty, NOW);
    EXPECT_EQ(count("SELECT COUNT(*) FROM connectivity_cache WHERE ethernet_speed = '' AND wifi_ssid = '' AND "
                    "wifi_signal_percent = -1 AND mobile_signal_percent = -1"),
        1);
    // The same in the other direction: the empty status is stored with the markers and read back
    // equal, at the last second it is valid.
    EXPECT_EQ(get_cached_connectivity(NOW + 59), std::optional<ConnectivityStatus>(empty));
    // A WiFi signal of 0 is a real value and must survive beside the -1 marker.
    ConnectivityStatus full { true, "100F", true, "Ward", 0, true, 100 };
    update_connectivity_cache(full, NOW);
    // The second update replaces the first row. The log, in contrast, gains an entry for each
    // update.
    EXPECT_EQ(count("SELECT COUNT(*) FROM connectivity_cache"), 1);
    EXPECT_EQ(get_cached_connectivity(NOW), std::optional<ConnectivityStatus>(full));
    EXPECT_EQ(history(), (std::vector<std::string> { "connectivity_update/success/", "connectivity_update/success/" }));
}

TEST_F(ConnectivityTest, StatusCommandServesTheCacheAndRefreshesAtMostOncePerMinute)
{
    // After a restart: a row 30 s old and no refresh time yet.
    seed_cache(fmt::format("'{}'", unix_seconds_now() - 30));
    auto first = get_connectivity_status(&m_config, m_state);
    EXPECT_EQ(dumped(first),
        R"({"ethernet_connected":true,"ethernet_speed":"1000F","wifi_connected":false,"wifi_ssid":null,)"
        R"("wifi_signal_percent":null,"mobile_connected":true,"mobile_signal_percent":60})");
    // The row is fresh enough to serve, but with no refresh time recorded a refresh is due as
    // well, so one task is queued.
    EXPECT_EQ(m_spawned.size(), 1u);
    EXPECT_TRUE(m_router.requests().empty()) << "the answer does not wait for the router";
    EXPECT_TRUE(get_connectivity_status(&m_config, m_state));
    EXPECT_EQ(m_spawned.size(), 1u) << "a second call within 60 s starts none";

    // Runs the queued refresh on the test's own thread. The task stays in the queue, so the size
    // of 1 below still means that no further one was added.
    m_spawned.front()();
    EXPECT_EQ(m_router.requests_to("/login").size(), 1u);
    EXPECT_EQ(history(), std::vector<std::string> { "connectivity_update/success/" });
    EXPECT_EQ(dumped(get_connectivity_status(&m_config, m_state)),
        R"({"ethernet_connected":true,"ethernet_speed":"1000F","wifi_connected":true,"wifi_ssid":"Ward-5",)"
        R"("wifi_signal_percent":87,"mobile_connected":true,"mobile_signal_percent":48})");
    EXPECT_EQ(m_spawned.size(), 1u);

    // No usable row: a check on the spot, which also counts as the minute's refresh.
    RefreshState fresh_start;
    // Shares the queue of the first state, so a refresh started by either would show up in
    // m_spawned.
    fresh_start.spawn = m_state.spawn;
    // 60 seconds is just too old; any time the test takes only makes the row older.
    seed_cache(fmt::format("'{}'", unix_seconds_now() - 60));
    EXPECT_TRUE(get_connectivity_status(&m_config, fresh_start));
    EXPECT_EQ(m_router.requests_to("/login").size(), 2u);
    EXPECT_TRUE(get_connectivity_status(&m_config, fresh_start));
    // Neither call with the new state queued a task: the first did the check itself, and the
    // second found both a fresh row and a recent refresh time.
    EXPECT_EQ(m_spawned.size(), 1u);
    EXPECT_EQ(m_router.requests_to("/login").size(), 2u);
}

TEST_F(ConnectivityTest, ManualRefreshAgainstAnUnreachableRouterCachesTheEmptyStatus)
{
    // Binding a double and letting it go gives a port that was free a moment ago, so the
    // connection is refused at once and no timeout has to pass.
    std::uint16_t closed_port = 0;
    {
        HttpDouble gone;
        closed_port = gone.port();
    }
    m_config.teltonika->base_url = fmt::format("http://127.0.0.1:{}/api", closed_port);
    // A fresh row is in place, so getting the empty status shows that a manual refresh does not
    // stop at the cache.
    seed_cache(fmt::format("'{}'", unix_seconds_now()));
    EXPECT_EQ(dumped(refresh_connectivity_status(&m_config)), EMPTY_STATUS);
    // "success" refers to the cache update: the check found nothing connected, but that result was
    // stored.
    EXPECT_EQ(history(), (std::vector<std::string> { "manual_refresh/requested/", "connectivity_update/success/" }));
    // The fallback has Ethernet connected, so a missing row gives a different text and fails here.
    EXPECT_EQ(Json(get_cached_connectivity().value_or(ConnectivityStatus { true })).dump(), EMPTY_STATUS);
}

TEST_F(ConnectivityTest, LogsAnswerTheFiftyNewestRows)
{
    auto empty = get_connectivity_logs();
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_TRUE(empty->empty());

    // One row per second, from 0 to 59. The newest 50 are 59 down to 10: 22:13:20 plus 59 seconds
    // is 22:14:19, and plus 10 is 22:13:30. Odd rows have a NULL error, which must be answered as
    // an empty text.
    for (int i = 0; i < 60; ++i)
        seed(fmt::format("INSERT INTO update_log (update_type, status, error_message, created_at) VALUES "
                         "('manual_refresh', 'failed', {}, datetime(1700000000 + {}, 'unixepoch'))",
            i % 2 ? "NULL" : fmt::format("'error {}'", i), i));
    auto logs = get_connectivity_logs();
    ASSERT_TRUE(logs) << logs.error();
    ASSERT_EQ(logs->size(), 50u);
    EXPECT_EQ(logs->front().dump(),
        R"({"created_at":"2023-11-14 22:14:19","error_message":"","status":"failed","update_type":"manual_refresh"})");
    EXPECT_EQ(logs->back().dump(),
        R"({"created_at":"2023-11-14 22:13:30","error_message":"error 10","status":"failed","update_type":"manual_refresh"})");
}
