/*
 * Drives the tracking API client against a local HTTP double and checks both directions: the
 * requests it puts on the wire, and the result or error text it makes of an answer. Replies are
 * queued before the calls that use them and are taken in call order; the double records requests,
 * which the tests read back afterwards. Error texts start with the operation's name and then tell
 * apart a refused status, an unreadable body and a request that got no answer.
 */
#include <gtest/gtest.h>

#include "support/http_double.hpp"
#include "sync/api_client.hpp"

using namespace tarvo;
using namespace tarvo::sync;
using tarvo::testing::HttpDouble;
using tarvo::testing::ScriptedResponse;

namespace {

// One item with quantity 2 and no optional values. The same record is built again when the sent
// body is compared, so it must not vary between calls.
ApiEvent sample_event()
{
    return { "e-1", "dispense", "u-1", std::nullopt, 1700000000, std::nullopt, std::nullopt,
        { { "inv-1", 2, std::nullopt, std::nullopt, std::nullopt } } };
}

// Runs each of the six operations once; the answers are not looked at.
void call_all(ApiClient const& client)
{
    (void)client.sync_event(sample_event());
    (void)client.sync_patient(ApiPatient { "p-1", "Ana", std::nullopt, std::nullopt, "active", std::nullopt });
    (void)client.sync_products({});
    (void)client.sync_inventory({});
    (void)client.sync_config("CAB-1", ApiCabinetConfig {});
    (void)client.pull_changes("CAB-1", 42);
}

} // namespace

TEST(ApiClient, EveryOperationHitsItsEndpointWithTheKey)
{
    HttpDouble server;
    call_all(ApiClient::create(server.url(), "k-123", "CAB-1"));
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 6u);
    // Matched to the recorded requests by position, so the rows must follow the order of the calls
    // in `call_all`. The size check above keeps the index within this list.
    std::vector<std::pair<std::string, std::string>> expected {
        { "POST", "/tarvo/tracking/events" },
        { "POST", "/tarvo/tracking/patients" },
        { "POST", "/tarvo/tracking/config/catalog" },
        { "POST", "/tarvo/tracking/inventory/sync" },
        { "PUT", "/tarvo/tracking/config/CAB-1" },
        { "GET", "/tarvo/tracking/changes?cabinet_id=CAB-1&since=42" },
    };
    for (std::size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(expected[i].second);
        EXPECT_EQ(seen[i].method, expected[i].first);
        EXPECT_EQ(seen[i].target, expected[i].second);
        EXPECT_EQ(seen[i].header("x-api-key"), "k-123");
        // The pull is a GET, so no content type is asked of it.
        if (seen[i].method != "GET") {
            EXPECT_EQ(seen[i].header("content-type"), "application/json");
        }
    }
    // The indexes are those of the expected list: 0 is the event, 2 the products, 3 the inventory,
    // 4 the configuration. Empty lists are still sent inside an `items` object, and a
    // configuration with nothing set is sent as an empty object.
    EXPECT_EQ(seen[0].body, dump_json(Json(sample_event())));
    EXPECT_EQ(seen[2].body, R"({"items":[]})");
    EXPECT_EQ(seen[3].body, R"({"items":[]})");
    EXPECT_EQ(seen[4].body, "{}");

    // An empty key must leave the header out altogether, not send it with an empty value.
    HttpDouble keyless;
    call_all(ApiClient::create(keyless.url(), "", "CAB-1"));
    ASSERT_EQ(keyless.requests().size(), 6u);
    for (auto const& request : keyless.requests())
        EXPECT_FALSE(request.header("x-api-key")) << request.target;
}

TEST(ApiClient, TrailingSlashesOfTheUrlAreDropped)
{
    HttpDouble server;
    // The paths begin with a slash themselves, so a slash kept from the URL would show up doubled
    // in the target. With "//" appended, the base must still equal the bare server URL.
    for (auto const* slashes : { "", "/", "//", "///" }) {
        SCOPED_TRACE(slashes);
        auto client = ApiClient::create(server.url() + slashes, "", "C");
        EXPECT_EQ(client.base_url(), server.url());
        ASSERT_TRUE(client.sync_event(sample_event()));
        EXPECT_EQ(server.requests().back().target, "/tarvo/tracking/events");
    }
    // A URL made of slashes alone shrinks to nothing.
    EXPECT_EQ(ApiClient::create("///", "", "C").base_url(), "");
}

TEST(ApiClient, StatusOutsideTwoHundredsCarriesStatusAndBody)
{
    HttpDouble server;
    auto client = ApiClient::create(server.url(), "k", "C");
    server.enqueue(ScriptedResponse::reply(500, R"({"error":"db down"})"));
    auto event = client.sync_event(sample_event());
    ASSERT_FALSE(event);
    EXPECT_EQ(event.error(), R"(API sync event failed: 500 Internal Server Error - {"error":"db down"})");

    // With an empty body the separator stays, so the expected text ends in a dash and a space.
    server.enqueue(ScriptedResponse::reply(500, ""));
    event = client.sync_event(sample_event());
    ASSERT_FALSE(event);
    EXPECT_EQ(event.error(), "API sync event failed: 500 Internal Server Error - ");

    struct Case {
        int status;
        std::function<Result<void>()> call;
        char const* error;
    };
    // Drops the reply record and keeps the error, so operations with different result types fit
    // the one signature in `Case`.
    auto as_void = [](auto result) -> Result<void> {
        if (!result)
            return Unexpected(result.error());
        return {};
    };
    // Each row pairs another operation with another status, which shows that the operation's name,
    // the status and its reason phrase all reach the text. The body "no" is not JSON and is quoted
    // as it came.
    for (auto const& one :
        std::vector<Case> {
            { 404, [&] { return client.sync_patient({}); }, "API sync patient failed: 404 Not Found - no" },
            { 400, [&] { return as_void(client.sync_products({})); },
                "API sync products failed: 400 Bad Request - no" },
            { 409, [&] { return as_void(client.sync_inventory({})); }, "API sync inventory failed: 409 Conflict - no" },
            { 401, [&] { return client.sync_config("C", {}); }, "API sync config failed: 401 Unauthorized - no" },
            { 503, [&] { return as_void(client.pull_changes("C", 0)); },
                "API pull changes failed: 503 Service Unavailable - no" },
        }) {
        SCOPED_TRACE(one.status);
        server.enqueue(ScriptedResponse::reply(one.status, "no", "text/plain"));
        auto result = one.call();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), one.error);
    }
}

// Operations without a reply record succeed on any 2xx body, even an empty one or HTML. The three
// that return a record must report a parse failure for the same answers, under their own prefixes.
TEST(ApiClient, EmptyOrForeignSuccessBodies)
{
    HttpDouble server;
    auto client = ApiClient::create(server.url(), "k", "C");
    for (auto const& reply : { ScriptedResponse::reply(204, ""), ScriptedResponse::reply(200, "<html>ok</html>") }) {
        SCOPED_TRACE(reply.status);
        // One reply for each of the six calls below.
        for (int i = 0; i < 6; ++i)
            server.enqueue(reply);
        EXPECT_TRUE(client.sync_event(sample_event()));
        EXPECT_TRUE(client.sync_patient({}));
        EXPECT_TRUE(client.sync_config("C", {}));
        auto products = client.sync_products({});
        ASSERT_FALSE(products);
        EXPECT_TRUE(products.error().starts_with("Failed to parse product sync result: ")) << products.error();
        auto inventory = client.sync_inventory({});
        ASSERT_FALSE(inventory);
        EXPECT_TRUE(inventory.error().starts_with("Failed to parse sync result: ")) << inventory.error();
        auto changes = client.pull_changes("C", 0);
        ASSERT_FALSE(changes);
        EXPECT_TRUE(changes.error().starts_with("Failed to parse pull changes response: ")) << changes.error();
    }
}

TEST(ApiClient, ReadsTheReplyRecords)
{
    HttpDouble server;
    auto client = ApiClient::create(server.url(), "k", "C");
    // The four replies are used in order: products, inventory, then the two pulls. The product
    // count sits inside `data`, while the inventory counts are at the top level.
    server.enqueue(ScriptedResponse::reply(200, R"({"data":{"processed":3},"success":true})"));
    server.enqueue(ScriptedResponse::reply(200, R"({"synced":2})"));
    server.enqueue(
        ScriptedResponse::reply(200, R"({"data":{"products":[],"inventory":[],"patients":[],"serverTimestamp":77}})"));
    server.enqueue(ScriptedResponse::reply(200, R"({"data":{"products":[],"inventory":[],"patients":[]}})"));

    auto products = client.sync_products({ ApiProduct { "S", "N" } });
    ASSERT_TRUE(products) << products.error();
    EXPECT_EQ(products->processed, 3);
    auto inventory = client.sync_inventory({});
    ASSERT_TRUE(inventory) << inventory.error();
    EXPECT_EQ(inventory->synced, 2);
    // The reply has no `conflicts` key, which reads as zero.
    EXPECT_EQ(inventory->conflicts, 0);
    auto changes = client.pull_changes("C", 0);
    ASSERT_TRUE(changes) << changes.error();
    EXPECT_EQ(changes->server_timestamp, 77);
    // Takes the last reply, which lacks the timestamp. That must be an error and not a zero, even
    // though the three lists are fine.
    auto missing = client.pull_changes("C", 77);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Failed to parse pull changes response: missing field `serverTimestamp`");
}

TEST(ApiClient, NoAnswerGivesTheRequestFailedText)
{
    HttpDouble server;
    // The production client waits 10 s; the same client over a short time-out shows the path.
    ApiClient client(server.url(), "k", "C",
        std::make_shared<http::HttpClient const>(
            http::ClientOptions { std::chrono::milliseconds(1000), std::chrono::milliseconds(300) }));
    server.enqueue(ScriptedResponse::hang());
    auto hung = client.sync_event(sample_event());
    ASSERT_FALSE(hung);
    // Only the beginning is compared here, since further detail may follow the transport's
    // message.
    EXPECT_TRUE(hung.error().starts_with("API sync event request failed: Timeout was reached")) << hung.error();

    auto unreachable = ApiClient::create("http://127.0.0.1:1", "k", "C").sync_event(sample_event());
    ASSERT_FALSE(unreachable);
    EXPECT_TRUE(unreachable.error().starts_with("API sync event request failed: Couldn't connect to server"))
        << unreachable.error();

    // The line break in the key would start a second header, `x: y`. The request is refused with
    // an exact text that names the header but does not repeat the key.
    auto bad_key = ApiClient::create(server.url(), "k\r\nx: y", "C").sync_patient({});
    ASSERT_FALSE(bad_key);
    EXPECT_EQ(bad_key.error(), "API sync patient request failed: invalid header value for x-api-key");

    auto no_url = ApiClient::create("", "k", "C").pull_changes("C", 1);
    ASSERT_FALSE(no_url);
    EXPECT_TRUE(no_url.error().starts_with("API pull changes request failed: ")) << no_url.error();
}

TEST(ApiClient, CabinetIdsAreEncodedIntoTheirTargets)
{
    HttpDouble server;
    auto client = ApiClient::create(server.url(), "", "C");
    // Left raw, a slash would split the path, a question mark would start the query, a hash would
    // start a fragment, and "a&since=9" would add a second `since`. The last id shows that
    // encoding works on UTF-8 bytes: the two bytes of its accented letter become %C3%A9.
    std::vector<std::pair<std::string, std::string>> cases { { "CAB-001", "CAB-001" }, { "a b", "a%20b" },
        { "a/b", "a%2Fb" }, { "a?b", "a%3Fb" }, { "a&since=9", "a%26since%3D9" }, { "a#b", "a%23b" },
        { "caf\xc3\xa9", "caf%C3%A9" } };
    for (auto const& [id, encoded] : cases) {
        SCOPED_TRACE(id);
        (void)client.sync_config(id, ApiCabinetConfig {});
        (void)client.pull_changes(id, 7);
        auto seen = server.requests();
        ASSERT_GE(seen.size(), 2u);
        // The recorded requests pile up over the loop, so this round's two are the last ones: the
        // configuration push, then the pull.
        EXPECT_EQ(seen[seen.size() - 2].target, "/tarvo/tracking/config/" + encoded);
        EXPECT_EQ(seen.back().target, "/tarvo/tracking/changes?cabinet_id=" + encoded + "&since=7");
    }
}
