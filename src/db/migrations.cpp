/*
 * Brings an existing database to the current layout in a fixed order of steps, which check what is
 * already there so that a repeated run changes little or nothing. run_migrations calls the helpers
 * and stops at the first error, except for the dispensed totals. Order matters: columns are added
 * before the indexes, views and table copy that name them, so the event_items rebuild comes late.
 * The steps share the connection and no other state.
 */
#include "db/migrations.hpp"

#include <array>
#include <fmt/format.h>
#include <optional>
#include <string>
#include <string_view>

#include "db/dispensed_totals.hpp"
#include "db/odd_values.hpp"
#include "logging/log.hpp"

namespace tarvo::db {

namespace {

inline constexpr std::string_view MIGRATIONS_TARGET = "tarvo_tracking_lib::db::migrations";

// The SELECT yields a row, and so aborts the insert, only when the batch number is NULL, the
// product requires tracking and the event is a load or a return. A dispense without a batch
// passes. The event row must be inserted before its items, or the last EXISTS finds nothing and
// the check is skipped. The text is compared with the stored one, so even a change of spacing
// makes update_batch_trigger replace the trigger.
constexpr std::string_view CREATE_BATCH_TRIGGER = R"(CREATE TRIGGER validate_batch_for_tracked_items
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
END)";

// The view without its last column, as the video step left it before the sync step.
constexpr std::string_view CREATE_RECENT_ACTIVITY_WITH_VIDEO = R"(CREATE VIEW recent_activity AS
SELECT
    e.id,
    e.type,
    e.user_id,
    e.patient_id,
    p.name as patient_name,
    e.timestamp,
    e.notes,
    GROUP_CONCAT(pc.name || ' (x' || ei.quantity || ')', ', ') as items,
    e.video_filename
FROM events e
LEFT JOIN patients p ON e.patient_id = p.id
LEFT JOIN event_items ei ON e.id = ei.event_id
LEFT JOIN cabinet_inventory ci ON ei.inventory_id = ci.id
LEFT JOIN product_catalog pc ON ci.sku = pc.sku
GROUP BY e.id
ORDER BY e.timestamp DESC)";

// The LEFT JOINs keep events without a patient or items; such an event has a NULL patient_name or
// items. An event with two items reads like "Gauze (x3), Gloves (x1)". An item whose product
// cannot be found makes the whole || expression NULL, and GROUP_CONCAT leaves it out.
constexpr std::string_view CREATE_RECENT_ACTIVITY = R"(CREATE VIEW recent_activity AS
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
ORDER BY e.timestamp DESC)";

// idx_events_unsynced_order hands the event retry its page in push order without sorting the
// whole backlog, which a long time offline can make tens of thousands of rows.
constexpr std::string_view CREATE_SYNC_INDEXES
    = "CREATE INDEX IF NOT EXISTS idx_events_synced ON events(synced) WHERE synced = 0;\n"
      "CREATE INDEX IF NOT EXISTS idx_events_unsynced_order ON events(synced, timestamp) WHERE synced = 0;\n"
      "CREATE INDEX IF NOT EXISTS idx_patients_synced ON patients(synced) WHERE synced = 0;\n"
      "CREATE INDEX IF NOT EXISTS idx_inventory_synced ON cabinet_inventory(synced) WHERE synced = 0;\n"
      "CREATE INDEX IF NOT EXISTS idx_catalog_synced ON product_catalog(synced) WHERE synced = 0;";

// Also fires for the stock changes that the event_items triggers make. Its OF list names only
// stock, so its own write of synced does not set it off again. Because it runs after the update, a
// statement that sets stock and synced = 1 together still ends with synced = 0.
constexpr std::string_view CREATE_UNSYNCED_TRIGGER = R"(CREATE TRIGGER IF NOT EXISTS mark_inventory_unsynced
AFTER UPDATE OF stock ON cabinet_inventory
BEGIN
    UPDATE cabinet_inventory SET synced = 0 WHERE id = NEW.id;
END)";

constexpr std::string_view CREATE_SYNC_METADATA = R"(CREATE TABLE IF NOT EXISTS sync_metadata (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL,
    updated_at INTEGER NOT NULL
))";

// winner takes 'local' or 'remote'; another word fails the insert. The two values and their
// timestamps may be NULL.
constexpr std::string_view CREATE_LOCAL_CONFLICTS = R"(CREATE TABLE IF NOT EXISTS local_conflicts (
    id TEXT PRIMARY KEY,
    table_name TEXT NOT NULL,
    row_id TEXT NOT NULL,
    local_value TEXT,
    remote_value TEXT,
    local_timestamp INTEGER,
    remote_timestamp INTEGER,
    winner TEXT NOT NULL CHECK(winner IN ('local', 'remote')),
    created_at INTEGER NOT NULL
))";

// The rebuilt event_items, columns in the order of the current layout. The copy names its
// columns so a file whose columns stand in another order keeps each value in its column.
constexpr std::string_view REBUILD_EVENT_ITEMS = R"(CREATE TABLE event_items_new (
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
INSERT INTO event_items_new (id, event_id, inventory_id, quantity, batch_number, expiry_date, reason)
    SELECT id, event_id, inventory_id, quantity, batch_number, expiry_date, reason FROM event_items;
DROP TABLE event_items;
ALTER TABLE event_items_new RENAME TO event_items;
CREATE INDEX IF NOT EXISTS idx_event_items_event ON event_items(event_id);
CREATE INDEX IF NOT EXISTS idx_event_items_inventory ON event_items(inventory_id);
CREATE INDEX IF NOT EXISTS idx_event_items_event_inventory ON event_items(event_id, inventory_id, quantity);)";

// A NULL inventory_id matches no row, so such an item moves no stock. An item whose event is not
// stored yet gets a NULL type, which equals none of the four words, so the event must be inserted
// first. An adjust quantity carries its sign: with a stock of 10, -3 leaves 7, while a dispense of
// 3 is subtracted. The last trigger has the same body as CREATE_BATCH_TRIGGER; keep both alike, or
// the next run replaces it.
constexpr std::string_view RECREATE_EVENT_ITEMS_TRIGGERS = R"(CREATE TRIGGER IF NOT EXISTS update_stock_after_dispense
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
CREATE TRIGGER IF NOT EXISTS update_stock_after_adjust
AFTER INSERT ON event_items
WHEN (SELECT type FROM events WHERE id = NEW.event_id) = 'adjust'
BEGIN
    UPDATE cabinet_inventory SET stock = stock + NEW.quantity, updated_at = unixepoch() WHERE id = NEW.inventory_id;
END;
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
END;)";

// A missing table or row and a value that column_int64 refuses all come back as errors, so
// sync_num_doors needs replace_odd_num_doors to tell an odd value from an absent row.
Result<std::int64_t> stored_num_doors(Connection& connection)
{
    auto statement = TRY(connection.prepare("SELECT num_doors FROM cabinet_config WHERE id = 'singleton'"));
    if (!TRY(statement.step()))
        return fail_text("Query returned no rows");
    return statement.column_int64(0);
}

// Updating no row counts as success, so a missing singleton row is neither created nor reported
// here.
Result<void> update_num_doors(Connection& connection, std::int64_t doors)
{
    auto outcome = connection.execute("UPDATE cabinet_config SET num_doors = ?1 WHERE id = 'singleton'", doors);
    if (!outcome) {
        logging::error(MIGRATIONS_TARGET, "Failed to update num_doors: {}", outcome.error());
        return fail("Failed to update num_doors: {}", outcome.error());
    }
    return {};
}

// A num_doors that is neither a count nor NULL (a text, a real, a blob an outside tool stored) is
// replaced like a count that differs; false when the row holds none such.
Result<bool> replace_odd_num_doors(Connection& connection, std::int64_t doors)
{
    auto odd = odd_num_doors(connection);
    if (!odd)
        return false;
    logging::warn(MIGRATIONS_TARGET, "cabinet_config row 'singleton' held num_doors {}, not a door count; storing {}",
        *odd, doors);
    TRY_VOID(update_num_doors(connection, doors));
    return true;
}

// A configured count wins in both directions: a stored 12 becomes 10 when the YAML has 10 doors.
// Without a configuration the stored count is kept unless it is below 8: 12 stays, 4 becomes 8. A
// missing cabinet_config row is not an error, and neither branch creates it.
Result<void> sync_num_doors(Connection& connection, DoorCountSource const& door_count)
{
    logging::debug(MIGRATIONS_TARGET, "Syncing num_doors with YAML configuration");
    // An empty door_count gives the same kind of failure as a configuration that cannot be read,
    // so both take the fallback below.
    auto count = door_count ? door_count() : Result<std::size_t>(fail_text("no configuration source"));

    if (count) {
        auto doors = static_cast<std::int64_t>(*count);
        logging::debug(MIGRATIONS_TARGET, "Found {} doors in YAML configuration", doors);
        auto stored = stored_num_doors(connection);
        if (!stored) {
            if (TRY(replace_odd_num_doors(connection, doors)))
                return {};
            logging::debug(MIGRATIONS_TARGET, "cabinet_config not found, will be created with default");
            return {};
        }
        if (*stored == doors) {
            logging::debug(MIGRATIONS_TARGET, "num_doors is already {} (matches YAML), no update needed", doors);
            return {};
        }
        logging::debug(MIGRATIONS_TARGET, "Updating num_doors from {} to {} (from YAML)", *stored, doors);
        TRY_VOID(update_num_doors(connection, doors));
        logging::debug(MIGRATIONS_TARGET, "Updated num_doors to {} (synced with YAML)", doors);
        return {};
    }

    auto message = fmt::format("Failed to load config: {}", count.error());
    logging::warn(MIGRATIONS_TARGET, "Could not load YAML config: {}. Will use database value.", message);
    auto stored = stored_num_doors(connection);
    if (!stored) {
        // The fallback count also replaces an odd value, which cannot be compared with 8.
        if (TRY(replace_odd_num_doors(connection, 8)))
            return {};
        logging::debug(MIGRATIONS_TARGET, "cabinet_config not found, will be created with default");
        return {};
    }
    if (*stored >= 8) {
        logging::debug(MIGRATIONS_TARGET, "num_doors is already {} (>= 8), no update needed", *stored);
        return {};
    }
    logging::debug(MIGRATIONS_TARGET, "Updating num_doors from {} to 8 (fallback)", *stored);
    TRY_VOID(update_num_doors(connection, 8));
    logging::debug(MIGRATIONS_TARGET, "Updated num_doors to 8 (fallback)");
    return {};
}

// A column step whose failure is also logged at ERROR.
Result<void> add_logged_column(Connection& connection, std::string_view guard, std::string_view present,
    std::string_view adding, std::string_view alter, std::string_view added, std::string_view failure)
{
    // A guard query that fails reads as a missing column, so the ALTER is tried and its own error
    // is the one reported.
    if (count_above_zero(connection, guard)) {
        logging::debug(MIGRATIONS_TARGET, "{}", present);
        return {};
    }
    logging::debug(MIGRATIONS_TARGET, "{}", adding);
    if (auto outcome = connection.execute_batch(alter); !outcome) {
        // The pattern arrives at run time, so the compiler does not check it: it must be a valid
        // format with at most one placeholder, or fmt throws.
        auto text = fmt::format(fmt::runtime(failure), outcome.error());
        logging::error(MIGRATIONS_TARGET, "{}", text);
        return fail_text(std::move(text));
    }
    logging::debug(MIGRATIONS_TARGET, "{}", added);
    return {};
}

// SQLite keeps each object's CREATE statement as it was given, so an object made from
// `definition` compares equal to it; a start then has nothing to write for it.
bool stored_definition_is(Connection& connection, std::string_view name, std::string_view definition)
{
    auto statement = connection.prepare("SELECT sql FROM sqlite_master WHERE name = ?1");
    // A failed read counts as a different definition, so the caller makes the object again instead
    // of relying on it.
    if (!statement || !statement->bind_text(1, name))
        return false;
    auto row = statement->step();
    if (!row || !*row)
        return false;
    auto stored = statement->column_optional_text(0);
    return stored && *stored == definition;
}

Result<void> update_batch_trigger(Connection& connection)
{
    if (stored_definition_is(connection, "validate_batch_for_tracked_items", CREATE_BATCH_TRIGGER)) {
        logging::debug(MIGRATIONS_TARGET, "Batch validation trigger already current");
        return {};
    }
    logging::debug(MIGRATIONS_TARGET, "Updating batch validation trigger");
    // CREATE_BATCH_TRIGGER has no IF NOT EXISTS, so the old trigger has to go first. Should the
    // create fail, the next run finds no stored text and tries again.
    if (auto outcome = connection.execute_batch("DROP TRIGGER IF EXISTS validate_batch_for_tracked_items"); !outcome) {
        logging::error(MIGRATIONS_TARGET, "Failed to drop old trigger: {}", outcome.error());
        return fail("Failed to drop old trigger: {}", outcome.error());
    }
    if (auto outcome = connection.execute_batch(CREATE_BATCH_TRIGGER); !outcome) {
        logging::error(MIGRATIONS_TARGET, "Failed to create updated trigger: {}", outcome.error());
        return fail("Failed to create updated trigger: {}", outcome.error());
    }
    logging::debug(MIGRATIONS_TARGET,
        "Batch validation trigger updated (dispense/adjust events excluded for post-door traceability)");
    return {};
}

// A view in its last form already is left alone by the earlier step as well, which would only
// pass through a form the sync step replaces again.
Result<void> replace_recent_activity(Connection& connection, std::string_view definition)
{
    if (stored_definition_is(connection, "recent_activity", definition)
        || stored_definition_is(connection, "recent_activity", CREATE_RECENT_ACTIVITY))
        return {};
    // SQLite has no statement that replaces a view in place, so it is dropped and made again; IF
    // EXISTS covers a file without one.
    if (auto outcome = connection.execute_batch("DROP VIEW IF EXISTS recent_activity"); !outcome)
        return fail("Failed to drop recent_activity view: {}", outcome.error());
    if (auto outcome = connection.execute_batch(definition); !outcome)
        return fail("Failed to recreate recent_activity view: {}", outcome.error());
    return {};
}

// Columns come first: the partial indexes cannot be created without synced, and the trigger and
// the view would fail when used.
Result<void> add_sync_tracking(Connection& connection)
{
    for (std::string_view table : { "events", "patients", "cabinet_inventory", "product_catalog" }) {
        if (count_above_zero(
                connection, fmt::format("SELECT COUNT(*) FROM pragma_table_info('{}') WHERE name='synced'", table)))
            continue;
        logging::debug(MIGRATIONS_TARGET, "Adding sync tracking columns to '{}'", table);
        // A table name cannot be bound as a parameter, so it is put into the text; the names come
        // from the fixed list above. DEFAULT 0 gives rows already stored synced = 0 at once, so
        // old rows join the backlog too.
        auto batch = fmt::format("ALTER TABLE {0} ADD COLUMN synced INTEGER DEFAULT 0;\n"
                                 "ALTER TABLE {0} ADD COLUMN sync_attempts INTEGER DEFAULT 0;\n"
                                 "ALTER TABLE {0} ADD COLUMN last_sync_attempt INTEGER;",
            table);
        if (auto outcome = connection.execute_batch(batch); !outcome) {
            logging::error(MIGRATIONS_TARGET, "Failed to add sync columns to '{}': {}", table, outcome.error());
            return fail("Failed to add sync columns to '{}': {}", table, outcome.error());
        }
        logging::debug(MIGRATIONS_TARGET, "Added sync tracking columns to '{}'", table);
    }

    // Partial indexes hold just the rows with synced = 0, so they shrink as rows are synced; a
    // query must carry that condition to use them.
    if (auto outcome = connection.execute_batch(CREATE_SYNC_INDEXES); !outcome)
        return fail("Failed to create sync indexes: {}", outcome.error());
    logging::debug(MIGRATIONS_TARGET, "Sync tracking indexes created");

    if (auto outcome = connection.execute_batch(CREATE_UNSYNCED_TRIGGER); !outcome)
        return fail("Failed to create mark_inventory_unsynced trigger: {}", outcome.error());
    logging::debug(MIGRATIONS_TARGET, "mark_inventory_unsynced trigger created");

    logging::debug(MIGRATIONS_TARGET, "Updating recent_activity view with synced column");
    TRY_VOID(replace_recent_activity(connection, CREATE_RECENT_ACTIVITY));
    logging::debug(MIGRATIONS_TARGET, "recent_activity view updated with synced column");
    return {};
}

// Columns whose failure is returned without a log line of its own.
Result<void> add_quiet_column(Connection& connection, std::string_view guard, std::string_view present,
    std::string_view alter, std::string_view added, std::string_view failure)
{
    if (count_above_zero(connection, guard)) {
        // An empty text leaves a column that is already present out of the log, as for patients.
        if (!present.empty())
            logging::debug(MIGRATIONS_TARGET, "{}", present);
        return {};
    }
    if (auto outcome = connection.execute_batch(alter); !outcome)
        return fail(fmt::runtime(failure), outcome.error());
    logging::debug(MIGRATIONS_TARGET, "{}", added);
    return {};
}

Result<void> add_catalog_updated_at(Connection& connection)
{
    if (count_above_zero(
            connection, "SELECT COUNT(*) FROM pragma_table_info('product_catalog') WHERE name = 'updated_at'"))
        return {};
    if (auto outcome = connection.execute_batch("ALTER TABLE product_catalog ADD COLUMN updated_at INTEGER"); !outcome)
        return fail("Failed to add updated_at to product_catalog: {}", outcome.error());
    // The default of an added column cannot refer to another column, so the times are copied by a
    // second statement. A row with created_at 1700 gets updated_at 1700; one with a NULL
    // created_at stays NULL.
    if (auto outcome
        = connection.execute_batch("UPDATE product_catalog SET updated_at = created_at WHERE updated_at IS NULL");
        !outcome)
        return fail("Failed to backfill product_catalog updated_at: {}", outcome.error());
    logging::debug(MIGRATIONS_TARGET, "Added updated_at column to product_catalog (Hybrid CRDT)");
    return {};
}

// Items with a NULL where the rebuilt table allows none, which only an outside tool writes: the
// copy would fail every open, so the table keeps its layout while they are there, each logged.
bool items_the_rebuild_refuses(Connection& connection)
{
    // typeof(), since SQLite takes IS NULL of a NOT NULL column for false without reading it.
    auto statement = connection.prepare(
        "SELECT quote(id), CASE WHEN typeof(event_id) = 'null' THEN 'event_id' ELSE 'quantity' END FROM event_items "
        "WHERE typeof(event_id) = 'null' OR typeof(quantity) = 'null'");
    if (!statement)
        return false;
    bool refused = false;
    // Goes on after the first match so each such item gets its own line. With both columns NULL
    // the CASE names event_id. A failing step ends the loop just as the last row does.
    while (statement->step().value_or(false)) {
        refused = true;
        logging::warn(MIGRATIONS_TARGET,
            "Event item {} has a NULL {}; event_items.inventory_id stays NOT NULL until the item is mended",
            statement->column_text(0).value_or("?"), statement->column_text(1).value_or("?"));
    }
    return refused;
}

// The rebuild statements, all inside the open transaction.
Result<void> rebuild_event_items_in_transaction(Connection& connection)
{
    // The view has to go first: it names event_items, and SQLite checks views when a table is
    // renamed, so a view of the dropped table could fail the RENAME.
    if (auto outcome = connection.execute_batch("DROP VIEW IF EXISTS recent_activity"); !outcome)
        return fail("Failed to drop recent_activity view: {}", outcome.error());

    // The copy goes into event_items_new, which has no triggers, so stock is not moved again. With
    // the stock triggers in place, copying an old dispense of 3 would subtract 3 a second time.
    // The indexes are created after the drop, since their names belong to the old table until then
    // and IF NOT EXISTS would skip them.
    if (auto outcome = connection.execute_batch(REBUILD_EVENT_ITEMS); !outcome)
        return fail("Failed to migrate event_items (nullable inventory_id): {}", outcome.error());
    logging::debug(MIGRATIONS_TARGET, "event_items.inventory_id is now nullable");

    // Dropping the old table took its triggers with it.
    if (auto outcome = connection.execute_batch(RECREATE_EVENT_ITEMS_TRIGGERS); !outcome)
        return fail("Failed to recreate event_items triggers: {}", outcome.error());
    logging::debug(MIGRATIONS_TARGET, "Recreated event_items triggers after migration");

    // This form of the view names events.synced and events.video_filename, so the steps that add
    // them must have run.
    if (auto outcome = connection.execute_batch(CREATE_RECENT_ACTIVITY); !outcome)
        return fail("Failed to recreate recent_activity view: {}", outcome.error());
    logging::debug(MIGRATIONS_TARGET, "Recreated recent_activity view after migration");
    return {};
}

// Makes event_items.inventory_id nullable by rebuilding the table. The whole rebuild is one
// transaction, so a failure between the DROP and the RENAME cannot lose the stock history.
// Foreign-key enforcement is switched off around it and always switched back on.
Result<void> make_inventory_id_nullable(Connection& connection)
{
    if (!inventory_id_not_null(connection))
        return {};
    // Counts as success so the remaining steps still run; the next run looks again and rebuilds
    // once the items are mended.
    if (items_the_rebuild_refuses(connection))
        return {};
    logging::debug(MIGRATIONS_TARGET, "Migrating event_items: making inventory_id nullable");

    // SQLite ignores a change of foreign_keys inside a transaction, so enforcement is switched off
    // before the begin.
    ChecksOff off(connection, Checks::ForeignKeys);
    // The transaction lives inside the lambda, so it has ended, by commit or by an early return,
    // before restore() turns enforcement back on.
    auto outcome = [&]() -> Result<void> {
        auto transaction = Transaction::begin(connection);
        if (!transaction)
            return fail("Failed to migrate event_items (nullable inventory_id): {}", transaction.error());
        TRY_VOID(rebuild_event_items_in_transaction(connection));
        if (auto committed = transaction->commit(); !committed)
            return fail("Failed to migrate event_items (nullable inventory_id): {}", committed.error());
        return {};
    }();

    // Called whatever the outcome was. The rebuild's own error is returned first, and a failed
    // restore is reported when the rebuild succeeded.
    auto enabled = off.restore();
    if (!outcome)
        return outcome;
    if (!enabled)
        return fail("Failed to migrate event_items (nullable inventory_id): {}", enabled.error());
    return {};
}

} // namespace

// Reads the first column of the first row. A failing query, no row and a count of zero or less all
// give false, so callers cannot tell an error from an absence and leave it to their next statement
// to report one.
bool count_above_zero(Connection& connection, std::string_view sql)
{
    auto statement = connection.prepare(sql);
    if (!statement)
        return false;
    auto row = statement->step();
    if (!row || !*row)
        return false;
    auto count = statement->column_int64(0);
    return count && *count > 0;
}

// The name is quoted because NOTNULL is an operator in SQLite. A missing table or column gives no
// row and so false, which make_inventory_id_nullable takes as nothing to do.
bool inventory_id_not_null(Connection& connection)
{
    // The flag is 0 or 1, which reads as a count would.
    return count_above_zero(
        connection, "SELECT \"notnull\" FROM pragma_table_info('event_items') WHERE name = 'inventory_id'");
}

// Opens no transaction around the steps, so work done before a failure is not undone here, and a
// later run passes over what is present.
Result<void> run_migrations(Connection& connection, DoorCountSource const& door_count)
{
    TRY_VOID(sync_num_doors(connection, door_count));

    // The rebuild copies reason by name, so the column must exist before
    // make_inventory_id_nullable runs.
    TRY_VOID(add_logged_column(connection, "SELECT COUNT(*) FROM pragma_table_info('event_items') WHERE name='reason'",
        "'reason' column already exists in event_items", "Adding 'reason' column to event_items table",
        "ALTER TABLE event_items ADD COLUMN reason TEXT", "Added 'reason' column to event_items",
        "Failed to add reason column: {}"));

    TRY_VOID(update_batch_trigger(connection));

    // Comes before the view, which names e.video_filename: SQLite accepts a view of a missing
    // column, but reading it would fail.
    TRY_VOID(
        add_logged_column(connection, "SELECT COUNT(*) FROM pragma_table_info('events') WHERE name='video_filename'",
            "'video_filename' column already exists in events", "Adding 'video_filename' column to events table",
            "ALTER TABLE events ADD COLUMN video_filename TEXT", "Added 'video_filename' column to events",
            "Failed to add video_filename column: {}"));

    logging::debug(MIGRATIONS_TARGET, "Updating recent_activity view");
    TRY_VOID(replace_recent_activity(connection, CREATE_RECENT_ACTIVITY_WITH_VIDEO));
    logging::debug(MIGRATIONS_TARGET, "recent_activity view updated with video_filename");

    TRY_VOID(add_sync_tracking(connection));

    TRY_VOID(
        add_quiet_column(connection, "SELECT COUNT(*) FROM pragma_table_info('patients') WHERE name = 'updated_at'", "",
            "ALTER TABLE patients ADD COLUMN updated_at INTEGER", "Added updated_at column to patients",
            "Failed to add updated_at to patients: {}"));

    TRY_VOID(add_quiet_column(connection,
        "SELECT COUNT(*) FROM pragma_table_info('cabinet_config') WHERE name = 'updated_at'",
        "'updated_at' column already exists in cabinet_config",
        "ALTER TABLE cabinet_config ADD COLUMN updated_at INTEGER", "Added updated_at column to cabinet_config",
        "Failed to add updated_at to cabinet_config: {}"));

    // IF NOT EXISTS makes this and the next two statements repeatable without a guard query; a
    // table that exists keeps its columns as they are.
    if (auto outcome = connection.execute_batch(CREATE_SYNC_METADATA); !outcome)
        return fail("Failed to create sync_metadata table: {}", outcome.error());
    logging::debug(MIGRATIONS_TARGET, "sync_metadata table created");

    if (auto outcome = connection.execute_batch(CREATE_LOCAL_CONFLICTS); !outcome)
        return fail("Failed to create local_conflicts table: {}", outcome.error());
    if (auto outcome = connection.execute_batch(
            "CREATE INDEX IF NOT EXISTS idx_local_conflicts_table ON local_conflicts(table_name)");
        !outcome)
        return fail("Failed to create local_conflicts index: {}", outcome.error());
    logging::debug(MIGRATIONS_TARGET, "local_conflicts table created");

    TRY_VOID(add_catalog_updated_at(connection));

    // Placed before the totals, because dropping event_items also drops the triggers on it, and
    // ensure_dispensed_totals makes missing ones again.
    TRY_VOID(make_inventory_id_nullable(connection));

    // Without the totals the dashboards sum the events themselves: slower, never wrong, so a
    // failure here does not keep the database closed.
    if (auto built = ensure_dispensed_totals(connection); !built)
        logging::warn(MIGRATIONS_TARGET, "Failed to build dispensed totals: {}", built.error());
    return {};
}

} // namespace tarvo::db
