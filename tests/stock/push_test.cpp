/*
 * Runs stock commands against the fixture's database and an HTTP double, then checks both ends of
 * the push that follows: the request received and the sync columns on the event row. A test points
 * the fixture at the double with use_api, issues a command and takes its event_id. The push may
 * finish after the command has answered, so the tests wait for it before looking. The last test
 * calls the push routine directly and needs no waiting.
 */
#include <gtest/gtest.h>

#include "logging/log.hpp"
#include "stock/api_sync.hpp"
#include "stock_fixture.hpp"
#include "support/http_double.hpp"
#include "sync/sync_queue.hpp"

using namespace tarvo;
using tarvo::stock::testing::line;
using tarvo::testing::HttpDouble;
using tarvo::testing::ScriptedResponse;

namespace {

// Keeps the order in which the object yields its keys, so comparing with a written list checks the
// order of the sent fields too.
std::vector<std::string> keys_of(Json const& object)
{
    std::vector<std::string> keys;
    for (auto const& [key, value] : object.items())
        keys.push_back(key);
    return keys;
}

// The sent items in a fixed order (the read has none of its own).
std::vector<std::string> items_of(Json const& event)
{
    std::vector<std::string> items;
    for (auto const& item : event["items"])
        items.push_back(item.dump());
    // Sorting the dumped text makes the comparison independent of row order, while repeated items
    // stay as repeats.
    std::sort(items.begin(), items.end());
    return items;
}

} // namespace

class Push : public tarvo::stock::testing::StockTest {
protected:
    // Folds three columns into one string: 1|1|set is a delivered push, 0|1|set a failed one and
    // 0|0|null no attempt. Joining with NULL gives NULL in SQL, so "no event" can also mean that
    // synced or sync_attempts is NULL.
    std::string sync_columns(std::string const& event_id)
    {
        return text("SELECT synced || '|' || sync_attempts || '|' || "
                    "CASE WHEN last_sync_attempt IS NULL THEN 'null' ELSE 'set' END FROM events WHERE id = '"
            + event_id + "'")
            .value_or("no event");
    }

    HttpDouble m_server;
};

TEST_F(Push, AnAcceptedPushSendsTheEventAndMarksItSynced)
{
    m_server.enqueue(ScriptedResponse::reply(201, R"({"ok":true})"));
    // The added slash tests how base address and path are joined: the target seen below still
    // starts with a single slash.
    use_api(m_server.url() + "/");
    auto answer = ok("dispense",
        { { "request",
            { { "user_id", "u-1" }, { "patient_id", "pat-1" },
                { "items", Json::array({ line("inv-a2", 2), line("inv-a1", 4) }) }, { "notes", "turno" } } } });
    auto event_id = answer["event_id"].get<std::string>();
    ASSERT_TRUE(wait_for_sync_attempt(event_id));
    EXPECT_EQ(sync_columns(event_id), "1|1|set");

    auto requests = m_server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/tarvo/tracking/events");
    EXPECT_EQ(requests[0].header("x-api-key"), "test-key");
    auto sent = Json::parse(requests[0].body);
    EXPECT_EQ(keys_of(sent),
        (std::vector<std::string> { "id", "type", "userId", "patientId", "timestamp", "notes", "items" }));
    EXPECT_EQ(sent["id"], event_id);
    EXPECT_EQ(sent["type"], "dispense");
    EXPECT_EQ(sent["userId"], "u-1");
    EXPECT_EQ(sent["patientId"], "pat-1");
    EXPECT_EQ(sent["timestamp"], NOW);
    EXPECT_EQ(sent["notes"], "turno");
    // inv-a2 is a product with requires_tracking 1, so its quantity of 2 goes out as two items of
    // 1; inv-a1 has 0 there and keeps its 4 in a single item.
    EXPECT_EQ(items_of(sent),
        (std::vector<std::string> { R"({"inventoryId":"inv-a1","quantity":4})",
            R"({"inventoryId":"inv-a2","quantity":1})", R"({"inventoryId":"inv-a2","quantity":1})" }));
}

TEST_F(Push, ARefusedOrUnansweredPushCountsTheAttemptOnly)
{
    struct Case {
        char const* name;
        std::optional<ScriptedResponse> reply; // none: nobody listens
    };
    for (auto const& one : std::vector<Case> {
             { "500", ScriptedResponse::reply(500, R"({"error":"boom"})") },
             { "422", ScriptedResponse::reply(422, "bad event", "text/plain") },
             { "unreachable", std::nullopt },
         }) {
        SCOPED_TRACE(one.name);
        if (one.reply) {
            m_server.enqueue(*one.reply);
            use_api(m_server.url());
        } else {
            use_api("http://127.0.0.1:1");
        }
        // Each case makes its own event, so the attempt count starts from zero and 0|1|set holds
        // in every round.
        auto answer = ok("return_items",
            { { "request",
                { { "user_id", "u-1" }, { "patient_id", "pat-1" },
                    { "items", Json::array({ line("inv-a1", 1) }) } } } });
        auto event_id = answer["event_id"].get<std::string>();
        ASSERT_TRUE(wait_for_sync_attempt(event_id));
        EXPECT_EQ(sync_columns(event_id), "0|1|set");
    }
}

TEST_F(Push, EachMovementSendsItsOwnShape)
{
    // No reply is queued in this test, yet each push must end as 1|1|set, so it relies on the
    // double's unscripted answer counting as success.
    use_api(m_server.url(), "");
    m_doors->answer = tarvo::stock::testing::doors_response({});
    struct Case {
        std::string command;
        Json request;
        std::vector<std::string> keys;
        std::vector<std::string> items;
    };
    // Absent values are left out, not sent as null: the return has no notes and the load no
    // patientId. inv-b1 is a tracked product, but its returned 2 stays one item, unlike in a
    // dispense. The load precedes the adjustment on inv-c1: 2 seeded plus 6 minus 3 leaves 5,
    // while -3 first would fall below zero.
    std::vector<Case> cases {
        { "return_items",
            { { "user_id", "u-2" }, { "patient_id", "pat-1" },
                { "items",
                    Json::array({ { { "inventory_id", "inv-b1" }, { "quantity", 2 }, { "reason", "sobrante" },
                        { "batch_number", "L-7" }, { "expiry_date", 1900000000 } } }) } },
            { "id", "type", "userId", "patientId", "timestamp", "items" },
            { R"({"inventoryId":"inv-b1","quantity":2,"batchNumber":"L-7","expiryDate":1900000000,"reason":"sobrante"})" } },
        { "load_inventory",
            { { "user_id", "u-2" }, { "items", Json::array({ line("inv-c1", 6) }) }, { "notes", "carga" } },
            { "id", "type", "userId", "timestamp", "notes", "items" }, { R"({"inventoryId":"inv-c1","quantity":6})" } },
        { "adjust_inventory",
            { { "user_id", "u-2" },
                { "items",
                    Json::array({ { { "inventory_id", "inv-c1" }, { "quantity_delta", -3 }, { "reason", "roto" } } }) },
                { "notes", "ajuste" } },
            { "id", "type", "userId", "timestamp", "notes", "items" },
            { R"({"inventoryId":"inv-c1","quantity":-3,"reason":"roto"})" } },
    };
    std::size_t sent = 0;
    for (auto const& one : cases) {
        SCOPED_TRACE(one.command);
        auto answer = ok(one.command, { { "request", one.request } });
        // The count runs over the whole test, so round three waits for three requests; only then
        // is back() this round's request.
        ASSERT_TRUE(m_server.wait_for_requests(++sent));
        auto request = m_server.requests().back();
        EXPECT_FALSE(request.header("x-api-key")) << "no key configured, no header";
        auto body = Json::parse(request.body);
        EXPECT_EQ(keys_of(body), one.keys);
        EXPECT_EQ(body["type"],
            one.command == "return_items"         ? "return"
                : one.command == "load_inventory" ? "load"
                                                  : "adjust");
        EXPECT_EQ(items_of(body), one.items);
        ASSERT_TRUE(wait_for_sync_attempt(answer["event_id"].get<std::string>()));
        EXPECT_EQ(sync_columns(answer["event_id"].get<std::string>()), "1|1|set");
    }
}

TEST_F(Push, WithoutAClientNothingIsPushed)
{
    auto answer
        = ok("dispense", { { "request", { { "user_id", "u-1" }, { "items", Json::array({ line("inv-a1", 1) }) } } } });
    // There is no attempt to wait for, so the columns are read at once and must still hold their
    // initial values.
    EXPECT_EQ(sync_columns(answer["event_id"].get<std::string>()), "0|0|null");
}

TEST_F(Push, AnEventWithoutItemsIsNeitherSentNorCounted)
{
    exec("INSERT INTO events (id, type, user_id, timestamp) VALUES ('e-empty', 'load', 'u', 1)");
    auto client = sync::ApiClient::create(m_server.url(), "k", "CAB-001");

    // The environment is set before install so that the captured line carries no colour codes and
    // no outside filter hides it; the search below needs the exact text.
    tarvo::testing::ScopedEnv no_colour("NO_COLOR", "1");
    tarvo::testing::ScopedEnv filter("TARVO_LOG", nullptr);
    logging::install(logging::Output::Stdout);
    ::testing::internal::CaptureStdout();
    stock::run_api_sync(client, { "e-empty", "load", "u", std::nullopt, 1 }, *m_database);
    auto printed = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("WARN  (EVENTS): API sync: event e-empty has no items, skipping"), std::string::npos)
        << printed;
    EXPECT_TRUE(m_server.requests().empty());
    EXPECT_EQ(sync_columns("e-empty"), "0|0|null");

    // Rows the read cannot take (no inventory id) are skipped like a missing row.
    exec("INSERT INTO event_items (id, event_id, inventory_id, quantity) VALUES ('it-1', 'e-empty', NULL, 1)");
    auto items = sync::read_event_items(*m_database, "e-empty");
    ASSERT_TRUE(items) << items.error();
    EXPECT_TRUE(items->items.empty());

    exec("INSERT INTO event_items (id, event_id, inventory_id, quantity, expiry_date) VALUES "
         "('it-2', 'e-empty', 'inv-a1', 2, 77)");
    ::testing::internal::CaptureStdout();
    stock::run_api_sync(client, { "e-empty", "load", "u", std::nullopt, 1 }, *m_database);
    printed = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("INFO  (EVENTS): API sync: event e-empty synced OK"), std::string::npos) << printed;
    ASSERT_EQ(m_server.requests().size(), 1u);
    // it-1 is still in the table, so this also shows that one unusable row does not hold back the
    // rest. The absent batch number leaves no key.
    EXPECT_EQ(Json::parse(m_server.requests()[0].body)["items"].dump(),
        R"([{"inventoryId":"inv-a1","quantity":2,"expiryDate":77}])");
    // One attempt, although run_api_sync ran twice: the run without items left the counter alone.
    EXPECT_EQ(sync_columns("e-empty"), "1|1|set");
}
