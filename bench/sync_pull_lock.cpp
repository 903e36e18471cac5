// One pull of 1,000 changes (new, remote-newer and local-newer products, positions and patients,
// new positions that evict the rows holding their place, 50 deletions of each kind) on a stock
// database of 20,000 events, while a prober takes the shared connection every millisecond, as
// a dispense would, and records its wait. Also the pre-pull backup on the pulled file.
//
// Baseline in the same run, on a copy of the same data: the plain apply, each step holding the
// connection for its whole list and running every statement on its own (no transaction). The
// sliced pull runs twice: as shipped (its checkpoints copied back off the lock), and with WAL
// checkpoints off altogether, which shows the waits of the slices alone and, since nothing then
// reuses the log, every frame its commits wrote, set against the pages the records change.
// Beside each time, the bytes the process wrote to storage (/proc/self/io), those of the log's
// copy back that follows the pull included.
//
// Targets, each printed beside its measure (the exit status is 1 when one is missed): the sliced
// pull within the baseline's time and at most 400 ms, the prober's longest wait at most 10 ms,
// at most 40 MB written, log frames at most 5 times the pages the records change, and a backup
// that keeps no prober waiting over 5 ms.
//
//   sync_pull_lock [--rounds=N]     baseline and sliced pull N times each (default 3)

#include <filesystem>
#include <string_view>
#include <tuple>

#include <fmt/format.h>

#include "core/json.hpp"
#include "db/position_links.hpp"
#include "sync/pull_sync.hpp"
#include "sync_bench.hpp"

namespace {

using namespace tarvo;
using namespace tarvo::bench;
using tarvo::testing::RecordedRequest;
using tarvo::testing::ScriptedResponse;

// Each event gets three items, so the file holds 60,000 event_items rows; this is the table that
// unlinking a removed position has to search.
constexpr int EVENTS = 20'000;
// Must equal the sum of the counts in seed(), where it is the modulus that picks an item's
// position. The numbered places run from 0 to 349; with a larger value some lookups would find no
// place and leave items unlinked before the pull starts.
constexpr int LOCAL_POSITIONS = 350; // 100 updated, 100 kept, 100 evicted, 50 deleted

// Zero-padded id: numbered("P-", 7, 4) gives "P-0007", the same text as printf('P-%04d', 7) in the
// seed. The widths have to agree on both sides, or a pulled record would miss its local row and be
// taken for a new one.
std::string numbered(char const* prefix, int number, int width = 3)
{
    return fmt::format("{}{:0{}}", prefix, number, width);
}

// Shelf and position of the i-th (from 1) place of a door: 50 places per shelf.
std::string shelf_of(int i) { return std::to_string(1 + (i - 1) / 50); }
// For i = 50 the pair is shelf 1, place 50; for i = 51 it is shelf 2, place 1. The seed's SQL uses
// the same arithmetic, which is what puts the i-th pulled position of a door on the i-th local
// one.
std::string place_of(int i) { return std::to_string(1 + (i - 1) % 50); }

// Products, patients and positions are all stamped 1000. The reply uses 1500 or 2000 for a newer
// remote record and 500 for an older one, so changing this stamp changes which side wins.
void seed(StockFile const& stock)
{
    // P-0001 to P-0050 are updated by the pull, P-0051 to P-0100 stay local, and P-0251 to P-0300
    // are deleted. The range between supplies the SKUs of the positions.
    std::string sql = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
                      "INSERT INTO product_catalog (sku, name, created_at, updated_at, synced) "
                      "SELECT printf('P-%04d', i), 'Local ' || i, 1000, 1000, 1 FROM n;"
                      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) "
                      "INSERT INTO patients (id, name, bed, created_at, updated_at, synced) "
                      "SELECT printf('pat-%04d', i), 'Patient ' || i, 'B-' || i, 1000, 1000, 1 FROM n;";
    // Positions of four groups, each on a door of its own, with SKUs that are neither updated nor deleted.
    for (auto [prefix, door, count] : { std::tuple { "inv-upd-", "B", 100 }, { "inv-old-", "D", 100 },
             { "inv-evict-", "E", 100 }, { "inv-del-", "F", 50 } }) {
        // With i up to 100 the SKU runs from P-0102 to P-0201, clear of the products the pull
        // deletes, so no position refers to a product that goes away. Prefix and door separate the
        // groups: the reply aims at a whole group by reusing its door or its ids.
        sql += fmt::format("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {}) "
                           "INSERT INTO cabinet_inventory (id, cabinet_id, sku, door, shelf, position_range, stock, "
                           "created_at, updated_at) SELECT printf('{}%03d', i), 'CAB-001', printf('P-%04d', 101 + "
                           "i % 150), '{}', 1 + (i - 1) / 50, 1 + (i - 1) % 50, 100, 1000, 1000 FROM n;",
            count, prefix, door);
    }
    // 20,000 dispenses of three items each, spread over every local position.
    sql += fmt::format("CREATE TEMP TABLE place (n INTEGER PRIMARY KEY, id TEXT);"
                       "INSERT INTO place (n, id) SELECT row_number() OVER (ORDER BY id) - 1, id FROM "
                       "cabinet_inventory;"
                       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {0}) "
                       "INSERT INTO events (id, type, user_id, patient_id, timestamp, notes, synced) "
                       "SELECT printf('ev-%05d', i), 'dispense', 'u-1', printf('pat-%04d', 1 + i % 200), "
                       "1700000000 + i, hex(randomblob(100)), 1 FROM n;"
                       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {0}) "
                       "INSERT INTO event_items (id, event_id, inventory_id, quantity) "
                       "SELECT printf('it-%05d-%d', i, k), printf('ev-%05d', i), "
                       "(SELECT id FROM place WHERE n = (i * 3 + k) % {1}), 1 FROM n, "
                       "(SELECT 1 AS k UNION ALL SELECT 2 UNION ALL SELECT 3);"
                       "DROP TABLE place;"
                       "UPDATE cabinet_inventory SET stock = 100;"
                       "UPDATE cabinet_inventory SET synced = 1;"
                       "PRAGMA wal_checkpoint(TRUNCATE);",
        EVENTS, LOCAL_POSITIONS);
    // The order inside the batch matters. Positions must exist before items are linked to them:
    // event 1 takes places 4, 5 and 6, event 2 takes 7, 8 and 9, about 172 items per position.
    // Stock and the synced flag are set after the event inserts, so each position starts at 100
    // and synced whatever those inserts did. The truncating checkpoint comes last and leaves the
    // rows in the database file itself, where probed() reads its "before" image.
    stock.exec(sql);
}

// The pulled changes: 200 products, 400 positions, 300 patients, 50 + 50 deletions, a config.
std::string changes_reply()
{
    // Each kind of record comes in groups that force one branch of the apply: absent locally,
    // newer than the local 1000, or older than it.
    Json products = Json::array();
    // The id is the SKU behind "cat-", the form that the product deletions use too. The name
    // differs from the seeded one, so an applied update really changes the row.
    auto product = [&](std::string const& sku, std::int64_t updated_at) {
        products.push_back({ { "id", "cat-" + sku }, { "sku", sku }, { "name", "Remote " + sku },
            { "requiresTracking", false }, { "createdAt", 900 }, { "updatedAt", updated_at } });
    };
    // The seed has no N- SKUs, so these are inserts.
    for (int i = 1; i <= 100; ++i)
        product(numbered("N-", i, 4), 1500);
    // 2000 is newer than 1000: the remote row replaces the local one and a conflict is logged.
    for (int i = 1; i <= 50; ++i)
        product(numbered("P-", i, 4), 2000);
    // 500 is older than 1000: the local row stays as it is, and the conflict is still logged.
    for (int i = 51; i <= 100; ++i)
        product(numbered("P-", i, 4), 500);

    Json inventory = Json::array();
    // The SKU follows the seed's formula and therefore names a product that exists and is not
    // deleted. Stock 55 against the local 100 makes an accepted update a real change of the row.
    auto position = [&](std::string const& id, char const* door, int i, std::int64_t updated_at) {
        inventory.push_back({ { "id", id }, { "cabinetId", "CAB-001" }, { "sku", numbered("P-", 101 + i % 150, 4) },
            { "door", door }, { "shelf", shelf_of(i) }, { "positionRange", place_of(i) }, { "stock", 55 },
            { "createdAt", 1500 }, { "updatedAt", updated_at } });
    };
    // The seed leaves door G empty, so these inserts evict nothing.
    for (int i = 1; i <= 100; ++i)
        position(numbered("inv-new-", i), "G", i, 1500);
    // New ids on the taken places of door E: inv-repl-051 goes to shelf 2, place 1, where
    // inv-evict-051 stands.
    for (int i = 1; i <= 100; ++i)
        position(numbered("inv-repl-", i), "E", i, 1500); // evicts inv-evict-i
    // Ids the seed already holds, so these go to the timestamp comparison and not to the search
    // for a place's holder.
    for (int i = 1; i <= 100; ++i)
        position(numbered("inv-upd-", i), "B", i, 2000);
    for (int i = 1; i <= 100; ++i)
        position(numbered("inv-old-", i), "D", i, 500);

    Json patients = Json::array();
    auto patient = [&](std::string const& id, std::int64_t updated_at) {
        patients.push_back({ { "id", id }, { "name", "Remote " + id }, { "bed", "R-1" }, { "status", "active" },
            { "createdAt", 900 }, { "updatedAt", updated_at } });
    };
    // The prefix pat-n- keeps these apart from the seeded pat-0001 to pat-0200, which the next two
    // loops split into a newer and an older half.
    for (int i = 1; i <= 100; ++i)
        patient(numbered("pat-n-", i), 1500);
    for (int i = 1; i <= 100; ++i)
        patient(numbered("pat-", i, 4), 2000);
    for (int i = 101; i <= 200; ++i)
        patient(numbered("pat-", i, 4), 500);

    // These ids lie on door F, which no pulled position uses, so the deletions remove rows that
    // nothing earlier in the same pull has evicted.
    Json deleted_inventory = Json::array();
    for (int i = 1; i <= 50; ++i)
        deleted_inventory.push_back(numbered("inv-del-", i));
    Json deleted_products = Json::array();
    // Sent as remote ids such as "cat-P-0251"; the apply has to strip the prefix to find the SKU.
    for (int i = 251; i <= 300; ++i)
        deleted_products.push_back("cat-" + numbered("P-", i, 4));

    // The update time lies far ahead of the present clock, so the remote config also wins over a
    // config row stamped with the current time.
    Json config = { { "id", "singleton" }, { "cabinetId", "CAB-001" }, { "location", "Ward 3" }, { "numDoors", 8 },
        { "numShelves", 4 }, { "numPositionsPerShelf", 8 }, { "createdAt", 1 }, { "updatedAt", 4'000'000'000 } };
    // 200 products, 400 positions, 300 patients and 100 deletions make the 1,000 changes; the
    // config comes on top.
    Json data = { { "config", config }, { "products", products }, { "inventory", inventory }, { "patients", patients },
        { "deletedInventoryIds", deleted_inventory }, { "deletedProductIds", deleted_products },
        { "serverTimestamp", 1'700'000'900 } };
    return Json { { "data", data } }.dump();
}

// The plain apply: each step takes the connection once for its whole list and runs every
// statement on its own. Same statements and rule as the pull, without slices or savepoints.
class PlainApply {
public:
    // The clock is used for nothing but the conflict rows; which side wins depends on the
    // timestamps in the records.
    explicit PlainApply(SystemTimeSource clock)
        : m_clock(std::move(clock))
    {
    }

    // The steps depend on their order: products come before the positions that name them, and
    // position deletions before product deletions. Each step gives the connection back before the
    // next one asks for it, so the prober can get in between steps but not inside one.
    void run(db::Database const& database, sync::PullChangesData const& changes)
    {
        if (changes.config) {
            auto guard = database.get_connection();
            config(guard->connection(), *changes.config);
        }
        each(database, changes.products, [&](db::Connection& c, sync::PullProduct const& p) { product(c, p); });
        each(database, changes.inventory, [&](db::Connection& c, sync::PullInventoryItem const& i) { position(c, i); });
        each(database, changes.patients, [&](db::Connection& c, sync::PullPatient const& p) { patient(c, p); });
        {
            auto guard = database.get_connection();
            auto& connection = guard->connection();
            (void)connection.execute_batch("PRAGMA foreign_keys = OFF");
            for (auto const& id : changes.deleted_inventory_ids)
                evict(connection, id);
            (void)connection.execute_batch("PRAGMA foreign_keys = ON");
        }
        // "cat-P-0251" becomes "P-0251"; an id without the prefix is used whole as the SKU.
        each(database, changes.deleted_product_ids, [](db::Connection& c, std::string const& id) {
            (void)c.execute("DELETE FROM product_catalog WHERE sku = ?1", id.starts_with("cat-") ? id.substr(4) : id);
        });
        // The pull timestamp is written last. With no transaction around the steps, writing it
        // earlier would mark changes as pulled that an interrupted run had not applied yet.
        auto guard = database.get_connection();
        (void)guard->connection().execute("INSERT OR REPLACE INTO sync_metadata (key, value, updated_at) VALUES "
                                          "('last_pull_timestamp', ?1, unixepoch())",
            std::to_string(changes.server_timestamp));
    }

private:
    // One hold spans the whole list, so a prober that asks at the first of 400 positions waits
    // until the last is done. That is the wait the sliced pull is measured against. An empty list
    // still takes the connection once.
    template <typename Record, typename Apply>
    static void each(db::Database const& database, std::vector<Record> const& records, Apply&& apply)
    {
        auto guard = database.get_connection();
        for (auto const& record : records)
            apply(guard->connection(), record);
    }

    // The local timestamp and one more column of the row, or nothing.
    template <typename... Keys>
    static std::optional<std::pair<std::string, std::int64_t>> lookup(
        db::Connection& connection, std::string_view sql, Keys const&... keys)
    {
        // A failed prepare, bind or step gives the same answer as a missing row. The callers then
        // try INSERT OR IGNORE, which leaves a row that does exist under that key untouched.
        auto statement = connection.prepare_cached(sql);
        if (!statement || !statement->bind_all(keys...) || !statement->step().value_or(false))
            return std::nullopt;
        // The query must select the timestamp as its last column and the extra value, if it wants
        // one, as its first.
        auto timestamp = statement->column_int64(statement->column_count() - 1);
        if (!timestamp)
            return std::nullopt;
        // Stays empty for a query of one column. An integer becomes decimal text, so a position
        // with stock 100 stamped 1000 comes back as {"100", 1000}; a NULL text becomes an empty
        // string.
        std::string other;
        if (statement->column_count() > 1)
            other = statement->column_type(0) == db::ColumnType::Integer
                ? std::to_string(statement->column_int64(0).value_or(0))
                : statement->column_text(0).value_or("");
        return std::pair { other, *timestamp };
    }

    void conflict(db::Connection& connection, std::string_view table, std::string const& id, std::int64_t local_ts,
        std::int64_t remote_ts, std::string_view winner, std::string const& text)
    {
        sync::log_local_conflict(connection, table, id, local_ts, remote_ts, winner, text, m_clock);
    }

    // The strictly newer side wins; a tie does nothing.
    template <typename Update>
    void newer_wins(db::Connection& connection, std::string_view table, std::string const& id, std::int64_t local_ts,
        std::int64_t remote_ts, Update&& update, std::string const& remote_text, std::string const& local_text)
    {
        // Local 1000 against remote 2000 runs the update, and the conflict is logged only if that
        // update succeeded, so no row claims a remote win that was not stored.
        if (local_ts < remote_ts) {
            if (update())
                conflict(connection, table, id, local_ts, remote_ts, "remote", remote_text);
        } else if (remote_ts < local_ts) {
            // Local 1000 against remote 500 ends here: the conflict row is the only write.
            conflict(connection, table, id, local_ts, remote_ts, "local", local_text);
        }
    }

    // Does not go through newer_wins because a tie is treated differently: with equal timestamps
    // the config still logs a conflict, with "local" as the winner.
    void config(db::Connection& connection, sync::PullCabinetConfig const& config)
    {
        // A record that was never updated counts from its creation. The SQL does the same for the
        // local side with COALESCE, so both sides are compared by one rule. The three other record
        // kinds do likewise.
        auto remote_ts = config.updated_at.value_or(config.created_at);
        auto local
            = lookup(connection, "SELECT COALESCE(updated_at, created_at) FROM cabinet_config WHERE id = 'singleton'");
        if (!local) {
            (void)connection.execute(
                "INSERT OR IGNORE INTO cabinet_config (id, cabinet_id, location, num_doors, num_shelves, "
                "num_positions_per_shelf, created_at, updated_at) VALUES ('singleton', ?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                config.cabinet_id, config.location, config.num_doors, config.num_shelves,
                config.num_positions_per_shelf, remote_ts, remote_ts);
        } else if (local->second < remote_ts) {
            if (connection.execute("UPDATE cabinet_config SET location = ?1, num_doors = ?2, num_shelves = ?3, "
                                   "num_positions_per_shelf = ?4, updated_at = ?5 WHERE id = 'singleton'",
                    config.location, config.num_doors, config.num_shelves, config.num_positions_per_shelf, remote_ts))
                conflict(connection, "cabinet_config", "singleton", local->second, remote_ts, "remote",
                    fmt::format("location: {}, doors: {}", sync::optional_text(config.location), config.num_doors));
        } else {
            // Reached when the local row is newer or equally old; the row itself is left alone.
            conflict(connection, "cabinet_config", "singleton", local->second, remote_ts, "local", "");
        }
    }

    void product(db::Connection& connection, sync::PullProduct const& product)
    {
        // This value also goes into updated_at on insert and update, so the next pull compares
        // against the remote time and not the time of the apply.
        auto remote_ts = product.updated_at.value_or(product.created_at);
        auto local = lookup(connection,
            "SELECT name, COALESCE(updated_at, created_at) FROM product_catalog WHERE sku = ?1", product.sku);
        if (!local) {
            (void)connection.execute(
                "INSERT OR IGNORE INTO product_catalog (sku, name, manufacturer, category, requires_tracking, "
                "unit_type, description, created_at, updated_at, synced) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
                "1)",
                product.sku, product.name, product.manufacturer, product.category, product.requires_tracking,
                product.unit_type, product.description, product.created_at, remote_ts);
        } else {
            // Both texts are built before the call, whichever side wins. The local name in them
            // was read by lookup() beforehand, so it is still the old one after the update has
            // run.
            newer_wins(
                connection, "product_catalog", product.sku, local->second, remote_ts,
                [&] {
                    // created_at is not among the columns set: the local creation time survives a
                    // remote win.
                    return connection.execute(
                        "UPDATE product_catalog SET name = ?1, manufacturer = ?2, category = ?3, "
                        "unit_type = ?4, description = ?5, requires_tracking = ?6, updated_at = ?7, "
                        "synced = 1 WHERE sku = ?8",
                        product.name, product.manufacturer, product.category, product.unit_type, product.description,
                        product.requires_tracking, remote_ts, product.sku);
                },
                fmt::format("name: {} → {}", local->first, product.name),
                fmt::format("name: local={} remote={}", local->first, product.name));
        }
    }

    // Unlinks before deleting, so no item is left pointing at a position that is gone. position()
    // calls this without switching foreign keys off, so there the order also keeps the delete from
    // meeting live references. The items stay as history with a NULL inventory_id, which
    // outcome_of() counts.
    static void evict(db::Connection& connection, std::string const& id)
    {
        (void)connection.execute("UPDATE event_items SET inventory_id = NULL WHERE inventory_id = ?1", id);
        (void)connection.execute("DELETE FROM cabinet_inventory WHERE id = ?1", id);
    }

    void position(db::Connection& connection, sync::PullInventoryItem const& item)
    {
        auto remote_ts = item.updated_at.value_or(item.created_at);
        auto local = lookup(
            connection, "SELECT stock, COALESCE(updated_at, created_at) FROM cabinet_inventory WHERE id = ?1", item.id);
        if (!local) {
            // The ids are collected first and the rows evicted afterwards, so no delete changes
            // the table while the select is still stepping through it. The statement's scope ends
            // before the first eviction.
            std::vector<std::string> holders;
            if (auto statement = connection.prepare_cached(
                    "SELECT id FROM cabinet_inventory WHERE cabinet_id = ?1 AND door = ?2 AND shelf = ?3 AND "
                    "position_range = ?4 AND id != ?5");
                statement
                && statement->bind_all(item.cabinet_id, item.door, item.shelf, item.position_range, item.id)) {
                // A step that fails ends the loop just as the last row does; the holders found so
                // far are still evicted.
                while (statement->step().value_or(false))
                    holders.push_back(statement->column_text(0).value_or(""));
            }
            // The holders must be gone before the insert. Otherwise two rows would claim one place
            // or, if the schema keeps places unique, OR IGNORE would drop the new position without
            // an error.
            for (auto const& holder : holders)
                evict(connection, holder);
            (void)connection.execute(
                "INSERT OR IGNORE INTO cabinet_inventory (id, cabinet_id, sku, door, shelf, position_range, stock, "
                "created_at, updated_at, synced) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 1)",
                item.id, item.cabinet_id, item.sku, item.door, item.shelf, item.position_range, item.stock,
                item.created_at, remote_ts);
        } else {
            // For a known id just the stock and its timestamp are taken over. Door, shelf, place
            // and SKU stay local, so an update cannot collide with another position and needs no
            // search for holders.
            newer_wins(
                connection, "cabinet_inventory", item.id, local->second, remote_ts,
                [&] {
                    return connection.execute(
                        "UPDATE cabinet_inventory SET stock = ?1, updated_at = ?2, synced = 1 WHERE id = ?3",
                        item.stock, remote_ts, item.id);
                },
                fmt::format("stock: {} → {}", local->first, item.stock),
                fmt::format("stock: local={} remote={}", local->first, item.stock));
        }
    }

    void patient(db::Connection& connection, sync::PullPatient const& patient)
    {
        auto remote_ts = patient.updated_at.value_or(patient.created_at);
        // The query has a single column, so local->first is empty here and the conflict text can
        // describe the remote values only.
        auto local
            = lookup(connection, "SELECT COALESCE(updated_at, created_at) FROM patients WHERE id = ?1", patient.id);
        if (!local) {
            (void)connection.execute(
                "INSERT OR IGNORE INTO patients (id, name, bed, admission_date, status, last_dispensation, created_at, "
                "updated_at, synced) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 1)",
                patient.id, patient.name, patient.bed, patient.admission_date, patient.status,
                patient.last_dispensation, patient.created_at, remote_ts);
        } else {
            // The empty last argument means that a local win is logged with both timestamps but no
            // description.
            newer_wins(
                connection, "patients", patient.id, local->second, remote_ts,
                [&] {
                    return connection.execute(
                        "UPDATE patients SET name = ?1, bed = ?2, admission_date = ?3, status = ?4, "
                        "last_dispensation = ?5, updated_at = ?6, synced = 1 WHERE id = ?7",
                        patient.name, patient.bed, patient.admission_date, patient.status, patient.last_dispensation,
                        remote_ts, patient.id);
                },
                fmt::format("name: {}, bed: {}", patient.name, sync::optional_text(patient.bed)), "");
        }
    }

    SystemTimeSource m_clock;
};

// What a pull left behind, to hold the two applies to the same result.
std::string outcome_of(StockFile const& stock)
{
    // Compares by counts, so it shows missing or extra rows and not differing values. Seed and
    // reply together give 300 + 100 - 50 = 350 products, 350 + 200 - 100 - 50 = 400 positions and
    // 300 patients. The removed positions leave about 25,800 items unlinked.
    return fmt::format("{} products, {} positions, {} patients, {} conflict rows, {} unlinked items",
        stock.scalar("SELECT COUNT(*) FROM product_catalog"), stock.scalar("SELECT COUNT(*) FROM cabinet_inventory"),
        stock.scalar("SELECT COUNT(*) FROM patients"), stock.scalar("SELECT COUNT(*) FROM local_conflicts"),
        stock.scalar("SELECT COUNT(*) FROM event_items WHERE inventory_id IS NULL"));
}

SystemTimeSource wall_clock()
{
    return [] { return std::chrono::system_clock::now(); };
}

// Holds one probed run, and also the summary made by combined(). In a summary the time and bytes
// are medians and the waits are the worst seen, while log_frames and changed_pages remain those of
// the first round.
struct Run {
    double total_ms = 0;
    // The probes filed under the phase "apply"; a run that renames the phase reads its other waits
    // from the prober itself.
    WaitStats waits;
    // The text of outcome_of(), or "rounds differ: ..." once combined() has met two rounds that
    // disagree.
    std::string outcome;
    std::int64_t bytes = 0; // written to storage by the process while the apply ran
    std::int64_t log_frames = 0; // the log's length after the apply: all it wrote when nothing checkpoints
    std::int64_t changed_pages = 0; // pages of the database file that differ afterwards
};

// Reads the whole file into memory; a file that cannot be opened gives an empty string, against
// which every page of a later image counts as changed.
std::string file_bytes(std::string const& path)
{
    std::string bytes;
    if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
        char buffer[1 << 16];
        for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
            bytes.append(buffer, got);
        std::fclose(file);
    }
    return bytes;
}

// page_size must be above zero, or the loop would not advance. Pages that exist in `before` alone
// are not counted. Example with 4096-byte pages: from 8192 to 12288 bytes with the first page
// altered gives 2, one changed and one added.
std::int64_t pages_differing(std::string const& before, std::string const& after, std::size_t page_size)
{
    std::int64_t changed = 0;
    for (std::size_t at = 0; at < after.size(); at += page_size) {
        // The size test comes first because compare() throws when its start lies beyond the end of
        // the string.
        if (at >= before.size() || before.compare(at, page_size, after, at, page_size) != 0)
            ++changed;
    }
    return changed;
}

// One apply on a freshly seeded file, probed; `prepare` runs on the connection before it.
template <typename Apply> Run probed(tarvo::testing::HttpDouble const& server, char const* prepare, Apply&& apply)
{
    // A file of its own for each run: an apply changes the data, and a second one on the same file
    // would find most of its work done.
    StockFile stock;
    seed(stock);
    if (*prepare)
        stock.exec(prepare);
    // The log lies beside this file under the same name with "-wal" appended.
    auto const& path = *stock.database().db_path();
    auto page_size = static_cast<std::size_t>(stock.scalar("PRAGMA page_size"));
    // The seed ended with a truncating checkpoint, so the database file is complete at this point.
    // With frames still in the log this image would be stale and the page count too high.
    auto before = file_bytes(path);
    auto client = client_of(server);
    Run run;
    // Started after the seeding, so the seed's long hold is not measured. Declared after the stock
    // file, it is destroyed and its thread joined first, which it needs because it keeps a
    // reference to the database.
    LockProber prober(stock.database());
    // Probes that end before a phase is named are discarded, so this has to come before the apply
    // starts.
    prober.phase("apply");
    auto written = storage_bytes_written();
    auto start = Clock::now();
    // The apply receives the prober so that it can rename the phase for each of its steps.
    apply(stock.database(), client, prober);
    run.total_ms = milliseconds_between(start, Clock::now());
    // The log's copy back, which goes on after the pull, off the lock, counts in its bytes.
    stock.database().wait_for_log_copy();
    // Taken after the wait above, so the copy counts in the bytes although the time was already
    // stopped before it.
    run.bytes = storage_bytes_written() - written;
    prober.stop();
    run.waits = prober.stats("apply");
    std::error_code missing;
    // The log must be measured before the checkpoint below, which cuts it to nothing.
    auto log_size = static_cast<std::int64_t>(std::filesystem::file_size(path + "-wal", missing));
    // A WAL file is a 32-byte header followed by frames of 24 bytes plus one page. With 4096-byte
    // pages a log of 41,232 bytes is (41,232 - 32) / 4,120 = 10 frames. A missing or empty log
    // leaves the count at 0.
    if (!missing && log_size > 32)
        run.log_frames = (log_size - 32) / static_cast<std::int64_t>(page_size + 24);
    // Moves what is still in the log into the database file; without it the second image would
    // lack the pages the apply has changed.
    stock.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    run.changed_pages = pages_differing(before, file_bytes(path), page_size);
    run.outcome = outcome_of(stock);
    return run;
}

// The median total of the runs and the worst of their waits.
Run combined(std::vector<Run> runs)
{
    // Needs at least one run, which main guarantees. The copy already contains the first round's
    // probe counts.
    Run all = runs.front();
    std::vector<double> totals;
    for (auto const& run : runs) {
        totals.push_back(run.total_ms);
        all.waits.longest_ms = std::max(all.waits.longest_ms, run.waits.longest_ms);
        all.waits.p99_ms = std::max(all.waits.p99_ms, run.waits.p99_ms);
        // Compares addresses to skip the first round, whose counts are in the sum already; this
        // works because the loop variable is a reference into the vector.
        if (&run != &runs.front()) {
            all.waits.probes += run.waits.probes;
            all.waits.above_5ms += run.waits.above_5ms;
        }
        // Once the text carries the prefix it no longer equals a plain outcome, so the
        // disagreement survives the later rounds and makes the comparison in main fail.
        if (run.outcome != all.outcome)
            all.outcome = "rounds differ: " + run.outcome;
    }
    std::sort(totals.begin(), totals.end());
    // For three rounds this is index 1, the middle one; for an even number it is the upper of the
    // two middle values.
    all.total_ms = totals[totals.size() / 2];
    std::vector<std::int64_t> bytes;
    for (auto const& run : runs)
        bytes.push_back(run.bytes);
    // Sorted apart from the times, so the median bytes and the median time may come from different
    // rounds.
    std::sort(bytes.begin(), bytes.end());
    all.bytes = bytes[bytes.size() / 2];
    return all;
}

} // namespace

int main(int argc, char** argv)
{
    int rounds = 3;
    for (int i = 1; i < argc; ++i) {
        // The 9 is the length of "--rounds=". Text that is not a number reads as 0 and is raised
        // to 1, which keeps combined() from getting an empty list.
        if (std::string_view(argv[i]).starts_with("--rounds="))
            rounds = std::max(1, std::atoi(argv[i] + 9));
    }
    quiet_log();
    tarvo::testing::HttpDouble server;
    server.set_keep_alive(true);
    auto reply = changes_reply();
    // The handler owns a copy of the reply and gives it to every request whatever its path,
    // without a delay, so both applies start from identical changes.
    server.set_handler([reply](RecordedRequest const&) { return ScriptedResponse::reply(200, reply); });

    std::printf("== pull of 1000 changes on %d events (%zu bytes of reply)\n", EVENTS, reply.size());
    // Gathers the backup and outcome checks; the other targets keep their own flags, which join it
    // at the return.
    bool ok = true;

    auto plain_run = [](db::Database const& database, sync::ApiClient const& client, LockProber&) {
        // Fetching and parsing happen inside the timed part, as they do within pull_and_apply, so
        // both totals include them.
        auto changes = client.pull_changes("CAB-001", 0);
        if (!changes) {
            std::fprintf(stderr, "pull failed: %s\n", changes.error().c_str());
            std::exit(1);
        }
        PlainApply(wall_clock()).run(database, *changes);
    };
    // Overwritten by each sliced run, so the line printed below shows the counts of the last
    // round.
    std::string summary;
    auto sliced_run = [&](db::Database const& database, sync::ApiClient const& client, LockProber&) {
        auto pulled = sync::pull_and_apply(database, client, "CAB-001", wall_clock());
        if (!pulled) {
            std::fprintf(stderr, "pull failed: %s\n", pulled.error().c_str());
            std::exit(1);
        }
        summary = pulled->fields_text();
    };
    // Alternating rounds on fresh files, so a busy moment of the machine hits both alike.
    std::vector<Run> plains;
    std::vector<Run> sliceds;
    for (int round = 0; round < rounds; ++round) {
        plains.push_back(probed(server, "", plain_run));
        sliceds.push_back(probed(server, "", sliced_run));
    }
    auto plain = combined(plains);
    auto sliced = combined(sliceds);
    std::printf("  baseline, one hold per step:   %8.1f ms total, %s written (medians of %d)\n", plain.total_ms,
        megabytes(plain.bytes).c_str(), rounds);
    print_waits("baseline waits (all rounds):", plain.waits);
    std::printf("  sliced pull:                   %8.1f ms total, %s written (medians of %d; %s)\n", sliced.total_ms,
        megabytes(sliced.bytes).c_str(), rounds, summary.c_str());
    print_waits("sliced pull waits (all rounds):", sliced.waits);

    // The pull's steps one by one, each with its own time and waits.
    std::vector<std::pair<std::string, double>> steps;
    // A separate run for the breakdown: its result enters neither the medians nor the targets.
    auto stepped
        = probed(server, "", [&](db::Database const& database, sync::ApiClient const& client, LockProber& prober) {
              auto changes = client.pull_changes("CAB-001", 0);
              auto clock = wall_clock();
              // A probe is filed under the phase in force when its wait ends, so one that began at
              // the end of a step may be counted in the next.
              auto step = [&](char const* name, auto&& run) {
                  prober.phase(name);
                  auto start = Clock::now();
                  auto outcome = run();
                  steps.emplace_back(name, milliseconds_between(start, Clock::now()));
                  if (!outcome)
                      std::fprintf(stderr, "%s failed: %s\n", name, outcome.error().c_str());
              };
              step("config", [&] { return sync::apply_config(database, *changes->config, clock); });
              step("products", [&] { return sync::apply_products(database, changes->products, clock); });
              step("inventory", [&] { return sync::apply_inventory(database, changes->inventory, clock); });
              step("patients", [&] { return sync::apply_patients(database, changes->patients, clock); });
              step("inventory deletions",
                  [&] { return sync::apply_inventory_deletions(database, changes->deleted_inventory_ids); });
              step("unlinking sweep", [&] { return db::unlink_removed_positions(database); });
              step("product deletions",
                  [&] { return sync::apply_product_deletions(database, changes->deleted_product_ids); });
              // Printed inside the apply because the prober lives in probed() and cannot be
              // reached afterwards. It is still running here; stats() takes its mutex and works on
              // a copy of the waits.
              for (auto const& [name, ms] : steps) {
                  auto stats = prober.stats(name);
                  std::printf("    step %-20s %7.1f ms, longest wait %7.2f ms, p99 %6.2f ms (%zu probes)\n",
                      name.c_str(), ms, stats.longest_ms, stats.p99_ms, stats.probes);
              }
          });
    (void)stepped;

    auto unchecked = probed(server, "PRAGMA wal_autocheckpoint = 0", sliced_run);
    std::printf("  sliced pull, no auto-checkpoint: %6.1f ms total, %s written\n", unchecked.total_ms,
        megabytes(unchecked.bytes).c_str());
    print_waits("waits without checkpoints:", unchecked.waits);
    // With nothing checkpointing, the log keeps every frame the pull's commits wrote.
    double log_ratio = static_cast<double>(unchecked.log_frames) / static_cast<double>(unchecked.changed_pages);
    // The page count is tested first: with zero pages the quotient above means nothing and the
    // target counts as missed. The ratio exceeds 1 when several commits touch the same page, since
    // each commit writes that page to the log again; 3,000 frames for 1,000 pages would be 3.
    bool log_ok = unchecked.changed_pages > 0 && log_ratio <= 5;
    std::printf("  log frames written by the pull: %8lld for %lld pages the records change (ratio %.2f, target <= "
                "5) %s\n",
        static_cast<long long>(unchecked.log_frames), static_cast<long long>(unchecked.changed_pages), log_ratio,
        log_ok ? "ok" : "MISSED");

    // The backup before a pull, on a file of the same size, and one checkpoint of a pull's WAL.
    {
        StockFile stock;
        seed(stock);
        // Keeps the pull's frames in the log, so the checkpoint timed below has the whole of them
        // to copy.
        stock.exec("PRAGMA wal_autocheckpoint = 0");
        sync::pull_and_apply(stock.database(), client_of(server), "CAB-001", wall_clock());
        double checkpoint_ms = 0;
        {
            // The clock starts once the connection is held, so waiting for it is not counted. The
            // block gives it back before the next exec() asks for it.
            auto guard = stock.database().get_connection();
            auto start = Clock::now();
            (void)guard->connection().execute_batch("PRAGMA wal_checkpoint(PASSIVE)");
            checkpoint_ms = milliseconds_between(start, Clock::now());
        }
        std::printf(
            "  one checkpoint of that WAL:     %6.1f ms (under the lock, as an auto-checkpoint runs)\n", checkpoint_ms);
        // Back to SQLite's default of 1000 pages before the backup is measured.
        stock.exec("PRAGMA wal_autocheckpoint = 1000");
        // Created after the checkpoint, whose hold would otherwise appear among the backup's
        // waits.
        LockProber prober(stock.database());
        prober.phase("backup");
        auto start = Clock::now();
        auto backup = stock.database().create_backup();
        double backup_ms = milliseconds_between(start, Clock::now());
        prober.stop();
        std::error_code ignored;
        auto size = backup ? std::filesystem::file_size(*backup, ignored) : 0;
        std::printf("  backup:                        %8.1f ms (%.1f MB)\n", backup_ms, size / 1e6);
        print_waits("backup waits:", prober.stats("backup"));
        // A failed backup misses the target as surely as a wait over 5 ms does.
        ok = ok && backup && prober.stats("backup").longest_ms <= 5;
    }

    // Two comparisons cover all three texts. A difference between rounds also shows here, through
    // the prefix that combined() sets.
    if (plain.outcome != sliced.outcome || sliced.outcome != unchecked.outcome) {
        std::printf("  DIFFERENT OUTCOMES:\n    baseline: %s\n    sliced:   %s\n    no ckpt:  %s\n",
            plain.outcome.c_str(), sliced.outcome.c_str(), unchecked.outcome.c_str());
        ok = false;
    } else {
        std::printf("  both leave: %s\n", sliced.outcome.c_str());
    }
    bool faster = sliced.total_ms <= plain.total_ms;
    std::printf("  sliced total / baseline total: %8.2f (must not exceed 1.00) %s\n", sliced.total_ms / plain.total_ms,
        faster ? "ok" : "MISSED");
    auto verdict = [](bool met) { return met ? "ok" : "MISSED"; };
    bool quick = sliced.total_ms <= 400;
    std::printf("  sliced pull time:              %8.1f ms (target <= 400 ms) %s\n", sliced.total_ms, verdict(quick));
    bool short_waits = sliced.waits.longest_ms <= 10;
    std::printf("  longest pull wait:             %8.2f ms (target <= 10 ms) %s\n", sliced.waits.longest_ms,
        verdict(short_waits));
    // The lower bound keeps a negative byte count from passing as a small one.
    bool few_bytes = sliced.bytes >= 0 && sliced.bytes <= 40'000'000;
    std::printf("  sliced pull bytes written:     %8s (target <= 40 MB) %s\n", megabytes(sliced.bytes).c_str(),
        verdict(few_bytes));
    // The conjunction is evaluated before the conditional operator, so the status is 0 only when
    // all six flags hold.
    return ok && faster && log_ok && quick && short_waits && few_bytes ? 0 : 1;
}
