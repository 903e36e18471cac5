/*
 * Tests the checks made on inventory lines: that the ids exist, that tracked products carry a
 * batch and an expiry date, which doors are involved and which locations have gone below zero.
 * Each check gets a connection borrowed from the fixture's database. The order of doors and
 * warnings is compared with what SQLite itself returns for an IN list, once through the functions
 * that take ids and once through those that take locations already read.
 */
#include <gtest/gtest.h>

#include "stock/checks.hpp"
#include "stock_fixture.hpp"
#include "support/log_capture.hpp"

using namespace tarvo;
using namespace tarvo::stock;

namespace {

// The second field is fixed at 1, as these checks vary only the id, the batch and the expiry date.
DispenseItem item(
    std::string id, std::optional<std::string> batch = std::nullopt, std::optional<std::int64_t> expiry = std::nullopt)
{
    return { std::move(id), 1, std::move(batch), expiry };
}

} // namespace

class StockChecks : public tarvo::stock::testing::StockTest {
protected:
    // The guard holds the connection until the callback has returned, so a callback should work
    // with the connection it is given and not ask the database for another. Its result is passed
    // on and must not refer to the connection.
    template <typename Callback> auto with_connection(Callback callback)
    {
        auto guard = m_database->get_connection();
        EXPECT_TRUE(guard);
        return callback(guard->connection());
    }
};

TEST_F(StockChecks, InventoryIds)
{
    struct Case {
        std::vector<std::string> ids;
        char const* error; // empty: passes
    };
    // Repeats of an existing id pass. Missing ids are listed in the order given and once for each
    // occurrence, so 'inv-2' appears twice. 'INV-A1' is missing although 'inv-a1' exists, because
    // letter case counts.
    for (auto const& one : std::vector<Case> {
             { {}, "" },
             { { "inv-a1", "inv-a1", "inv-c1" }, "" },
             { { "inv-a1", "inv-2", "inv-2" },
                 "The following inventory IDs do not exist: 'inv-2', 'inv-2'. Please check cabinet inventory." },
             { { "INV-A1", "inv-7", "inv-a2", "inv-9" },
                 "The following inventory IDs do not exist: 'INV-A1', 'inv-7', 'inv-9'. Please check cabinet "
                 "inventory." },
         }) {
        SCOPED_TRACE(one.ids.size());
        auto result = with_connection([&](db::Connection& c) { return validate_inventory_ids(c, one.ids); });
        if (*one.error) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), one.error);
        } else {
            EXPECT_TRUE(result) << result.error();
        }
    }
}

TEST_F(StockChecks, TraceabilityOfControlledProducts)
{
    // A location whose SKU has no catalogue row.
    exec("PRAGMA foreign_keys = OFF; INSERT INTO cabinet_inventory (id, cabinet_id, sku, door, shelf, position_range, "
         "stock, created_at, updated_at) VALUES ('inv-x', 'CAB-001', 'GONE', 'D', '1', '1', 3, 1, 1); "
         "PRAGMA foreign_keys = ON;");
    struct Case {
        char const* name;
        std::vector<DispenseItem> items;
        bool skip;
        char const* error;
    };
    // An untracked line such as inv-a1 never appears in an error. Where several lines lack data
    // they are gathered into one message, in item order and naming only the absent fields. A
    // location without a catalogue row ends the check instead: in the last case the gaps of inv-a2
    // are not mentioned.
    for (auto const& one : std::vector<Case> {
             { "skip reads nothing", { item("inv-a2"), item("inv-x") }, true, "" },
             { "one tracked line", { item("inv-a2"), item("inv-a1") }, false,
                 "Traceability validation failed for controlled substances:\n"
                 "  - Inventory 'inv-a2' requires tracking but missing: batch_number, expiry_date" },
             { "two lines in item order", { item("inv-b1", "B1"), item("inv-a1"), item("inv-a2", std::nullopt, 5) },
                 false,
                 "Traceability validation failed for controlled substances:\n"
                 "  - Inventory 'inv-b1' requires tracking but missing: expiry_date\n"
                 "  - Inventory 'inv-a2' requires tracking but missing: batch_number" },
             { "empty batch is present", { item("inv-a2", "", 9) }, false, "" },
             { "no catalogue row stops at once", { item("inv-a2"), item("inv-x") }, false,
                 "Failed to check tracking requirement for inventory 'inv-x': Query returned no rows" },
         }) {
        SCOPED_TRACE(one.name);
        auto result = with_connection([&](db::Connection& c) -> Result<void> {
            std::vector<std::string> ids;
            for (auto const& line : one.items)
                ids.push_back(line.inventory_id);
            // The locations are read before the skip flag is looked at. The skip case passes with
            // 'inv-x' in it, so reading accepts a location without a catalogue row and the error
            // in the last case comes from the validation.
            return validate_traceability_data(TRY(read_locations(c, ids, TrackingFlag::Read)), one.items, one.skip);
        });
        if (*one.error) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), one.error);
        } else {
            EXPECT_TRUE(result) << result.error();
        }
    }
}

TEST_F(StockChecks, UniqueDoorsAndNegativeStock)
{
    auto doors = with_connection([](db::Connection& c) {
        return get_unique_doors(c, { "inv-c1", "inv-a1", "inv-a2", "inv-c1" });
    });
    ASSERT_TRUE(doors) << doors.error();
    // Four ids lead to two doors. They are sorted because this test is about the set of doors;
    // their order is tested further down.
    auto sorted = *doors;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<std::string> { "A", "C" }));
    auto none = with_connection([](db::Connection& c) { return get_unique_doors(c, {}); });
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());

    EXPECT_EQ(placeholder_list(3), "?,?,?");
    EXPECT_EQ(placeholder_list(1), "?");

    // Never fails and changes nothing.
    exec("UPDATE cabinet_inventory SET stock = -2 WHERE id = 'inv-c1'");
    // Taken after the update, so the negative stock is part of the state that has to stay the
    // same.
    auto before = snapshot();
    with_connection([](db::Connection& c) {
        check_negative_stock(c, { "inv-c1", "inv-a1" });
        check_negative_stock(c, {});
        return 0;
    });
    EXPECT_EQ(snapshot(), before);
}

// The doors reach the hardware and the warnings the log in the order the IN-list statements gave
// them; the per-id lookups must keep it for unsorted ids, repeats, case and missing ids.
TEST_F(StockChecks, DoorsAndWarningsKeepTheOrderOfAnInListStatement)
{
    // The ids are inserted out of sorted order, and one is in upper case, which sorts before lower
    // case by bytes. Four of the locations now have negative stock and inv-0 does not, so it must
    // give a door but no warning.
    exec("INSERT INTO cabinet_inventory (id, cabinet_id, sku, door, shelf, position_range, stock, created_at, "
         "updated_at) VALUES ('inv-z9', 'CAB-001', 'PARA', 'B', '7', '1', -1, 1, 1), "
         "('INV-Q', 'CAB-001', 'MORF', 'D', '7', '2', -3, 1, 1), ('inv-0', 'CAB-001', 'PARA', 'E', '7', '3', 4, 1, 1);"
         "UPDATE cabinet_inventory SET stock = -2 WHERE id IN ('inv-c1', 'inv-a2')");
    // Builds the reference answer by pasting the quoted ids into the statement, which works
    // because none of them contains a quote. fmt::runtime is needed as the format text is a
    // parameter.
    auto in_list = [&](std::string const& select, std::vector<std::string> const& ids) {
        std::string list;
        for (auto const& id : ids)
            list += (list.empty() ? "'" : ", '") + id + "'";
        return with_connection([&](db::Connection& c) {
            std::vector<std::string> out;
            auto statement = c.prepare(fmt::format(fmt::runtime(select), list));
            EXPECT_TRUE(statement) << statement.error();
            while (statement && *statement->step())
                out.push_back(*statement->column_text(0));
            return out;
        });
    };
    for (auto const& ids : std::vector<std::vector<std::string>> {
             { "inv-z9", "inv-c1", "INV-Q", "inv-a1", "inv-0", "inv-z9", "inv-missing" },
             { "inv-b1", "inv-a2", "inv-b1" },
             { "inv-c1", "inv-c1" },
             { "inv-missing" },
         }) {
        SCOPED_TRACE(fmt::format("{}", fmt::join(ids, ",")));
        auto doors = with_connection([&](db::Connection& c) { return get_unique_doors(c, ids); });
        ASSERT_TRUE(doors) << doors.error();
        // Compared without sorting, so a different order fails even when the doors are the same.
        EXPECT_EQ(*doors, in_list("SELECT DISTINCT door FROM cabinet_inventory WHERE id IN ({})", ids));

        std::string expected;
        // SQLite writes the expected warnings itself, in the order it visits the rows; the doubled
        // quotes stand for one quote inside an SQL text.
        for (auto const& line :
            in_list("SELECT printf('Inventory ''%s'' (SKU: %s) now has negative stock: %d', ci.id, ci.sku, ci.stock) "
                    "FROM cabinet_inventory ci JOIN product_catalog pc ON ci.sku = pc.sku "
                    "WHERE ci.id IN ({}) AND ci.stock < 0",
                ids))
            expected += line + "\n";
        auto log = tarvo::testing::captured_log_of("tarvo_tracking_lib=trace", [&] {
            with_connection([&](db::Connection& c) {
                check_negative_stock(c, ids);
                return 0;
            });
        });
        std::string warnings;
        // Cuts each warning from its first word to the end of the line, which drops whatever the
        // logger puts before it. The search goes on from that line end, so no line is taken twice,
        // and a last line without a line break ends the loop.
        for (std::size_t at = log.find("Inventory '"); at != std::string::npos; at = log.find("Inventory '", at)) {
            auto end = log.find('\n', at);
            warnings += log.substr(at, end - at) + "\n";
            at = end;
        }
        EXPECT_EQ(warnings, expected) << log;

        // A movement's own reads, in its transaction, give the same doors and warnings for the
        // ids that name locations.
        std::vector<std::string> found;
        // The remaining ids keep their order and repeats, so the results can be compared with
        // those from the full list. For the list that holds only the missing id, an empty one is
        // left.
        std::copy_if(
            ids.begin(), ids.end(), std::back_inserter(found), [](auto const& id) { return id != "inv-missing"; });
        with_connection([&](db::Connection& c) {
            auto locations = read_locations(c, found);
            EXPECT_TRUE(locations) << locations.error();
            if (!locations)
                return 0;
            EXPECT_EQ(unique_doors(*locations), *doors);
            std::string read;
            for (auto const& warning : negative_stock_warnings(c, *locations))
                read += warning + "\n";
            EXPECT_EQ(read, expected);
            return 0;
        });
    }
}
