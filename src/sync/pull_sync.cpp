#include "sync/pull_sync.hpp"

#include <algorithm>
#include <charconv>
#include <exception>
#include <thread>

#include "db/migrations.hpp"
#include "db/position_links.hpp"
#include "logging/log.hpp"

namespace tarvo::sync {

namespace {

using logging::debug;
using logging::info;
using logging::warn;

// Records per lock hold and transaction (the slices of Database::give_waiters_a_turn): a pull of
// thousands of records never keeps a dispense waiting for more than a few milliseconds.
constexpr std::size_t SLICE_SIZE = 50;
// A slice also ends once it has held the connection this long: records differ in what they write
// (a conflict row, an eviction), and a loaded machine runs every one of them slower.
constexpr auto SLICE_BUDGET = std::chrono::milliseconds(2);
std::int64_t remote_timestamp(std::int64_t created_at, std::optional<std::int64_t> updated_at)
{
    return updated_at.value_or(created_at);
}

// How a step takes its slices: the deletions fail without the connection and run with the
// enforcement of foreign keys switched off around each slice's transaction.
struct SliceRules {
    bool connection_required = false;
    bool foreign_keys_off = false;
};

// Runs `apply(connection, record)` for every record, in slices of one lock hold and one
// transaction each. Without the connection it stops and answers false (or fails, if required). A
// record that could not be written fails the step with its slice undone, so the since value stays
// and the next pull brings the slice again.
template <typename Record, typename Apply>
Result<bool> in_slices(
    db::Database const& database, std::vector<Record> const& records, Apply&& apply, SliceRules rules = {})
{
    // A slice's commit would otherwise now and then run the log's checkpoint under the lock.
    auto deferral = database.defer_checkpoints();
    std::size_t next = 0;
    while (next < records.size()) {
        // Also before the first slice: the step before, or the run's other work, held it last.
        database.give_waiters_a_turn();
        auto guard = database.get_connection();
        if (!guard) {
            if (rules.connection_required)
                return fail_text(guard.error());
            return false;
        }
        auto& connection = guard->connection();
        // Around the slice's transaction: the switch is ignored inside one.
        std::optional<db::ChecksOff> switched;
        if (rules.foreign_keys_off)
            switched.emplace(connection, db::Checks::ForeignKeys);
        auto transaction = TRY(db::Transaction::begin(connection));
        auto started = std::chrono::steady_clock::now();
        auto end = std::min(records.size(), next + SLICE_SIZE);
        while (next < end) {
            TRY_VOID(apply(connection, records[next++]));
            // The slice's writes count only as a whole; one whose failure ended the transaction
            // fails the step, and the earlier slices stay.
            TRY_VOID(connection.check_in_transaction());
            if (std::chrono::steady_clock::now() - started >= SLICE_BUDGET)
                break;
        }
        TRY_VOID(transaction.commit());
    }
    return true;
}

// A one-row lookup of the local row (by `key` unless null); false on every failure, which makes
// the record new.
template <typename... Readers>
bool lookup_row(db::Connection& connection, std::string_view sql, std::string const* key, Readers&&... readers)
{
    auto statement = connection.prepare_cached(sql);
    if (!statement)
        return false;
    if (key && !statement->bind_text(1, *key))
        return false;
    auto row = statement->step();
    if (!row || !*row)
        return false;
    int index = 0;
    return (readers(*statement, index++) && ...);
}

// One record's write: done, or refused by the database for the record's content (INSERT OR IGNORE
// passes over CHECK, NOT NULL and key conflicts without an error; a trigger, a foreign key), which
// the record would meet again at every pull, so it is passed over with its reason.
struct RowWrite {
    std::string refusal;

    bool written() const { return refusal.empty(); }
};

// Fails only when the statement could not run (a lock outlasting the wait, a full disk).
template <typename... Values>
Result<RowWrite> write_row(db::Connection& connection, std::string_view sql, Values const&... values)
{
    auto changed = connection.execute(sql, values...);
    if (!changed) {
        if (!connection.last_failure_refused_values())
            return Unexpected(std::move(changed).error());
        return RowWrite { std::move(changed).error() };
    }
    if (*changed == 0)
        return RowWrite { "no row written" };
    return RowWrite {};
}

Result<void> apply_product(
    db::Connection& connection, PullProduct const& product, ProductCounts& counts, SystemTimeSource const& clock)
{
    auto remote_ts = remote_timestamp(product.created_at, product.updated_at);
    std::string local_name;
    std::int64_t local_ts = 0;
    bool found = lookup_row(
        connection, "SELECT name, COALESCE(updated_at, created_at) FROM product_catalog WHERE sku = ?1", &product.sku,
        [&](db::Statement const& row, int index) {
            auto name = row.column_text(index);
            return name ? (local_name = std::move(*name), true) : false;
        },
        [&](db::Statement const& row, int index) {
            auto ts = row.column_int64(index);
            return ts ? (local_ts = *ts, true) : false;
        });
    if (!found) {
        auto inserted = TRY(write_row(connection,
            "INSERT OR IGNORE INTO product_catalog (sku, name, manufacturer, category, requires_tracking, unit_type, "
            "description, created_at, updated_at, synced) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 1)",
            product.sku, product.name, product.manufacturer, product.category, product.requires_tracking,
            product.unit_type, product.description, product.created_at, remote_ts));
        if (!inserted.written()) {
            warn(PULL_LOG_TARGET, "Pull sync: product {} not written: {}", product.sku, inserted.refusal);
            return {};
        }
        ++counts.inserted;
        debug(PULL_LOG_TARGET, "Pull sync: inserted product {}", product.sku);
        return {};
    }
    if (local_ts < remote_ts) {
        auto updated = TRY(write_row(connection,
            "UPDATE product_catalog SET name = ?1, manufacturer = ?2, category = ?3, unit_type = ?4, description = "
            "?5, requires_tracking = ?6, updated_at = ?7, synced = 1 WHERE sku = ?8",
            product.name, product.manufacturer, product.category, product.unit_type, product.description,
            product.requires_tracking, remote_ts, product.sku));
        if (!updated.written()) {
            warn(PULL_LOG_TARGET, "Pull sync: product {} not written: {}", product.sku, updated.refusal);
            return {};
        }
        log_local_conflict(connection, "product_catalog", product.sku, local_ts, remote_ts, "remote",
            fmt::format("name: {} → {}", local_name, product.name), clock);
        ++counts.updated;
        debug(PULL_LOG_TARGET, "Pull sync: updated product {} (remote wins)", product.sku);
    } else if (remote_ts < local_ts) {
        log_local_conflict(connection, "product_catalog", product.sku, local_ts, remote_ts, "local",
            fmt::format("name: local={} remote={}", local_name, product.name), clock);
        ++counts.conflicts;
    }
    return {};
}

// What the inventory step knows of the file across its records.
struct PositionWrites {
    db::Database const& database;
    // Whether event_items.inventory_id is still NOT NULL (the earlier layout the migrations keep
    // while an item holds an odd value); read at the first position written.
    std::optional<bool> links_kept;
};

// Items that still name the id of a position just written were an earlier row's, and lose that
// link. The earlier layout refuses them a NULL: there they keep it, and count for the new
// position, as they keep it when their position is removed; the rest of the pull still applies.
Result<void> unlink_items_of_earlier_row(db::Connection& connection, PositionWrites& writes, std::string const& id)
{
    if (!writes.links_kept)
        writes.links_kept = db::inventory_id_not_null(connection);
    if (!*writes.links_kept) {
        TRY_VOID(connection.execute("UPDATE event_items SET inventory_id = NULL WHERE inventory_id = ?1", id));
        return {};
    }
    if (lookup_row(connection, "SELECT 1 FROM event_items WHERE inventory_id = ?1", &id)
        && db::first_notice_for(writes.database, "links kept when written again"))
        warn(PULL_LOG_TARGET,
            "Pull sync: event items naming inventory position {} from before it was written again keep that link "
            "while event_items.inventory_id is NOT NULL",
            id);
    return {};
}

// A new position takes its place from rows of other ids that hold it. The evictions and the insert
// are one savepoint, so a position that cannot be written leaves the old rows in place. The evicted
// rows' event items keep their links for the sweep after the step, which unlinks them in the
// table's order: unlinked here, each eviction rewrote pages all over the items' table and indexes.
// Items that still name the id inserted are an earlier row's (evicted before, maybe by this very
// pull), so they lose their link at the insert and never count for the new place, but on the
// earlier layout (unlink_items_of_earlier_row). The step runs with the enforcement of foreign
// keys off, so the catalog reference is checked here instead, after the insert as SQLite checks
// it, with SQLite's own text. Answers whether the position was written.
Result<bool> insert_position(
    db::Connection& connection, PositionWrites& writes, PullInventoryItem const& item, std::int64_t remote_ts)
{
    auto savepoint = TRY(db::Savepoint::begin(connection));
    std::vector<std::string> holders;
    if (auto statement = connection.prepare_cached(
            "SELECT id FROM cabinet_inventory WHERE cabinet_id = ?1 AND door = ?2 AND shelf = ?3 AND "
            "position_range = ?4 AND id != ?5");
        statement && statement->bind_all(item.cabinet_id, item.door, item.shelf, item.position_range, item.id)) {
        while (true) {
            auto more = statement->step();
            if (!more || !*more)
                break;
            if (auto id = statement->column_text(0))
                holders.push_back(std::move(*id));
        }
    }
    for (auto const& holder : holders)
        TRY_VOID(connection.execute("DELETE FROM cabinet_inventory WHERE id = ?1", holder));
    auto inserted = TRY(write_row(connection,
        "INSERT OR IGNORE INTO cabinet_inventory (id, cabinet_id, sku, door, shelf, position_range, stock, "
        "created_at, updated_at, synced) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 1)",
        item.id, item.cabinet_id, item.sku, item.door, item.shelf, item.position_range, item.stock, item.created_at,
        remote_ts));
    if (inserted.written() && !lookup_row(connection, "SELECT 1 FROM product_catalog WHERE sku = ?1", &item.sku))
        inserted.refusal = "FOREIGN KEY constraint failed";
    if (!inserted.written()) {
        savepoint.rollback();
        warn(PULL_LOG_TARGET, "Pull sync: inventory {} not written: {}", item.id, inserted.refusal);
        return false;
    }
    TRY_VOID(unlink_items_of_earlier_row(connection, writes, item.id));
    TRY_VOID(savepoint.release());
    for (auto const& holder : holders)
        info(PULL_LOG_TARGET, "Pull sync: evicted stale item {} at position {}/{}/{} to make room for {}", holder,
            item.door, item.shelf, item.position_range, item.id);
    return true;
}

Result<void> apply_position(db::Connection& connection, PositionWrites& writes, PullInventoryItem const& item,
    ApplyCounts& counts, SystemTimeSource const& clock)
{
    auto remote_ts = remote_timestamp(item.created_at, item.updated_at);
    std::int64_t local_stock = 0;
    std::int64_t local_ts = 0;
    bool found = lookup_row(
        connection, "SELECT stock, COALESCE(updated_at, created_at) FROM cabinet_inventory WHERE id = ?1", &item.id,
        [&](db::Statement const& row, int index) {
            auto stock = row.column_int64(index);
            return stock ? (local_stock = *stock, true) : false;
        },
        [&](db::Statement const& row, int index) {
            auto ts = row.column_int64(index);
            return ts ? (local_ts = *ts, true) : false;
        });
    if (!found) {
        if (TRY(insert_position(connection, writes, item, remote_ts)))
            ++counts.applied;
        return {};
    }
    if (local_ts < remote_ts) {
        auto updated = TRY(
            write_row(connection, "UPDATE cabinet_inventory SET stock = ?1, updated_at = ?2, synced = 1 WHERE id = ?3",
                item.stock, remote_ts, item.id));
        if (!updated.written()) {
            warn(PULL_LOG_TARGET, "Pull sync: inventory {} not written: {}", item.id, updated.refusal);
            return {};
        }
        log_local_conflict(connection, "cabinet_inventory", item.id, local_ts, remote_ts, "remote",
            fmt::format("stock: {} → {}", local_stock, item.stock), clock);
        ++counts.applied;
        debug(PULL_LOG_TARGET, "Pull sync: inventory {} stock {} → {} (remote wins)", item.id, local_stock, item.stock);
    } else if (remote_ts < local_ts) {
        log_local_conflict(connection, "cabinet_inventory", item.id, local_ts, remote_ts, "local",
            fmt::format("stock: local={} remote={}", local_stock, item.stock), clock);
        ++counts.conflicts;
    }
    return {};
}

Result<void> apply_patient(
    db::Connection& connection, PullPatient const& patient, ApplyCounts& counts, SystemTimeSource const& clock)
{
    auto remote_ts = remote_timestamp(patient.created_at, patient.updated_at);
    std::int64_t local_ts = 0;
    bool found = lookup_row(connection, "SELECT COALESCE(updated_at, created_at) FROM patients WHERE id = ?1",
        &patient.id, [&](db::Statement const& row, int index) {
            auto ts = row.column_int64(index);
            return ts ? (local_ts = *ts, true) : false;
        });
    if (!found) {
        auto inserted = TRY(write_row(connection,
            "INSERT OR IGNORE INTO patients (id, name, bed, admission_date, status, last_dispensation, created_at, "
            "updated_at, synced) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 1)",
            patient.id, patient.name, patient.bed, patient.admission_date, patient.status, patient.last_dispensation,
            patient.created_at, remote_ts));
        if (!inserted.written()) {
            warn(PULL_LOG_TARGET, "Pull sync: patient {} not written: {}", patient.id, inserted.refusal);
            return {};
        }
        ++counts.applied;
        debug(PULL_LOG_TARGET, "Pull sync: inserted patient {}", patient.id);
        return {};
    }
    if (local_ts < remote_ts) {
        auto updated = TRY(write_row(connection,
            "UPDATE patients SET name = ?1, bed = ?2, admission_date = ?3, status = ?4, last_dispensation = ?5, "
            "updated_at = ?6, synced = 1 WHERE id = ?7",
            patient.name, patient.bed, patient.admission_date, patient.status, patient.last_dispensation, remote_ts,
            patient.id));
        if (!updated.written()) {
            warn(PULL_LOG_TARGET, "Pull sync: patient {} not written: {}", patient.id, updated.refusal);
            return {};
        }
        log_local_conflict(connection, "patients", patient.id, local_ts, remote_ts, "remote",
            fmt::format("name: {}, bed: {}", patient.name, optional_text(patient.bed)), clock);
        ++counts.applied;
        debug(PULL_LOG_TARGET, "Pull sync: updated patient {} (remote wins)", patient.id);
    } else if (remote_ts < local_ts) {
        log_local_conflict(connection, "patients", patient.id, local_ts, remote_ts, "local", "", clock);
        ++counts.conflicts;
    }
    return {};
}

// A removal the database refuses is passed over; one that could not run fails the step.
Result<void> unless_refused(db::Connection const& connection, std::string const& error)
{
    if (!connection.last_failure_refused_values())
        return fail_text(error);
    return {};
}

// The event items keep their links here; the sweep after the deletions unlinks them.
Result<void> delete_position(db::Connection& connection, std::string const& id, std::uint64_t& count)
{
    auto removed = connection.execute("DELETE FROM cabinet_inventory WHERE id = ?1", id);
    if (!removed) {
        TRY_VOID(unless_refused(connection, removed.error()));
        warn(PULL_LOG_TARGET, "Pull sync: failed to delete inventory {}: {}", id, removed.error());
        return {};
    }
    if (*removed > 0) {
        ++count;
        info(PULL_LOG_TARGET, "Pull sync: deleted inventory position {}", id);
    } else {
        debug(PULL_LOG_TARGET, "Pull sync: deletion for {} — not found locally", id);
    }
    return {};
}

std::string sku_of_deleted(std::string const& id)
{
    if (id.size() >= 4 && id.starts_with("cat-"))
        return id.substr(4);
    return id;
}

// The stored since text as it is; nothing when it cannot be read.
std::optional<std::string> read_stored_since(db::Database const& database)
{
    auto guard = database.get_connection();
    if (!guard)
        return std::nullopt;
    auto statement = guard->connection().prepare("SELECT value FROM sync_metadata WHERE key = 'last_pull_timestamp'");
    if (!statement)
        return std::nullopt;
    auto row = statement->step();
    if (!row || !*row)
        return std::nullopt;
    auto value = statement->column_text(0);
    if (!value)
        return std::nullopt;
    return std::move(*value);
}

// Written only when it moved, so an idle pull writes nothing. Failures are ignored: the next
// pull then asks again from the old value.
void store_since(db::Database const& database, std::optional<std::string> const& stored, std::string const& value)
{
    if (stored == value)
        return;
    try {
        if (auto guard = database.get_connection()) {
            (void)guard->connection().execute("INSERT OR REPLACE INTO sync_metadata (key, value, updated_at) VALUES "
                                              "('last_pull_timestamp', ?1, unixepoch())",
                value);
        }
    } catch (std::exception const& error) {
        warn(PULL_LOG_TARGET, "Pull sync: failed to store last_pull_timestamp: {}", error.what());
    }
}

bool holds_changes(PullChangesData const& changes)
{
    return changes.config || !changes.products.empty() || !changes.inventory.empty() || !changes.patients.empty()
        || !changes.deleted_inventory_ids.empty() || !changes.deleted_product_ids.empty();
}

template <typename Step> auto guarded_step(std::string_view failure, Step&& step) -> decltype(step())
{
    try {
        auto outcome = step();
        if (!outcome)
            return fail("Failed to apply {}: {}", failure, outcome.error());
        return outcome;
    } catch (std::exception const& error) {
        return fail("Failed to apply {}: {}", failure, error.what());
    }
}

} // namespace

bool PullSummary::has_changes() const
{
    return config || products_new > 0 || products_updated > 0 || products_deleted > 0 || inventory > 0
        || inventory_deleted > 0 || patients > 0 || conflicts > 0;
}

std::string PullSummary::fields_text() const
{
    return fmt::format("config={} products_new={} products_updated={} products_deleted={} inventory={} "
                       "inventory_deleted={} patients={} conflicts={}",
        config, products_new, products_updated, products_deleted, inventory, inventory_deleted, patients, conflicts);
}

std::string conflict_id(std::chrono::system_clock::time_point now)
{
    auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
    if (nanoseconds < 0)
        nanoseconds = 0;
    return fmt::format("lc-{}-{:x}", nanoseconds / 1'000'000, nanoseconds % 1'000'000'000);
}

std::string optional_text(std::optional<std::string> const& text)
{
    if (!text)
        return "None";
    return "Some(" + logging::debug_quoted(*text) + ")";
}

std::int64_t parse_since(std::string_view text)
{
    auto digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-'))
        digits.remove_prefix(1);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return 0;
    if (text.front() == '+')
        text.remove_prefix(1);
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return 0;
    return value;
}

void log_local_conflict(db::Connection& connection, std::string_view table_name, std::string_view row_id,
    std::int64_t local_timestamp, std::int64_t remote_timestamp, std::string_view winner, std::string_view text,
    SystemTimeSource const& clock)
{
    std::optional<std::string_view> remote_value;
    if (!text.empty())
        remote_value = text;
    (void)connection.execute(
        "INSERT OR IGNORE INTO local_conflicts (id, table_name, row_id, remote_value, local_timestamp, "
        "remote_timestamp, winner, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, unixepoch())",
        conflict_id(clock()), table_name, row_id, remote_value, local_timestamp, remote_timestamp, winner);
}

Result<ConfigOutcome> apply_config(
    db::Database const& database, PullCabinetConfig const& config, SystemTimeSource const& clock)
{
    auto outcome = ConfigOutcome::Failed;
    auto remote_ts = remote_timestamp(config.created_at, config.updated_at);
    auto ran = TRY(in_slices(database, std::vector<int> { 0 }, [&](db::Connection& connection, int) -> Result<void> {
        std::int64_t local_ts = 0;
        bool found = lookup_row(connection,
            "SELECT COALESCE(updated_at, created_at) FROM cabinet_config WHERE id = 'singleton'", nullptr,
            [&](db::Statement const& row, int index) {
                auto ts = row.column_int64(index);
                return ts ? (local_ts = *ts, true) : false;
            });
        auto location = optional_text(config.location);
        if (!found) {
            auto inserted = TRY(write_row(connection,
                "INSERT OR IGNORE INTO cabinet_config (id, cabinet_id, location, num_doors, num_shelves, "
                "num_positions_per_shelf, created_at, updated_at) VALUES ('singleton', ?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                config.cabinet_id, config.location, config.num_doors, config.num_shelves,
                config.num_positions_per_shelf, remote_ts, remote_ts));
            if (!inserted.written()) {
                warn(PULL_LOG_TARGET, "Pull sync: config not written: {}", inserted.refusal);
                return {};
            }
            debug(PULL_LOG_TARGET, "Pull sync: config created from remote");
            outcome = ConfigOutcome::Applied;
        } else if (local_ts < remote_ts) {
            info(PULL_LOG_TARGET, "Pull sync: config updated — remote wins (local_ts={} < remote_ts={}, location: {})",
                local_ts, remote_ts, location);
            auto updated = TRY(write_row(connection,
                "UPDATE cabinet_config SET location = ?1, num_doors = ?2, num_shelves = ?3, "
                "num_positions_per_shelf = ?4, updated_at = ?5 WHERE id = 'singleton'",
                config.location, config.num_doors, config.num_shelves, config.num_positions_per_shelf, remote_ts));
            if (!updated.written()) {
                warn(PULL_LOG_TARGET, "Pull sync: config not written: {}", updated.refusal);
                return {};
            }
            log_local_conflict(connection, "cabinet_config", "singleton", local_ts, remote_ts, "remote",
                fmt::format("location: {}, doors: {}", location, config.num_doors), clock);
            outcome = ConfigOutcome::Applied;
        } else {
            // A tie keeps the kiosk's own configuration.
            warn(PULL_LOG_TARGET, "Pull sync: config CONFLICT — local wins (local_ts={} >= remote_ts={}, location: {})",
                local_ts, remote_ts, location);
            log_local_conflict(connection, "cabinet_config", "singleton", local_ts, remote_ts, "local", "", clock);
            outcome = ConfigOutcome::KeptLocal;
        }
        return {};
    }));
    return ran ? outcome : ConfigOutcome::Failed;
}

Result<ProductCounts> apply_products(
    db::Database const& database, std::vector<PullProduct> const& products, SystemTimeSource const& clock)
{
    ProductCounts counts;
    TRY_VOID(in_slices(database, products, [&](db::Connection& connection, PullProduct const& product) {
        return apply_product(connection, product, counts, clock);
    }));
    return counts;
}

Result<ApplyCounts> apply_inventory(
    db::Database const& database, std::vector<PullInventoryItem> const& items, SystemTimeSource const& clock)
{
    ApplyCounts counts;
    PositionWrites writes { database, std::nullopt };
    TRY_VOID(in_slices(
        database, items,
        [&](db::Connection& connection, PullInventoryItem const& item) {
            return apply_position(connection, writes, item, counts, clock);
        },
        SliceRules { false, true }));
    return counts;
}

Result<ApplyCounts> apply_patients(
    db::Database const& database, std::vector<PullPatient> const& patients, SystemTimeSource const& clock)
{
    ApplyCounts counts;
    TRY_VOID(in_slices(database, patients, [&](db::Connection& connection, PullPatient const& patient) {
        return apply_patient(connection, patient, counts, clock);
    }));
    return counts;
}

Result<std::uint64_t> apply_inventory_deletions(db::Database const& database, std::vector<std::string> const& ids)
{
    std::uint64_t count = 0;
    TRY_VOID(in_slices(
        database, ids,
        [&](db::Connection& connection, std::string const& id) { return delete_position(connection, id, count); },
        SliceRules { true, true }));
    return count;
}

Result<std::uint64_t> apply_product_deletions(db::Database const& database, std::vector<std::string> const& ids)
{
    std::uint64_t count = 0;
    TRY_VOID(in_slices(
        database, ids,
        [&](db::Connection& connection, std::string const& id) {
            auto sku = sku_of_deleted(id);
            auto removed = connection.execute("DELETE FROM product_catalog WHERE sku = ?1", sku);
            if (!removed)
                return unless_refused(connection, removed.error());
            if (*removed > 0) {
                ++count;
                info(PULL_LOG_TARGET, "Pull sync: deleted product {} (sku: {})", id, sku);
            }
            return Result<void> {};
        },
        SliceRules { true, false }));
    return count;
}

Result<PullSummary> pull_and_apply(db::Database const& database, ApiClient const& client, std::string const& cabinet_id,
    SystemTimeSource const& clock, BeforeFirstWrite const& before_first_write)
{
    std::optional<std::string> stored;
    try {
        stored = read_stored_since(database);
    } catch (std::exception const& error) {
        return fail("Failed to read last_pull_timestamp: {}", error.what());
    }
    auto changes = TRY(client.pull_changes(cabinet_id, stored ? parse_since(*stored) : 0));
    PullSummary summary;
    auto server_timestamp = std::to_string(changes.server_timestamp);
    // An idle cabinet pulls every 30 s; a pull that changes nothing must not wear its storage.
    if (!holds_changes(changes)) {
        store_since(database, stored, server_timestamp);
        return summary;
    }
    if (before_first_write)
        before_first_write();
    // Across the steps and the stored since: whatever the slices left in the log is copied
    // back once all of them are done, before automatic checkpoints resume.
    auto deferral = database.defer_checkpoints();

    if (changes.config) {
        auto outcome = TRY(guarded_step("config", [&] { return apply_config(database, *changes.config, clock); }));
        if (outcome == ConfigOutcome::Applied)
            summary.config = true;
        else if (outcome == ConfigOutcome::KeptLocal)
            ++summary.conflicts;
    }
    if (!changes.products.empty()) {
        auto counts = TRY(guarded_step("products", [&] { return apply_products(database, changes.products, clock); }));
        summary.products_new = counts.inserted;
        summary.products_updated = counts.updated;
        summary.conflicts += counts.conflicts;
    }
    if (!changes.inventory.empty()) {
        auto counts
            = TRY(guarded_step("inventory", [&] { return apply_inventory(database, changes.inventory, clock); }));
        summary.inventory = counts.applied;
        summary.conflicts += counts.conflicts;
    }
    if (!changes.patients.empty()) {
        auto counts = TRY(guarded_step("patients", [&] { return apply_patients(database, changes.patients, clock); }));
        summary.patients = counts.applied;
        summary.conflicts += counts.conflicts;
    }
    if (!changes.deleted_inventory_ids.empty()) {
        summary.inventory_deleted = TRY(guarded_step(
            "inventory deletions", [&] { return apply_inventory_deletions(database, changes.deleted_inventory_ids); }));
    }
    // Also mends what a pull that stopped before its sweep left: its records come again, since
    // the since value was not stored.
    if (!changes.inventory.empty() || !changes.deleted_inventory_ids.empty()) {
        TRY_VOID(guarded_step(changes.deleted_inventory_ids.empty() ? "inventory" : "inventory deletions",
            [&] { return db::unlink_removed_positions(database); }));
    }
    if (!changes.deleted_product_ids.empty()) {
        summary.products_deleted = TRY(guarded_step(
            "product deletions", [&] { return apply_product_deletions(database, changes.deleted_product_ids); }));
    }

    store_since(database, stored, server_timestamp);
    return summary;
}

} // namespace tarvo::sync
