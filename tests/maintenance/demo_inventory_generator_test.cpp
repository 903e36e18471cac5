/*
 * Runs create_demo_inventory against a test database and checks the reply text, the log lines and
 * the rows it leaves. Products are handed out in sku order, door by door, each door under its own
 * layout, until the products or the doors run out. Tests of refusal and failure take a snapshot of
 * the database before the call and require the same one afterwards. The tests of successful runs
 * query the inventory table directly, since the reply counts what was inserted and not what
 * remains.
 */
#include <chrono>

#include "maintenance/catalog_seed.hpp"
#include "maintenance/demo_inventory_generator.hpp"
#include "maintenance/maintenance.hpp"
#include "maintenance_fixture.hpp"

namespace tarvo::maintenance::testing {
namespace {

// doors is the list as requested, with repeats and with doors that received nothing, so {"A", "A"}
// is reported as 2 doors. items counts insertions over the whole run, including rows a later pass
// removed.
std::string reply_for(int items, std::vector<std::string> const& doors)
{
    return fmt::format(
        "Demo inventory created successfully: {} unique inventory item(s) across {} door(s): {}. Each product appears "
        "only once. Each door uses a distinct pattern from 32 unique layouts with varied sizes.",
        items, doors.size(), fmt::join(doors, ", "));
}

// Both ends are included: letters('A', 'P') gives sixteen one-letter strings.
std::vector<std::string> letters(char first, char last)
{
    std::vector<std::string> doors;
    for (char door = first; door <= last; ++door)
        doors.emplace_back(1, door);
    return doors;
}

class DemoInventory : public MaintenanceTest {
protected:
    Result<std::string> run(std::vector<std::string> const& doors)
    {
        return create_demo_inventory(&m_config, *m_database, doors);
    }

    // Passed by address in run, so it has to outlive each call, including those made on another
    // thread.
    config::AppConfig m_config = dev_config();
};

TEST_F(DemoInventory, BadDoorListsAreRefusedBeforeTheLockAndChangeNothing)
{
    // The format is checked before the range: q is a format error, Q a range error. Lists that
    // start with valid doors show that one bad entry refuses the request as a whole. Á is one
    // letter to a reader but not one of A to P.
    struct Case {
        std::vector<std::string> doors;
        std::string error;
    };
    fill_used_database();
    auto before = snapshot();
    for (auto const& [doors, error] : std::vector<Case> {
             { {}, "At least one door must be selected" },
             { { "a" }, "Invalid door format: a. Doors must be single uppercase letters (A-P)" },
             { { "AB" }, "Invalid door format: AB. Doors must be single uppercase letters (A-P)" },
             { { "" }, "Invalid door format: . Doors must be single uppercase letters (A-P)" },
             { { "Á" }, "Invalid door format: Á. Doors must be single uppercase letters (A-P)" },
             { { "Q" }, "Door Q is out of range. Valid doors are A-P" },
             { { "Z" }, "Door Z is out of range. Valid doors are A-P" },
             { { "C", "D", "q" }, "Invalid door format: q. Doors must be single uppercase letters (A-P)" },
             { { "C", "R" }, "Door R is out of range. Valid doors are A-P" },
         }) {
        SCOPED_TRACE(error);
        // Held while run works on another thread. Had the command needed the connection before
        // refusing, it would wait for this guard and the five-second limit would expire.
        auto guard = m_database->get_connection();
        ASSERT_TRUE(guard);
        // std::launch::async forces a real thread; a deferred task would never become ready by
        // waiting. The explicit capture of doors is there because structured bindings cannot be
        // captured by a plain [&] in C++17.
        auto answer = std::async(std::launch::async, [&, &doors = doors] { return run(doors); });
        ASSERT_EQ(answer.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        EXPECT_EQ(answer.get().error(), error);
    }
    EXPECT_EQ(snapshot(), before);
}

TEST_F(DemoInventory, AllSixteenDoorsOnAnEmptyCatalogueFillFourDoorsAndLeaveTheRest)
{
    // A row on door E whose product the catalogue does not hold: the catalogue stays empty, and
    // the row shows that door E is not even cleared.
    exec("PRAGMA foreign_keys = OFF; INSERT INTO cabinet_inventory (id, cabinet_id, sku, door, shelf, position_range, "
         "stock, created_at, updated_at) VALUES ('old-e', 'CAB-001', 'GONE', 'E', '1', '1', 3, 1, 1); PRAGMA "
         "foreign_keys = ON;");
    auto doors = letters('A', 'P');
    LogCapture log;
    EXPECT_EQ(run(doors).value(), reply_for(49, doors));
    // Four layouts for sixteen doors: a layout is logged only for a door that is actually filled.
    EXPECT_EQ(log.matches(PATTERN_LINE), (std::vector<std::string> { "24", "1", "10", "11" }));
    EXPECT_EQ(log.count("DEBUG (DATABASE): Product catalog empty, loading seed data"), 1u);
    EXPECT_EQ(log.count("DEBUG (DATABASE): Product catalog seed loaded"), 1u);
    EXPECT_EQ(log.count("has existing inventory, clearing"), 0u);
    EXPECT_EQ(log.count("DEBUG (DATABASE): Created ACID-TRAN in door A shelf 1 range 1 (pattern 24)"), 1u);

    EXPECT_EQ(count("product_catalog"), 49);
    // 20 + 10 + 13 + 6 uses up all 49 products at door D. The single row on E is the one inserted
    // beforehand.
    EXPECT_EQ(rows_per_door(), (std::vector<std::string> { "A|20", "B|10", "C|13", "D|6", "E|1" }));
    // rowid order is insertion order, so this also fixes the sequence in which shelves and ranges
    // are filled.
    EXPECT_EQ(rows("SELECT shelf, position_range FROM cabinet_inventory WHERE door = 'D' ORDER BY rowid"),
        (std::vector<std::string> { "1|1:8", "2|1:4", "2|5:8", "3|1:2", "3|3:4", "3|5:6" }));
    EXPECT_EQ(
        rows("SELECT id, stock FROM cabinet_inventory WHERE door = 'E'"), (std::vector<std::string> { "old-e|3" }));
    // Every product once, stock by its place in sku order: the 1st 20, the 30th 49, the 31st 20.
    EXPECT_EQ(scalar("SELECT COUNT(DISTINCT sku) FROM cabinet_inventory WHERE door <> 'E'"), 48 + 1);
    EXPECT_EQ(stock_off_rule(), std::vector<std::string> {});
    EXPECT_EQ(rows("SELECT sku, stock FROM cabinet_inventory WHERE sku IN ('ACID-TRAN', 'LIDO', 'LORA') ORDER BY sku"),
        (std::vector<std::string> { "ACID-TRAN|20", "LIDO|49", "LORA|20" }));
    // Only the new rows match: their ids have 36 characters, whereas 'old-e' has five, so the
    // count is 49 and not 50.
    EXPECT_EQ(rows("SELECT COUNT(*) FROM cabinet_inventory WHERE synced = 0 AND sync_attempts = 0 AND length(id) = 36 "
                   "AND created_at = updated_at AND created_at > 0"),
        (std::vector<std::string> { "49" }));
}

TEST_F(DemoInventory, ADoorNamedTwiceIsClearedAndFilledAgainUnderASecondLayout)
{
    LogCapture log;
    // The first pass inserts 20 rows and the second 12, which makes the 32 of the reply, but the
    // second pass clears the first, so 12 remain.
    EXPECT_EQ(run({ "A", "A" }).value(), reply_for(32, { "A", "A" }));
    EXPECT_EQ(log.matches(PATTERN_LINE), (std::vector<std::string> { "24", "15" }));
    EXPECT_EQ(log.count("DEBUG (DATABASE): Door A has existing inventory, clearing"), 1u);
    EXPECT_EQ(rows_per_door(), (std::vector<std::string> { "A|12" }));
    // The second pass holds products 21 to 32 of the list, stock still by list place.
    EXPECT_EQ(stock_off_rule(), std::vector<std::string> {});
    // Place 21 has stock 40, rising to 49 at place 30 and starting again at 20 for place 31. Both
    // extremes therefore appear among the twelve rows.
    EXPECT_EQ(rows("SELECT MIN(stock), MAX(stock) FROM cabinet_inventory"), (std::vector<std::string> { "20|49" }));
}

TEST_F(DemoInventory, ARowInUseRollsTheWholeRequestBack)
{
    fill_used_database();
    // With the catalogue already loaded before the snapshot, the failing request has only
    // inventory rows to undo.
    exec(std::string(catalog_seed_script()));
    auto before = snapshot();
    // Door C is filled before door A fails; its rows go with the rest.
    EXPECT_EQ(run({ "C", "A" }).error(), "Failed to clear door A: FOREIGN KEY constraint failed");
    EXPECT_EQ(snapshot(), before);
}

TEST_F(DemoInventory, AGivenCatalogueIsUsedAsItIsBesideOtherCabinets)
{
    // Both inventory rows are on door A, but only 'mine' belongs to the configured cabinet. It
    // must be replaced, while 'theirs' keeps its stock of 50.
    exec("INSERT INTO product_catalog (sku, name, requires_tracking, created_at) VALUES ('PARA', 'Paracetamol local', "
         "0, 7), ('MORF', 'Morfina local', 1, 7);INSERT INTO cabinet_inventory (id, cabinet_id, sku, door, shelf, "
         "position_range, stock, created_at, updated_at) VALUES ('mine', 'CAB-001', 'PARA', 'A', '2', '3', 50, 1, 1), "
         "('theirs', 'CAB-OTHER', 'PARA', 'A', '1', '1', 50, 1, 1);");
    auto catalogue = rows("SELECT * FROM product_catalog ORDER BY sku");
    LogCapture log;
    EXPECT_EQ(run({ "A" }).value(), reply_for(2, { "A" }));
    EXPECT_EQ(log.count("Product catalog empty"), 0u);
    EXPECT_EQ(rows("SELECT * FROM product_catalog ORDER BY sku"), catalogue);
    EXPECT_EQ(rows("SELECT cabinet_id, sku, door, shelf, position_range, stock FROM cabinet_inventory ORDER BY "
                   "cabinet_id, shelf, position_range"),
        (std::vector<std::string> { "CAB-001|MORF|A|1|1|20", "CAB-001|PARA|A|1|2|21", "CAB-OTHER|PARA|A|1|1|50" }));
}

TEST_F(DemoInventory, AFailedInsertSkipsItsProductAndTheRunGoesOn)
{
    // RAISE(ABORT) undoes the failing statement but leaves the transaction open, so the insertions
    // before and after it can still be committed.
    exec("CREATE TEMP TRIGGER boom BEFORE INSERT ON cabinet_inventory WHEN NEW.sku = 'ADRE' BEGIN SELECT RAISE(ABORT, "
         "'boom'); END");
    LogCapture log;
    // Door A has 20 places and loses one to the failed insert, door B has 10: 19 + 10 = 29.
    EXPECT_EQ(run({ "A", "B" }).value(), reply_for(29, { "A", "B" }));
    EXPECT_EQ(
        log.count("WARN  (DATABASE): Error inserting ADRE in door A shelf 1 range 2: boom, skipping product"), 1u);
    EXPECT_EQ(rows_per_door(), (std::vector<std::string> { "A|19", "B|10" }));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM cabinet_inventory WHERE sku = 'ADRE'"), 0);
    // Range 2 stays empty and nothing moves up. AMIO, third in the list, keeps range 3 and stock
    // 20 + 2 = 22, as if ADRE had been stored.
    EXPECT_EQ(rows("SELECT sku, stock FROM cabinet_inventory WHERE door = 'A' AND shelf = '1' AND position_range IN "
                   "('1', '2', '3') ORDER BY position_range"),
        (std::vector<std::string> { "ACID-TRAN|20", "AMIO|22" }));
}

TEST_F(DemoInventory, CatalogueFailuresRollBackAndChangeNothing)
{
    for (auto const& failure : catalogue_failures()) {
        SCOPED_TRACE(failure.label);
        clear_all();
        // Foreign keys are off for this insert because 'GONE' is in no catalogue. The row stands
        // on the requested door, so the snapshot would reveal a clearing that was not rolled back.
        exec("PRAGMA foreign_keys = OFF; INSERT INTO cabinet_inventory (id, cabinet_id, sku, door, shelf, "
             "position_range, stock, created_at, updated_at) VALUES ('old-a', 'CAB-001', 'GONE', 'A', '1', '1', 3, 1, "
             "1); PRAGMA foreign_keys = ON;");
        exec(failure.setup);
        // Taken after the setup statements, so that whatever they change counts as the starting
        // state.
        auto before = snapshot();
        EXPECT_EQ(run({ "A" }).error(), failure.error);
        EXPECT_EQ(snapshot(), before);
    }
}

} // namespace
} // namespace tarvo::maintenance::testing
