/*
 * Builds SQLite files in a known state, lets the opening code or run_migrations work on them, and
 * reads the result back with plain SQL. The starting state is either an old layout written through
 * a bare Connection, which leaves the layout as it is, or a new file that open_database made. What
 * came out is judged from the schema tables, from counts and column values, and in one test from a
 * text dump of the whole file taken before and after another run. A handle on a file is let go
 * before the test opens that file again, so the order of the blocks inside a test matters.
 */
#include <gtest/gtest.h>

#include <set>

#include "db/database.hpp"
#include "db/migrations.hpp"
#include "db/schema.hpp"
#include "db_fixture.hpp"
#include "support/temp_dir.hpp"

namespace tarvo::db {
namespace {

using testing::count_of;
using testing::doors;
using testing::no_configuration;
using testing::open_database;
using testing::query_text;

// A file as an early version of the application left it: no sync columns, no video file or
// reason, inventory_id NOT NULL, no updated_at on the catalogue, patients and cabinet row,
// no sync tables, an older batch trigger that refused every movement and an older view.
constexpr char const* OLD_LAYOUT = R"(
CREATE TABLE cabinet_config (
    id TEXT PRIMARY KEY CHECK (id = 'singleton'),
    cabinet_id TEXT NOT NULL UNIQUE,
    location TEXT,
    num_doors INTEGER DEFAULT 8,
    num_shelves INTEGER DEFAULT 4,
    num_positions_per_shelf INTEGER DEFAULT 8,
    created_at INTEGER NOT NULL
);
CREATE TABLE product_catalog (
    sku TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    manufacturer TEXT,
    category TEXT,
    requires_tracking BOOLEAN DEFAULT 0,
    unit_type TEXT,
    description TEXT,
    created_at INTEGER NOT NULL
);
CREATE TABLE cabinet_inventory (
    id TEXT PRIMARY KEY,
    cabinet_id TEXT NOT NULL,
    sku TEXT NOT NULL,
    door TEXT NOT NULL CHECK(door GLOB '[A-Z]'),
    shelf TEXT NOT NULL,
    position_range TEXT NOT NULL,
    stock INTEGER DEFAULT 0,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    FOREIGN KEY (sku) REFERENCES product_catalog(sku),
    UNIQUE(cabinet_id, door, shelf, position_range)
);
CREATE TABLE patients (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    bed TEXT,
    admission_date INTEGER,
    status TEXT DEFAULT 'active',
    last_dispensation INTEGER,
    created_at INTEGER NOT NULL
);
CREATE TABLE events (
    id TEXT PRIMARY KEY,
    type TEXT NOT NULL,
    user_id TEXT NOT NULL,
    patient_id TEXT,
    timestamp INTEGER NOT NULL,
    notes TEXT,
    CHECK (type IN ('dispense', 'return', 'load', 'adjust'))
);
CREATE TABLE event_items (
    id TEXT PRIMARY KEY,
    event_id TEXT NOT NULL,
    inventory_id TEXT NOT NULL,
    quantity INTEGER NOT NULL,
    batch_number TEXT,
    expiry_date INTEGER,
    FOREIGN KEY (event_id) REFERENCES events(id),
    FOREIGN KEY (inventory_id) REFERENCES cabinet_inventory(id)
);
CREATE TRIGGER update_stock_after_dispense AFTER INSERT ON event_items
WHEN (SELECT type FROM events WHERE id = NEW.event_id) = 'dispense'
BEGIN
    UPDATE cabinet_inventory SET stock = stock - NEW.quantity WHERE id = NEW.inventory_id;
END;
CREATE TRIGGER validate_batch_for_tracked_items BEFORE INSERT ON event_items
BEGIN
    SELECT RAISE(ABORT, 'Batch number and expiry date required for tracked items')
    WHERE NEW.batch_number IS NULL
    AND EXISTS (SELECT 1 FROM cabinet_inventory ci JOIN product_catalog pc ON ci.sku = pc.sku
                WHERE ci.id = NEW.inventory_id AND pc.requires_tracking = 1);
END;
CREATE VIEW recent_activity AS
SELECT e.id, e.type, e.user_id, e.patient_id, p.name as patient_name, e.timestamp, e.notes
FROM events e LEFT JOIN patients p ON e.patient_id = p.id
ORDER BY e.timestamp DESC;

INSERT INTO cabinet_config (id, cabinet_id, location, num_doors, created_at) VALUES ('singleton', 'CAB-OLD', 'Ward 3', 6, 5);
INSERT INTO product_catalog (sku, name, requires_tracking, created_at) VALUES ('GAUZE', 'Gauze', 0, 111), ('MORPHINE', 'Morphine', 1, 222);
INSERT INTO cabinet_inventory (id, cabinet_id, sku, door, shelf, position_range, stock, created_at, updated_at) VALUES
    ('inv-1', 'CAB-OLD', 'GAUZE', 'A', '1', '1', 10, 1, 1),
    ('inv-2', 'CAB-OLD', 'MORPHINE', 'B', '2', '1:3', 4, 1, 1);
INSERT INTO patients (id, name, created_at) VALUES ('P1', 'Ana', 7);
INSERT INTO events (id, type, user_id, patient_id, timestamp, notes) VALUES
    ('e-1', 'load', 'U1', NULL, 100, 'first load'),
    ('e-2', 'dispense', 'U2', 'P1', 200, NULL);
INSERT INTO event_items (id, event_id, inventory_id, quantity, batch_number, expiry_date) VALUES
    ('i-1', 'e-1', 'inv-1', 10, NULL, NULL),
    ('i-2', 'e-1', 'inv-2', 5, 'LOT-9', 1700000000),
    ('i-3', 'e-2', 'inv-2', 1, 'LOT-9', 1700000000);
)";

// Runs the old layout and then the SQL in extra as one batch, so extra may refer to the tables
// made above it. The ASSERT macros return from the function they stand in, so this helper has to
// return void, and a failure here ends the helper but not the test that called it.
void write_old_layout(std::string const& path, char const* extra = "")
{
    // A bare connection is needed here: opening through open_database would bring the file to the
    // current layout at once. It is local, so the file is released before the caller opens it.
    auto connection = Connection::open(path);
    ASSERT_TRUE(connection) << connection.error();
    auto created = connection->execute_batch(std::string(OLD_LAYOUT) + extra);
    ASSERT_TRUE(created) << created.error();
}

// Lists the columns in table order, so back() on the result is the column added last. It works for
// a view as well as for a table. The name is pasted into the SQL between single quotes, so it must
// not hold one itself, and an unknown name gives an empty list, so callers using back() need an
// object that exists.
std::vector<std::string> column_names(Connection& connection, std::string const& table)
{
    std::vector<std::string> names;
    auto statement = connection.prepare("SELECT name FROM pragma_table_info('" + table + "')");
    EXPECT_TRUE(statement);
    // The inner value of step() tells whether a row is ready, so the loop ends after the last one.
    while (*statement->step())
        names.push_back(*statement->column_text(0));
    return names;
}

// Every object's definition and every row of every table, as one text.
std::string snapshot(Connection& connection)
{
    std::string text;
    // Sorting by type and name keeps the text independent of the order in which the objects were
    // made. The indexes SQLite makes by itself for PRIMARY KEY and UNIQUE have a NULL sql, hence
    // the COALESCE.
    auto objects = connection.prepare("SELECT type, name, COALESCE(sql, '') FROM sqlite_master ORDER BY type, name");
    EXPECT_TRUE(objects);
    std::vector<std::string> tables;
    while (*objects->step()) {
        auto type = *objects->column_text(0);
        auto name = *objects->column_text(1);
        text += type + " " + name + ": " + *objects->column_text(2) + "\n";
        // Views and indexes have no rows of their own to dump. sqlite_sequence holds SQLite's own
        // AUTOINCREMENT counters; its definition is in the text but its rows are left out, so a
        // moved counter does not count as a change.
        if (type == "table" && name != "sqlite_sequence")
            tables.push_back(name);
    }
    for (auto const& table : tables) {
        // Without an ORDER BY the rows could come in any order and two equal files could give
        // different texts. The table name goes in unquoted, so it has to be a plain identifier.
        auto rows = connection.prepare("SELECT * FROM " + table + " ORDER BY 1");
        EXPECT_TRUE(rows);
        while (*rows->step()) {
            text += table + ":";
            for (int i = 0; i < rows->column_count(); ++i) {
                // The switch is on the type of the stored value, not the declared type of the
                // column, so a value that changed only its type shows up too: the integer 8 gives
                // 8, the text 8 gives '8' in quotes, and a missing value gives NULL.
                switch (rows->column_type(i)) {
                case ColumnType::Null:
                    text += " NULL";
                    break;
                case ColumnType::Integer:
                    text += " " + std::to_string(*rows->column_int64(i));
                    break;
                case ColumnType::Text:
                    text += " '" + *rows->column_text(i) + "'";
                    break;
                // Real and blob values are only marked as present, so a change inside one of them
                // does not alter the text.
                default:
                    text += " ?";
                }
            }
            text += "\n";
        }
    }
    return text;
}

// Takes the old file through a single open and then checks columns, kept rows, rebuilt table,
// triggers, indexes and view in turn. The inserts come last because they change the counts that
// the checks before them rely on.
TEST(StockMigrations, BringAnOldFileToTheCurrentLayoutKeepingEveryRow)
{
    tarvo::testing::TempDir dir;
    auto path = (dir / "tracking_cabinet.db").string();
    write_old_layout(path);

    auto database = open_database(path);
    ASSERT_TRUE(database);
    auto guard = database->get_connection();
    ASSERT_TRUE(guard);
    auto& connection = guard->connection();

    // Added columns stand after the older ones, in the order the steps add them.
    EXPECT_EQ(column_names(connection, "events"),
        (std::vector<std::string> { "id", "type", "user_id", "patient_id", "timestamp", "notes", "video_filename",
            "synced", "sync_attempts", "last_sync_attempt" }));
    EXPECT_EQ(column_names(connection, "event_items"),
        (std::vector<std::string> {
            "id", "event_id", "inventory_id", "quantity", "batch_number", "expiry_date", "reason" }));
    // These three tables had no updated_at, so it stands last in them. cabinet_inventory already
    // had one, so its last column is a sync column instead.
    EXPECT_EQ(column_names(connection, "product_catalog").back(), "updated_at");
    EXPECT_EQ(column_names(connection, "patients").back(), "updated_at");
    EXPECT_EQ(column_names(connection, "cabinet_config").back(), "updated_at");
    EXPECT_EQ(column_names(connection, "cabinet_inventory").back(), "last_sync_attempt");

    // Existing rows: events pending for sync, catalogue stamped from its creation time.
    EXPECT_EQ(count_of(connection, "SELECT COUNT(*) FROM events WHERE synced = 0 AND sync_attempts = 0"), 2);
    // Comparing the two columns in SQL also catches a row left without a stamp: NULL = 111 is not
    // true, so the count would fall below 2.
    EXPECT_EQ(count_of(connection, "SELECT COUNT(*) FROM product_catalog WHERE updated_at = created_at"), 2);
    // Patients get the column but no value from created_at, unlike the catalogue, so the single
    // patient P1 still has NULL.
    EXPECT_EQ(count_of(connection, "SELECT COUNT(*) FROM patients WHERE updated_at IS NULL"), 1);
    EXPECT_EQ(*query_text(connection, "SELECT cabinet_id FROM cabinet_config"), std::optional<std::string>("CAB-OLD"));
    EXPECT_EQ(count_of(connection, "SELECT num_doors FROM cabinet_config"), 8); // raised from 6 without a config

    // The rebuilt event_items kept every row with its values and now takes a NULL location.
    auto items = connection.prepare("SELECT id || '|' || event_id || '|' || inventory_id || '|' || quantity || '|' || "
                                    "COALESCE(batch_number, '-') || '|' || COALESCE(expiry_date, '-') || '|' || "
                                    "COALESCE(reason, '-') FROM event_items ORDER BY id");
    // In SQLite joining text with a NULL gives NULL for the whole row, so the three columns that
    // may be empty go through COALESCE and show as a dash. The last field is a dash in each row
    // because the old file had no reason to copy.
    ASSERT_TRUE(items);
    std::vector<std::string> rows;
    while (*items->step())
        rows.push_back(*items->column_text(0));
    EXPECT_EQ(rows,
        (std::vector<std::string> {
            "i-1|e-1|inv-1|10|-|-|-", "i-2|e-1|inv-2|5|LOT-9|1700000000|-", "i-3|e-2|inv-2|1|LOT-9|1700000000|-" }));
    EXPECT_EQ(
        count_of(connection, "SELECT \"notnull\" FROM pragma_table_info('event_items') WHERE name = 'inventory_id'"),
        0);
    // Foreign key enforcement belongs to the connection and not to the file, so this checks that
    // the connection handed out after the rebuild has it on.
    EXPECT_EQ(count_of(connection, "PRAGMA foreign_keys"), 1);
    // Four stock triggers and the batch check, and six that keep the dispensed totals.
    EXPECT_EQ(
        count_of(connection, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND tbl_name = 'event_items'"),
        11);
    // The totals were filled from the history the old file holds: one dispense of 1 at inv-2.
    EXPECT_EQ(*query_text(connection,
                  "SELECT group_concat(inventory_id || '=' || quantity || '/' || items) FROM dispensed_by_location"),
        std::optional<std::string>("inv-2=1/1"));
    // Index names are unique in a database, so the count reaches 8 only when each of the eight
    // listed names exists.
    EXPECT_EQ(count_of(connection,
                  "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name IN ('idx_events_synced', "
                  "'idx_patients_synced', 'idx_inventory_synced', 'idx_catalog_synced', 'idx_event_items_event', "
                  "'idx_event_items_inventory', 'idx_event_items_event_inventory', 'idx_local_conflicts_table')"),
        8);
    // The old view ended with notes, so finding synced at the end shows that the view was replaced
    // and not merely kept.
    EXPECT_EQ(column_names(connection, "recent_activity").back(), "synced");
    EXPECT_EQ(column_names(connection, "sync_metadata").size(), 3u);

    // The recreated triggers work on the rebuilt table.
    auto before = count_of(connection, "SELECT stock FROM cabinet_inventory WHERE id = 'inv-2'");
    // Both rows would fail under the old definitions: i-4 dispenses the tracked MORPHINE without a
    // batch, which the old trigger refused, and i-5 has no location, which the old NOT NULL column
    // refused.
    ASSERT_TRUE(connection.execute_batch("INSERT INTO events (id, type, user_id, timestamp) VALUES ('e-3', 'dispense', "
                                         "'U1', 300);"
                                         "INSERT INTO event_items (id, event_id, inventory_id, quantity) VALUES "
                                         "('i-4', 'e-3', 'inv-2', 1), ('i-5', 'e-3', NULL, 1);"));
    // Only i-4 names inv-2, so the stock falls by exactly one; the row with a NULL location takes
    // nothing from it. The starting stock is read beforehand, so the check is on the change alone.
    EXPECT_EQ(count_of(connection, "SELECT stock FROM cabinet_inventory WHERE id = 'inv-2'"), before - 1);
    // One from i-3, summed from the old history, and one from i-4, added by the new triggers.
    EXPECT_EQ(count_of(connection, "SELECT quantity FROM dispensed_by_location WHERE inventory_id = 'inv-2'"), 2);
    // The event goes in by itself first, so that the item below has a valid parent and can only be
    // refused for its missing batch. The batch check still holds for a return, though the dispense
    // above passed without one.
    ASSERT_TRUE(connection.execute_batch("INSERT INTO events (id, type, user_id, timestamp) VALUES ('e-4', 'return', "
                                         "'U1', 400)"));
    auto refused = connection.execute_batch(
        "INSERT INTO event_items (id, event_id, inventory_id, quantity) VALUES ('i-6', 'e-4', 'inv-2', 1)");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Batch number and expiry date required for tracked items");
    // inv-1 holds GAUZE, which is not tracked, so the batch check has no say here and the unknown
    // event is what gets the row refused.
    auto orphan = connection.execute_batch(
        "INSERT INTO event_items (id, event_id, inventory_id, quantity) VALUES ('i-7', 'no-such-event', 'inv-1', 1)");
    ASSERT_FALSE(orphan);
    EXPECT_EQ(orphan.error(), "FOREIGN KEY constraint failed");
}

// Compares complete dumps of the file, once across another open and once across a direct call of
// run_migrations, for a file that starts in the old layout and for one that does not exist yet.
TEST(StockMigrations, ASecondRunChangesNothing)
{
    struct Case {
        char const* name;
        bool old_layout;
    };
    for (auto const& c : { Case { "old file", true }, Case { "new file", false } }) {
        SCOPED_TRACE(c.name);
        tarvo::testing::TempDir dir;
        auto path = (dir / "tracking_cabinet.db").string();
        if (c.old_layout)
            write_old_layout(path);

        // On a new file the cabinet row only exists after the first open, so the door count
        // settles on the second; from then on nothing may change.
        open_database(path, doors(10));
        // Declared outside the block so that the text outlives the handle it was read through,
        // which closes before the third open.
        std::string first;
        {
            auto database = open_database(path, doors(10));
            ASSERT_TRUE(database);
            first = snapshot(**database->get_connection());
        }
        auto database = open_database(path, doors(10));
        ASSERT_TRUE(database);
        auto guard = database->get_connection();
        EXPECT_EQ(snapshot(**guard), first);
        // The same steps run again on a connection already in use, without the rest of what an
        // open does, so a change here would come from the migrations alone.
        auto again = run_migrations(**guard, doors(10));
        ASSERT_TRUE(again) << again.error();
        EXPECT_EQ(snapshot(**guard), first);
    }
}

// A file whose totals objects an earlier build made: the open makes them again with the current
// definitions and sums the totals again, and the objects an earlier build looks for are all there,
// so it keeps the current ones.
TEST(StockMigrations, TotalsOfAnEarlierDefinitionAreMadeAgain)
{
    tarvo::testing::TempDir dir;
    auto path = (dir / "tracking_cabinet.db").string();
    constexpr char const* objects = "SELECT group_concat(name || ':' || sql, '\n') FROM (SELECT * FROM sqlite_master "
                                    "WHERE name LIKE '%dispensed%' ORDER BY name)";
    // Holds the definitions as a fresh file gets them. Comparing with these instead of with SQL
    // written out in the test means a new definition needs no change here.
    std::optional<std::string> current;
    {
        auto database = open_database(path);
        ASSERT_TRUE(database);
        auto guard = database->get_connection();
        // The names are sorted in the inner query, so the joined text does not depend on the order
        // of creation, which differs once some objects are dropped and made again.
        current = *query_text(**guard, objects);
        // One dispensed item of 2, counted by the current triggers, so the right total is a
        // quantity of 2 in 1 item.
        ASSERT_TRUE(guard->connection().execute_batch(
            "INSERT INTO product_catalog (sku, name, created_at) VALUES ('P', 'P', 1);"
            "INSERT INTO cabinet_inventory (id, cabinet_id, sku, door, shelf, position_range, stock, created_at, "
            "updated_at) VALUES ('inv-1', 'CAB-001', 'P', 'A', '1', '1', 9, 1, 1);"
            "INSERT INTO events (id, type, user_id, timestamp) VALUES ('e-1', 'dispense', 'u', 1);"
            "INSERT INTO event_items (id, event_id, inventory_id, quantity) VALUES ('i-1', 'e-1', 'inv-1', 2);"));
    }
    {
        // The earlier layout: no notes, no stamp, an insert trigger that only adds, and a REPLACE it
        // counted twice.
        auto connection = Connection::open(path);
        // Opened without the migrations, which would otherwise put back what the next statements
        // drop.
        ASSERT_TRUE(connection);
        ASSERT_TRUE(connection->execute_batch(
            "DROP TRIGGER count_dispensed_item_recount; DROP TRIGGER count_dispensed_event_recount;"
            "DROP TABLE dispensed_proof;"
            "DROP TRIGGER count_dispensed_item_replace; DROP TRIGGER count_dispensed_item_rekey;"
            "DROP TRIGGER count_dispensed_event_replace; DROP TRIGGER count_dispensed_event_rekey;"
            "DROP TABLE dispensed_recount; DROP TRIGGER count_dispensed_item_insert;"
            "CREATE TRIGGER count_dispensed_item_insert AFTER INSERT ON event_items WHEN NEW.inventory_id IS NOT NULL "
            "AND (SELECT type FROM events WHERE id = NEW.event_id) = 'dispense' BEGIN INSERT INTO "
            "dispensed_by_location "
            "(inventory_id, quantity, items) VALUES (NEW.inventory_id, NEW.quantity, 1) ON CONFLICT (inventory_id) DO "
            "UPDATE SET quantity = quantity + excluded.quantity, items = items + 1; END;"
            "INSERT OR REPLACE INTO event_items (id, event_id, inventory_id, quantity) VALUES ('i-1', 'e-1', 'inv-1', "
            "2);"));
        // Makes sure the totals really are off before the reopen. The REPLACE removed i-1 without
        // running the delete trigger, as SQLite does unless recursive triggers are on, and the
        // insert trigger added it again: 2 + 2 = 4, though only one item of 2 exists.
        EXPECT_EQ(count_of(*connection, "SELECT quantity FROM dispensed_by_location"), 4);
    }
    auto database = open_database(path);
    ASSERT_TRUE(database);
    auto guard = database->get_connection();
    EXPECT_EQ(*query_text(**guard, objects), current);
    // Back to what event_items really holds. Had the open only renewed the definitions, the
    // quantity would still be 4.
    EXPECT_EQ(*query_text(**guard, "SELECT quantity || '/' || items FROM dispensed_by_location"),
        std::optional<std::string>("2/1"));
    // One table and six triggers make 7.
    EXPECT_EQ(count_of(**guard,
                  "SELECT COUNT(*) FROM sqlite_master WHERE (type = 'table' AND name = 'dispensed_by_location') OR "
                  "(type = 'trigger' AND name IN ('count_dispensed_item_insert', 'count_dispensed_item_delete', "
                  "'count_dispensed_item_update', 'count_dispensed_event_insert', 'count_dispensed_event_delete', "
                  "'count_dispensed_event_update'))"),
        7);
}

// Each case stores a door count, runs the migrations once with a given source and reads the count
// back.
TEST(StockMigrations, DoorCountFollowsTheConfigurationOrFallsBackToAtLeastEight)
{
    struct Case {
        char const* name;
        std::optional<std::int64_t> stored;
        DoorCountSource source;
        std::optional<std::int64_t> expected;
    };
    // With a configuration its count is taken as it is, lower than the stored one or even zero.
    // Without one, a count below eight is raised to eight, so 5 becomes 8, while 8 and 12 stay. A
    // stored NULL stays NULL with either source.
    Case cases[] = {
        { "configuration with ten doors", 16, doors(10), 10 },
        { "empty door map", 16, doors(0), 0 },
        { "matching count", 12, doors(12), 12 },
        { "no configuration, few doors", 5, no_configuration(), 8 },
        { "no configuration, eight doors", 8, no_configuration(), 8 },
        { "no configuration, many doors", 12, no_configuration(), 12 },
        { "no configuration, NULL", std::nullopt, no_configuration(), std::nullopt },
        { "configuration, NULL", std::nullopt, doors(10), std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        tarvo::testing::TempDir dir;
        auto database = open_database((dir / "tracking_cabinet.db").string());
        ASSERT_TRUE(database);
        auto guard = database->get_connection();
        // The open above already made the cabinet row, so an UPDATE is enough to set the starting
        // count. An empty optional is stored as NULL.
        ASSERT_TRUE(guard->connection().execute("UPDATE cabinet_config SET num_doors = ?1", c.stored));
        auto migrated = run_migrations(guard->connection(), c.source);
        ASSERT_TRUE(migrated) << migrated.error();
        // Two layers are in play: the outer one tells whether the query worked, the inner one is
        // empty when the column is NULL. The cast gives text, so the number can be compared with
        // the to_string form below.
        auto stored = query_text(guard->connection(), "SELECT CAST(num_doors AS TEXT) FROM cabinet_config");
        ASSERT_TRUE(stored);
        std::optional<std::string> expected;
        if (c.expected)
            expected = std::to_string(*c.expected);
        EXPECT_EQ(*stored, expected);
        // Correcting the door count does not stamp the row, so updated_at stays NULL even in the
        // case that goes from 16 to 10.
        EXPECT_EQ(*query_text(guard->connection(), "SELECT updated_at FROM cabinet_config"), std::nullopt);
    }
}

TEST(StockMigrations, ANewFileGetsTheDefaultCabinetRowWhateverTheDoorCount)
{
    tarvo::testing::TempDir dir;
    auto path = (dir / "tracking_cabinet.db").string();
    {
        auto database = open_database(path, doors(10));
        ASSERT_TRUE(database);
        // The new row has 16 doors although the configuration says 10, because the door count is
        // settled before that row is there.
        EXPECT_EQ(count_of(**database->get_connection(), "SELECT num_doors FROM cabinet_config"), 16);
    }
    // The next start aligns it.
    auto database = open_database(path, doors(10));
    EXPECT_EQ(count_of(**database->get_connection(), "SELECT num_doors FROM cabinet_config"), 10);
}

// The rebuild runs in one transaction: when it fails part-way the old table, its rows, its
// triggers and the view are all still there, and foreign keys are enforced again.
TEST(StockMigrations, AFailedRebuildLeavesEventItemsAsTheyWere)
{
    tarvo::testing::TempDir dir;
    auto path = (dir / "tracking_cabinet.db").string();
    // The rebuild creates a table of this name for its copy, so one that already exists makes that
    // step fail.
    write_old_layout(path, "CREATE TABLE event_items_new (x);");

    // The steps are run by hand on a bare connection, because a refused open would leave no
    // connection to look at afterwards.
    auto connection = Connection::open(path);
    ASSERT_TRUE(connection);
    // Enforcement is off by default in SQLite, so it has to be on here for the later check that it
    // was restored to mean anything.
    ASSERT_TRUE(connection->execute_batch("PRAGMA foreign_keys = ON"));
    ASSERT_TRUE(connection->execute_batch(schema_sql()));
    auto migrated = run_migrations(*connection, no_configuration());
    ASSERT_FALSE(migrated);
    // The text is the name of the step followed by SQLite's own message.
    EXPECT_EQ(migrated.error(),
        "Failed to migrate event_items (nullable inventory_id): table event_items_new already exists");

    // A transaction left open would also matter for the next check, since SQLite ignores a change
    // of the foreign_keys setting inside one.
    EXPECT_FALSE(connection->in_transaction());
    EXPECT_EQ(count_of(*connection, "PRAGMA foreign_keys"), 1);
    EXPECT_EQ(count_of(*connection, "SELECT COUNT(*) FROM event_items"), 3);
    EXPECT_EQ(
        count_of(*connection, "SELECT \"notnull\" FROM pragma_table_info('event_items') WHERE name = 'inventory_id'"),
        1);
    // Five, against eleven after a complete run, which also has the six triggers for the totals.
    EXPECT_EQ(
        count_of(*connection, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND tbl_name = 'event_items'"),
        5);
    // The view already ends with synced, which the old one lacked: work done ahead of the failed
    // rebuild stays in the file.
    EXPECT_EQ(column_names(*connection, "recent_activity").back(), "synced");

    // Through the handle the same failure refuses the open with that text.
    connection = std::move(*Connection::open(":memory:"));
    auto database = Database::open(path, no_configuration());
    ASSERT_FALSE(database);
    EXPECT_EQ(database.error(), migrated.error());
}

} // namespace
} // namespace tarvo::db
