/*
 * Runs the quick reset on a test database and checks the reply, the log and the rows it leaves. A
 * test fills the tables, then bends one thing, such as the configured door count or a trigger that
 * raises an error, and calls the reset through the fixture. The log capture starts after the
 * setup, so the counted lines come from the reset alone. A successful run must leave ten demo
 * patients and no events; a failed one must leave the snapshot taken before it unchanged.
 */
#include "maintenance/demo_patients.hpp"
#include "maintenance/maintenance.hpp"
#include "maintenance/quick_reset.hpp"
#include "maintenance_fixture.hpp"

namespace tarvo::maintenance::testing {
namespace {

// The reply lists the doors in use, including those that got no product: two items over eight
// doors is a valid answer.
std::string reply_for(int items, std::string const& doors)
{
    // Counts the doors from the length of the list: n one-letter names joined by ", " take 3n - 2
    // characters, so "A, B" with 4 gives (4 + 2) / 3 = 2. Longer door names would break this.
    auto count = doors.empty() ? 0 : (doors.size() + 2) / 3;
    return fmt::format("Reseteo rápido completado: 10 pacientes creados, {} medicamentos únicos distribuidos en {} "
                       "puertas ({}). Cada puerta usa un patrón único de distribución según la configuración del YML.",
        items, count, doors);
}

std::string door_list(char first, char last)
{
    std::string list;
    // Both ends are included: 'A' to 'P' gives 16 names.
    for (char door = first; door <= last; ++door)
        list += (list.empty() ? "" : ", ") + std::string(1, door);
    return list;
}

class QuickReset : public MaintenanceTest {
protected:
    Result<std::string> run() { return quick_reset_database(&m_config, *m_database, *m_api); }

    // Patients, events and items in use, and a location whose product is gone; the catalogue
    // stays empty.
    void fill_without_catalogue()
    {
        clear_all();
        // The four tables emptied by the reset each get a row, which the delete cases below rely
        // on: an SQLite trigger fires per deleted row, so an empty table would never raise.
        // Foreign keys go off for the last insert because SKU GONE has no catalogue row, and are
        // on again for the reset.
        exec("INSERT INTO patients (id, name, created_at) VALUES ('pat-1', 'Ana', 1);INSERT INTO events (id, type, "
             "user_id, patient_id, timestamp) VALUES ('ev-1', 'dispense', 'u1', 'pat-1', 10), ('ev-2', 'return', 'u1', "
             "'pat-1', 11);INSERT INTO event_items (id, event_id, inventory_id, quantity) VALUES ('it-1', 'ev-1', "
             "NULL, 1), ('it-2', 'ev-2', NULL, 1);PRAGMA foreign_keys = OFF; INSERT INTO cabinet_inventory (id, "
             "cabinet_id, sku, door, shelf, position_range, stock, created_at, updated_at) VALUES ('old', 'CAB-001', "
             "'GONE', 'C', '1', '1', 3, 1, 1); PRAGMA foreign_keys = ON;");
    }

    void expect_demo_patients_only()
    {
        EXPECT_EQ(count("events"), 0);
        EXPECT_EQ(count("event_items"), 0);
        std::vector<std::string> expected;
        // Beds run from 100-A to 109-B, even numbers with A and odd ones with B, so sorting by bed
        // text gives the patients in index order.
        for (std::size_t i = 0; i < 10; ++i)
            expected.push_back(fmt::format("{}|{}-{}", demo_patient_name(i), 100 + i, i % 2 == 0 ? 'A' : 'B'));
        EXPECT_EQ(rows("SELECT name, bed FROM patients ORDER BY bed"), expected);
    }

    config::AppConfig m_config = dev_config();
};

TEST_F(QuickReset, DoorCountDecidesTheDoorsLayoutsAndOverflow)
{
    struct Case {
        std::string label;
        std::string setup;
        std::string found;
        std::vector<std::string> per_door;
        std::vector<std::string> layouts;
        int items;
        std::string doors;
        std::string remaining; // the overflow pass's opening line, empty when it has nothing to do
    };
    // The 49 products run out in the fourth door (20 + 10 + 13 + 6), so larger door counts share
    // these two lists.
    std::vector<std::string> four_doors { "A|20", "B|10", "C|13", "D|6" };
    std::vector<std::string> four_layouts { "24", "1", "10", "11" };
    // One door takes 20 products by layout and leaves 29; the overflow pass adds two, hence 22
    // items. Two doors take 20 + 10 and leave 19, and two more go into A, hence 32. Zero and
    // negative counts give no door, so all 49 remain and the reset still succeeds. 30 is cut to
    // the 26 letters, while NULL and a missing row fall back to 16.
    for (auto const& c : std::vector<Case> {
             { "16", "UPDATE cabinet_config SET num_doors = 16", "16", four_doors, four_layouts, 49,
                 door_list('A', 'P'), "" },
             { "1", "UPDATE cabinet_config SET num_doors = 1", "1", { "A|22" }, { "24" }, 22, "A", "29" },
             { "2", "UPDATE cabinet_config SET num_doors = 2", "2", { "A|22", "B|10" }, { "24", "1" }, 32, "A, B",
                 "19" },
             { "0", "UPDATE cabinet_config SET num_doors = 0", "0", {}, {}, 0, "", "49" },
             { "-3", "UPDATE cabinet_config SET num_doors = -3", "-3", {}, {}, 0, "", "49" },
             { "30", "UPDATE cabinet_config SET num_doors = 30", "30", four_doors, four_layouts, 49,
                 door_list('A', 'Z'), "" },
             { "NULL", "UPDATE cabinet_config SET num_doors = NULL", "16", four_doors, four_layouts, 49,
                 door_list('A', 'P'), "" },
             { "no row", "DELETE FROM cabinet_config", "16", four_doors, four_layouts, 49, door_list('A', 'P'), "" },
         }) {
        SCOPED_TRACE(c.label);
        fill_without_catalogue();
        exec(c.setup);
        LogCapture log;
        EXPECT_EQ(run().value(), reply_for(c.items, c.doors));
        EXPECT_EQ(log.count("DEBUG (DATABASE): Found " + c.found + " doors in configuration"), 1u);
        // The newline closes the list; without it "A" would also match a line that goes on with
        // "A, B".
        EXPECT_EQ(log.count("DEBUG (DATABASE): Will use doors: " + c.doors + "\n"), 1u);
        EXPECT_EQ(log.matches(PATTERN_LINE), c.layouts);
        EXPECT_EQ(log.count("products remaining, distributing"), c.remaining.empty() ? 0u : 1u);
        if (!c.remaining.empty()) {
            EXPECT_EQ(log.count("DEBUG (DATABASE): " + c.remaining + " products remaining, distributing"), 1u);
        }
        EXPECT_EQ(log.count("INFO  (DATABASE): Quick reset completed successfully"), 1u);
        EXPECT_EQ(rows_per_door(), c.per_door);
        EXPECT_EQ(count("cabinet_inventory"), c.items);
        // The setup left the catalogue empty, so the reset loads all 49 products even when no door
        // can take them.
        EXPECT_EQ(count("product_catalog"), 49);
        EXPECT_EQ(stock_off_rule(), std::vector<std::string> {});
        expect_demo_patients_only();
    }
}

TEST_F(QuickReset, OverflowPutsOneProductPerShelfIntoTheFirstFreePosition)
{
    fill_without_catalogue();
    exec("UPDATE cabinet_config SET num_doors = 1");
    LogCapture log;
    ASSERT_TRUE(run());
    // Layout 24 fills shelves 1 and 2; shelf 3 holds 1:2 and 3:4, shelf 4 holds 5:6 and 7:8.
    EXPECT_EQ(rows("SELECT sku, shelf, position_range, stock FROM cabinet_inventory WHERE shelf IN ('3', '4') ORDER BY "
                   "shelf, position_range"),
        (std::vector<std::string> {
            "FENI|3|1:2|36", "FENT|3|3:4|37", "HALO|3|5|40", "HEPA-SODI|4|1|41", "FURO|4|5:6|38", "GENT|4|7:8|39" }));
    // Positions 1 to 4 of shelf 3 are taken, so HALO gets 5; on shelf 4 the free ones start at 1,
    // below the taken 5 to 8. Stock keeps rising by one per product across both passes, from GENT
    // with 39 to HALO with 40.
    EXPECT_EQ(log.count("DEBUG (DATABASE): Created HALO in door A shelf 3 range 5 (overflow)"), 1u);
    EXPECT_EQ(log.count("DEBUG (DATABASE): Created HEPA-SODI in door A shelf 4 range 1 (overflow)"), 1u);
}

TEST_F(QuickReset, AFailedOverflowInsertTriesTheNextFreePosition)
{
    fill_without_catalogue();
    // The trigger refuses only the position HALO would take first. HALO then moves to 6 with its
    // stock of 40 unchanged, and the reply still counts 22 items.
    exec("UPDATE cabinet_config SET num_doors = 1;CREATE TEMP TRIGGER boom BEFORE INSERT ON cabinet_inventory WHEN "
         "NEW.shelf = '3' AND NEW.position_range = '5' BEGIN SELECT RAISE(ABORT, 'boom'); END");
    LogCapture log;
    EXPECT_EQ(run().value(), reply_for(22, "A"));
    EXPECT_EQ(
        log.count("WARN  (DATABASE): Failed to insert HALO in door A shelf 3 range 5: boom, trying next position"), 1u);
    // Ranges with a colon come from the layout, so leaving them out shows the overflow row alone.
    EXPECT_EQ(rows("SELECT sku, position_range, stock FROM cabinet_inventory WHERE shelf = '3' AND position_range NOT "
                   "LIKE '%:%'"),
        (std::vector<std::string> { "HALO|6|40" }));
}

TEST_F(QuickReset, AUsedDatabaseKeepsItsCatalogueAndLosesEverythingElse)
{
    fill_used_database();
    exec("UPDATE cabinet_config SET num_doors = 8");
    // Whole rows are kept for the comparison, so a reseed that changed even a timestamp would
    // show.
    auto catalogue = rows("SELECT * FROM product_catalog ORDER BY sku");
    LogCapture log;
    EXPECT_EQ(run().value(), reply_for(2, door_list('A', 'H')));
    EXPECT_EQ(log.count("Product catalog empty"), 0u);
    EXPECT_EQ(log.count("DEBUG (DATABASE): Found 2 products"), 1u);
    EXPECT_EQ(rows("SELECT * FROM product_catalog ORDER BY sku"), catalogue);
    EXPECT_EQ(rows("SELECT cabinet_id, sku, door, shelf, position_range, stock FROM cabinet_inventory ORDER BY sku"),
        (std::vector<std::string> { "CAB-001|MORF|A|1|1|20", "CAB-001|PARA|A|1|2|21" }));
    expect_demo_patients_only();
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM patients WHERE synced = 0 AND status = 'active'"), 10);
}

TEST_F(QuickReset, AnyFailureBeforeTheCommitLeavesTheDatabaseAsItWas)
{
    // Bed 105-B has index 5, so five patients are already inserted when this one fails. The
    // unchanged snapshot proves that they, and the removal of the old patients, were rolled back.
    std::vector<CatalogueFailure> failures {
        { "a patient insert",
            "CREATE TEMP TRIGGER boom BEFORE INSERT ON patients WHEN NEW.bed = '105-B' BEGIN SELECT RAISE(ABORT, "
            "'boom'); END",
            fmt::format("Failed to create patient {}: boom", demo_patient_name(5)) },
    };
    // The pairs exist for cabinet_inventory, which the error text calls "inventory"; the other
    // names are the same in both.
    for (auto const& [table, text] :
        std::vector<std::pair<std::string, std::string>> { { "event_items", "event_items" }, { "events", "events" },
            { "patients", "patients" }, { "cabinet_inventory", "inventory" } })
        failures.push_back({ "deleting " + table,
            "CREATE TEMP TRIGGER boom BEFORE DELETE ON " + table + " BEGIN SELECT RAISE(ABORT, 'boom'); END",
            "Failed to delete " + text + ": boom" });
    auto catalogue = catalogue_failures();
    failures.insert(failures.end(), catalogue.begin(), catalogue.end());

    for (auto const& failure : failures) {
        SCOPED_TRACE(failure.label);
        fill_without_catalogue();
        exec(failure.setup);
        // Taken after the setup, which itself changes the database.
        auto before = snapshot();
        EXPECT_EQ(run().error(), failure.error);
        EXPECT_EQ(snapshot(), before);
    }
}

} // namespace
} // namespace tarvo::maintenance::testing
