// What the open mends before anything reads: the file as a process killed in the middle of a
// write, or another connection (an administrator's shell, an import tool), can leave it.
#include <gtest/gtest.h>

#include "db/database.hpp"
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

// An import tool's BLOB id names no position; it does not keep the file from opening, and the
// sweep leaves its item as it is, with one line naming the row.
TEST(StartUpRepairs, AnItemNamingItsPositionByABlobIsLeftAsItIsWithOneLine)
{
    tarvo::testing::TempDir dir;
    auto path = file_with_history(dir);
    write_outside(path,
        "DELETE FROM cabinet_inventory WHERE id = 'p-3';"
        "INSERT INTO event_items (id, event_id, inventory_id, quantity) VALUES ('i-8', 'e-2', X'696E762D31', 1)");

    auto log = log_of_open(path);
    EXPECT_EQ(count_in(log, "Event item"), 1u) << log;
    EXPECT_EQ(count_in(log, "WARN  (DB): Event item 8 names its position by a blob value; left as it is"), 1u);
    EXPECT_EQ(count_in(log, "WARN  (DB): Unlinked 1 event items whose inventory position is gone"), 1u);
    auto database = open_database(path);
    ASSERT_TRUE(database);
    auto guard = database->get_connection();
    auto& connection = guard->connection();
    EXPECT_EQ(text_of(connection,
                  "SELECT typeof(inventory_id) || ' ' || hex(inventory_id) FROM event_items WHERE id = 'i-8'"),
        "blob 696E762D31");
    EXPECT_EQ(text_of(connection, "SELECT COALESCE(inventory_id, '-') FROM event_items WHERE id = 'i-3'"), "-");
}

TEST(StartUpRepairs, KeptTotalsThatDifferFromTheEventsAreRebuiltOnceWithOneLine)
{
    tarvo::testing::TempDir dir;
    auto path = file_with_history(dir);
    // One total too high, one missing, one for a location without dispenses, and a note that a
    // skipped write left.
    write_outside(path,
        "UPDATE dispensed_by_location SET quantity = quantity + 1 WHERE inventory_id = 'p-2';"
        "DELETE FROM dispensed_by_location WHERE inventory_id = 'p-4';"
        "INSERT INTO dispensed_by_location (inventory_id, quantity, items) VALUES ('ghost', 2, 1);"
        "INSERT INTO dispensed_recount (inventory_id) VALUES ('p-1');");

    auto log = log_of_open(path);
    EXPECT_EQ(count_in(log, "Dispensed totals differed"), 1u) << log;
    EXPECT_EQ(count_in(log, "WARN  (DB): Dispensed totals differed from the events at 3 locations; rebuilt them"), 1u);
    {
        auto database = open_database(path);
        ASSERT_TRUE(database);
        auto guard = database->get_connection();
        EXPECT_EQ(text_of(guard->connection(), KEPT_TOTALS), text_of(guard->connection(), SUMMED_TOTALS));
        EXPECT_EQ(text_of(guard->connection(), KEPT_TOTALS), "p-1=2/1 p-2=10/2 p-3=4/1 p-4=1/1");
        EXPECT_EQ(count_of(guard->connection(), "SELECT COUNT(*) FROM dispensed_recount"), 0);
    }
    EXPECT_EQ(log_of_open(path).find("Dispensed totals differed"), std::string::npos);

    // A NULL total is never read, so with its item count right it is no difference.
    write_outside(path, "UPDATE dispensed_by_location SET quantity = NULL WHERE inventory_id = 'p-3'");
    EXPECT_EQ(log_of_open(path).find("Dispensed totals differed"), std::string::npos);
}

} // namespace
} // namespace tarvo::db
