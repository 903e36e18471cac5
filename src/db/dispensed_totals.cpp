#include "db/dispensed_totals.hpp"

#include <cstdint>
#include <string>

namespace tarvo::db {
namespace {

// Why the start-up trusts a stamp instead of the sums: every SQL write to the events and their
// items, from any connection, runs the triggers, which keep the totals exact even where REPLACE
// removes rows unseen. A write can pass them only while one of them is missing or different (a
// table rebuilt, a trigger dropped or made by another build), and that shows in the stored
// definitions of the totals' objects, which the stamp holds as they were at the last proof.
// The schema version would not do: the migrations make a trigger and a view again at every
// open. A check in slices in the background would also catch hand edits of the totals' own
// rows, at the price of a thread that outlives the open; an administrator who edits those can
// drop them instead, and the next start makes them again from the events.

// The totals of every location from its dispense items, in one pass over them: `quantity` as
// count_dispensed_recount sums it, NULL where the sum cannot be told exact. Kept on the side
// for the comparison and the fill.
constexpr std::string_view SUM_EVENTS = R"(DROP TABLE IF EXISTS temp.dispensed_fresh;
CREATE TEMP TABLE dispensed_fresh AS
SELECT ei.inventory_id AS inventory_id,
    CASE WHEN MIN(typeof(ei.quantity) = 'integer' AND ei.quantity >= 0) AND TOTAL(ei.quantity) < 9e15
        THEN CAST(TOTAL(ei.quantity) AS INTEGER) END AS quantity,
    COUNT(*) AS items
FROM events e CROSS JOIN event_items ei ON ei.event_id = e.id
WHERE +e.type = 'dispense' AND ei.inventory_id IS NOT NULL
GROUP BY ei.inventory_id)";

// The number of locations whose kept total is not the summed one: a different item count, a
// different exact quantity, or a counted location without dispense items.
constexpr std::string_view COUNT_DIFFERING
    = R"(SELECT (SELECT COUNT(*) FROM temp.dispensed_fresh f LEFT JOIN dispensed_by_location k ON k.inventory_id = f.inventory_id
        WHERE k.items IS NOT f.items OR (k.quantity IS NOT NULL AND k.quantity IS NOT f.quantity))
    + (SELECT COUNT(*) FROM dispensed_by_location k
        WHERE k.items IS NOT 0 AND k.inventory_id NOT IN (SELECT inventory_id FROM temp.dispensed_fresh)))";

// The notes first: clearing one sums its location again. A fill sums every location, so none is
// left stale.
constexpr std::string_view FILL = R"(DELETE FROM dispensed_recount;
DELETE FROM dispensed_stale;
DELETE FROM dispensed_by_location;
INSERT INTO dispensed_by_location (inventory_id, quantity, items)
SELECT inventory_id, quantity, items FROM temp.dispensed_fresh)";

// Every trigger of the totals, of this definition or an earlier one.
constexpr std::string_view LIST_TRIGGERS
    = R"(SELECT name FROM sqlite_master WHERE type = 'trigger' AND name LIKE 'count\_dispensed\_%' ESCAPE '\')";

// The stored definitions of the totals' objects and of the tables their triggers are on, in one
// text, and whether the stamp's table is there. Each with its row in the schema table, in the
// rows' order, which is the order SQLite loads the triggers in, and with the schema's version:
// an object dropped and made again with the same definition changes both (or the version alone
// when it takes the row it had), and a write may have passed while it was missing.
constexpr std::string_view OBJECTS
    = R"(SELECT group_concat(rowid || ' ' || type || ' ' || name || ': ' || sql, char(10)) || char(10)
        || 'schema version ' || (SELECT schema_version FROM pragma_schema_version),
    SUM(type = 'table' AND name = 'dispensed_proof')
FROM (SELECT rowid, type, name, sql FROM sqlite_master
    WHERE name IN ('dispensed_by_location', 'dispensed_recount', 'dispensed_stale', 'dispensed_proof', 'events',
            'event_items', 'cabinet_inventory')
        OR (type = 'trigger' AND name LIKE 'count\_dispensed\_%' ESCAPE '\')
    ORDER BY rowid))";

// The stamp of a proof: this definition and the objects as the transaction leaves them.
constexpr std::string_view STAMP = R"(INSERT OR REPLACE INTO dispensed_proof (id, definition, objects)
VALUES (1, ?1, ?2))";

struct Proof {
    bool current = false; // last made with this definition
    bool proven = false; // and every object as it was then
};

Result<std::string> stored_objects(Connection& connection, bool* stamped = nullptr)
{
    auto objects = TRY(connection.prepare(OBJECTS));
    if (!TRY(objects.step()))
        return std::string();
    if (stamped)
        *stamped = TRY(objects.column_optional_int64(1)).value_or(0) > 0;
    return TRY(objects.column_optional_text(0)).value_or("");
}

Result<Proof> read_proof(Connection& connection)
{
    bool stamped = false;
    auto objects = TRY(stored_objects(connection, &stamped));
    if (!stamped)
        return Proof {};
    // The stamp is compared as whatever the row holds: an odd value only means "not proven".
    auto stamp = TRY(connection.prepare("SELECT definition IS ?1, objects IS ?2 FROM dispensed_proof WHERE id = 1"));
    TRY_VOID(stamp.bind_all(dispensed_totals_sql(), objects));
    if (!TRY(stamp.step()) || !TRY(stamp.column_bool(0)))
        return Proof {};
    return Proof { .current = true, .proven = TRY(stamp.column_bool(1)) };
}

Result<void> drop_triggers(Connection& connection)
{
    std::string drops;
    {
        auto listed = TRY(connection.prepare(LIST_TRIGGERS));
        while (TRY(listed.step()))
            drops += "DROP TRIGGER \"" + TRY(listed.column_text(0)) + "\";";
    }
    return connection.execute_batch(drops);
}

Result<void> create_and_stamp(Connection& connection)
{
    TRY_VOID(connection.execute_batch(dispensed_totals_sql()));
    auto objects = TRY(stored_objects(connection));
    TRY(connection.execute(STAMP, dispensed_totals_sql(), objects));
    return {};
}

} // namespace

Result<void> ensure_dispensed_totals(Connection& connection)
{
    if (TRY(read_proof(connection)).current)
        return {};
    auto transaction = TRY(Transaction::begin(connection));
    TRY_VOID(drop_triggers(connection));
    TRY_VOID(connection.execute_batch("DROP TABLE IF EXISTS dispensed_recount; DROP TABLE IF EXISTS dispensed_stale; "
                                      "DROP TABLE IF EXISTS dispensed_by_location; DROP TABLE IF EXISTS "
                                      "dispensed_proof;"));
    TRY_VOID(create_and_stamp(connection));
    TRY_VOID(connection.execute_batch(SUM_EVENTS));
    TRY_VOID(connection.execute_batch(FILL));
    TRY_VOID(connection.execute_batch("DROP TABLE temp.dispensed_fresh"));
    return transaction.commit();
}

Result<std::uint64_t> rebuild_differing_totals(Connection& connection)
{
    auto proof = TRY(read_proof(connection));
    if (!proof.current || proof.proven)
        return 0;
    auto transaction = TRY(Transaction::begin(connection));
    // A trigger dropped or changed by hand is made again before the sums are compared.
    TRY_VOID(drop_triggers(connection));
    TRY_VOID(create_and_stamp(connection));
    TRY_VOID(connection.execute_batch(SUM_EVENTS));
    std::uint64_t differing = 0;
    {
        auto compare = TRY(connection.prepare(COUNT_DIFFERING));
        if (TRY(compare.step()))
            differing = static_cast<std::uint64_t>(TRY(compare.column_int64(0)));
    }
    if (differing > 0)
        TRY_VOID(connection.execute_batch(FILL));
    else // notes left by a write that was then skipped change no total, and no total is stale
        TRY_VOID(connection.execute_batch("DELETE FROM dispensed_recount; DELETE FROM dispensed_stale"));
    TRY_VOID(connection.execute_batch("DROP TABLE temp.dispensed_fresh"));
    TRY_VOID(transaction.commit());
    return differing;
}

} // namespace tarvo::db
