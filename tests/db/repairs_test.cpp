// What the open mends before anything reads: the file as a process killed in the middle of a
// write, or another connection (an administrator's shell, an import tool), can leave it.
#include <gtest/gtest.h>

#include "db/database.hpp"
#include "db/dispensed_totals.hpp"
#include "db_fixture.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace tarvo::db {
namespace {

using testing::count_of;
using testing::open_database;
using testing::query_text;

constexpr char const* HISTORY
    = "INSERT INTO product_catalog (sku, name, created_at) VALUES ('P', 'Paracetamol', 1);"
      "INSERT INTO cabinet_inventory (id, cabinet_id, sku, door, shelf, position_range, stock, created_at, updated_at) "
      "VALUES ('p-1', 'CAB-001', 'P', 'A', '1', '1', 50, 1, 1), ('p-2', 'CAB-001', 'P', 'A', '1', '2', 50, 1, 1), "
      "('p-3', 'CAB-001', 'P', 'A', '1', '3', 50, 1, 1), ('p-4', 'CAB-001', 'P', 'A', '1', '4', 50, 1, 1);"
      "INSERT INTO events (id, type, user_id, timestamp) VALUES ('e-1', 'dispense', 'u', 1), ('e-2', 'adjust', 'u', "
      "2), "
      "('e-3', 'dispense', 'u', 3);"
      "INSERT INTO event_items (id, event_id, inventory_id, quantity) VALUES ('i-1', 'e-1', 'p-1', 2), "
      "('i-2', 'e-1', 'p-2', 3), ('i-3', 'e-1', 'p-3', 4), ('i-4', 'e-1', NULL, 5), ('i-5', 'e-2', 'p-1', 6), "
      "('i-6', 'e-3', 'p-2', 7), ('i-7', 'e-3', 'p-4', 1);";

constexpr char const* ITEMS = "SELECT group_concat(id || '=' || COALESCE(inventory_id, '-') || '/' || quantity, ' ') "
                              "FROM (SELECT * FROM event_items ORDER BY id)";
constexpr char const* KEPT_TOTALS = "SELECT group_concat(inventory_id || '=' || COALESCE(quantity, 'null') || '/' || "
                                    "items, ' ') FROM (SELECT * FROM dispensed_by_location WHERE items > 0 ORDER BY 1)";
constexpr char const* SUMMED_TOTALS
    = "SELECT group_concat(total, ' ') FROM (SELECT ei.inventory_id || '=' || SUM(ei.quantity) || '/' || COUNT(*) AS "
      "total FROM events e JOIN event_items ei ON ei.event_id = e.id WHERE e.type = 'dispense' AND ei.inventory_id "
      "IS NOT NULL GROUP BY ei.inventory_id ORDER BY ei.inventory_id)";

std::string text_of(Connection& connection, char const* sql)
{
    auto text = query_text(connection, sql);
    EXPECT_TRUE(text) << sql << ": " << text.error();
    return text && *text ? **text : std::string("(none)");
}

// Writes on a connection of its own, as another program would: foreign keys off (this SQLite's
// default), recursive triggers off.
void write_outside(std::string const& path, std::string const& sql)
{
    auto connection = Connection::open(path);
    ASSERT_TRUE(connection) << connection.error();
    auto written = connection->execute_batch(sql);
    ASSERT_TRUE(written) << written.error();
}

// The log of one open of the file.
std::string log_of_open(std::string const& path)
{
    return tarvo::testing::captured_log_of("tarvo_tracking_lib=debug", [&] { EXPECT_TRUE(open_database(path)); });
}

std::size_t count_in(std::string const& text, std::string const& line)
{
    std::size_t found = 0;
    for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
        ++found;
    return found;
}

// A file with the real schema and HISTORY, closed again.
std::string file_with_history(tarvo::testing::TempDir const& dir)
{
    auto path = (dir / "tracking_cabinet.db").string();
    auto database = open_database(path);
    EXPECT_TRUE(database);
    if (database) {
        auto written = database->get_connection()->connection().execute_batch(HISTORY);
        EXPECT_TRUE(written) << written.error();
    }
    return path;
}

TEST(StartUpRepairs, ItemsNamingAMissingPositionAreUnlinkedAndNoOthers)
{
    tarvo::testing::TempDir dir;
    auto path = file_with_history(dir);
    // What a pull killed between its deletions and its sweep leaves: positions gone, their items
    // still naming them.
    write_outside(path, "DELETE FROM cabinet_inventory WHERE id IN ('p-1', 'p-3')");
    {
        auto connection = Connection::open(path);
        ASSERT_TRUE(connection);
        EXPECT_EQ(
            text_of(*connection, "SELECT group_concat(rowid) FROM pragma_foreign_key_check('event_items')"), "1,3,5");
    }

    auto log = log_of_open(path);
    EXPECT_EQ(count_in(log, "WARN  (DB): Unlinked 3 event items whose inventory position is gone"), 1u) << log;
    auto database = open_database(path);
    ASSERT_TRUE(database);
    auto guard = database->get_connection();
    auto& connection = guard->connection();
    EXPECT_EQ(count_of(connection, "SELECT COUNT(*) FROM pragma_foreign_key_check"), 0);
    EXPECT_EQ(text_of(connection, ITEMS), "i-1=-/2 i-2=p-2/3 i-3=-/4 i-4=-/5 i-5=-/6 i-6=p-2/7 i-7=p-4/1");
    EXPECT_EQ(text_of(connection, KEPT_TOTALS), "p-2=10/2 p-4=1/1");
    // Nothing was left for the second open to mend.
    EXPECT_EQ(log_of_open(path).find("Unlinked"), std::string::npos);
}

// What lets a write pass the triggers: one of them missing while it runs. The next start sees
// the totals' objects changed since their last proof, makes the triggers again and rebuilds the
// totals once, with one line; while nothing changed it reads no event.
TEST(StartUpRepairs, WritesMadeWithoutATriggerAreFoundAndRebuiltOnceWithOneLine)
{
    tarvo::testing::TempDir dir;
    auto path = file_with_history(dir);
    // Hand edits of the kept rows with every trigger in place are not looked for.
    write_outside(path, "UPDATE dispensed_by_location SET quantity = quantity + 1 WHERE inventory_id = 'p-1'");
    EXPECT_EQ(log_of_open(path).find("Dispensed totals differed"), std::string::npos);

    // An item the totals never saw, one total too high, a location without dispenses, and a note
    // that a skipped write left.
    write_outside(path,
        "DROP TRIGGER count_dispensed_item_insert;"
        "INSERT INTO event_items (id, event_id, inventory_id, quantity) VALUES ('i-8', 'e-3', 'p-4', 5);"
        "UPDATE dispensed_by_location SET quantity = quantity + 1 WHERE inventory_id = 'p-2';"
        "INSERT INTO dispensed_by_location (inventory_id, quantity, items) VALUES ('ghost', 2, 1);"
        "INSERT INTO dispensed_recount (inventory_id) VALUES ('p-3');");

    auto log = log_of_open(path);
    EXPECT_EQ(count_in(log, "Dispensed totals differed"), 1u) << log;
    EXPECT_EQ(count_in(log, "WARN  (DB): Dispensed totals differed from the events at 4 locations; rebuilt them"), 1u);
    {
        auto database = open_database(path);
        ASSERT_TRUE(database);
        auto guard = database->get_connection();
        EXPECT_EQ(text_of(guard->connection(), KEPT_TOTALS), text_of(guard->connection(), SUMMED_TOTALS));
        EXPECT_EQ(text_of(guard->connection(), KEPT_TOTALS), "p-1=2/1 p-2=10/2 p-3=4/1 p-4=6/2");
        EXPECT_EQ(count_of(guard->connection(), "SELECT COUNT(*) FROM dispensed_recount"), 0);
        // The trigger is back: a dispense counts again.
        ASSERT_TRUE(guard->connection().execute_batch(
            "INSERT INTO event_items (id, event_id, inventory_id, quantity) VALUES ('i-9', 'e-3', 'p-4', 1)"));
        EXPECT_EQ(text_of(guard->connection(), KEPT_TOTALS), "p-1=2/1 p-2=10/2 p-3=4/1 p-4=7/3");
    }
    EXPECT_EQ(log_of_open(path).find("Dispensed totals differed"), std::string::npos);

    // A NULL total is never read, so with its item count right it is no difference.
    write_outside(path,
        "DROP TRIGGER count_dispensed_item_delete;"
        "UPDATE dispensed_by_location SET quantity = NULL WHERE inventory_id = 'p-3'");
    EXPECT_EQ(log_of_open(path).find("Dispensed totals differed"), std::string::npos);
}

// Values an import tool or an old build can leave in the columns the totals' check reads: the
// check succeeds, and the kept totals are the events' counts, with an exact quantity only where
// every item is a non-negative integer.
TEST(StartUpRepairs, TheTotalsCheckOpensWhateverTheColumnsItReadsHold)
{
    constexpr char const* EXACT_WHERE_SUMMABLE
        = "SELECT group_concat(total, ' ') FROM (SELECT ei.inventory_id || '=' || CASE WHEN MIN(typeof(ei.quantity) = "
          "'integer' AND ei.quantity >= 0) THEN SUM(ei.quantity) ELSE 'null' END || '/' || COUNT(*) AS total FROM "
          "events e JOIN event_items ei ON ei.event_id = e.id WHERE e.type = 'dispense' AND ei.inventory_id IS NOT "
          "NULL GROUP BY ei.inventory_id ORDER BY ei.inventory_id)";
    struct Odd {
        char const* name;
        char const* sql;
    };
    std::vector<Odd> const odd {
        { "an item's quantity as a BLOB", "UPDATE event_items SET quantity = X'01' WHERE id = 'i-2'" },
        { "an item's quantity as a REAL", "UPDATE event_items SET quantity = 1.5 WHERE id = 'i-2'" },
        { "an item's quantity as text", "UPDATE event_items SET quantity = 'tres' WHERE id = 'i-2'" },
        { "an item's location as a BLOB", "UPDATE event_items SET inventory_id = X'702D32' WHERE id = 'i-2'" },
        { "an item's location as a REAL", "UPDATE event_items SET inventory_id = 2.5 WHERE id = 'i-2'" },
        { "an item's location NULL", "UPDATE event_items SET inventory_id = NULL WHERE id = 'i-2'" },
        { "an item's event as a BLOB", "UPDATE event_items SET event_id = X'652D31' WHERE id = 'i-2'" },
        { "an event's id as a BLOB", "PRAGMA foreign_keys = OFF; UPDATE events SET id = X'652D33' WHERE id = 'e-3'" },
        { "a kept quantity as text", "UPDATE dispensed_by_location SET quantity = 'diez' WHERE inventory_id = 'p-2'" },
        { "a kept quantity as a BLOB", "UPDATE dispensed_by_location SET quantity = X'0A' WHERE inventory_id = 'p-2'" },
        { "a kept item count as a REAL", "UPDATE dispensed_by_location SET items = 2.5 WHERE inventory_id = 'p-2'" },
        { "a kept item count as text", "UPDATE dispensed_by_location SET items = 'dos' WHERE inventory_id = 'p-2'" },
        { "a kept location as a BLOB",
            "UPDATE dispensed_by_location SET inventory_id = X'702D34' WHERE inventory_id = 'p-4'" },
        { "the stamp's texts as BLOBs", "UPDATE dispensed_proof SET definition = X'00', objects = X'00'" },
        { "the stamp's objects as an integer", "UPDATE dispensed_proof SET objects = 7" },
    };
    for (auto const& value : odd) {
        SCOPED_TRACE(value.name);
        tarvo::testing::TempDir dir;
        auto path = file_with_history(dir);
        // Written while a trigger is missing, so that the check reads the events. The totals' two
        // steps of the open run on their own: the position sweep between them reads
        // `inventory_id` too.
        write_outside(path, std::string("DROP TRIGGER count_dispensed_item_update; ") + value.sql);
        auto connection = Connection::open(path);
        ASSERT_TRUE(connection);
        auto made = ensure_dispensed_totals(*connection);
        EXPECT_TRUE(made) << made.error();
        auto checked = rebuild_differing_totals(*connection);
        EXPECT_TRUE(checked) << checked.error();
        EXPECT_EQ(text_of(*connection, KEPT_TOTALS), text_of(*connection, EXACT_WHERE_SUMMABLE));
        EXPECT_EQ(rebuild_differing_totals(*connection).value_or(99), 0u);
        EXPECT_EQ(
            count_of(*connection, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'count_dispensed_item_update'"), 1);
    }
}

} // namespace
} // namespace tarvo::db
