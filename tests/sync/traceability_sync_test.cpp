#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "stock/movements.hpp"
#include "sync/sync_queue.hpp"
#include "sync_fixture.hpp"

using namespace tarvo;
using namespace tarvo::sync;

namespace {

constexpr std::int64_t EXPIRY = 1900000000;

stock::TraceabilityItem trace(std::string const& inventory_id, std::string const& batch, std::int64_t expiry = EXPIRY)
{
    return { inventory_id, batch, expiry };
}

// The usual order at the cabinet: the dispense is pushed at once, and the batch and expiry of
// its controlled units are entered after the doors closed.
class TraceabilitySync : public sync::testing::SyncTest {
protected:
    TraceabilitySync()
    {
        add_product("MORF", 1, 1);
        add_product("PARA", 1, 1);
        exec("UPDATE product_catalog SET requires_tracking = 1 WHERE sku = 'MORF'");
        add_position("inv-m", "MORF", 5, 1);
        add_position("inv-p", "PARA", 5, 1);
        // Two controlled units (one row each) and two plain ones.
        exec("INSERT INTO events (id, type, user_id, timestamp) VALUES ('e-1', 'dispense', 'u-1', 100);"
             "INSERT INTO events (id, type, user_id, timestamp, synced) VALUES ('e-load', 'load', 'u-1', 50, 1);"
             "INSERT INTO event_items (id, event_id, inventory_id, quantity) VALUES ('it-1', 'e-1', 'inv-m', 1), "
             "('it-2', 'e-1', 'inv-m', 1), ('it-3', 'e-1', 'inv-p', 2);"
             "UPDATE cabinet_inventory SET synced = 1");
        serve_remote();
    }

    Result<stock::UpdateTraceabilityResponse> update(
        std::string const& event_id, std::vector<stock::TraceabilityItem> items)
    {
        stock::MovementServices services {
            [] { return std::chrono::system_clock::time_point(std::chrono::seconds(200)); }, {}
        };
        return stock::update_dispense_traceability(*m_database, { event_id, std::move(items) }, services);
    }

    // Every event push from the `from`-th request on, as "id:" and its items as
    // "inventory/batch/expiry" in sorted order ("-" for a key not sent).
    static std::vector<std::string> events_sent(tarvo::testing::HttpDouble const& server, std::size_t from = 0)
    {
        std::vector<std::string> events;
        for (auto const& body : event_pushes(server, from)) {
            std::vector<std::string> items;
            for (auto const& item : body["items"]) {
                auto expiry
                    = item.contains("expiryDate") ? std::to_string(item["expiryDate"].get<std::int64_t>()) : "-";
                items.push_back(
                    item["inventoryId"].get<std::string>() + "/" + item.value("batchNumber", "-") + "/" + expiry);
            }
            std::sort(items.begin(), items.end());
            std::string text = body["id"].get<std::string>() + ":";
            for (auto const& item : items)
                text += " " + item;
            events.push_back(text);
        }
        return events;
    }

    std::string sync_columns() { return rows("SELECT id, synced, sync_attempts, last_sync_attempt FROM events"); }
};

TEST_F(TraceabilitySync, TheNextCycleSendsTheBatchAndExpiry)
{
    struct Step {
        char const* name;
        std::function<void()> before; // the update before the cycle; empty for none
        std::vector<std::string> sent;
    };
    std::vector<Step> steps {
        { "pushed without batch data", {}, { "e-1: inv-m/-/- inv-m/-/- inv-p/-/-" } },
        { "batch and expiry entered",
            [&] {
                auto updated = update("e-1", { trace("inv-m", " L-1 "), trace("inv-m", "L-2", EXPIRY + 1) });
                ASSERT_TRUE(updated) << updated.error();
                EXPECT_EQ(updated->items_updated, 2u);
            },
            { "e-1: inv-m/L-1/1900000000 inv-m/L-2/1900000001 inv-p/-/-" } },
        { "a refused update", [&] { EXPECT_FALSE(update("e-1", { trace("inv-m", "L-3") })); }, {} },
    };
    run_passes(steps.size(), [&](std::size_t pass, std::size_t first) {
        SCOPED_TRACE(steps[pass].name);
        EXPECT_EQ(events_sent(m_server, first), steps[pass].sent);
        EXPECT_EQ(rows("SELECT synced FROM events WHERE id = 'e-1'"), "1");
        if (pass + 1 < steps.size() && steps[pass + 1].before)
            steps[pass + 1].before();
    });
    EXPECT_EQ(rows("SELECT sync_attempts FROM events WHERE id = 'e-1'"), "2");
}

// An update that is refused, also one refused after it filled earlier items, leaves the event's
// sync columns as they were, and the next cycle sends nothing.
TEST_F(TraceabilitySync, ARefusedUpdateSendsNothingNew)
{
    auto api = client();
    ASSERT_TRUE(retry_unsynced_events(*m_database, api));
    ASSERT_EQ(rows("SELECT synced, sync_attempts FROM events WHERE id = 'e-1'"), "1|1");
    struct Case {
        char const* name;
        std::string event_id;
        std::vector<stock::TraceabilityItem> items;
    };
    std::vector<Case> cases {
        { "no items", "e-1", {} },
        { "blank batch after a valid item", "e-1", { trace("inv-m", "L-1"), trace("inv-m", " ") } },
        { "unknown event", "e-none", { trace("inv-m", "L-1") } },
        { "not a dispense", "e-load", { trace("inv-m", "L-1") } },
        { "position not in the event", "e-1", { trace("inv-x", "L-1") } },
        { "third unit of a two-unit position", "e-1",
            { trace("inv-m", "L-1"), trace("inv-m", "L-2"), trace("inv-m", "L-3") } },
        { "untracked product after a tracked one", "e-1", { trace("inv-m", "L-1"), trace("inv-p", "L-2") } },
    };
    for (auto const& one : cases) {
        SCOPED_TRACE(one.name);
        auto columns = sync_columns();
        auto requests = m_server.requests().size();
        EXPECT_FALSE(update(one.event_id, one.items));
        EXPECT_EQ(sync_columns(), columns);
        EXPECT_EQ(rows("SELECT COUNT(*) FROM event_items WHERE batch_number IS NOT NULL"), "0");
        EXPECT_TRUE(retry_unsynced_events(*m_database, api));
        EXPECT_EQ(m_server.requests().size(), requests);
    }
}

// Batch data entered while the push is on its way: the answer to that push does not mark the
// event synced, so the batch data goes up with the next cycle.
TEST_F(TraceabilitySync, AnUpdateDuringThePushKeepsTheEventDue)
{
    for (auto const& pusher : event_pushers("dispense")) {
        SCOPED_TRACE(pusher.name);
        exec("UPDATE events SET synced = 0, sync_attempts = 0 WHERE id = 'e-1';"
             "UPDATE event_items SET batch_number = NULL, expiry_date = NULL");
        tarvo::testing::HttpDouble server;
        ASSERT_TRUE(
            push_while_held(server, pusher.push, [&] { EXPECT_TRUE(update("e-1", { trace("inv-m", "L-1") })); }));
        EXPECT_EQ(rows("SELECT synced, sync_attempts FROM events WHERE id = 'e-1'"), "0|1");

        EXPECT_TRUE(retry_unsynced_events(*m_database, client_at(server.url())));
        EXPECT_EQ(events_sent(server),
            (std::vector<std::string> {
                "e-1: inv-m/-/- inv-m/-/- inv-p/-/-", "e-1: inv-m/-/- inv-m/L-1/1900000000 inv-p/-/-" }));
        EXPECT_EQ(rows("SELECT synced, sync_attempts FROM events WHERE id = 'e-1'"), "1|2");
    }
}

} // namespace
