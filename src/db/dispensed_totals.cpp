#include "db/dispensed_totals.hpp"

#include <fmt/format.h>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::db {
namespace {

constexpr std::string_view DROP_OBJECTS = "DROP TRIGGER IF EXISTS count_dispensed_recount;\n"
                                          "DROP TRIGGER IF EXISTS count_dispensed_item_replace;\n"
                                          "DROP TRIGGER IF EXISTS count_dispensed_item_insert;\n"
                                          "DROP TRIGGER IF EXISTS count_dispensed_item_delete;\n"
                                          "DROP TRIGGER IF EXISTS count_dispensed_item_rekey;\n"
                                          "DROP TRIGGER IF EXISTS count_dispensed_item_update;\n"
                                          "DROP TRIGGER IF EXISTS count_dispensed_event_replace;\n"
                                          "DROP TRIGGER IF EXISTS count_dispensed_event_insert;\n"
                                          "DROP TRIGGER IF EXISTS count_dispensed_event_delete;\n"
                                          "DROP TRIGGER IF EXISTS count_dispensed_event_rekey;\n"
                                          "DROP TRIGGER IF EXISTS count_dispensed_event_update;\n"
                                          "DROP TABLE IF EXISTS dispensed_recount;\n"
                                          "DROP TABLE IF EXISTS dispensed_by_location;";

constexpr std::string_view RECOUNT_PENDING = "EXISTS (SELECT 1 FROM dispensed_recount)";

// SUM would raise on an overflow, so the sum is TOTAL's, which is exact while every item is a
// non-negative integer and the total stays below 2^53; any other location gets NULL.
constexpr std::string_view EXACT_SUM
    = "CASE WHEN MIN(typeof(ei.quantity) = 'integer' AND ei.quantity >= 0) AND TOTAL(ei.quantity) < 9e15\n"
      "        THEN CAST(TOTAL(ei.quantity) AS INTEGER) END";

// The totals of every location from its dispense items, in one pass over them.
std::string summed_from_events()
{
    return fmt::format("SELECT ei.inventory_id, {}, COUNT(*)\n"
                       "FROM events e CROSS JOIN event_items ei ON ei.event_id = e.id\n"
                       "WHERE +e.type = 'dispense' AND ei.inventory_id IS NOT NULL\n"
                       "GROUP BY ei.inventory_id",
        EXACT_SUM);
}

// Adds the rows of `source` (inventory_id, quantity) one by one. `+` turns an overflow into a
// REAL, which marks the sum as no longer exact.
std::string add_items(std::string_view source)
{
    return fmt::format(
        "INSERT INTO dispensed_by_location (inventory_id, quantity, items)\n"
        "    {}\n"
        "    ON CONFLICT (inventory_id) DO UPDATE SET\n"
        "        quantity = CASE WHEN typeof(quantity + excluded.quantity) = 'integer' THEN quantity + excluded.quantity "
        "END,\n"
        "        items = items + 1;",
        source);
}

constexpr std::string_view EXACT_QUANTITY = "CASE WHEN typeof({0}.quantity) = 'integer' AND {0}.quantity >= 0 THEN "
                                            "{0}.quantity END";

std::string exact_quantity(std::string_view row) { return fmt::format(fmt::runtime(EXACT_QUANTITY), row); }

// Takes one item away. While the sum is exact every counted item was a non-negative integer,
// so the difference stays exact and never overflows.
std::string remove_item(std::string_view condition)
{
    return fmt::format("UPDATE dispensed_by_location SET quantity = CASE WHEN items = 1 THEN 0 ELSE quantity - "
                       "OLD.quantity END,\n"
                       "        items = items - 1\n"
                       "    WHERE inventory_id = OLD.inventory_id{};",
        condition);
}

// Takes away every item of the event OLD.id.
std::string remove_event_items(std::string_view condition)
{
    constexpr std::string_view of_location
        = "FROM event_items x WHERE x.event_id = OLD.id AND x.inventory_id = dispensed_by_location.inventory_id";
    return fmt::format("UPDATE dispensed_by_location SET\n"
                       "        quantity = CASE WHEN items = (SELECT COUNT(*) {0}) THEN 0\n"
                       "            WHEN quantity IS NULL THEN NULL\n"
                       "            ELSE quantity - (SELECT SUM(x.quantity) {0}) END,\n"
                       "        items = items - (SELECT COUNT(*) {0})\n"
                       "    WHERE {1}inventory_id IN (SELECT inventory_id FROM event_items WHERE event_id = OLD.id);",
        of_location, condition);
}

std::string add_event_items(std::string_view condition)
{
    return add_items(fmt::format("SELECT ei.inventory_id, {}, 1 FROM event_items ei\n"
                                 "    WHERE {}ei.event_id = NEW.id AND ei.inventory_id IS NOT NULL",
        exact_quantity("ei"), condition));
}

// Clearing a note sums its location again from its items (count_dispensed_recount): that work sits
// in a trigger of its own, so the triggers that run for every item stay small.
constexpr std::string_view RECOUNT_NOTED = "DELETE FROM dispensed_recount;";

// Before a write that meets existing rows (REPLACE removes them, IGNORE skips the write, ABORT
// undoes the notes with the statement): notes the locations of their items, which each of
// `located` selects (with a WHERE clause). A conflict clause of a statement in a trigger gives
// way to the firing statement's own (OR REPLACE, OR ABORT ...); an upsert's does not.
std::string note_met_rows(
    std::string_view name, std::string_view timing, std::string_view when, std::vector<std::string> const& located)
{
    std::string body;
    for (auto const& source : located)
        body += fmt::format("    INSERT INTO dispensed_recount (inventory_id) {} ON CONFLICT DO NOTHING;\n", source);
    return fmt::format("CREATE TRIGGER {} {}\nWHEN {}\nBEGIN\n{}END", name, timing, when, body);
}

// An AFTER trigger that adds and takes away for `when` and then sums the noted locations again.
// The sums come last and are exact, so a noted location ends right whatever was added to it; a
// location nobody noted lost no row without its trigger, so adding to it is right.
std::string counting_trigger(
    std::string_view name, std::string_view timing, std::string_view when, std::initializer_list<std::string> changes)
{
    std::string body;
    for (auto const& statement : changes)
        body += fmt::format("    {}\n", statement);
    return fmt::format("CREATE TRIGGER {} {}\nWHEN {} OR {}\nBEGIN\n{}    {}\nEND", name, timing, when, RECOUNT_PENDING,
        body, RECOUNT_NOTED);
}

struct SchemaObject {
    std::string_view type;
    std::string_view name;
    std::string sql;
};

std::vector<SchemaObject> const& schema_objects()
{
    static std::vector<SchemaObject> const objects = [] {
        constexpr std::string_view is_dispense_item = "(SELECT type FROM events WHERE id = {}.event_id) = 'dispense'";
        auto const old_is_dispense = fmt::format(fmt::runtime(is_dispense_item), "OLD");
        auto const new_is_dispense = fmt::format(fmt::runtime(is_dispense_item), "NEW");
        auto const new_item_counts = fmt::format("NEW.inventory_id IS NOT NULL AND {}", new_is_dispense);
        // Look-ups by id and by rowid, each on its own: an OR of both in one WHERE clause costs a row
        // set, and a trigger's registers are cleared on every row it runs for.
        auto const met_items = [](std::string_view more) {
            return std::vector<std::string> {
                fmt::format(
                    "SELECT inventory_id FROM event_items WHERE id = NEW.id AND inventory_id IS NOT NULL{}", more),
                fmt::format(
                    "SELECT inventory_id FROM event_items WHERE rowid = NEW.rowid AND inventory_id IS NOT NULL{}", more)
            };
        };
        auto const met_event_items = [](std::string_view by_id, std::string_view by_rowid) {
            return std::vector<std::string> {
                fmt::format(
                    "SELECT inventory_id FROM event_items WHERE event_id = NEW.id AND inventory_id IS NOT NULL{}",
                    by_id),
                fmt::format("SELECT ei.inventory_id FROM events e CROSS JOIN event_items ei ON ei.event_id = e.id "
                            "WHERE e.rowid = NEW.rowid AND ei.inventory_id IS NOT NULL{}",
                    by_rowid)
            };
        };
        // Only a new id or rowid can meet another row; updates of other columns (the sync flags, a
        // batch) run none of these triggers.
        auto const rekeyed = "NEW.id IS NOT OLD.id OR NEW.rowid IS NOT OLD.rowid";
        return std::vector<SchemaObject> {
            { "table", "dispensed_by_location",
                "CREATE TABLE dispensed_by_location (\n"
                "    inventory_id TEXT PRIMARY KEY,\n"
                "    quantity INTEGER,\n"
                "    items INTEGER NOT NULL\n"
                ") WITHOUT ROWID" },
            { "table", "dispensed_recount",
                "CREATE TABLE dispensed_recount (\n    inventory_id TEXT PRIMARY KEY\n) WITHOUT ROWID" },
            { "trigger", "count_dispensed_recount",
                fmt::format("CREATE TRIGGER count_dispensed_recount AFTER DELETE ON dispensed_recount\n"
                            "BEGIN\n"
                            "    DELETE FROM dispensed_by_location WHERE inventory_id = OLD.inventory_id;\n"
                            "    INSERT INTO dispensed_by_location (inventory_id, quantity, items)\n"
                            "    SELECT ei.inventory_id, {}, COUNT(*)\n"
                            "    FROM event_items ei CROSS JOIN events e ON e.id = ei.event_id\n"
                            "    WHERE ei.inventory_id = OLD.inventory_id AND +e.type = 'dispense'\n"
                            "    GROUP BY ei.inventory_id;\n"
                            "END",
                    EXACT_SUM) },

            { "trigger", "count_dispensed_item_replace",
                note_met_rows("count_dispensed_item_replace", "BEFORE INSERT ON event_items",
                    "EXISTS (SELECT 1 FROM event_items WHERE id = NEW.id) OR EXISTS (SELECT 1 FROM event_items WHERE "
                    "rowid = NEW.rowid)",
                    met_items("")) },
            { "trigger", "count_dispensed_item_insert",
                counting_trigger("count_dispensed_item_insert", "AFTER INSERT ON event_items",
                    fmt::format("({})", new_item_counts),
                    { add_items(fmt::format(
                        "SELECT NEW.inventory_id, {}, 1 WHERE {}", exact_quantity("NEW"), new_item_counts)) }) },
            { "trigger", "count_dispensed_item_delete",
                fmt::format("CREATE TRIGGER count_dispensed_item_delete AFTER DELETE ON event_items\n"
                            "WHEN OLD.inventory_id IS NOT NULL AND {}\n"
                            "BEGIN\n    {}\nEND",
                    old_is_dispense, remove_item("")) },
            { "trigger", "count_dispensed_item_rekey",
                note_met_rows("count_dispensed_item_rekey", "BEFORE UPDATE OF id, rowid ON event_items", rekeyed,
                    met_items(" AND rowid IS NOT OLD.rowid")) },
            { "trigger", "count_dispensed_item_update",
                counting_trigger("count_dispensed_item_update",
                    "AFTER UPDATE OF id, rowid, event_id, inventory_id, quantity ON event_items",
                    "OLD.event_id IS NOT NEW.event_id OR OLD.inventory_id IS NOT NEW.inventory_id OR OLD.quantity IS "
                    "NOT NEW.quantity",
                    { remove_item(fmt::format(" AND {}", old_is_dispense)),
                        add_items(fmt::format(
                            "SELECT NEW.inventory_id, {}, 1 WHERE {}", exact_quantity("NEW"), new_item_counts)) }) },

            { "trigger", "count_dispensed_event_replace",
                note_met_rows("count_dispensed_event_replace", "BEFORE INSERT ON events",
                    "EXISTS (SELECT 1 FROM events WHERE id = NEW.id) OR EXISTS (SELECT 1 FROM events WHERE rowid = "
                    "NEW.rowid)",
                    met_event_items("", "")) },
            // The items of an event that is only now inserted (an import) count with it.
            { "trigger", "count_dispensed_event_insert",
                counting_trigger("count_dispensed_event_insert", "AFTER INSERT ON events", "NEW.type = 'dispense'",
                    { add_event_items("NEW.type = 'dispense' AND ") }) },
            { "trigger", "count_dispensed_event_delete",
                fmt::format("CREATE TRIGGER count_dispensed_event_delete AFTER DELETE ON events\n"
                            "WHEN OLD.type = 'dispense'\n"
                            "BEGIN\n    {}\nEND",
                    remove_event_items("")) },
            { "trigger", "count_dispensed_event_rekey",
                note_met_rows("count_dispensed_event_rekey", "BEFORE UPDATE OF id, rowid ON events", rekeyed,
                    met_event_items(" AND NEW.id IS NOT OLD.id", " AND NEW.rowid IS NOT OLD.rowid")) },
            { "trigger", "count_dispensed_event_update",
                counting_trigger("count_dispensed_event_update", "AFTER UPDATE OF id, rowid, type ON events",
                    "OLD.id IS NOT NEW.id OR OLD.type IS NOT NEW.type",
                    { remove_event_items("OLD.type = 'dispense' AND "),
                        add_event_items("NEW.type = 'dispense' AND ") }) },
        };
    }();
    return objects;
}

// True when every object is stored with its current definition.
Result<bool> objects_current(Connection& connection)
{
    auto stored = TRY(connection.prepare("SELECT sql FROM sqlite_master WHERE type = ?1 AND name = ?2"));
    for (auto const& object : schema_objects()) {
        stored.reset();
        TRY_VOID(stored.bind_all(object.type, object.name));
        if (!TRY(stored.step()) || TRY(stored.column_optional_text(0)) != object.sql)
            return false;
    }
    return true;
}

Result<void> fill(Connection& connection)
{
    return connection.execute_batch(
        fmt::format("INSERT INTO dispensed_by_location (inventory_id, quantity, items)\n{}", summed_from_events()));
}

} // namespace

Result<void> ensure_dispensed_totals(Connection& connection)
{
    if (TRY(objects_current(connection)))
        return {};
    auto transaction = TRY(Transaction::begin(connection));
    TRY_VOID(connection.execute_batch(DROP_OBJECTS));
    for (auto const& object : schema_objects())
        TRY_VOID(connection.execute_batch(object.sql));
    TRY_VOID(fill(connection));
    return transaction.commit();
}

Result<std::uint64_t> rebuild_differing_totals(Connection& connection)
{
    if (!TRY(objects_current(connection)))
        return 0;
    std::uint64_t differing = 0;
    {
        auto compare = TRY(connection.prepare(fmt::format(
            "WITH fresh (inventory_id, quantity, items) AS MATERIALIZED (\n{}\n)\n"
            "SELECT (SELECT COUNT(*) FROM fresh f LEFT JOIN dispensed_by_location k ON k.inventory_id = "
            "f.inventory_id\n"
            "        WHERE k.items IS NOT f.items OR (k.quantity IS NOT NULL AND k.quantity IS NOT f.quantity))\n"
            "    + (SELECT COUNT(*) FROM dispensed_by_location k\n"
            "        WHERE k.items IS NOT 0 AND k.inventory_id NOT IN (SELECT inventory_id FROM fresh))",
            summed_from_events())));
        if (TRY(compare.step()))
            differing = static_cast<std::uint64_t>(TRY(compare.column_int64(0)));
    }
    if (differing == 0) {
        // Notes left by a write that was then skipped change no total.
        auto noted = TRY(connection.prepare("SELECT EXISTS (SELECT 1 FROM dispensed_recount)"));
        if (TRY(noted.step()) && TRY(noted.column_bool(0)))
            TRY_VOID(connection.execute_batch("DELETE FROM dispensed_recount"));
        return 0;
    }
    auto transaction = TRY(Transaction::begin(connection));
    // The notes first: clearing one sums its location again.
    TRY_VOID(connection.execute_batch("DELETE FROM dispensed_recount; DELETE FROM dispensed_by_location;"));
    TRY_VOID(fill(connection));
    TRY_VOID(transaction.commit());
    return differing;
}

} // namespace tarvo::db
