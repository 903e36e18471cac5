-- The dispensed quantity of each location, kept by triggers in the same transaction as every
-- movement, so the most-dispensed answers read a few hundred rows instead of every event.
-- Runs as one batch after the triggers of an earlier definition were dropped; the tables keep
-- their rows when they exist already.
--
-- The triggers must hold on connections this program does not control, where REPLACE removes a
-- conflicting row without its delete triggers (recursive triggers off). An insert that meets an
-- existing row therefore first notes the locations of that row's items and its own in
-- `dispensed_recount`, and clearing a note sums its location again from the items themselves.
-- A note whose write was then skipped (OR IGNORE) changed nothing, and the next clearing sums it
-- again to the same total.
--
-- SQLite runs the triggers of one table and timing newest first: each pair below that relies on
-- an order is created in the reverse of that order.

-- A location is counted while it holds dispense items (`items` > 0). `quantity` is NULL once it
-- can no longer be told equal to SUM over those items: an item that is not a non-negative
-- integer, or a sum past the 64-bit range. Readers sum the events while any counted row is NULL.
CREATE TABLE IF NOT EXISTS dispensed_by_location (
    inventory_id TEXT PRIMARY KEY,
    quantity INTEGER,
    items INTEGER NOT NULL
) WITHOUT ROWID;

-- Locations to sum again from their items once the write that noted them has run.
CREATE TABLE IF NOT EXISTS dispensed_recount (
    inventory_id TEXT PRIMARY KEY
) WITHOUT ROWID;

-- Removed locations whose total still counts items the sweep of removed positions has unlinked:
-- it writes with the triggers off and sums a location again only with the last of its items,
-- so a sweep that stopped before that (a kill, a full disk) leaves the total behind the items.
-- No reader sees it while no position holds the id; a position written under it is summed
-- again from its items. Noted in the transaction of each slice that leaves such a total and
-- dropped by every sum of the location.
CREATE TABLE IF NOT EXISTS dispensed_stale (
    inventory_id TEXT PRIMARY KEY
) WITHOUT ROWID;

-- This script and the stored definitions of the totals' objects and of the tables they follow,
-- as they were when the totals were last made or proven from the events. Only a change of
-- those lets a write reach the events without the triggers, so while they are the same the
-- start-up reads nothing else.
CREATE TABLE IF NOT EXISTS dispensed_proof (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    definition TEXT NOT NULL,
    objects TEXT NOT NULL
);

-- A cleared note makes its location's total the sum of its items, whatever it held before.
-- SUM would raise on an overflow, so the sum is TOTAL's, exact while every item is a
-- non-negative integer and the total stays below 2^53; any other location gets NULL.
CREATE TRIGGER count_dispensed_recount AFTER DELETE ON dispensed_recount
BEGIN
    DELETE FROM dispensed_stale WHERE inventory_id = OLD.inventory_id;
    DELETE FROM dispensed_by_location WHERE inventory_id = OLD.inventory_id;
    INSERT INTO dispensed_by_location (inventory_id, quantity, items)
    SELECT ei.inventory_id,
        CASE WHEN MIN(typeof(ei.quantity) = 'integer' AND ei.quantity >= 0) AND TOTAL(ei.quantity) < 9e15
            THEN CAST(TOTAL(ei.quantity) AS INTEGER) END,
        COUNT(*)
    FROM event_items ei CROSS JOIN events e ON e.id = ei.event_id
    WHERE ei.inventory_id = OLD.inventory_id AND +e.type = 'dispense'
    GROUP BY ei.inventory_id;
END;

-- Notes are cleared after every insert that left one, which sums their locations again. A
-- trigger of its own: the DELETE costs several times what the triggers that run for every item
-- do, and the WHEN spares it to all but the rare insert that met another row.
CREATE TRIGGER count_dispensed_item_recount AFTER INSERT ON event_items
WHEN EXISTS (SELECT 1 FROM dispensed_recount)
BEGIN
    DELETE FROM dispensed_recount;
END;

-- A new dispense item adds itself to its location unless that location is noted, whose sum
-- counts it (fires before count_dispensed_item_recount). `+` turns an overflow into a REAL,
-- which marks the sum as no longer exact. The event's type is read over a range of one id,
-- which the covering index on (id, type) answers alone; an equality takes the id's own index
-- and then the event's row.
CREATE TRIGGER count_dispensed_item_insert AFTER INSERT ON event_items
WHEN NEW.inventory_id IS NOT NULL
    AND (SELECT type FROM events WHERE id >= NEW.event_id AND id <= NEW.event_id) = 'dispense'
    AND NOT EXISTS (SELECT 1 FROM dispensed_recount WHERE inventory_id = NEW.inventory_id)
BEGIN
    INSERT INTO dispensed_by_location (inventory_id, quantity, items)
    VALUES (NEW.inventory_id, CASE WHEN typeof(NEW.quantity) = 'integer' AND NEW.quantity >= 0 THEN NEW.quantity END, 1)
    ON CONFLICT (inventory_id) DO UPDATE SET
        quantity = CASE WHEN typeof(quantity + excluded.quantity) = 'integer' THEN quantity + excluded.quantity END,
        items = items + 1;
END;

-- An insert that meets an item by id or rowid notes that item's location and its own: REPLACE
-- removes the met item unseen. The test runs for every item, by id and by rowid each on its
-- own, since an OR of both in one WHERE clause costs a row set; the body, which runs only on
-- a met item, is one statement, since every run of the trigger pays for its body's registers.
-- A conflict clause of a statement in a trigger gives way to the firing statement's own, an
-- upsert's does not, so the notes stay under OR IGNORE.
CREATE TRIGGER count_dispensed_item_replace BEFORE INSERT ON event_items
WHEN EXISTS (SELECT 1 FROM event_items WHERE id = NEW.id) OR EXISTS (SELECT 1 FROM event_items WHERE rowid = NEW.rowid)
BEGIN
    INSERT INTO dispensed_recount (inventory_id)
        SELECT inventory_id FROM event_items WHERE (id = NEW.id OR rowid = NEW.rowid) AND inventory_id IS NOT NULL
        UNION ALL SELECT NEW.inventory_id WHERE NEW.inventory_id IS NOT NULL
        ON CONFLICT DO NOTHING;
END;

-- A deleted dispense item leaves its location; the last one leaves it exact again. While the
-- sum is exact every counted item was a non-negative integer, so the difference stays exact.
CREATE TRIGGER count_dispensed_item_delete AFTER DELETE ON event_items
WHEN OLD.inventory_id IS NOT NULL AND (SELECT type FROM events WHERE id = OLD.event_id) = 'dispense'
BEGIN
    UPDATE dispensed_by_location SET quantity = CASE WHEN items = 1 THEN 0 ELSE quantity - OLD.quantity END,
        items = items - 1
    WHERE inventory_id = OLD.inventory_id;
END;

-- An item given a new id or rowid that meets another item notes that item's location; the
-- rowid goes by three names, and a trigger's column list matches them by name.
CREATE TRIGGER count_dispensed_item_rekey BEFORE UPDATE OF id, rowid, oid, _rowid_ ON event_items
WHEN NEW.id IS NOT OLD.id OR NEW.rowid IS NOT OLD.rowid
BEGIN
    INSERT INTO dispensed_recount (inventory_id)
        SELECT inventory_id FROM event_items WHERE id = NEW.id AND inventory_id IS NOT NULL AND rowid IS NOT OLD.rowid
        ON CONFLICT DO NOTHING;
    INSERT INTO dispensed_recount (inventory_id)
        SELECT inventory_id FROM event_items WHERE rowid = NEW.rowid AND inventory_id IS NOT NULL
            AND rowid IS NOT OLD.rowid
        ON CONFLICT DO NOTHING;
END;

-- A changed item leaves its old location and joins its new one, then noted locations are
-- summed again. Updates of other columns (a batch, an expiry date) run nothing.
CREATE TRIGGER count_dispensed_item_update
AFTER UPDATE OF id, rowid, oid, _rowid_, event_id, inventory_id, quantity ON event_items
WHEN OLD.event_id IS NOT NEW.event_id OR OLD.inventory_id IS NOT NEW.inventory_id OR OLD.quantity IS NOT NEW.quantity
    OR EXISTS (SELECT 1 FROM dispensed_recount)
BEGIN
    UPDATE dispensed_by_location SET quantity = CASE WHEN items = 1 THEN 0 ELSE quantity - OLD.quantity END,
        items = items - 1
    WHERE inventory_id = OLD.inventory_id AND (SELECT type FROM events WHERE id = OLD.event_id) = 'dispense';
    INSERT INTO dispensed_by_location (inventory_id, quantity, items)
    SELECT NEW.inventory_id, CASE WHEN typeof(NEW.quantity) = 'integer' AND NEW.quantity >= 0 THEN NEW.quantity END, 1
    WHERE NEW.inventory_id IS NOT NULL AND (SELECT type FROM events WHERE id = NEW.event_id) = 'dispense'
    ON CONFLICT (inventory_id) DO UPDATE SET
        quantity = CASE WHEN typeof(quantity + excluded.quantity) = 'integer' THEN quantity + excluded.quantity END,
        items = items + 1;
    DELETE FROM dispensed_recount;
END;

-- Notes left by an event's insert are cleared after it, which sums their locations again.
CREATE TRIGGER count_dispensed_event_recount AFTER INSERT ON events
WHEN EXISTS (SELECT 1 FROM dispensed_recount)
BEGIN
    DELETE FROM dispensed_recount;
END;

-- The items of a dispense that is only now inserted (an import) count with it, unless their
-- location is noted (fires before count_dispensed_event_recount).
CREATE TRIGGER count_dispensed_event_insert AFTER INSERT ON events
WHEN NEW.type = 'dispense' AND EXISTS (SELECT 1 FROM event_items WHERE event_id = NEW.id)
BEGIN
    INSERT INTO dispensed_by_location (inventory_id, quantity, items)
    SELECT ei.inventory_id, CASE WHEN typeof(ei.quantity) = 'integer' AND ei.quantity >= 0 THEN ei.quantity END, 1
    FROM event_items ei
    WHERE ei.event_id = NEW.id AND ei.inventory_id IS NOT NULL
        AND NOT EXISTS (SELECT 1 FROM dispensed_recount r WHERE r.inventory_id = ei.inventory_id)
    ON CONFLICT (inventory_id) DO UPDATE SET
        quantity = CASE WHEN typeof(quantity + excluded.quantity) = 'integer' THEN quantity + excluded.quantity END,
        items = items + 1;
END;

-- An insert that meets an event by id or rowid notes the locations of that event's items:
-- REPLACE removes the met event unseen, and its items no longer count once its id names
-- another type.
CREATE TRIGGER count_dispensed_event_replace BEFORE INSERT ON events
WHEN EXISTS (SELECT 1 FROM events WHERE id = NEW.id) OR EXISTS (SELECT 1 FROM events WHERE rowid = NEW.rowid)
BEGIN
    INSERT INTO dispensed_recount (inventory_id)
        SELECT inventory_id FROM event_items WHERE event_id = NEW.id AND inventory_id IS NOT NULL ON CONFLICT DO NOTHING;
    INSERT INTO dispensed_recount (inventory_id)
        SELECT ei.inventory_id FROM events e CROSS JOIN event_items ei ON ei.event_id = e.id
        WHERE e.rowid = NEW.rowid AND ei.inventory_id IS NOT NULL ON CONFLICT DO NOTHING;
END;

-- A deleted dispense takes its items away from their locations.
CREATE TRIGGER count_dispensed_event_delete AFTER DELETE ON events
WHEN OLD.type = 'dispense'
BEGIN
    UPDATE dispensed_by_location SET
        quantity = CASE WHEN items = (SELECT COUNT(*) FROM event_items x
                WHERE x.event_id = OLD.id AND x.inventory_id = dispensed_by_location.inventory_id) THEN 0
            WHEN quantity IS NULL THEN NULL
            ELSE quantity - (SELECT SUM(x.quantity) FROM event_items x
                WHERE x.event_id = OLD.id AND x.inventory_id = dispensed_by_location.inventory_id) END,
        items = items - (SELECT COUNT(*) FROM event_items x
            WHERE x.event_id = OLD.id AND x.inventory_id = dispensed_by_location.inventory_id)
    WHERE inventory_id IN (SELECT inventory_id FROM event_items WHERE event_id = OLD.id);
END;

-- An event given a new id or rowid that meets another event notes the locations of its items.
CREATE TRIGGER count_dispensed_event_rekey BEFORE UPDATE OF id, rowid, oid, _rowid_ ON events
WHEN NEW.id IS NOT OLD.id OR NEW.rowid IS NOT OLD.rowid
BEGIN
    INSERT INTO dispensed_recount (inventory_id)
        SELECT inventory_id FROM event_items WHERE event_id = NEW.id AND inventory_id IS NOT NULL
            AND NEW.id IS NOT OLD.id
        ON CONFLICT DO NOTHING;
    INSERT INTO dispensed_recount (inventory_id)
        SELECT ei.inventory_id FROM events e CROSS JOIN event_items ei ON ei.event_id = e.id
        WHERE e.rowid = NEW.rowid AND ei.inventory_id IS NOT NULL AND NEW.rowid IS NOT OLD.rowid
        ON CONFLICT DO NOTHING;
END;

-- An event whose id or type changed moves its items in or out of the dispensed totals: the
-- old event's items leave, the new one's join, then noted locations are summed again.
CREATE TRIGGER count_dispensed_event_update AFTER UPDATE OF id, rowid, oid, _rowid_, type ON events
WHEN OLD.id IS NOT NEW.id OR OLD.type IS NOT NEW.type OR EXISTS (SELECT 1 FROM dispensed_recount)
BEGIN
    UPDATE dispensed_by_location SET
        quantity = CASE WHEN items = (SELECT COUNT(*) FROM event_items x
                WHERE x.event_id = OLD.id AND x.inventory_id = dispensed_by_location.inventory_id) THEN 0
            WHEN quantity IS NULL THEN NULL
            ELSE quantity - (SELECT SUM(x.quantity) FROM event_items x
                WHERE x.event_id = OLD.id AND x.inventory_id = dispensed_by_location.inventory_id) END,
        items = items - (SELECT COUNT(*) FROM event_items x
            WHERE x.event_id = OLD.id AND x.inventory_id = dispensed_by_location.inventory_id)
    WHERE OLD.type = 'dispense' AND inventory_id IN (SELECT inventory_id FROM event_items WHERE event_id = OLD.id);
    INSERT INTO dispensed_by_location (inventory_id, quantity, items)
    SELECT ei.inventory_id, CASE WHEN typeof(ei.quantity) = 'integer' AND ei.quantity >= 0 THEN ei.quantity END, 1
    FROM event_items ei
    WHERE NEW.type = 'dispense' AND ei.event_id = NEW.id AND ei.inventory_id IS NOT NULL
    ON CONFLICT (inventory_id) DO UPDATE SET
        quantity = CASE WHEN typeof(quantity + excluded.quantity) = 'integer' THEN quantity + excluded.quantity END,
        items = items + 1;
    DELETE FROM dispensed_recount;
END;

-- A position written under an id whose total the sweep left behind is summed again from the
-- items that name it, whoever writes it: a pull, or another tool restoring a row, with the
-- kiosk running or not. Any other position insert pays for one look at an empty table; the
-- stock updates of every movement run neither trigger.
CREATE TRIGGER count_dispensed_position_insert AFTER INSERT ON cabinet_inventory
WHEN EXISTS (SELECT 1 FROM dispensed_stale WHERE inventory_id = NEW.id)
BEGIN
    INSERT INTO dispensed_recount (inventory_id) VALUES (NEW.id) ON CONFLICT DO NOTHING;
    DELETE FROM dispensed_recount WHERE inventory_id = NEW.id;
END;

-- The same for a position given such an id.
CREATE TRIGGER count_dispensed_position_rekey AFTER UPDATE OF id ON cabinet_inventory
WHEN NEW.id IS NOT OLD.id AND EXISTS (SELECT 1 FROM dispensed_stale WHERE inventory_id = NEW.id)
BEGIN
    INSERT INTO dispensed_recount (inventory_id) VALUES (NEW.id) ON CONFLICT DO NOTHING;
    DELETE FROM dispensed_recount WHERE inventory_id = NEW.id;
END;
