-- Layout of tracking_cabinet.db. Runs as one batch at every open, so every statement is
-- IF NOT EXISTS; changes to objects that older files already hold belong to the migrations.

CREATE TABLE IF NOT EXISTS cabinet_config (
    id TEXT PRIMARY KEY CHECK (id = 'singleton'),
    cabinet_id TEXT NOT NULL UNIQUE,
    location TEXT,
    num_doors INTEGER DEFAULT 8,
    num_shelves INTEGER DEFAULT 4,
    num_positions_per_shelf INTEGER DEFAULT 8,
    created_at INTEGER NOT NULL,
    updated_at INTEGER
);

CREATE TABLE IF NOT EXISTS product_catalog (
    sku TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    manufacturer TEXT,
    category TEXT,
    requires_tracking BOOLEAN DEFAULT 0,
    unit_type TEXT,
    description TEXT,
    created_at INTEGER NOT NULL,
    updated_at INTEGER,
    synced INTEGER DEFAULT 0,
    sync_attempts INTEGER DEFAULT 0,
    last_sync_attempt INTEGER
);

CREATE INDEX IF NOT EXISTS idx_catalog_category ON product_catalog(category);
CREATE INDEX IF NOT EXISTS idx_catalog_tracking ON product_catalog(requires_tracking);
CREATE INDEX IF NOT EXISTS idx_catalog_name_lower ON product_catalog(LOWER(name));

CREATE TABLE IF NOT EXISTS cabinet_inventory (
    id TEXT PRIMARY KEY,
    cabinet_id TEXT NOT NULL,
    sku TEXT NOT NULL,
    door TEXT NOT NULL CHECK(door GLOB '[A-Z]'),
    shelf TEXT NOT NULL CHECK(shelf GLOB '[1-9]' OR shelf GLOB '[1-9][0-9]'),
    position_range TEXT NOT NULL CHECK(
        position_range GLOB '[1-9]' OR
        position_range GLOB '[1-9][0-9]' OR
        (position_range GLOB '[1-9]:[1-9]' OR
         position_range GLOB '[1-9]:[1-9][0-9]' OR
         position_range GLOB '[1-9][0-9]:[1-9]' OR
         position_range GLOB '[1-9][0-9]:[1-9][0-9]')
    ),
    stock INTEGER DEFAULT 0,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    synced INTEGER DEFAULT 0,
    sync_attempts INTEGER DEFAULT 0,
    last_sync_attempt INTEGER,
    FOREIGN KEY (sku) REFERENCES product_catalog(sku),
    UNIQUE(cabinet_id, door, shelf, position_range)
);

CREATE INDEX IF NOT EXISTS idx_inventory_cabinet ON cabinet_inventory(cabinet_id);
CREATE INDEX IF NOT EXISTS idx_inventory_sku ON cabinet_inventory(sku);
CREATE INDEX IF NOT EXISTS idx_inventory_sku_lower ON cabinet_inventory(LOWER(sku));
CREATE INDEX IF NOT EXISTS idx_inventory_location ON cabinet_inventory(door, shelf, position_range);

CREATE TABLE IF NOT EXISTS patients (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    bed TEXT,
    admission_date INTEGER,
    status TEXT DEFAULT 'active',
    last_dispensation INTEGER,
    created_at INTEGER NOT NULL,
    updated_at INTEGER,
    synced INTEGER DEFAULT 0,
    sync_attempts INTEGER DEFAULT 0,
    last_sync_attempt INTEGER
);

CREATE INDEX IF NOT EXISTS idx_patients_status ON patients(status);

CREATE TABLE IF NOT EXISTS events (
    id TEXT PRIMARY KEY,
    type TEXT NOT NULL,
    user_id TEXT NOT NULL,
    patient_id TEXT,
    timestamp INTEGER NOT NULL,
    notes TEXT,
    video_filename TEXT,
    synced INTEGER DEFAULT 0,
    sync_attempts INTEGER DEFAULT 0,
    last_sync_attempt INTEGER,
    CHECK (type IN ('dispense', 'return', 'load', 'adjust'))
);

CREATE INDEX IF NOT EXISTS idx_events_timestamp ON events(timestamp);
CREATE INDEX IF NOT EXISTS idx_events_type ON events(type);
CREATE INDEX IF NOT EXISTS idx_events_patient ON events(patient_id);
CREATE INDEX IF NOT EXISTS idx_events_patient_type ON events(patient_id, type);
CREATE INDEX IF NOT EXISTS idx_events_user ON events(user_id);
-- Covering: the top-product sums read every event's type without the table.
CREATE INDEX IF NOT EXISTS idx_events_id_type ON events(id, type);

CREATE TABLE IF NOT EXISTS event_items (
    id TEXT PRIMARY KEY,
    event_id TEXT NOT NULL,
    inventory_id TEXT,
    quantity INTEGER NOT NULL,
    batch_number TEXT,
    expiry_date INTEGER,
    reason TEXT,
    FOREIGN KEY (event_id) REFERENCES events(id),
    FOREIGN KEY (inventory_id) REFERENCES cabinet_inventory(id)
);

CREATE INDEX IF NOT EXISTS idx_event_items_event ON event_items(event_id);
CREATE INDEX IF NOT EXISTS idx_event_items_inventory ON event_items(inventory_id);
-- Covering, in the events' id order: the top-product sums read every item without the table.
CREATE INDEX IF NOT EXISTS idx_event_items_event_inventory ON event_items(event_id, inventory_id, quantity);

-- Reserved for the active user; login state lives in the kiosk-state database.
CREATE TABLE IF NOT EXISTS sessions (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    user_id TEXT,
    started_at INTEGER,
    last_activity INTEGER
);

-- Stock changes only through these triggers, once per inserted item row.
CREATE TRIGGER IF NOT EXISTS update_stock_after_dispense
AFTER INSERT ON event_items
WHEN (SELECT type FROM events WHERE id = NEW.event_id) = 'dispense'
BEGIN
    UPDATE cabinet_inventory SET stock = stock - NEW.quantity, updated_at = unixepoch() WHERE id = NEW.inventory_id;
END;

CREATE TRIGGER IF NOT EXISTS update_stock_after_return
AFTER INSERT ON event_items
WHEN (SELECT type FROM events WHERE id = NEW.event_id) = 'return'
BEGIN
    UPDATE cabinet_inventory SET stock = stock + NEW.quantity, updated_at = unixepoch() WHERE id = NEW.inventory_id;
END;

CREATE TRIGGER IF NOT EXISTS update_stock_after_load
AFTER INSERT ON event_items
WHEN (SELECT type FROM events WHERE id = NEW.event_id) = 'load'
BEGIN
    UPDATE cabinet_inventory SET stock = stock + NEW.quantity, updated_at = unixepoch() WHERE id = NEW.inventory_id;
END;

-- The quantity of an adjustment is the signed change.
CREATE TRIGGER IF NOT EXISTS update_stock_after_adjust
AFTER INSERT ON event_items
WHEN (SELECT type FROM events WHERE id = NEW.event_id) = 'adjust'
BEGIN
    UPDATE cabinet_inventory SET stock = stock + NEW.quantity, updated_at = unixepoch() WHERE id = NEW.inventory_id;
END;

CREATE TRIGGER IF NOT EXISTS update_patient_last_dispensation
AFTER INSERT ON events
WHEN NEW.type = 'dispense' AND NEW.patient_id IS NOT NULL
BEGIN
    UPDATE patients SET last_dispensation = NEW.timestamp WHERE id = NEW.patient_id;
END;

CREATE TRIGGER IF NOT EXISTS mark_inventory_unsynced
AFTER UPDATE OF stock ON cabinet_inventory
BEGIN
    UPDATE cabinet_inventory SET synced = 0 WHERE id = NEW.id;
END;

-- Dispenses and adjustments get their batch and expiry after the doors close, so only loads
-- and returns of tracked products are refused here.
CREATE TRIGGER IF NOT EXISTS validate_batch_for_tracked_items
BEFORE INSERT ON event_items
BEGIN
    SELECT RAISE(ABORT, 'Batch number and expiry date required for tracked items')
    WHERE NEW.batch_number IS NULL
    AND EXISTS (
        SELECT 1 FROM cabinet_inventory ci
        JOIN product_catalog pc ON ci.sku = pc.sku
        WHERE ci.id = NEW.inventory_id
        AND pc.requires_tracking = 1
    )
    AND EXISTS (
        SELECT 1 FROM events e
        WHERE e.id = NEW.event_id
        AND e.type IN ('load', 'return')
    );
END;

CREATE VIEW IF NOT EXISTS recent_activity AS
SELECT
    e.id,
    e.type,
    e.user_id,
    e.patient_id,
    p.name as patient_name,
    e.timestamp,
    e.notes,
    GROUP_CONCAT(pc.name || ' (x' || ei.quantity || ')', ', ') as items,
    e.video_filename,
    e.synced
FROM events e
LEFT JOIN patients p ON e.patient_id = p.id
LEFT JOIN event_items ei ON e.id = ei.event_id
LEFT JOIN cabinet_inventory ci ON ei.inventory_id = ci.id
LEFT JOIN product_catalog pc ON ci.sku = pc.sku
GROUP BY e.id
ORDER BY e.timestamp DESC;

CREATE VIEW IF NOT EXISTS stock_by_sku AS
SELECT
    ci.sku,
    pc.name,
    pc.manufacturer,
    pc.requires_tracking,
    SUM(ci.stock) as total_stock,
    COUNT(*) as locations_count,
    GROUP_CONCAT(ci.door || '-' || ci.shelf || '-' || ci.position_range, ', ') as locations
FROM cabinet_inventory ci
JOIN product_catalog pc ON ci.sku = pc.sku
GROUP BY ci.sku, pc.name, pc.manufacturer, pc.requires_tracking;

CREATE TABLE IF NOT EXISTS sync_metadata (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL,
    updated_at INTEGER NOT NULL
);

-- Mirrors the remote server's conflict log; written by the pull, read by nothing here.
CREATE TABLE IF NOT EXISTS local_conflicts (
    id TEXT PRIMARY KEY,
    table_name TEXT NOT NULL,
    row_id TEXT NOT NULL,
    local_value TEXT,
    remote_value TEXT,
    local_timestamp INTEGER,
    remote_timestamp INTEGER,
    winner TEXT NOT NULL CHECK(winner IN ('local', 'remote')),
    created_at INTEGER NOT NULL
);

CREATE INDEX IF NOT EXISTS idx_local_conflicts_table ON local_conflicts(table_name);

-- dispensed_by_location and its triggers are made by the migrations, which also fill it from
-- the events already stored.
