// The portal in-process on a free loopback port over a file database with the
// real schema.
#include <gtest/gtest.h>

#include <thread>

#include "portal/answer_cache.hpp"

#include "http/http_client.hpp"
#include "portal/server.hpp"
#include "portal_fixture.hpp"
#include "raw_client.hpp"
#include "support/taken_port.hpp"

namespace tarvo::portal {
namespace {

using testing::captured_log;
using testing::PortalDatabase;
using testing::RawAnswer;
using testing::RawClient;

// KEY and AUTH hold the same key text and must change together. AUTH brings its own line end, so
// it can be appended straight after a request line or another header.
std::string const KEY = "k3y";
std::string const AUTH = "Authorization: Bearer k3y\r\n";

// A running portal with its database and files. The server is declared last and so destroyed
// first, while the database and the directory it was given still exist.
struct Portal {
    PortalDatabase fixture;
    tarvo::testing::TempDir files;
    std::unique_ptr<HttpServer> server;

    // Tests name just the fields they change, in the order declared here, as designated
    // initializers require. The defaults give a portal with a key and a page directory.
    struct Setup {
        // No value means no key is configured, which the server treats differently from an empty
        // key.
        std::optional<std::string> key = KEY;
        bool with_dir = true;
        std::function<bool(std::string const&)> is_local_peer;
        std::chrono::milliseconds idle_timeout { 5'000 };
        std::chrono::milliseconds query_time_limit { 5'000 };
        long history = 0; // events added to the fixture before the portal starts
    };

    explicit Portal(Setup setup)
    {
        // The extra events are written before the server starts, so they are in place for the
        // first request.
        if (setup.history > 0)
            fixture.add_history(setup.history);
        files.write("dist/index.html", "<!doctype html><title>Portal</title>");
        files.write("dist/assets/app.js", "console.log(1)");
        ServerOptions options;
        options.database = fixture.database;
        if (setup.with_dir)
            options.portal_dir = files.path() / "dist";
        options.api_key = setup.key;
        // Port 0 lets the system choose a free port; port() then tells which one it was.
        options.port = 0;
        options.bind_address = "127.0.0.1";
        options.is_local_peer = setup.is_local_peer;
        options.idle_timeout = setup.idle_timeout;
        options.query_time_limit = setup.query_time_limit;
        // A failed start becomes an exception, because a constructor cannot use the ASSERT macros,
        // which need a function returning void.
        auto started = HttpServer::start(std::move(options));
        if (!started)
            throw std::runtime_error(started.error());
        server = std::move(*started);
    }

    std::uint16_t port() const { return server->port(); }

    // One request on a connection of its own; `request` is the head without its
    // final blank line.
    RawAnswer exchange(std::string const& request, std::optional<std::string> source = std::nullopt) const
    {
        RawClient client(port(), source);
        EXPECT_TRUE(client.connected());
        // The given text must end with a line break, since the Host header follows it directly.
        // "Connection: close" ends the connection after this one answer.
        client.send(request + "Host: 127.0.0.1\r\nConnection: close\r\n\r\n");
        auto answer = client.read_answer(request.starts_with("HEAD "));
        EXPECT_TRUE(answer) << request;
        // When no answer came, the caller gets status 0 and empty text, so its own checks fail
        // without reading an empty optional.
        return answer.value_or(RawAnswer {});
    }
};

// Entries of the top dispensed list carry no id, so the product name stands for them. The order of
// the list is kept, which lets callers check sorting too.
std::vector<std::string> ids(Json const& list)
{
    std::vector<std::string> out;
    for (auto const& entry : list)
        out.push_back(entry.contains("id") ? entry["id"].get<std::string>() : entry["product_name"].get<std::string>());
    return out;
}

struct Row {
    std::string request; // request line and extra headers
    int status;
    std::string type; // empty: no Content-Type
    std::string body; // exact body, or for JSON lists the ids joined by ","
};

// Shortens a JSON list to its ids, such as "[ev-1,ev-2]", so that rows stay readable and do not
// depend on the other fields. Objects and other bodies are compared as exact text.
std::string shown(RawAnswer const& answer)
{
    auto type = answer.header("content-type").value_or("");
    if (type == "application/json") {
        // With exceptions off, broken JSON gives a value that is not an array, so the raw body is
        // returned and appears in the failure message.
        auto value = Json::parse(answer.body, nullptr, false);
        if (value.is_array()) {
            std::string joined;
            for (auto const& id : ids(value))
                joined += (joined.empty() ? "" : ",") + id;
            return "[" + joined + "]";
        }
    }
    return answer.body;
}

// Sends each row on a connection of its own, so no row depends on the connection state left by the
// one before.
void check_rows(Portal const& portal, std::vector<Row> const& rows)
{
    for (auto const& row : rows) {
        SCOPED_TRACE(row.request);
        auto answer = portal.exchange(row.request);
        EXPECT_EQ(answer.status, row.status);
        EXPECT_EQ(answer.header("content-type").value_or(""), row.type);
        if (row.request.starts_with("HEAD ")) {
            EXPECT_EQ(answer.body, "");
        } else if (row.body.starts_with("Failed to deserialize query string")) {
            // A bad query is compared by its beginning, because the rest of the text depends on
            // the parameter at fault.
            EXPECT_TRUE(answer.body.starts_with(row.body)) << answer.body;
        } else {
            EXPECT_EQ(shown(answer), row.body);
        }
        // Checked on each answer, whatever its status, so a cross-origin permission cannot slip in
        // on a route that has no row for it. The client has already put the names in lower case.
        for (auto const& [name, value] : answer.headers)
            EXPECT_FALSE(name.starts_with("access-control-")) << name << ": " << value;
    }
}

// An unknown cabinet is no error: its dashboard has empty lists and a null top_dispensed.
std::string const EMPTY_SUMMARY = R"({"inventory":[],"recent_transactions":[],"alerts":[],"top_dispensed":null})";
std::string const PAGE = "<!doctype html><title>Portal</title>";
std::string const JSON_TYPE = "application/json";
std::string const TEXT_TYPE = "text/plain; charset=utf-8";
std::string const HTML_TYPE = "text/html; charset=utf-8";
std::string const UNAUTHORIZED = R"({"error":"Invalid or missing API key"})";
// Without the colon and details that follow it in the real text; check_rows recognises this
// beginning and compares it as a prefix.
std::string const BAD_QUERY = "Failed to deserialize query string";

// The top dispensed rows rest on the fixture's quantities. IBU and IBU2 share the name Ibuprofeno
// and appear as one entry, with 3 + 1 + 5 = 9 dispensed. Paracetamol reaches at most 2 + 4 + 1 =
// 7, even with the event from 31 days ago, so a limit of 1 leaves Ibuprofeno.
TEST(Portal, AnswersEveryRouteWithAKey)
{
    Portal portal({});
    // The inventory leaves out inv-big, whose stock does not fit 32 bits, but keeps the rows with
    // a null stock or a null tracking flag. Of the events, ev-6 has no items, ev-4 has an item
    // without an inventory id and ev-7 belongs to CAB-2, so CAB-1 lists four. A since of now - 250
    // admits ev-1 and ev-2, at 100 and 200 seconds ago, and limit 1 keeps the newer.
    check_rows(portal,
        {
            { "GET /health HTTP/1.1\r\n", 200, JSON_TYPE, R"({"status":"ok"})" },
            { "GET /health?x=1 HTTP/1.1\r\n", 200, JSON_TYPE, R"({"status":"ok"})" },
            { "GET /health/ HTTP/1.1\r\n", 200, HTML_TYPE, PAGE },
            { "GET /api/dashboard?cabinet_id=NOPE HTTP/1.1\r\n" + AUTH, 200, JSON_TYPE, EMPTY_SUMMARY },
            { "GET /api/inventory?cabinet_id=CAB-1 HTTP/1.1\r\n" + AUTH, 200, JSON_TYPE,
                "[inv-1,inv-2,inv-3,inv-4,inv-5,inv-null,inv-nt]" },
            { "GET /api/inventory?cabinet_id=CAB-1&limit=-1 HTTP/1.1\r\n" + AUTH, 200, JSON_TYPE,
                "[inv-1,inv-2,inv-3,inv-4,inv-5,inv-null,inv-nt]" },
            { "GET /api/transactions?cabinet_id=CAB-1 HTTP/1.1\r\n" + AUTH, 200, JSON_TYPE, "[ev-1,ev-2,ev-3,ev-5]" },
            { "GET /api/transactions?cabinet_id=CAB-1&since=" + std::to_string(portal.fixture.now - 250)
                    + "&limit=1 HTTP/1.1\r\n" + AUTH,
                200, JSON_TYPE, "[ev-1]" },
            { "GET /api/products/top-dispensed?limit=1&other=x&other=y "
              "HTTP/1.1\r\n"
                    + AUTH,
                200, JSON_TYPE, "[Ibuprofeno]" },
            { "GET /api/products/top-dispensed HTTP/1.1\r\n" + AUTH, 200, JSON_TYPE, "[Ibuprofeno,Paracetamol]" },
            // The key check comes before the query.
            { "GET /api/dashboard HTTP/1.1\r\n", 401, JSON_TYPE, UNAUTHORIZED },
            { "GET /api/dashboard?cabinet_id=CAB-1 HTTP/1.1\r\nAuthorization: "
              "bearer k3y\r\n",
                401, JSON_TYPE, UNAUTHORIZED },
            { "GET /api/inventory?cabinet_id=CAB-1 HTTP/1.1\r\nAuthorization: "
              "Bearer  k3y\r\n",
                401, JSON_TYPE, UNAUTHORIZED },
            { "GET /api/transactions?cabinet_id=CAB-1 HTTP/1.1\r\nAuthorization: "
              "k3y\r\n",
                401, JSON_TYPE, UNAUTHORIZED },
            { "GET /api/products/top-dispensed HTTP/1.1\r\nAuthorization: Bearer "
              "k3y\xC3\xA9\r\n",
                401, JSON_TYPE, UNAUTHORIZED },
            // Only the first Authorization header counts.
            { "GET /api/products/top-dispensed HTTP/1.1\r\nAuthorization: Bearer "
              "no\r\n"
                    + AUTH,
                401, JSON_TYPE, UNAUTHORIZED },
            { "GET /api/products/top-dispensed?limit=1 HTTP/1.1\r\n" + AUTH + "Authorization: Bearer no\r\n", 200,
                JSON_TYPE, "[Ibuprofeno]" },
            { "GET /api/inventory HTTP/1.1\r\n" + AUTH, 400, TEXT_TYPE, BAD_QUERY },
            { "GET /api/dashboard?cabinet_id=C&limit=-1 HTTP/1.1\r\n" + AUTH, 400, TEXT_TYPE, BAD_QUERY },
            { "GET /api/transactions?cabinet_id=C&limit=1.5 HTTP/1.1\r\n" + AUTH, 400, TEXT_TYPE, BAD_QUERY },
            { "GET /api/transactions?cabinet_id=C&since=x HTTP/1.1\r\n" + AUTH, 400, TEXT_TYPE, BAD_QUERY },
            { "GET /api/products/top-dispensed?limit=99999999999 HTTP/1.1\r\n" + AUTH, 400, TEXT_TYPE, BAD_QUERY },
            { "GET /api/dashboard?cabinet_id=%FF HTTP/1.1\r\n" + AUTH, 400, TEXT_TYPE, BAD_QUERY },
            { "GET /api/dashboard?cabinet_id=a&cabinet_id=b HTTP/1.1\r\n" + AUTH, 400, TEXT_TYPE, BAD_QUERY },
            // Static files and the page.
            { "GET / HTTP/1.1\r\n", 200, HTML_TYPE, PAGE },
            { "GET /history/today HTTP/1.1\r\n", 200, HTML_TYPE, PAGE },
            { "GET /api/nope HTTP/1.1\r\n", 200, HTML_TYPE, PAGE },
            { "GET /assets/app.js HTTP/1.1\r\n", 200, "text/javascript; charset=utf-8", "console.log(1)" },
            { "GET /assets/missing.js HTTP/1.1\r\n", 404, "", "" },
            { "GET /assets/ HTTP/1.1\r\n", 404, "", "" },
            { "GET /assets/../index.html HTTP/1.1\r\n", 404, "", "" },
            { "GET /assets/%2e%2e/index.html HTTP/1.1\r\n", 404, "", "" },
            // HEAD carries the GET's headers without the body.
            { "HEAD /health HTTP/1.1\r\n", 200, JSON_TYPE, "" },
            { "HEAD /api/dashboard?cabinet_id=NOPE HTTP/1.1\r\n" + AUTH, 200, JSON_TYPE, "" },
            { "HEAD / HTTP/1.1\r\n", 200, HTML_TYPE, "" },
            // Other methods, a preflight included, get no CORS permission.
            { "POST /api/dashboard?cabinet_id=CAB-1 HTTP/1.1\r\nContent-Length: "
              "0\r\n"
                    + AUTH,
                405, "", "" },
            { "OPTIONS /api/dashboard HTTP/1.1\r\nOrigin: "
              "http://127.0.0.2:9\r\nAccess-Control-Request-Method: "
              "GET\r\n",
                405, "", "" },
            { "GET /api/dashboard?cabinet_id=NOPE HTTP/1.1\r\nOrigin: "
              "http://127.0.0.2:9\r\n"
                    + AUTH,
                200, JSON_TYPE, EMPTY_SUMMARY },
        });

    // The length is that of the body a GET would carry: {"status":"ok"} has 15 characters.
    auto head = portal.exchange("HEAD /health HTTP/1.1\r\n");
    EXPECT_EQ(head.header("content-length"), "15");
    // A refused method is told which ones the server takes.
    auto refused = portal.exchange("DELETE /health HTTP/1.1\r\n");
    EXPECT_EQ(refused.header("allow"), "GET, HEAD");
}

TEST(Portal, WithoutThePortalDirectoryOnlyTheRoutesAnswer)
{
    // The same paths that gave the page or a file above now answer an empty 404, while health and
    // the API do not depend on the directory.
    Portal portal({ .with_dir = false });
    check_rows(portal,
        {
            { "GET / HTTP/1.1\r\n", 404, "", "" },
            { "GET /history/today HTTP/1.1\r\n", 404, "", "" },
            { "GET /api/nope HTTP/1.1\r\n", 404, "", "" },
            { "GET /assets/app.js HTTP/1.1\r\n", 404, "", "" },
            { "GET /health HTTP/1.1\r\n", 200, JSON_TYPE, R"({"status":"ok"})" },
            { "GET /api/dashboard?cabinet_id=NOPE HTTP/1.1\r\n" + AUTH, 200, JSON_TYPE, EMPTY_SUMMARY },
        });
}

// Without a key the API answers this machine only; 127.0.0.2 plays a remote
// peer here.
TEST(Portal, WithoutAKeyTheApiStaysLocal)
{
    auto remote_127_0_0_2 = [](std::string const& address) { return address != "127.0.0.2"; };
    struct Case {
        std::optional<std::string> key;
        std::string headers;
        std::optional<std::string> source;
        int status;
    };
    // Without a key a local peer gets in whatever header it sends, and a remote one does not. An
    // empty key is not the same as none: even local requests are refused. With a real key the
    // peer's address no longer matters.
    std::vector<Case> const cases {
        { std::nullopt, "", std::nullopt, 200 },
        { std::nullopt, "Authorization: Bearer anything\r\n", std::nullopt, 200 },
        { std::nullopt, "", "127.0.0.2", 401 },
        // HTTP drops a header value's trailing blank, so "Bearer " never arrives
        // whole.
        { "", "Authorization: Bearer \r\n", std::nullopt, 401 },
        { "", "", std::nullopt, 401 },
        { "", "Authorization: Bearer \r\n", "127.0.0.2", 401 },
        { KEY, AUTH, "127.0.0.2", 200 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.key.value_or("(no key)") + " " + c.headers + c.source.value_or("local"));
        // Held in an optional so that the portal can be built inside the log capture and still be
        // used after it.
        std::optional<Portal> portal;
        auto log
            = captured_log([&] { portal.emplace(Portal::Setup { .key = c.key, .is_local_peer = remote_127_0_0_2 }); });
        bool warned = log.find("WARN  (HTTP_SERVER): ") != std::string::npos
            && log.find("http_server.api_key") != std::string::npos;
        // The warning is due for a missing key and for an empty one, and must stay away when a
        // real key is set.
        EXPECT_EQ(warned, !c.key || c.key->empty()) << log;
        EXPECT_NE(log.find("INFO  (HTTP_SERVER): HTTP portal server listening on 127.0.0.1:"
                      + std::to_string(portal->port())),
            std::string::npos)
            << log;

        auto answer = portal->exchange("GET /api/inventory?cabinet_id=CAB-1 HTTP/1.1\r\n" + c.headers, c.source);
        EXPECT_EQ(answer.status, c.status) << answer.body;
        if (c.status == 401) {
            EXPECT_EQ(answer.body, UNAUTHORIZED);
        }
        // Health and the page need neither a key nor a local peer, so they answer in each case.
        EXPECT_EQ(portal->exchange("GET /health HTTP/1.1\r\n", c.source).status, 200);
        EXPECT_EQ(portal->exchange("GET / HTTP/1.1\r\n", c.source).status, 200);
    }
}

TEST(Portal, ServesThroughTheProjectClientWhileTheStockLockIsHeld)
{
    Portal portal({});
    http::HttpClient client({ std::chrono::seconds(5), std::chrono::seconds(10), std::nullopt });
    auto base = "http://127.0.0.1:" + std::to_string(portal.port());

    // Holds the shared connection for the rest of the test. A portal that read through it would
    // wait for this guard and leave the requests below unanswered.
    auto guard = portal.fixture.database->get_connection();
    ASSERT_TRUE(guard);
    auto dashboard = client.send(http::Request::get(base + "/api/dashboard?cabinet_id=CAB-1&limit=2").bearer_auth(KEY));
    ASSERT_TRUE(dashboard) << dashboard.error();
    EXPECT_EQ(dashboard->status, 200);
    auto summary = Json::parse(dashboard->body);
    EXPECT_EQ(ids(summary["recent_transactions"]), (std::vector<std::string> { "ev-1", "ev-2" }));
    // CAB-1 has eight inventory rows, and inv-big is left out.
    EXPECT_EQ(ids(summary["inventory"]).size(), 7u);

    // A write the kiosk holds open is not seen, and does not stop the readers.
    ASSERT_TRUE(guard->connection().execute_batch("BEGIN IMMEDIATE; DELETE FROM event_items;"));
    auto transactions = client.send(http::Request::get(base + "/api/transactions?cabinet_id=CAB-1").bearer_auth(KEY));
    ASSERT_TRUE(transactions) << transactions.error();
    // An event belongs to a cabinet through its items, so seeing the open delete would empty this
    // list. The four events show that the reader works from the last committed state.
    EXPECT_EQ(ids(Json::parse(transactions->body)).size(), 4u);
    auto unauthorized = client.send(http::Request::get(base + "/api/transactions?cabinet_id=CAB-1"));
    ASSERT_TRUE(unauthorized);
    EXPECT_EQ(unauthorized->status, 401);
}

TEST(Portal, AReaderThatCannotOpenAnswers500WithItsText)
{
    Portal portal({});
    // Moved after the server has started, so it is the request's reader that meets the missing
    // file when it opens its own connection.
    std::filesystem::rename(portal.fixture.dir / "tracking_cabinet.db", portal.fixture.dir / "moved.db");
    auto answer = portal.exchange("GET /api/dashboard?cabinet_id=CAB-1 HTTP/1.1\r\n" + AUTH);
    EXPECT_EQ(answer.status, 500);
    EXPECT_EQ(answer.header("content-type"), JSON_TYPE);
    EXPECT_EQ(answer.body, R"({"error":"unable to open database file"})");
}

TEST(Portal, ConnectionsStayOpenUntilIdleAndBadRequestsClose)
{
    // The idle time is cut to 300 ms to keep the test short. The waits below allow 5 seconds,
    // which leaves room for a slow machine.
    Portal portal({ .idle_timeout = std::chrono::milliseconds(300) });
    {
        // Keep-alive: several answers on one connection.
        RawClient client(portal.port());
        // HTTP/1.1 keeps a connection open unless told otherwise, and these requests send no
        // "Connection: close".
        for (int i = 0; i < 3; ++i) {
            client.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
            auto answer = client.read_answer();
            ASSERT_TRUE(answer);
            EXPECT_EQ(answer->status, 200);
        }
        EXPECT_TRUE(client.closed_within(std::chrono::seconds(5)));
    }
    {
        // A slow sender is cut off by the same idle time.
        RawClient client(portal.port());
        // The head stops in the middle of a header name and is never finished, so there is no
        // request to answer, just a connection to close.
        client.send("GET /health HTTP/1.1\r\nHo");
        EXPECT_TRUE(client.closed_within(std::chrono::seconds(5)));
    }
    struct Case {
        std::string bytes;
        std::string what;
    };
    // Three requests the server refuses: one it cannot parse, one whose header value alone takes
    // 16 KiB, and one with a body, which it does not accept even when well formed.
    std::vector<Case> const cases {
        { "GARBAGE\r\n\r\n", "broken request line" },
        { "GET /health HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(16 * 1024, 'a') + "\r\n\r\n", "oversized header" },
        { "GET /health HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello", "a body" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        RawClient client(portal.port());
        client.send(c.bytes);
        auto answer = client.read_answer();
        // The 400 may be lost: closing a socket that still has unread bytes can reset the
        // connection and discard the answer. What must hold in either case is the close below.
        if (answer) {
            EXPECT_EQ(answer->status, 400);
        }
        EXPECT_TRUE(client.closed_within(std::chrono::seconds(5)));
    }
    // The refused connections must not have harmed the server for later clients.
    EXPECT_EQ(portal.exchange("GET /health HTTP/1.1\r\n").status, 200);
}

TEST(Portal, ATakenPortIsLoggedAndLeavesNoServer)
{
    // Keeps the port occupied until the end of the test, so the bind below has to fail.
    tarvo::testing::TakenPort taken;
    ASSERT_TRUE(taken.ok());
    auto port = taken.port();

    PortalDatabase fixture;
    ServerOptions options;
    options.database = fixture.database;
    options.port = port;
    options.bind_address = "127.0.0.1";
    // A result needs a starting value before the lambda can assign it. This text would show up in
    // the comparison below if the start were never reached.
    Result<std::unique_ptr<HttpServer>> started = fail_text("not started");
    auto log = captured_log([&] { started = HttpServer::start(std::move(options)); });
    ASSERT_FALSE(started);
    auto expected = "Failed to bind HTTP server on port " + std::to_string(port) + ": Address already in use";
    // The caller and the log get the same sentence, ending in the system's own text for an address
    // in use.
    EXPECT_EQ(started.error(), expected);
    EXPECT_NE(log.find("ERROR (HTTP_SERVER): " + expected), std::string::npos) << log;
}

// Kept answers go out only while no write has committed since they were read.
TEST(Portal, KeptAnswersFollowEachCommittedWrite)
{
    Portal portal({});
    // Reads the stock of the first inventory entry from either shape: the inventory route answers
    // a list, the dashboard an object holding that list.
    auto stock = [&](std::string const& route) {
        auto answer = portal.exchange("GET " + route + " HTTP/1.1\r\n" + AUTH);
        EXPECT_EQ(answer.status, 200) << answer.body;
        auto value = Json::parse(answer.body);
        return (value.is_array() ? value : value["inventory"])[0]["stock"].get<int>();
    };
    std::vector<std::string> const routes { "/api/dashboard?cabinet_id=CAB-2", "/api/inventory?cabinet_id=CAB-2" };
    // The fixture gives inv-9 a stock of 5 and dispenses 4 of it in ev-7, which leaves 1. These
    // first requests also fill the cache.
    for (auto const& route : routes)
        EXPECT_EQ(stock(route), 1);
    // Two routes for one cabinet make two kept answers, looked up through the database the server
    // was given.
    EXPECT_EQ(AnswerCache::of(portal.fixture.database)->size(), 2u);
    // Each round commits one update past the portal, so the expected stock goes 2, 3, 4. The first
    // read of a route must not use the answer kept from before the write, and the second must
    // agree with it, kept or not.
    for (int round = 1; round <= 3; ++round) {
        portal.fixture.exec("UPDATE cabinet_inventory SET stock = stock + 1 WHERE id = 'inv-9'");
        for (auto const& route : routes) {
            SCOPED_TRACE(route);
            EXPECT_EQ(stock(route), 1 + round);
            EXPECT_EQ(stock(route), 1 + round);
        }
    }
}

// Counts the lines of `log` that hold `text`.
std::size_t lines_with(std::string const& log, std::string const& text)
{
    // The search restarts one character after each match, so what is counted are matches. That
    // equals the number of lines as long as a line holds the text just once.
    std::size_t count = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
        ++count;
    return count;
}

// Waits until `done` holds, at most `bound`.
template <typename Condition> bool eventually(Condition done, std::chrono::seconds bound = std::chrono::seconds(60))
{
    auto deadline = std::chrono::steady_clock::now() + bound;
    // The condition is tried before the clock, so it is tested at least once. Running out of time
    // gives false, which the callers turn into a failure.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Events added to the fixture, each with two items, so a full read passes 200,000 item rows.
constexpr long LONG_HISTORY = 100'000;

// Every CAB-1 event, each its own cache key: each query reads the whole history and would keep a
// reader busy for far longer than the wait allowed below.
std::string whole_history_request(int client)
{
    // The limit stays under 2^32, so it decodes, and lies far above the number of events, so it
    // cuts nothing off. Adding the client's number gives each request its own text to find in the
    // log.
    return "GET /api/dashboard?cabinet_id=CAB-1&limit=" + std::to_string(4'000'000'000u + client) + " HTTP/1.1\r\n"
        + AUTH + "Host: 127.0.0.1\r\n\r\n";
}

TEST(Portal, QueriesOfClientsThatLeftStopAndFreeTheirReaders)
{
    // Declared outside the capture because the checks come after it. A failed ASSERT inside the
    // lambda leaves just the lambda; the inventory then stays empty and the ASSERT below it stops
    // the test.
    std::optional<Portal> portal;
    std::chrono::steady_clock::duration waited {};
    std::optional<RawAnswer> inventory;
    auto log = captured_log([&] {
        portal.emplace(Portal::Setup { .history = LONG_HISTORY });
        std::vector<std::unique_ptr<RawClient>> clients;
        for (int i = 0; i < 10; ++i) {
            clients.push_back(std::make_unique<RawClient>(portal->port()));
            clients.back()->send(whole_history_request(i));
        }
        // The clients may leave only after their ten queries are under way; otherwise there would
        // be fewer interruptions than the log check expects.
        ASSERT_TRUE(eventually([&] { return portal->server->queries_in_flight() == 10; }));

        // Connected before the others leave, so that the measured time does not include setting up
        // the connection.
        RawClient next(portal->port());
        // Destroying the clients closes their sockets, which is the sign the server has to notice.
        clients.clear();
        auto closed = std::chrono::steady_clock::now();
        next.send("GET /api/inventory?cabinet_id=CAB-1 HTTP/1.1\r\n" + AUTH + "Host: 127.0.0.1\r\n\r\n");
        inventory = next.read_answer();
        waited = std::chrono::steady_clock::now() - closed;
        // Lets the stopped queries finish while the log is still being captured.
        ASSERT_TRUE(eventually([&] { return portal->server->queries_in_flight() == 0; }));
    });
    ASSERT_TRUE(inventory);
    EXPECT_EQ(inventory->status, 200);
    EXPECT_LT(waited, std::chrono::milliseconds(500));
    EXPECT_EQ(lines_with(log, "Portal query interrupted: the client of "), 10u) << log;
    // Each request is found once by its own limit, which shows that the ten lines belong to ten
    // different clients.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(lines_with(log, "limit=" + std::to_string(4'000'000'000u + i) + "\" closed"), 1u) << i;
    // An interrupted query must not be mistaken for a row that could not be read.
    EXPECT_EQ(lines_with(log, "Row mapping error: interrupted"), 0u);
}

TEST(Portal, AQueryPastTheTimeLimitAnswers503)
{
    std::optional<Portal> portal;
    RawAnswer answer;
    auto log = captured_log([&] {
        // Reading 100,000 events takes longer than 50 ms, so the limit strikes while the client is
        // still waiting, unlike in the test above.
        portal.emplace(Portal::Setup { .query_time_limit = std::chrono::milliseconds(50), .history = LONG_HISTORY });
        RawClient client(portal->port());
        client.send(whole_history_request(0));
        answer = client.read_answer().value_or(RawAnswer {});
    });
    EXPECT_EQ(answer.status, 503);
    EXPECT_EQ(answer.header("content-type"), TEXT_TYPE);
    // The text carries the configured limit, here the 50 ms from the setup.
    EXPECT_EQ(answer.body, "Query took longer than 50 ms");
    EXPECT_EQ(lines_with(log, "WARN  (HTTP_SERVER): Portal query stopped after 50 ms: "), 1u) << log;
    // The stopped query's partial answer is not kept.
    EXPECT_EQ(AnswerCache::of(portal->fixture.database)->size(), 0u);
}

} // namespace
} // namespace tarvo::portal
