#include "db/dispensed_totals.hpp"

#include <fmt/format.h>
#include <string>
#include <string_view>

namespace tarvo::db {
namespace {

constexpr std::string_view OBJECTS_PRESENT
    = "SELECT COUNT(*) = 7 FROM sqlite_master WHERE (type = 'table' AND name = 'dispensed_by_location') OR "
      "(type = 'trigger' AND name IN ('count_dispensed_item_insert', 'count_dispensed_item_delete', "
      "'count_dispensed_item_update', 'count_dispensed_event_insert', 'count_dispensed_event_delete', "
      "'count_dispensed_event_update'))";

constexpr std::string_view DROP_OBJECTS = "DROP TRIGGER IF EXISTS count_dispensed_item_insert;\n"
                                          "DROP TRIGGER IF EXISTS count_dispensed_item_delete;\n"
                                          "DROP TRIGGER IF EXISTS count_dispensed_item_update;\n"
                                          "DROP TRIGGER IF EXISTS count_dispensed_event_insert;\n"
                                          "DROP TRIGGER IF EXISTS count_dispensed_event_delete;\n"
                                          "DROP TRIGGER IF EXISTS count_dispensed_event_update;\n"
                                          "DROP TABLE IF EXISTS dispensed_by_location;";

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

std::string create_objects()
{
    constexpr std::string_view is_dispense_item = "(SELECT type FROM events WHERE id = {}.event_id) = 'dispense'";
    auto const old_is_dispense = fmt::format(fmt::runtime(is_dispense_item), "OLD");
    auto const new_is_dispense = fmt::format(fmt::runtime(is_dispense_item), "NEW");
    return fmt::format(
        "CREATE TABLE dispensed_by_location (\n"
        "    inventory_id TEXT PRIMARY KEY,\n"
        "    quantity INTEGER,\n"
        "    items INTEGER NOT NULL\n"
        ") WITHOUT ROWID;\n"
        "CREATE TRIGGER count_dispensed_item_insert AFTER INSERT ON event_items\n"
        "WHEN NEW.inventory_id IS NOT NULL AND {new_dispense}\n"
        "BEGIN\n    {add_new}\nEND;\n"
        "CREATE TRIGGER count_dispensed_item_delete AFTER DELETE ON event_items\n"
        "WHEN OLD.inventory_id IS NOT NULL AND {old_dispense}\n"
        "BEGIN\n    {remove_old}\nEND;\n"
        "CREATE TRIGGER count_dispensed_item_update AFTER UPDATE OF event_id, inventory_id, quantity ON event_items\n"
        "BEGIN\n    {remove_old_if}\n    {add_new_if}\nEND;\n"
        "CREATE TRIGGER count_dispensed_event_insert AFTER INSERT ON events\n"
        "WHEN NEW.type = 'dispense'\n"
        "BEGIN\n    {add_event}\nEND;\n"
        "CREATE TRIGGER count_dispensed_event_delete AFTER DELETE ON events\n"
        "WHEN OLD.type = 'dispense'\n"
        "BEGIN\n    {remove_event}\nEND;\n"
        "CREATE TRIGGER count_dispensed_event_update AFTER UPDATE OF id, type ON events\n"
        "WHEN OLD.id IS NOT NEW.id OR OLD.type IS NOT NEW.type\n"
        "BEGIN\n    {remove_event_if}\n    {add_event_if}\nEND;",
        fmt::arg("new_dispense", new_is_dispense), fmt::arg("old_dispense", old_is_dispense),
        fmt::arg("add_new", add_items(fmt::format("VALUES (NEW.inventory_id, {}, 1)", exact_quantity("NEW")))),
        fmt::arg("remove_old", remove_item("")),
        fmt::arg("remove_old_if", remove_item(fmt::format(" AND {}", old_is_dispense))),
        fmt::arg("add_new_if",
            add_items(fmt::format("SELECT NEW.inventory_id, {}, 1 WHERE NEW.inventory_id IS NOT NULL AND {}",
                exact_quantity("NEW"), new_is_dispense))),
        fmt::arg("add_event", add_event_items("")), fmt::arg("remove_event", remove_event_items("")),
        fmt::arg("remove_event_if", remove_event_items("OLD.type = 'dispense' AND ")),
        fmt::arg("add_event_if", add_event_items("NEW.type = 'dispense' AND ")));
}

// One pass over the dispense items. SUM would raise on an overflow, so the sum is TOTAL's,
// which is exact while every item is a non-negative integer and the total stays below 2^53;
// any other location stays NULL.
constexpr std::string_view FILL = R"(INSERT INTO dispensed_by_location (inventory_id, quantity, items)
SELECT ei.inventory_id,
    CASE WHEN MIN(typeof(ei.quantity) = 'integer' AND ei.quantity >= 0) AND TOTAL(ei.quantity) < 9e15
        THEN CAST(TOTAL(ei.quantity) AS INTEGER) END,
    COUNT(*)
FROM events e CROSS JOIN event_items ei ON ei.event_id = e.id
WHERE +e.type = 'dispense' AND ei.inventory_id IS NOT NULL
GROUP BY ei.inventory_id)";

} // namespace

Result<void> ensure_dispensed_totals(Connection& connection)
{
    {
        auto present = TRY(connection.prepare(OBJECTS_PRESENT));
        if (TRY(present.step()) && TRY(present.column_bool(0)))
            return {};
    }
    auto transaction = TRY(Transaction::begin(connection));
    TRY_VOID(connection.execute_batch(DROP_OBJECTS));
    TRY_VOID(connection.execute_batch(create_objects()));
    TRY_VOID(connection.execute_batch(FILL));
    return transaction.commit();
}

} // namespace tarvo::db
