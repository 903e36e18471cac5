/*
 * Opens a database in a fresh temporary directory and pins what its schema does through plain SQL:
 * which objects exist, which rows the constraints refuse, what the triggers change and what the
 * views return. The fixture seeds three products, one location for each and one patient, and the
 * tests build on those numbers, such as a gauze stock of 10. Events go in before their items,
 * because an item refers to its event and the stock movement depends on the event's type. The last
 * test needs no database and looks only at the embedded script text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "db/database.hpp"
#include "db/schema.hpp"
#include "db_fixture.hpp"
#include "support/temp_dir.hpp"

namespace tarvo::db {
namespace {

using testing::count_of;
using testing::open_database;
using testing::query_int;
using testing::query_text;

// A new directory and database are made for each test, so stock changed in one test never reaches
// another. The helpers return the insert's result instead of asserting on it, which lets a test
// expect a refusal and read its message.
class StockSchema : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_database = open_database((m_dir / "tracking_cabinet.db").string());
        ASSERT_TRUE(m_database);
        auto guard = m_database->get_connection();
        ASSERT_TRUE(guard);
        // Products come before locations because foreign keys are enforced while the rows go in.
        // Only MORPHINE has requires_tracking set. Locations start with synced at 1, so a trigger
        // that marks one as unsynced makes a visible change to 0.
        auto seeded = guard->connection().execute_batch(
            "INSERT INTO product_catalog (sku, name, requires_tracking, created_at) VALUES "
            "('GAUZE', 'Gauze', 0, 1), ('SYRINGE', 'Syringe', 0, 1), ('MORPHINE', 'Morphine', 1, 1);"
            "INSERT INTO cabinet_inventory (id, cabinet_id, sku, door, shelf, position_range, stock, created_at, "
            "updated_at, synced) VALUES "
            "('inv-gauze', 'CAB-001', 'GAUZE', 'A', '1', '1', 10, 1, 1, 1),"
            "('inv-syringe', 'CAB-001', 'SYRINGE', 'B', '2', '3:4', 20, 1, 1, 1),"
            "('inv-morphine', 'CAB-001', 'MORPHINE', 'C', '1', '2', 5, 1, 1, 1);"
            "INSERT INTO patients (id, name, created_at) VALUES ('P1', 'Ana', 1);");
        ASSERT_TRUE(seeded) << seeded.error();
    }

    // In a call such as connection()->execute(...) the guard is a temporary and is given up at the
    // end of the full expression. Keep it in a named variable when a prepared statement has to
    // outlive that expression.
    ConnectionGuard connection()
    {
        auto guard = m_database->get_connection();
        EXPECT_TRUE(guard);
        return std::move(*guard);
    }

    // Without a patient the column is bound as NULL. The type is passed through unchecked, so the
    // table's own constraint decides whether it is valid.
    Result<std::int64_t> add_event(std::string const& id, std::string const& type,
        std::optional<std::string> patient = std::nullopt, std::int64_t timestamp = 100)
    {
        return connection()->execute("INSERT INTO events (id, type, user_id, patient_id, timestamp) VALUES (?1, ?2, "
                                     "'U1', ?3, ?4)",
            id, type, patient, timestamp);
    }

    // This insert is what fires the stock and batch triggers, so a refusal raised by a trigger
    // comes back here as the error. The event must already exist, or the foreign key refuses the
    // item.
    Result<std::int64_t> add_item(std::string const& id, std::string const& event, std::optional<std::string> inventory,
        std::int64_t quantity, std::optional<std::string> batch = std::nullopt)
    {
        return connection()->execute(
            "INSERT INTO event_items (id, event_id, inventory_id, quantity, batch_number) VALUES (?1, ?2, ?3, ?4, ?5)",
            id, event, inventory, quantity, batch);
    }

    std::int64_t stock(std::string const& inventory)
    {
        auto guard = connection();
        return count_of(*guard, "SELECT stock FROM cabinet_inventory WHERE id = '" + inventory + "'");
    }

    // Members are destroyed in reverse order, so the fixture lets go of the database before the
    // directory holding its file is removed. Swapping these two lines would reverse that.
    tarvo::testing::TempDir m_dir;
    std::shared_ptr<Database> m_database;
};

TEST_F(StockSchema, HoldsEveryObjectOfTheLayout)
{
    auto guard = connection();
    auto statement = guard->prepare("SELECT type || ':' || name FROM sqlite_master");
    ASSERT_TRUE(statement);
    // Type and name are joined into one key, so an object that has the right name but the wrong
    // kind, such as a table in place of a view, counts as absent.
    std::set<std::string> present;
    while (*statement->step())
        present.insert(*statement->column_text(0));

    char const* expected[] = {
        "table:cabinet_config",
        "table:product_catalog",
        "table:cabinet_inventory",
        "table:patients",
        "table:events",
        "table:event_items",
        "table:sessions",
        "table:sync_metadata",
        "table:local_conflicts",
        "index:idx_catalog_category",
        "index:idx_catalog_tracking",
        "index:idx_catalog_name_lower",
        "index:idx_inventory_cabinet",
        "index:idx_inventory_sku",
        "index:idx_inventory_sku_lower",
        "index:idx_inventory_location",
        "index:idx_patients_status",
        "index:idx_events_timestamp",
        "index:idx_events_type",
        "index:idx_events_patient",
        "index:idx_events_patient_type",
        "index:idx_events_user",
        "index:idx_events_id_type",
        "index:idx_event_items_event",
        "index:idx_event_items_inventory",
        "index:idx_event_items_event_inventory",
        "index:idx_local_conflicts_table",
        "index:idx_events_synced",
        "index:idx_events_unsynced_order",
        "index:idx_patients_synced",
        "index:idx_inventory_synced",
        "index:idx_catalog_synced",
        "trigger:update_stock_after_dispense",
        "trigger:update_stock_after_return",
        "trigger:update_stock_after_load",
        "trigger:update_stock_after_adjust",
        "trigger:update_patient_last_dispensation",
        "trigger:mark_inventory_unsynced",
        "trigger:validate_batch_for_tracked_items",
        "view:recent_activity",
        "view:stock_by_sku",
    };
    // The check runs one way: a dropped or renamed object fails, while an additional one passes. A
    // new table, index or trigger has to be added to the list above to be covered.
    for (auto const* name : expected)
        EXPECT_TRUE(present.count(name)) << name;

    // Foreign keys are off by default in this SQLite build; the handle switches them on.
    EXPECT_EQ(count_of(*guard, "PRAGMA foreign_keys"), 1);
    // The journal mode is stored in the database file, whereas foreign_keys and synchronous belong
    // to a connection and have to be set on every one that is opened. That is why they are read
    // through a connection handed out by the database.
    EXPECT_EQ(*query_text(*guard, "PRAGMA journal_mode"), std::optional<std::string>("wal"));
    EXPECT_EQ(count_of(*guard, "PRAGMA synchronous"), 1); // NORMAL
}

TEST_F(StockSchema, LocationChecksAcceptOnlyTheirPatterns)
{
    struct Case {
        char const* door;
        char const* shelf;
        char const* position;
        bool accepted;
    };
    // Doors are one capital letter. Shelves run from 1 to 99 without a leading zero. Positions are
    // one such number or two joined by a colon, so 2:15 passes while 1: and 1:100 do not. No case
    // repeats a location, seeded ones included, so the unique constraint cannot be the cause of a
    // refusal.
    Case cases[] = {
        { "D", "1", "1", true },
        { "Z", "1", "1", true },
        { "a", "1", "1", false },
        { "AB", "1", "1", false },
        { "1", "1", "1", false },
        { "E", "9", "1", true },
        { "E", "99", "1", true },
        { "E", "0", "1", false },
        { "E", "01", "1", false },
        { "E", "100", "1", false },
        { "F", "1", "99", true },
        { "F", "1", "1:3", true },
        { "F", "1", "2:15", true },
        { "F", "1", "12:3", true }, // the order of the ends is checked by the inventory code
        { "F", "1", "3:3", true },
        { "F", "1", "10:20", true },
        { "F", "1", "0", false },
        { "F", "1", "05", false },
        { "F", "1", "100", false },
        { "F", "1", "1:", false },
        { "F", "1", "1-3", false },
        { "F", "1", "1:100", false },
        { "F", "1", "", false },
    };
    int row = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.door) + "/" + c.shelf + "/" + c.position);
        // A fresh id per row and a known product leave the location pattern as the only thing that
        // can refuse the insert.
        auto inserted = connection()->execute(
            "INSERT INTO cabinet_inventory (id, cabinet_id, sku, door, shelf, position_range, created_at, updated_at) "
            "VALUES (?1, 'CAB-001', 'GAUZE', ?2, ?3, ?4, 1, 1)",
            "check-" + std::to_string(row++), std::string(c.door), std::string(c.shelf), std::string(c.position));
        EXPECT_EQ(inserted.has_value(), c.accepted) << (inserted ? "" : inserted.error());
        if (!c.accepted && !inserted) {
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test. It makes sure the refusal came from a CHECK and not from another constraint.
            EXPECT_EQ(inserted.error().rfind("CHECK constraint failed", 0), 0u) << inserted.error();
        }
    }
}

TEST_F(StockSchema, OtherConstraintsRefuseBadRows)
{
    struct Case {
        char const* name;
        char const* sql;
        char const* error;
    };
    // Each row breaks one rule and keeps the others. 'dup', for example, has a new id and a known
    // product and collides only with inv-gauze at A/1/1, and the last case inserts its event first
    // so that only the location is unknown. The messages are SQLite's own and repeat the
    // constraint's text, so rewording a CHECK in the schema changes what is expected here.
    Case cases[] = {
        { "same location twice",
            "INSERT INTO cabinet_inventory (id, cabinet_id, sku, door, shelf, position_range, created_at, updated_at) "
            "VALUES ('dup', 'CAB-001', 'SYRINGE', 'A', '1', '1', 1, 1)",
            "UNIQUE constraint failed: cabinet_inventory.cabinet_id, cabinet_inventory.door, cabinet_inventory.shelf, "
            "cabinet_inventory.position_range" },
        { "unknown product",
            "INSERT INTO cabinet_inventory (id, cabinet_id, sku, door, shelf, position_range, created_at, updated_at) "
            "VALUES ('ghost', 'CAB-001', 'NOPE', 'A', '2', '1', 1, 1)",
            "FOREIGN KEY constraint failed" },
        { "unknown event type", "INSERT INTO events (id, type, user_id, timestamp) VALUES ('e', 'steal', 'U1', 1)",
            "CHECK constraint failed: type IN ('dispense', 'return', 'load', 'adjust')" },
        { "second cabinet row",
            "INSERT INTO cabinet_config (id, cabinet_id, created_at) VALUES ('other', 'CAB-002', 1)",
            "CHECK constraint failed: id = 'singleton'" },
        { "conflict winner",
            "INSERT INTO local_conflicts (id, table_name, row_id, winner, created_at) VALUES "
            "('c', 'events', 'e', 'both', 1)",
            "CHECK constraint failed: winner IN ('local', 'remote')" },
        { "product still stocked", "DELETE FROM product_catalog WHERE sku = 'GAUZE'", "FOREIGN KEY constraint failed" },
        { "item before its event",
            "INSERT INTO event_items (id, event_id, inventory_id, quantity) VALUES ('i', 'no-event', 'inv-gauze', 1)",
            "FOREIGN KEY constraint failed" },
        { "item of an unknown location",
            "INSERT INTO events (id, type, user_id, timestamp) VALUES ('e2', 'load', 'U1', 1);"
            "INSERT INTO event_items (id, event_id, inventory_id, quantity) VALUES ('i2', 'e2', 'no-place', 1)",
            "FOREIGN KEY constraint failed" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The batch call is needed because the last case holds two statements. Its first one
        // succeeds and the error comes from the second.
        auto outcome = connection()->execute_batch(c.sql);
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error(), c.error);
    }
}

TEST_F(StockSchema, ItemTriggersMoveStockAndMarkTheLocationUnsynced)
{
    struct Case {
        char const* type;
        std::int64_t quantity;
        std::int64_t change;
    };
    // Dispense subtracts its quantity, return and load add theirs, and adjust adds a signed one.
    // The rounds share one location, so its stock runs 10, 7, 9, 13, 11, 16, and each round
    // compares with the value read just before it.
    Case cases[] = {
        { "dispense", 3, -3 },
        { "return", 2, 2 },
        { "load", 4, 4 },
        { "adjust", -2, -2 },
        { "adjust", 5, 5 },
    };
    int n = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.quantity));
        // Resets the marks left by the previous round; otherwise a trigger that did nothing would
        // still find synced at 0. Since stock is not among the columns set, the reset does not
        // itself mark the rows unsynced.
        ASSERT_TRUE(connection()->execute_batch("UPDATE cabinet_inventory SET synced = 1, updated_at = 1"));
        auto before = stock("inv-gauze");
        auto event = "event-" + std::to_string(n);
        ASSERT_TRUE(add_event(event, c.type));
        auto item = add_item("item-" + std::to_string(n++), event, "inv-gauze", c.quantity);
        ASSERT_TRUE(item) << item.error();
        EXPECT_EQ(stock("inv-gauze"), before + c.change);

        auto guard = connection();
        EXPECT_EQ(count_of(*guard, "SELECT synced FROM cabinet_inventory WHERE id = 'inv-gauze'"), 0);
        // The reset put updated_at at 1, so a value near the current time proves the trigger wrote
        // it. The 60 seconds allow for a slow run between the insert and this query.
        EXPECT_GE(count_of(*guard, "SELECT updated_at FROM cabinet_inventory WHERE id = 'inv-gauze'"),
            count_of(*guard, "SELECT unixepoch()") - 60);
        // Other locations are untouched.
        EXPECT_EQ(count_of(*guard, "SELECT synced FROM cabinet_inventory WHERE id = 'inv-syringe'"), 1);
    }
}

TEST_F(StockSchema, StockChangesOnlyOnInsertAndCanGoNegative)
{
    ASSERT_TRUE(add_event("e1", "dispense"));
    ASSERT_TRUE(add_item("i1", "e1", "inv-gauze", 12));
    // 10 - 12 = -2: no constraint holds stock at zero, so a dispense beyond the recorded stock is
    // still stored.
    EXPECT_EQ(stock("inv-gauze"), -2);

    // Editing or deleting an item does not give its quantity back. Code that corrects past items
    // has to move the stock itself.
    ASSERT_TRUE(connection()->execute_batch("UPDATE event_items SET quantity = 1 WHERE id = 'i1';"
                                            "DELETE FROM event_items WHERE id = 'i1';"));
    EXPECT_EQ(stock("inv-gauze"), -2);

    // Only an update of the stock itself marks a location unsynced.
    ASSERT_TRUE(connection()->execute_batch("UPDATE cabinet_inventory SET synced = 1 WHERE id = 'inv-gauze';"
                                            "UPDATE cabinet_inventory SET updated_at = 5 WHERE id = 'inv-gauze';"));
    EXPECT_EQ(count_of(*connection(), "SELECT synced FROM cabinet_inventory WHERE id = 'inv-gauze'"), 1);
    // The trigger runs after the row is written, so its 0 overrides the 1 set in the same
    // statement. To store a stock and leave the row marked as synced, set synced in a later
    // statement, as the batch above does.
    ASSERT_TRUE(
        connection()->execute_batch("UPDATE cabinet_inventory SET stock = 3, synced = 1 WHERE id = 'inv-gauze'"));
    EXPECT_EQ(count_of(*connection(), "SELECT synced FROM cabinet_inventory WHERE id = 'inv-gauze'"), 0);
}

TEST_F(StockSchema, TrackedProductsNeedABatchOnLoadAndReturnOnly)
{
    struct Case {
        char const* type;
        char const* inventory; // nullptr: no location
        std::optional<std::string> batch;
        bool accepted;
    };
    // The batch is demanded when tracked goods come in, by load or return, and not when they go
    // out or are adjusted. An item without a location leads to no product, so there is nothing to
    // demand a batch for.
    Case cases[] = {
        { "load", "inv-morphine", std::nullopt, false },
        { "return", "inv-morphine", std::nullopt, false },
        { "dispense", "inv-morphine", std::nullopt, true },
        { "adjust", "inv-morphine", std::nullopt, true },
        { "load", "inv-morphine", "LOT-1", true }, // the expiry date is not checked
        { "load", "inv-gauze", std::nullopt, true },
        { "load", nullptr, std::nullopt, true },
    };
    int n = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + (c.inventory ? c.inventory : "no location") + " "
            + c.batch.value_or("no batch"));
        auto event = "tracked-" + std::to_string(n);
        ASSERT_TRUE(add_event(event, c.type));
        // A std::string cannot be built from a null pointer, so the missing location is turned
        // into an empty optional, which is bound as NULL.
        std::optional<std::string> inventory;
        if (c.inventory)
            inventory = c.inventory;
        auto before = stock("inv-morphine");
        auto item = add_item("tracked-item-" + std::to_string(n++), event, inventory, 1, c.batch);
        EXPECT_EQ(item.has_value(), c.accepted) << (item ? "" : item.error());
        if (!c.accepted) {
            ASSERT_FALSE(item);
            EXPECT_EQ(item.error(), "Batch number and expiry date required for tracked items");
            // The refused insert is undone as a whole, including any stock change made by another
            // trigger on the same row.
            EXPECT_EQ(stock("inv-morphine"), before);
        }
    }
}

TEST_F(StockSchema, DispenseStampsThePatientsLastDispensation)
{
    ASSERT_TRUE(add_event("r1", "return", "P1", 50));
    // The outer star unwraps the query's result and leaves an optional, where nullopt stands for
    // SQL NULL. The return at 50 therefore left the column unset.
    EXPECT_EQ(*query_text(*connection(), "SELECT last_dispensation FROM patients WHERE id = 'P1'"), std::nullopt);
    // A dispense without a patient must still be accepted, with no patient row to stamp. The next
    // one names P1, and its own timestamp, 77, is what gets stored.
    ASSERT_TRUE(add_event("d0", "dispense", std::nullopt, 60));
    ASSERT_TRUE(add_event("d1", "dispense", "P1", 77));
    EXPECT_EQ(count_of(*connection(), "SELECT last_dispensation FROM patients WHERE id = 'P1'"), 77);
    // A patient id that names no row is accepted: events carry no reference constraint.
    EXPECT_TRUE(add_event("d2", "dispense", "P-unknown", 80));
}

// SQLite does not promise the order in which group_concat joins rows unless it is told one, so the
// joined text is compared as a set. Equal parts collapse into one, so this cannot show that an
// entry appears twice.
std::set<std::string> split_items(std::string const& text)
{
    std::set<std::string> parts;
    std::size_t start = 0;
    while (true) {
        auto end = text.find(", ", start);
        // For "Gauze (x2), Syringe (x5)" the separator is found at 10, giving the first part, and
        // the search resumes at 12. With no further separator, end is npos and the oversized
        // length is cut at the end of the text. An empty text gives one empty part.
        parts.insert(text.substr(start, end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 2;
    }
}

TEST_F(StockSchema, RecentActivityShowsEventsNewestFirstWithTheirItems)
{
    // The older event is inserted first, so rows returned in insertion order would fail the
    // newest-first check below.
    ASSERT_TRUE(add_event("old", "load", std::nullopt, 10));
    ASSERT_TRUE(add_event("new", "dispense", "P1", 20));
    ASSERT_TRUE(add_item("n1", "new", "inv-gauze", 2));
    ASSERT_TRUE(add_item("n2", "new", "inv-syringe", 5));
    ASSERT_TRUE(connection()->execute_batch("UPDATE events SET video_filename = 'clip.mp4' WHERE id = 'new'"));

    auto guard = connection();
    auto statement = guard->prepare("SELECT * FROM recent_activity");
    ASSERT_TRUE(statement);
    std::vector<std::string> columns;
    for (int i = 0; i < statement->column_count(); ++i)
        columns.push_back(statement->column_name(i));
    // The column order is part of what the view promises, since the reads below go by index: 4 is
    // the patient's name, 7 the items, 8 the video and 9 the synced flag. A column added in the
    // middle would shift them.
    EXPECT_EQ(columns,
        (std::vector<std::string> { "id", "type", "user_id", "patient_id", "patient_name", "timestamp", "notes",
            "items", "video_filename", "synced" }));

    ASSERT_TRUE(*statement->step());
    EXPECT_EQ(*statement->column_text(0), "new");
    EXPECT_EQ(*statement->column_optional_text(4), std::optional<std::string>("Ana"));
    EXPECT_EQ(split_items(*statement->column_text(7)), (std::set<std::string> { "Gauze (x2)", "Syringe (x5)" }));
    EXPECT_EQ(*statement->column_optional_text(8), std::optional<std::string>("clip.mp4"));
    EXPECT_EQ(*statement->column_int64(9), 0);

    ASSERT_TRUE(*statement->step());
    // This event has neither patient nor items and must still be listed, with NULL in both columns
    // and not an empty text. Inner joins in the view would drop it.
    EXPECT_EQ(*statement->column_text(0), "old");
    EXPECT_EQ(*statement->column_optional_text(4), std::nullopt);
    EXPECT_EQ(*statement->column_optional_text(7), std::nullopt);
    EXPECT_FALSE(*statement->step());
}

TEST_F(StockSchema, StockBySkuSumsEachProductsLocations)
{
    ASSERT_TRUE(connection()->execute_batch("INSERT INTO cabinet_inventory (id, cabinet_id, sku, door, shelf, "
                                            "position_range, stock, created_at, updated_at) "
                                            "VALUES ('inv-gauze-2', 'CAB-001', 'GAUZE', 'D', '12', '5:7', 4, 1, 1)"));
    auto guard = connection();
    auto statement
        = guard->prepare("SELECT name, total_stock, locations_count, locations FROM stock_by_sku WHERE sku = 'GAUZE'");
    ASSERT_TRUE(statement);
    ASSERT_TRUE(*statement->step());
    EXPECT_EQ(*statement->column_text(0), "Gauze");
    // The seeded 10 at A-1-1 and the 4 added at D-12-5:7 make 14 over two locations. Each location
    // is written as door, shelf and position range joined by hyphens.
    EXPECT_EQ(*statement->column_int64(1), 14);
    EXPECT_EQ(*statement->column_int64(2), 2);
    EXPECT_EQ(split_items(*statement->column_text(3)), (std::set<std::string> { "A-1-1", "D-12-5:7" }));
}

TEST(StockSchemaScript, IsEmbeddedWhole)
{
    auto script = schema_sql();
    EXPECT_NE(script.find("CREATE TABLE IF NOT EXISTS cabinet_config"), std::string_view::npos);
    EXPECT_NE(script.find("CREATE INDEX IF NOT EXISTS idx_local_conflicts_table ON local_conflicts(table_name);"),
        std::string_view::npos);
    // A string_view can carry a NUL in its middle, but an API that takes a C string would stop
    // there and silently leave the rest of the script out.
    EXPECT_EQ(script.find('\0'), std::string_view::npos);
}

} // namespace
} // namespace tarvo::db
