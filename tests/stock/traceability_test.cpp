/*
 * Exercises update_dispense_traceability against the stock fixture's real database and dispatcher.
 * The tests first dispense units to get an event, then send batch and expiry data for that event
 * and look at the event_items rows directly. A dispense leaves one row per unit, so a request item
 * claims one still-open row rather than a whole line. Snapshots taken before and after a refused
 * call show that it changed nothing.
 */
#include <gtest/gtest.h>

#include "stock_fixture.hpp"

using namespace tarvo;

namespace {

// The default expiry lies after the fixture's NOW (1900000000 against 1750000000), so cases that
// are about something else need not mention it.
Json trace(std::string const& id, std::string const& batch, std::int64_t expiry = 1900000000)
{
    return { { "inventory_id", id }, { "batch_number", batch }, { "expiry_date", expiry } };
}

Json trace_request(std::string const& event_id, Json items)
{
    return { { "request", { { "event_id", event_id }, { "items", std::move(items) } } } };
}

} // namespace

// Each test gets its own database from the fixture, so counts over the whole event_items table see
// just the rows that test created.
class Traceability : public tarvo::stock::testing::StockTest {
protected:
    // A dispense of 2 units of inv-a2 (controlled), 1 of inv-b1 (controlled) and 3 of inv-a1.
    std::string dispense_units()
    {
        // The quantities fix how many rows can be filled later: two for inv-a2, one for inv-b1,
        // and three for inv-a1, whose product is untracked and so must refuse batch data.
        auto answer = ok("dispense",
            { { "request",
                { { "user_id", "u-1" },
                    { "items",
                        Json::array({ { { "inventory_id", "inv-a2" }, { "quantity", 2 } },
                            { { "inventory_id", "inv-b1" }, { "quantity", 1 } },
                            { { "inventory_id", "inv-a1" }, { "quantity", 3 } } }) } } } });
        return answer["event_id"].get<std::string>();
    }

    // Counts unit rows, not units per line: a dispense of 2 that carries a batch gives 2 here.
    std::int64_t filled(std::string const& inventory_id)
    {
        return scalar("SELECT COUNT(*) FROM event_items WHERE inventory_id = '" + inventory_id
            + "' AND batch_number IS NOT NULL");
    }
};

TEST_F(Traceability, FillsOneOpenUnitRowPerItem)
{
    auto event_id = dispense_units();
    // Marks the event as already synced, so that the 0 expected further down can only come from
    // the update itself.
    exec("UPDATE events SET synced = 1");
    auto stock_before = snapshot();
    // Two items with the same inventory_id are legal and take two different rows. The padding
    // around L-1 includes a no-break space, so trimming has to cover more than ASCII blanks, and
    // the expiry of -5 shows that the date's range is not checked.
    auto answer = ok("update_dispense_traceability",
        trace_request(event_id,
            Json::array(
                { trace("inv-a2", "  L-1 \u00a0", 1800000000), trace("inv-a2", "L-2", -5), trace("inv-b1", "B") })));
    // Comparing the dumped text pins the exact set of keys as well as their values; items_updated
    // counts request items, here 3.
    EXPECT_EQ(answer.dump(), Json({ { "event_id", event_id }, { "items_updated", 3 }, { "timestamp", NOW } }).dump());
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM event_items WHERE inventory_id = 'inv-a2' AND batch_number = 'L-1' AND "
                     "expiry_date = 1800000000"),
        1)
        << "stored trimmed";
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM event_items WHERE batch_number = 'L-2' AND expiry_date = -5"), 1);
    EXPECT_EQ(filled("inv-b1"), 1);
    // The dispense alone took inv-a2 from 10 to 8.
    EXPECT_EQ(stock_of("inv-a2"), 8) << "an update changes no stock";
    EXPECT_EQ(text("SELECT synced || '|' || sync_attempts FROM events"), "0|0")
        << "due for the next cycle, with no push of its own";

    // Rows once filled are never overwritten: nothing is left open for inv-a2.
    auto before = snapshot();
    // Both inv-a2 rows now have a batch, so a third item for that id finds no open row and gets
    // the same error as an id that is not in the event.
    EXPECT_EQ(err("update_dispense_traceability", trace_request(event_id, Json::array({ trace("inv-a2", "L-3") }))),
        fmt::format("Event item not found for event '{}' and inventory_id 'inv-a2', or all items already have "
                    "traceability data. Cannot update traceability.",
            event_id));
    EXPECT_EQ(snapshot(), before);
}

TEST_F(Traceability, ChecksAndAllOrNothing)
{
    auto event_id = dispense_units();
    // An event that exists but has the wrong type, to tell the type check apart from the lookup of
    // the event.
    exec("INSERT INTO events (id, type, user_id, timestamp) VALUES ('ev-load', 'load', 'u', 1)");
    // Exactly the longest batch allowed; the cases below go over it by one byte.
    std::string const long_batch(255, 'x');
    // 200 characters of two UTF-8 bytes each make 400 bytes, which shows that the limit of 255
    // applies to bytes.
    std::string two_byte;
    for (int i = 0; i < 200; ++i)
        two_byte += "\u00f1";
    struct Case {
        char const* name;
        Json args;
        std::string error;
    };
    // The cases also fix the order of the checks. An empty list is refused before the event is
    // looked up, and inv-c1, an untracked product outside the event, reports a missing row rather
    // than missing tracking. Item numbers in messages start at 1. The 256-byte case sends 258
    // bytes, of which trimming removes two.
    std::vector<Case> cases {
        { "no items, whatever the event", trace_request("nothing", Json::array()),
            "At least one item is required for traceability update" },
        { "blank batch", trace_request(event_id, Json::array({ trace("inv-a2", "L"), trace("inv-b1", " \t ") })),
            "Batch number is required for item 2 (inventory_id: inv-b1)" },
        { "256 bytes", trace_request(event_id, Json::array({ trace("inv-a2", " " + long_batch + "y ") })),
            "Batch number too long for item 1 (inventory_id: inv-a2). Maximum 255 characters, got 256." },
        { "400 bytes in 200 characters", trace_request(event_id, Json::array({ trace("inv-a2", two_byte) })),
            "Batch number too long for item 1 (inventory_id: inv-a2). Maximum 255 characters, got 400." },
        { "unknown event", trace_request("ev-none", Json::array({ trace("inv-a2", "L") })),
            "Event 'ev-none' not found. Cannot update traceability for non-existent event." },
        { "not a dispense", trace_request("ev-load", Json::array({ trace("inv-a2", "L") })),
            "Event 'ev-load' is not a dispense event (type: load). Only dispense events can be updated with "
            "traceability data." },
        { "third occurrence of a two-unit id",
            trace_request(event_id, Json::array({ trace("inv-a2", "L"), trace("inv-a2", "L"), trace("inv-a2", "L") })),
            fmt::format("Event item not found for event '{}' and inventory_id 'inv-a2', or all items already have "
                        "traceability data. Cannot update traceability.",
                event_id) },
        { "untracked product after tracked ones",
            trace_request(event_id, Json::array({ trace("inv-b1", "B"), trace("inv-a1", "L") })),
            "Inventory 'inv-a1' does not require tracking. Cannot add traceability data to non-tracked items." },
        { "id not in the event", trace_request(event_id, Json::array({ trace("inv-c1", "L") })),
            fmt::format("Event item not found for event '{}' and inventory_id 'inv-c1', or all items already have "
                        "traceability data. Cannot update traceability.",
                event_id) },
    };
    // All cases share one event, so each refusal must leave its rows open. Where a valid item
    // precedes the bad one, as with inv-b1 before inv-a1, an equal snapshot means the earlier fill
    // was rolled back.
    for (auto const& one : cases) {
        SCOPED_TRACE(one.name);
        auto before = snapshot();
        EXPECT_EQ(err("update_dispense_traceability", one.args), one.error);
        EXPECT_EQ(snapshot(), before);
    }

    // A location whose product lost its catalogue row: the tracking query finds no row, after an
    // earlier item was filled.
    exec("PRAGMA foreign_keys = OFF; UPDATE cabinet_inventory SET sku = 'GONE' WHERE id = 'inv-b1'; "
         "PRAGMA foreign_keys = ON;");
    // Taken after the sku change, so the comparison covers the update call alone.
    auto before = snapshot();
    EXPECT_EQ(err("update_dispense_traceability",
                  trace_request(event_id, Json::array({ trace("inv-a2", "L"), trace("inv-b1", "B") }))),
        "Failed to check tracking requirement for inventory 'inv-b1': Query returned no rows");
    EXPECT_EQ(snapshot(), before);

    // 257 bytes are sent and 255 remain after trimming, which is accepted. It also needs an open
    // inv-a2 row, so it would fail if a refused call had used them up.
    ok("update_dispense_traceability",
        trace_request(event_id, Json::array({ trace("inv-a2", "\t" + long_batch + " ") })));
    EXPECT_EQ(text("SELECT batch_number FROM event_items WHERE batch_number IS NOT NULL"), long_batch);
}

TEST_F(Traceability, RowsStoredWithBatchByTheDispenseStayAsTheyAre)
{
    // Batch data given with the dispense goes to every unit of the line, so both inv-b1 rows start
    // out filled and none is open.
    auto answer = ok("dispense",
        { { "request",
            { { "user_id", "u-1" },
                { "items",
                    Json::array({ { { "inventory_id", "inv-b1" }, { "quantity", 2 }, { "batch_number", "D-1" },
                        { "expiry_date", 1900000000 } } }) } } } });
    auto event_id = answer["event_id"].get<std::string>();
    EXPECT_EQ(filled("inv-b1"), 2);
    EXPECT_FALSE(
        call("update_dispense_traceability", trace_request(event_id, Json::array({ trace("inv-b1", "X") }))).ok);
    // The refusal alone would not prove the rows intact, so the original batch is counted again.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM event_items WHERE batch_number = 'D-1'"), 2);
}
