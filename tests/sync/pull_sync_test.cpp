/*
 * Runs pull_and_apply against a scripted remote and a SQLite file, then checks the stored rows,
 * the returned summary, the log lines and the since value sent in the request. A case usually
 * seeds rows, builds a reply with changes() or one_of_each(), pulls, and reads the result back as
 * text, with columns parted by "|", rows by ";" and NULL shown as "null". The since value links
 * one pull to the next: it is stored after a reply has been applied, so a failed pull asks from
 * the same point again. The later cases also call db::unlink_removed_positions directly and use
 * its callback, which runs between two slices, to write, stop the sweep or hold the file's lock.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <tuple>

#include "db/position_links.hpp"
#include "support/stock_query.hpp"
#include "sync/pull_sync.hpp"
#include "sync_fixture.hpp"

using namespace tarvo;
using namespace tarvo::sync;
using tarvo::testing::ScriptedResponse;

namespace {

// Adds to the shared sync fixture a clock that moves with each reading, short forms of the pull, a
// reader for the since value sent, and builders for two awkward database states: items of removed
// positions, and the earlier event_items layout.
class PullSync : public sync::testing::SyncTest {
protected:
    // Each reading is one nanosecond later, so every conflict row gets an id of its own.
    SystemTimeSource clock()
    {
        // The returned function holds this and counts on m_ticks, so it must not outlive the
        // fixture. Because the counter belongs to the fixture and not to the function, two pulls
        // in one test go on counting instead of starting over, and their conflict ids stay
        // different.
        return [this] {
            return std::chrono::system_clock::time_point(
                std::chrono::nanoseconds(1700000000000000000LL + m_ticks.fetch_add(1)));
        };
    }

    // Takes whatever reply the server has ready. Cases that queue a reply themselves, such as a
    // dropped connection, use this form.
    Result<PullSummary> pull() { return pull_and_apply(*m_database, client(), "CAB-001", clock()); }

    Result<PullSummary> pull(std::string const& changes)
    {
        // The reply has to be in place first, since the request goes out inside pull().
        serve_remote(changes);
        return pull();
    }

    std::string since_sent() const
    {
        // Looks at the last request recorded, so at least one pull must have reached the server.
        // The 6 is the length of "since="; all text after it is returned, which makes the
        // comparison also fail if another parameter followed the number.
        auto target = m_server.requests().back().target;
        return target.substr(target.find("since=") + 6);
    }

    void add_items_of_removed_positions();

    // Writes the earlier layout, whose table refuses the unlinking; the migrations keep it while
    // an item holds a NULL quantity.
    void make_earlier_layout()
    {
        // The table's definition is rewritten twice. The NULL quantity can only be written while
        // the column allows it, so the first definition drops NOT NULL from quantity, the update
        // stores the NULL, and the second definition puts NOT NULL back around the stored row. The
        // caller must have added the event "e-null" before: an UPDATE that matches no row still
        // succeeds, and the NULL that keeps this layout would then not exist.
        reopen_after([](std::filesystem::path const& file) {
            auto layout = tarvo::testing::query_rows(file, "SELECT sql FROM sqlite_schema WHERE name = 'event_items'");
            auto earlier = replaced(layout, "inventory_id TEXT,", "inventory_id TEXT NOT NULL,");
            ASSERT_EQ(tarvo::testing::set_table_sql(
                          file, "event_items", replaced(earlier, "quantity INTEGER NOT NULL,", "quantity INTEGER,")),
                "");
            {
                // The inner scope closes this connection before the definition is rewritten a
                // second time.
                auto connection = db::Connection::open(file.string());
                ASSERT_TRUE(connection) << connection.error();
                ASSERT_TRUE(connection->execute_batch("UPDATE event_items SET quantity = NULL WHERE id = 'it-e-null'"));
            }
            ASSERT_EQ(tarvo::testing::set_table_sql(file, "event_items", earlier), "");
        });
        // Read after the reopening, this proves that the migrations left the layout alone. The
        // column name is quoted because NOTNULL is an SQL keyword in SQLite. A failed ASSERT here
        // or in the function above leaves only that function, so callers test HasFatalFailure()
        // before they go on.
        ASSERT_EQ(rows("SELECT \"notnull\" FROM pragma_table_info('event_items') WHERE name = 'inventory_id'"), "1");
    }

    // Replaces the first match only. A text that is not found fails the test but comes back
    // unchanged, because calling replace() at npos would throw and hide the printed table
    // definition.
    static std::string replaced(std::string text, std::string const& from, std::string const& to)
    {
        auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << text;
        return at == std::string::npos ? text : text.replace(at, from.size(), to);
    }

    // Also used to give replies different server timestamps, so its value says nothing about how
    // many conflicts were written.
    std::atomic<std::int64_t> m_ticks { 0 };
};

// Builds the inner object of a reply. A null config leaves the key out, while the three lists are
// present even when empty, since a reply without one of them is refused as unparsable. Deletion
// lists and other timestamps are set by the caller on the returned object.
Json changes(Json config, Json products, Json inventory, Json patients)
{
    Json body = Json::object();
    if (!config.is_null())
        body["config"] = std::move(config);
    body["products"] = std::move(products);
    body["inventory"] = std::move(inventory);
    body["patients"] = std::move(patients);
    body["serverTimestamp"] = 1700000999;
    return body;
}

// The new product NEW, the new position inv-n of `position_sku` and the new patient pa-1.
std::string one_of_each(Json config, std::string const& position_sku)
{
    // None of the three records has an updatedAt, so their createdAt of 10 is the time they are
    // judged by.
    Json product { { "id", "cat-NEW" }, { "sku", "NEW" }, { "name", "New" }, { "requiresTracking", false },
        { "createdAt", 10 } };
    // With "NEW" as its SKU the position depends on the product of the same reply, so it can only
    // be written if products are applied before positions. With an SKU that is already stored it
    // stands on its own, and refusing the product does not affect it.
    Json item { { "id", "inv-n" }, { "cabinetId", "CAB-001" }, { "sku", position_sku }, { "door", "B" },
        { "shelf", "1" }, { "positionRange", "1" }, { "stock", 4 }, { "createdAt", 10 } };
    Json patient { { "id", "pa-1" }, { "name", "Ana" }, { "status", "active" }, { "createdAt", 10 } };
    return dump_json(
        changes(std::move(config), Json::array({ product }), Json::array({ item }), Json::array({ patient })));
}

// Pins the exact text of conflict ids and of optional values, both of which end up in
// local_conflicts.
TEST(PullSyncTexts, ConflictIdAndOptionalTexts)
{
    using namespace std::chrono;
    // The id holds the time in milliseconds, 1700000000123, and then the nanoseconds within the
    // second in hexadecimal: 123456789 is 75bcd15.
    EXPECT_EQ(conflict_id(system_clock::time_point(nanoseconds(1700000000123456789LL))), "lc-1700000000123-75bcd15");
    // A time before the epoch gives zero for both parts instead of a negative number.
    EXPECT_EQ(conflict_id(system_clock::time_point(nanoseconds(-5))), "lc-0-0");
    EXPECT_EQ(optional_text(std::nullopt), "None");
    EXPECT_EQ(optional_text(std::string("Ward \"B\"\\\n\x01")), "Some(\"Ward \\\"B\\\"\\\\\\n\\u{1}\")");
}

// The whole text must be one number with at most one sign. Anything else counts as 0, which asks
// the server for everything, rather than being read up to the first bad character.
TEST(PullSyncTexts, SinceTextIsReadStrictly)
{
    // 12345678901234567890 is all digits but larger than the biggest 64-bit signed value,
    // 9223372036854775807, so it gives 0, while that biggest value itself is still read.
    std::vector<std::pair<std::string, std::int64_t>> cases { { "abc", 0 }, { "+", 0 }, { "-", 0 }, { "", 0 },
        { "12345678901234567890", 0 }, { "+-5", 0 }, { "5 ", 0 }, { "+5", 5 }, { "-7", -7 },
        { "9223372036854775807", 9223372036854775807LL } };
    for (auto const& [text, value] : cases)
        EXPECT_EQ(parse_since(text), value) << text;
}

// Compares one local and one remote record in each of the four tables. The time of a record is its
// update time or, without one, its creation time; the later record replaces the other as a whole,
// and equal times change nothing.
TEST_F(PullSync, NewestWholeRecordWinsInEveryTable)
{
    struct Case {
        char const* name;
        // Without a value the row is stored with updated_at NULL, and its created_at of 100 is
        // compared instead.
        std::optional<std::int64_t> local_updated;
        std::int64_t remote_created;
        // Without a value the record is sent without updatedAt, and remote_created is compared
        // instead.
        std::optional<std::int64_t> remote_updated;
        char const* winner; // "remote", "local" or "" (nothing happens)
    };
    // In "no updatedAt" the remote's createdAt of 150 beats the local 100. In "local updated_at
    // NULL" the local created_at of 100 loses to 200. In "equal" both sides stand at 200.
    std::vector<Case> cases {
        { "remote newer", 100, 50, 200, "remote" },
        { "local newer", 200, 50, 100, "local" },
        { "equal", 200, 50, 200, "" },
        { "no updatedAt", 100, 150, std::nullopt, "remote" },
        { "local updated_at NULL", std::nullopt, 50, 200, "remote" },
    };
    auto sql_int = [](std::optional<std::int64_t> value) { return value ? std::to_string(*value) : "NULL"; };
    auto remote_json = [](Json record, Case const& one) {
        record["createdAt"] = one.remote_created;
        if (one.remote_updated)
            record["updatedAt"] = *one.remote_updated;
        return record;
    };
    // Rows of earlier cases stay in the tables, so each case works on ids of its own. The
    // configuration is a single row and is reset for each case instead.
    int n = 0;
    for (auto const& one : cases) {
        SCOPED_TRACE(one.name);
        auto id = std::to_string(++n);
        std::string winner = one.winner;
        // These two lines repeat the rule under test: update time first, then creation time. The
        // 100 is the created_at that the statements below store.
        auto remote_ts = one.remote_updated.value_or(one.remote_created);
        auto local_ts = one.local_updated.value_or(100);
        exec("DELETE FROM local_conflicts");
        exec("UPDATE cabinet_config SET location = 'Emergency Department - Station 2', created_at = 100, updated_at = "
            + sql_int(one.local_updated));
        exec("INSERT INTO product_catalog (sku, name, created_at, updated_at, synced) VALUES ('S" + id
            + "', 'Local', 100, " + sql_int(one.local_updated) + ", 0)");
        exec("INSERT INTO patients (id, name, created_at, updated_at) VALUES ('pa" + id + "', 'Local', 100, "
            + sql_int(one.local_updated) + ")");
        bool with_inventory = one.local_updated.has_value(); // its updated_at is never NULL
        // Added after its product, since a position whose SKU is not in the catalog is refused.
        if (with_inventory)
            add_position("in" + id, "S" + id, 5, local_ts);

        Json config { { "id", "singleton" }, { "cabinetId", "CAB-001" }, { "location", "Ward \"B\"" },
            { "numDoors", 6 }, { "numShelves", 4 }, { "numPositionsPerShelf", 8 } };
        Json product { { "id", "cat-S" + id }, { "sku", "S" + id }, { "name", "Remote" },
            { "requiresTracking", false } };
        Json item { { "id", "in" + id }, { "cabinetId", "CAB-001" }, { "sku", "S" + id }, { "door", "A" },
            { "shelf", "9" }, { "positionRange", id }, { "stock", 9 } };
        Json patient { { "id", "pa" + id }, { "name", "Remote" }, { "bed", "7" }, { "status", "active" } };
        auto body = changes(remote_json(config, one), Json::array({ remote_json(product, one) }),
            with_inventory ? Json::array({ remote_json(item, one) }) : Json::array(),
            Json::array({ remote_json(patient, one) }));
        auto summary = pull(dump_json(body));
        ASSERT_TRUE(summary) << summary.error();

        // The configuration counts a tie as a local win.
        std::uint64_t tables = with_inventory ? 3 : 2;
        EXPECT_EQ(summary->config, winner == "remote");
        EXPECT_EQ(summary->products_updated, winner == "remote" ? 1u : 0u);
        EXPECT_EQ(summary->patients, winner == "remote" ? 1u : 0u);
        EXPECT_EQ(summary->inventory, winner == "remote" && with_inventory ? 1u : 0u);
        // Only local wins are counted, although a remote win also writes a row to local_conflicts.
        // "local newer" gives 3 tables plus the configuration, so 4; "equal" gives 1, from the
        // configuration alone; a remote win gives 0.
        EXPECT_EQ(summary->conflicts, (winner == "local" ? tables : 0u) + (winner == "remote" ? 0u : 1u));
        EXPECT_EQ(summary->products_new, 0u);

        // The update time expected after the pull. A remote record without updatedAt is stored
        // with its createdAt, so "no updatedAt" leaves 150 in the row.
        auto stored = std::to_string(winner == "remote" ? remote_ts : local_ts);
        auto local_stored = one.local_updated ? std::to_string(*one.local_updated) : "null";
        // A product taken from the remote is marked as synced, while one that stays local keeps
        // its 0 and is still to be pushed.
        EXPECT_EQ(rows("SELECT name, updated_at, synced FROM product_catalog WHERE sku = 'S" + id + "'"),
            winner == "remote" ? "Remote|" + stored + "|1" : "Local|" + local_stored + "|0");
        EXPECT_EQ(rows("SELECT name, bed, updated_at FROM patients WHERE id = 'pa" + id + "'"),
            winner == "remote" ? "Remote|7|" + stored : "Local|null|" + local_stored);
        EXPECT_EQ(rows("SELECT location FROM cabinet_config"),
            winner == "remote" ? "Ward \"B\"" : "Emergency Department - Station 2");
        if (with_inventory) {
            // The stock trigger leaves an updated position unsynced, to be pushed back.
            EXPECT_EQ(rows("SELECT stock, updated_at, synced FROM cabinet_inventory WHERE id = 'in" + id + "'"),
                winner == "remote" ? "9|" + stored + "|0" : "5|" + stored + "|0");
        }

        // The rows are added in the order of their table names, because the query below sorts by
        // table_name.
        std::string expected_rows;
        auto add = [&](std::string const& row) { expected_rows += (expected_rows.empty() ? "" : ";") + row; };
        auto ts = std::to_string(local_ts) + "|" + std::to_string(remote_ts);
        if (winner == "remote") {
            add("cabinet_config|singleton|location: Some(\"Ward \\\"B\\\"\"), doors: 6|" + ts + "|remote");
            if (with_inventory)
                add("cabinet_inventory|in" + id + "|stock: 5 → 9|" + ts + "|remote");
            add("patients|pa" + id + "|name: Remote, bed: Some(\"7\")|" + ts + "|remote");
            add("product_catalog|S" + id + "|name: Local → Remote|" + ts + "|remote");
        } else {
            // Reached for a local win and for a tie, as the configuration records both. It stores
            // no remote value in either case.
            add("cabinet_config|singleton|null|" + ts + "|local");
            if (winner == "local") {
                if (with_inventory)
                    add("cabinet_inventory|in" + id + "|stock: local=5 remote=9|" + ts + "|local");
                add("patients|pa" + id + "|null|" + ts + "|local");
                add("product_catalog|S" + id + "|name: local=Local remote=Remote|" + ts + "|local");
            }
        }
        EXPECT_EQ(rows("SELECT table_name, row_id, remote_value, local_timestamp, remote_timestamp, winner FROM "
                       "local_conflicts ORDER BY table_name"),
            expected_rows);
        // Each id starts with the clock's first millisecond, because the few ticks of a case are
        // nanoseconds and do not reach the next one. The column local_value stays NULL whoever
        // wins.
        EXPECT_EQ(rows("SELECT COUNT(*) FROM local_conflicts WHERE id NOT LIKE 'lc-1700000000000-%' OR local_value "
                       "IS NOT NULL"),
            "0");
    }
}

// Gives five new positions to one pull and puts a holder at door A, shelf 1, places 1 to 5. Only
// the first can be written, so only its holder may disappear; a refused record must leave the
// holder and the link of the holder's item as they were.
TEST_F(PullSync, NewPositionsEvictHoldersOnlyWhenTheyAreWritten)
{
    add_product("P", 1);
    struct Case {
        char const* name;
        Json item;
        bool written;
    };
    auto item = [](std::string id, std::string sku, std::string door, std::string shelf, std::string range) {
        return Json { { "id", id }, { "cabinetId", "CAB-001" }, { "sku", sku }, { "door", door }, { "shelf", shelf },
            { "positionRange", range }, { "stock", 4 }, { "createdAt", 10 } };
    };
    std::vector<Case> cases {
        { "place taken by another id", item("new-1", "P", "A", "1", "1"), true },
        { "unknown SKU", item("new-2", "NOPE", "A", "1", "2"), false },
        { "trigger refuses the insert", item("new-3", "P", "A", "1", "3"), false },
        { "door a", item("new-4", "P", "a", "1", "4"), false },
        { "shelf 100", item("new-5", "P", "A", "100", "5"), false },
    };
    // RAISE(ABORT) undoes the one statement and leaves the transaction open, so the records after
    // it can still be applied.
    exec("CREATE TRIGGER refuse_new3 BEFORE INSERT ON cabinet_inventory WHEN NEW.id = 'new-3' BEGIN SELECT "
         "RAISE(ABORT, 'refused'); END");
    Json items = Json::array();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto holder = "old-" + std::to_string(i + 1);
        // The holder of case i stands at place i + 1, the place the new item of that case names in
        // its positionRange.
        add_position(holder, "P", 1, 5, "CAB-001", std::to_string(i + 1));
        // The item makes an eviction visible: it loses its link if the holder goes and keeps it if
        // not.
        add_event("e-" + holder, 1, holder);
        items.push_back(cases[i].item);
    }
    sync::testing::SyncLog log;
    auto summary = pull(dump_json(changes(nullptr, Json::array(), items, Json::array())));
    ASSERT_TRUE(summary) << summary.error();
    // Only the positions written count.
    EXPECT_EQ(summary->inventory, 1u);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        auto id = cases[i].item["id"].get<std::string>();
        auto holder = "old-" + std::to_string(i + 1);
        // Door "a" and shelf "100" are not the place A/1 of the holders, so these two records
        // would displace nobody even if they were accepted.
        bool evicts = cases[i].item["door"] == "A" && cases[i].item["shelf"] == "1";
        bool gone = cases[i].written && evicts;
        EXPECT_EQ(rows("SELECT COUNT(*) FROM cabinet_inventory WHERE id = '" + holder + "'"), gone ? "0" : "1");
        EXPECT_EQ(
            rows("SELECT inventory_id FROM event_items WHERE event_id = 'e-" + holder + "'"), gone ? "null" : holder);
        // A missing row reads as an empty text. A newly inserted position is marked as synced,
        // unlike an updated one.
        EXPECT_EQ(rows("SELECT synced FROM cabinet_inventory WHERE id = '" + id + "'"), cases[i].written ? "1" : "");
        EXPECT_EQ(log.count("Pull sync: evicted stale item " + holder + " at position A/1/" + std::to_string(i + 1)
                      + " to make room for " + id),
            gone ? 1u : 0u);
        EXPECT_EQ(
            log.count("WARN  (PULL_SYNC): Pull sync: inventory " + id + " not written: "), cases[i].written ? 0u : 1u)
            << log.text();
    }
    // Enforcement of foreign keys is a setting of the connection, so a pull that left it off would
    // affect every later user of this connection.
    EXPECT_EQ(rows("PRAGMA foreign_keys"), "1");
}

// A position evicted by a new one and then inserted again elsewhere by a later record of the same
// pull is a new place: the dispenses made at its old place do not count for it.
TEST_F(PullSync, AnEvictedPositionInsertedAgainElsewhereKeepsNoOldItems)
{
    add_product("P", 1);
    add_position("moved", "P", 5, 1, "CAB-001", "1");
    add_position("stays", "P", 5, 1, "CAB-001", "2");
    // The item of "stays" is the control: its link and its total must come through the pull
    // untouched.
    exec("INSERT INTO events (id, type, user_id, timestamp) VALUES ('e-1', 'dispense', 'u-1', 1);"
         "INSERT INTO event_items (id, event_id, inventory_id, quantity) VALUES ('it-1', 'e-1', 'moved', 3), "
         "('it-2', 'e-1', 'stays', 2)");
    auto item = [](std::string id, std::string range) {
        return Json { { "id", id }, { "cabinetId", "CAB-001" }, { "sku", "P" }, { "door", "A" }, { "shelf", "1" },
            { "positionRange", range }, { "stock", 4 }, { "createdAt", 10 } };
    };
    sync::testing::SyncLog log;
    // The order matters. "new" takes place 1 and evicts "moved", and only then does the record of
    // "moved" arrive, at place 5. The other way round, "moved" would still exist and simply be
    // updated.
    auto summary = pull(dump_json(
        changes(nullptr, Json::array(), Json::array({ item("new", "1"), item("moved", "5") }), Json::array())));
    ASSERT_TRUE(summary) << summary.error();
    EXPECT_EQ(summary->inventory, 2u);
    EXPECT_EQ(rows("SELECT id, position_range FROM cabinet_inventory ORDER BY id"), "moved|5;new|1;stays|2");
    // The id "moved" exists again, so a sweep that looks only for ids without a position would no
    // longer find it-1. Its link therefore has to be cut before the id is used again.
    EXPECT_EQ(rows("SELECT id, inventory_id FROM event_items ORDER BY id"), "it-1|null;it-2|stays");
    EXPECT_EQ(rows("SELECT inventory_id, quantity FROM dispensed_by_location WHERE items > 0"), "stays|2");
    EXPECT_EQ(log.count("Pull sync: evicted stale item moved at position A/1/1 to make room for new"), 1u)
        << log.text();
}

// Lets the last step, the patients, fail and then repeats the same reply. The steps before it keep
// their rows, the since value is not stored, and the repeated pull adds only what was missing.
TEST_F(PullSync, AFailedStepKeepsTheSinceValueAndARepullIsQuiet)
{
    add_product("P", 1);
    // The update time lies far ahead so that the remote configuration wins the first pull. The
    // position below uses the SKU "NEW", which arrives in the same reply.
    Json config { { "id", "singleton" }, { "cabinetId", "CAB-001" }, { "numDoors", 6 }, { "numShelves", 4 },
        { "numPositionsPerShelf", 8 }, { "createdAt", 5 }, { "updatedAt", 4000000000 } };
    auto body = one_of_each(config, "NEW");
    // A failure that ends the slice's transaction, as a full disk would.
    exec("CREATE TRIGGER full_disk BEFORE INSERT ON patients BEGIN SELECT RAISE(ROLLBACK, 'disk full'); END");

    auto failed = pull(body);
    ASSERT_FALSE(failed);
    // RAISE(ROLLBACK) ends the whole transaction and not just the statement, so the failure is
    // reported as a failed step and not passed over like a refused record.
    EXPECT_EQ(failed.error(), "Failed to apply patients: transaction ended: disk full");
    EXPECT_EQ(rows("SELECT COUNT(*) FROM sync_metadata"), "0");
    // Product, position and configuration were committed by their own steps before the patients
    // failed, hence 1, 4 and 4000000000 beside 0 patients.
    EXPECT_EQ(rows("SELECT (SELECT COUNT(*) FROM product_catalog WHERE sku = 'NEW'), (SELECT stock FROM "
                   "cabinet_inventory WHERE id = 'inv-n'), (SELECT updated_at FROM cabinet_config), (SELECT COUNT(*) "
                   "FROM patients)"),
        "1|4|4000000000|0");

    exec("DROP TRIGGER full_disk");
    auto again = pull(body);
    ASSERT_TRUE(again) << again.error();
    // Nothing was stored by the failed pull, so the request asks from 0 and the server can send
    // the same records again.
    EXPECT_EQ(since_sent(), "0");
    EXPECT_FALSE(again->config);
    // Product and position now have the same time on both sides, and a tie writes nothing. The
    // configuration is tied too, but it records a local win, which is the one conflict counted
    // below.
    EXPECT_EQ(again->products_new + again->products_updated + again->inventory, 0u);
    EXPECT_EQ(again->patients, 1u);
    EXPECT_EQ(again->conflicts, 1u);
    // Ids follow the clock, so ordering by id gives the first pull's remote win and then the
    // repeat's tie.
    EXPECT_EQ(
        rows("SELECT winner FROM local_conflicts WHERE table_name = 'cabinet_config' ORDER BY id"), "remote;local");
    EXPECT_EQ(rows("SELECT value FROM sync_metadata WHERE key = 'last_pull_timestamp'"), "1700000999");
    // This pull is made only to see which since value it sends.
    ASSERT_TRUE(pull(body));
    EXPECT_EQ(since_sent(), "1700000999");
}

// A record the database refuses for its content is passed over and not counted, since it would be
// refused at every pull. One whose statement could not run fails its step with the slice undone
// and the since value left, so the next pull brings it again.
TEST_F(PullSync, ARecordThatCouldNotBeWrittenFailsItsStepAndComesAgain)
{
    // The position uses the stored SKU "P", so a refused product "NEW" does not drag the position
    // down with it, and each table can fail alone.
    add_product("P", 1);
    auto body = one_of_each(nullptr, "P");
    struct Case {
        char const* table;
        char const* step;
        char const* key;
        // Points to the summary's counter for this table, so that one loop can check three
        // different fields.
        std::uint64_t PullSummary::*count;
    };
    std::vector<Case> cases {
        { "product_catalog", "products", "sku = 'NEW'", &PullSummary::products_new },
        { "cabinet_inventory", "inventory", "id = 'inv-n'", &PullSummary::inventory },
        { "patients", "patients", "id = 'pa-1'", &PullSummary::patients },
    };
    // Counts the record in the table itself, so that the summary is not trusted on its own.
    auto written
        = [&](Case const& one) { return rows(fmt::format("SELECT COUNT(*) FROM {} WHERE {}", one.table, one.key)); };
    for (auto const& one : cases) {
        SCOPED_TRACE(one.table);
        // Removes what the previous case wrote, along with the since value, so that each case
        // starts from 0 with none of the three records stored.
        exec("DELETE FROM cabinet_inventory WHERE id = 'inv-n'; DELETE FROM product_catalog WHERE sku = 'NEW'; "
             "DELETE FROM patients; DELETE FROM sync_metadata");
        sync::testing::SyncLog log;
        // The refusal concerns the record's content: the pull must succeed, with the two other
        // records written and one warning in the log.
        exec(fmt::format(
            "CREATE TRIGGER refuse BEFORE INSERT ON {} BEGIN SELECT RAISE(ABORT, 'refused'); END", one.table));
        auto refused = pull(body);
        ASSERT_TRUE(refused) << refused.error();
        EXPECT_EQ((*refused).*one.count, 0u);
        EXPECT_EQ(refused->products_new + refused->inventory + refused->patients, 2u);
        EXPECT_EQ(written(one), "0");
        EXPECT_EQ(log.count(" not written: refused"), 1u) << log.text();
        // The log line for an inserted product must match the count, so it may not appear for a
        // product that was refused.
        EXPECT_EQ(log.count("Pull sync: inserted product"), refused->products_new);

        // The refused record made no difference to the pull's success, so the since value was
        // stored and must go before the second half.
        exec("DROP TRIGGER refuse; DELETE FROM sync_metadata; DELETE FROM product_catalog WHERE sku = 'NEW'; DELETE "
             "FROM cabinet_inventory WHERE id = 'inv-n'; DELETE FROM patients");
        // fmt turns the doubled brace into a single one, so the trigger calls json('{') and fails
        // when it runs. This is an error of the statement and not a refusal of the record, so the
        // step must fail.
        exec(fmt::format("CREATE TRIGGER broken BEFORE INSERT ON {} BEGIN SELECT json('{{'); END", one.table));
        auto failed = pull(body);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error(), fmt::format("Failed to apply {}: malformed JSON", one.step));
        EXPECT_EQ(rows("SELECT COUNT(*) FROM sync_metadata"), "0");
        EXPECT_EQ(written(one), "0");

        exec("DROP TRIGGER broken");
        auto again = pull(body);
        ASSERT_TRUE(again) << again.error();
        // The failed pull stored no since value, so the repeated request starts from 0 again and
        // the record is written this time.
        EXPECT_EQ(since_sent(), "0");
        EXPECT_EQ((*again).*one.count, 1u);
        EXPECT_EQ(written(one), "1");
        EXPECT_EQ(rows("SELECT value FROM sync_metadata"), "1700000999");
    }
}

// Each reply is broken in its own way, and the stored since value of 42 must survive all of them
// and be sent each time.
TEST_F(PullSync, BadRepliesWriteNothing)
{
    add_product("P", 1);
    exec("INSERT INTO sync_metadata (key, value, updated_at) VALUES ('last_pull_timestamp', '42', 1)");
    // A valid product placed in the malformed replies. If a reply were applied while it is being
    // read, or read leniently, this product would appear and the count of 1 would change.
    std::string good_product = R"({"id":"cat-X","sku":"X","name":"X","requiresTracking":false,"createdAt":1})";
    struct Case {
        char const* name;
        ScriptedResponse reply;
        char const* error_start;
    };
    // The last number, 18446744073709551616, is two to the power of 64 and so one more than even
    // an unsigned 64-bit integer can hold.
    std::vector<Case> cases {
        { "not JSON", ScriptedResponse::reply(200, "<html>"), "Failed to parse pull changes response: " },
        { "trailing bytes",
            ScriptedResponse::reply(200,
                R"({"data":{"products":[)" + good_product
                    + R"(],"inventory":[],"patients":[],"serverTimestamp":1}} x)"),
            "Failed to parse pull changes response: " },
        { "repeated key",
            ScriptedResponse::reply(200,
                R"({"data":{"products":[)" + good_product
                    + R"(],"inventory":[],"patients":[],"serverTimestamp":1,"serverTimestamp":2}})"),
            "Failed to parse pull changes response: " },
        { "wrong type",
            ScriptedResponse::reply(
                200, R"({"data":{"products":{},"inventory":[],"patients":[],"serverTimestamp":1}})"),
            "Failed to parse pull changes response: " },
        { "no patients",
            ScriptedResponse::reply(
                200, R"({"data":{"products":[)" + good_product + R"(],"inventory":[],"serverTimestamp":1}})"),
            "Failed to parse pull changes response: " },
        { "timestamp beyond 64 bits",
            ScriptedResponse::reply(200,
                R"({"data":{"products":[)" + good_product
                    + R"(],"inventory":[],"patients":[],"serverTimestamp":18446744073709551616}})"),
            "Failed to parse pull changes response: " },
        { "status 500", ScriptedResponse::reply(500, "boom"),
            "API pull changes failed: 500 Internal Server Error - boom" },
        { "dropped", ScriptedResponse::drop(), "API pull changes request failed: " },
    };
    for (auto const& one : cases) {
        SCOPED_TRACE(one.name);
        // Queued directly and not through pull(changes), because these replies need their own
        // status, raw body or a dropped connection.
        m_server.enqueue(one.reply);
        auto pulled = pull();
        ASSERT_FALSE(pulled);
        EXPECT_TRUE(pulled.error().starts_with(one.error_start)) << pulled.error();
        EXPECT_EQ(since_sent(), "42");
        EXPECT_EQ(rows("SELECT COUNT(*) FROM product_catalog"), "1");
        EXPECT_EQ(rows("SELECT value FROM sync_metadata"), "42");
    }
}

// The strict reading of parse_since, now seen from outside: the text stored in the database
// decides what the request asks for.
TEST_F(PullSync, StoredSinceValuesThatDoNotParseAskFromZero)
{
    for (auto const& [stored, sent] : std::vector<std::pair<std::string, std::string>> {
             { "abc", "0" }, { "+", "0" }, { "12345678901234567890", "0" }, { "+5", "5" }, { "-7", "-7" } }) {
        SCOPED_TRACE(stored);
        // Each pull leaves a new value under the same key, so the row is replaced and not
        // inserted.
        exec("INSERT OR REPLACE INTO sync_metadata (key, value, updated_at) VALUES ('last_pull_timestamp', '" + stored
            + "', 1)");
        auto pulled = pull(NO_CHANGES);
        ASSERT_TRUE(pulled) << pulled.error();
        EXPECT_FALSE(pulled->has_changes());
        EXPECT_EQ(since_sent(), sent);
        // A successful pull also repairs an unreadable value, because the server's timestamp
        // overwrites it.
        EXPECT_EQ(rows("SELECT value FROM sync_metadata"), "1700000500");
    }
}

// An idle cabinet pulls every 30 s: a reply with nothing to apply writes the since value only
// when the stored one differs, and nothing else.
TEST_F(PullSync, AReplyWithNothingToApplyWritesOnlyAMovedSinceValue)
{
    struct Case {
        char const* name;
        char const* stored; // nullptr: no row
        bool written;
    };
    // The comparison is between texts. "+1700000500" is the same number as the server's 1700000500
    // but a different spelling, so it is written again.
    std::vector<Case> cases {
        { "nothing stored", nullptr, true },
        { "since moved on", "1700000400", true },
        { "same since", "1700000500", false },
        { "same number in another spelling", "+1700000500", true },
    };
    for (auto const& one : cases) {
        SCOPED_TRACE(one.name);
        exec("DELETE FROM sync_metadata");
        // The update time of 1 is a marker: the check below reads updated_at > 1 and so tells a
        // rewritten row from an untouched one, even when the value is the same.
        if (one.stored)
            exec(std::string("INSERT INTO sync_metadata (key, value, updated_at) VALUES ('last_pull_timestamp', '")
                + one.stored + "', 1)");
        // Emptied before the pull, so that any size found afterwards comes from a write of the
        // pull.
        truncate_log();
        ASSERT_EQ(log_size(), 0u);
        serve_remote(NO_CHANGES);
        int before_write = 0;
        auto pulled = pull_and_apply(*m_database, client(), "CAB-001", clock(), [&] { ++before_write; });
        ASSERT_TRUE(pulled) << pulled.error();
        EXPECT_FALSE(pulled->has_changes());
        // Storing a moved since value alone does not count as a first write, so the callback does
        // not run even in the cases that write.
        EXPECT_EQ(before_write, 0);
        EXPECT_EQ(rows("SELECT value, updated_at > 1 FROM sync_metadata"),
            one.written ? std::string("1700000500|1") : std::string(one.stored) + "|0");
        EXPECT_EQ(log_size() > 0, one.written) << log_size();
    }
}

// Whatever kind of change a reply holds, the step before the first write (the loop's backup)
// runs once and finds the database as the pull found it.
TEST_F(PullSync, EveryKindOfChangeRunsTheStepBeforeTheFirstWrite)
{
    // The position below needs a product that is already stored, since its reply brings none.
    add_product("OLD", 1);
    Json config { { "id", "singleton" }, { "cabinetId", "CAB-001" }, { "numDoors", 6 }, { "numShelves", 4 },
        { "numPositionsPerShelf", 8 }, { "createdAt", 5 }, { "updatedAt", 4000000000 } };
    Json product { { "id", "cat-NEW" }, { "sku", "NEW" }, { "name", "New" }, { "requiresTracking", false },
        { "createdAt", 10 } };
    Json item { { "id", "inv-n" }, { "cabinetId", "CAB-001" }, { "sku", "OLD" }, { "door", "B" }, { "shelf", "1" },
        { "positionRange", "1" }, { "stock", 4 }, { "createdAt", 10 } };
    Json patient { { "id", "pa-1" }, { "name", "Ana" }, { "status", "active" }, { "createdAt", 10 } };
    auto none = Json::array();
    struct Case {
        char const* name;
        Json body;
    };
    std::vector<Case> cases {
        { "configuration", changes(config, none, none, none) },
        { "product", changes(nullptr, Json::array({ product }), none, none) },
        { "position", changes(nullptr, none, Json::array({ item }), none) },
        { "patient", changes(nullptr, none, none, Json::array({ patient })) },
        { "deleted position", changes(nullptr, none, none, none) },
        { "deleted product", changes(nullptr, none, none, none) },
    };
    // Neither id exists locally. A deletion list still counts as a change, so the callback must
    // run even though no row will be deleted.
    cases[4].body["deletedInventoryIds"] = { "inv-nowhere" };
    cases[5].body["deletedProductIds"] = { "cat-NOWHERE" };
    for (auto& one : cases) {
        SCOPED_TRACE(one.name);
        // A different timestamp for each case makes the since value move each time, so the log
        // grows even if the records themselves change nothing.
        one.body["serverTimestamp"] = 1700000999 + m_ticks.fetch_add(1);
        serve_remote(dump_json(one.body));
        truncate_log();
        std::vector<std::uintmax_t> seen_log_sizes;
        auto pulled
            = pull_and_apply(*m_database, client(), "CAB-001", clock(), [&] { seen_log_sizes.push_back(log_size()); });
        ASSERT_TRUE(pulled) << pulled.error();
        // One entry shows that the callback ran once, and its value of 0 that nothing had been
        // written by then.
        EXPECT_EQ(seen_log_sizes, std::vector<std::uintmax_t> { 0 });
        EXPECT_GT(log_size(), 0u);
    }
}

// Mixes deletions that succeed, are refused or match nothing. A refused position keeps its row and
// its item's link together, and the other deletions go on.
TEST_F(PullSync, DeletionsAreWholeOrNotAtAll)
{
    for (auto const* sku : { "P", "Q", "cat", "CAT-R", "R" })
        add_product(sku, 1);
    for (auto const* id : { "d-1", "d-2" }) {
        add_position(id, "P", 1, 1);
        add_event(std::string("e-") + id, 1, id);
    }
    // d-2 stands for a position the database will not give up, while d-1 next to it can go.
    exec("CREATE TRIGGER refuse_d2 BEFORE DELETE ON cabinet_inventory WHEN OLD.id = 'd-2' BEGIN SELECT "
         "RAISE(ABORT, 'refused'); END");
    Json body = changes(nullptr, Json::array(), Json::array(), Json::array());
    body["deletedInventoryIds"] = { "d-1", "d-2", "d-missing" };
    // The prefix "cat-" is cut off to get the SKU, so "cat-Q" deletes Q. An id without exactly
    // this prefix is taken as the SKU itself: "CAT-R" deletes the product CAT-R and leaves R, and
    // "cat" deletes cat.
    body["deletedProductIds"] = { "cat-Q", "cat", "CAT-R", "cat-nothing" };
    sync::testing::SyncLog log;
    auto summary = pull(dump_json(body));
    ASSERT_TRUE(summary) << summary.error();
    EXPECT_EQ(summary->inventory_deleted, 1u);
    EXPECT_EQ(summary->products_deleted, 3u);
    EXPECT_EQ(rows("SELECT id FROM cabinet_inventory"), "d-2");
    // The link of d-1 is cut because its row is gone, and d-2 keeps both. Cutting the link before
    // the refused deletion and leaving it cut would show here.
    EXPECT_EQ(rows("SELECT event_id, inventory_id FROM event_items ORDER BY event_id"), "e-d-1|null;e-d-2|d-2");
    EXPECT_EQ(rows("SELECT sku FROM product_catalog ORDER BY sku"), "P;R");
    EXPECT_EQ(rows("PRAGMA foreign_keys"), "1");
    EXPECT_EQ(log.count("INFO  (PULL_SYNC): Pull sync: deleted inventory position d-1"), 1u) << log.text();
    EXPECT_EQ(log.count("WARN  (PULL_SYNC): Pull sync: failed to delete inventory d-2: refused"), 1u);
    EXPECT_EQ(log.count("DEBUG (PULL_SYNC): Pull sync: deletion for d-missing — not found locally"), 1u);
    EXPECT_EQ(log.count("INFO  (PULL_SYNC): Pull sync: deleted product cat-Q (sku: Q)"), 1u);
    // A refused or unmatched deletion is an expected outcome and must not be logged as an error.
    EXPECT_EQ(log.count("ERROR"), 0u);
}

// What the kept totals of dispensed items must equal, by position.
constexpr auto SUMMED_TOTALS = "SELECT ei.inventory_id, SUM(ei.quantity), COUNT(*) FROM events e JOIN event_items ei "
                               "ON ei.event_id = e.id WHERE e.type = 'dispense' AND ei.inventory_id IS NOT NULL "
                               "GROUP BY 1 ORDER BY 1";

// Enough items for several of the sweep's slices and more removed positions than one of its
// groups: only the items of positions that are gone lose their link, whatever removed them, and
// the kept totals follow, although the sweep writes with the triggers off.
TEST_F(PullSync, ItemsOfRemovedPositionsLoseTheirLinksAndNoOthers)
{
    add_product("P", 1);
    // d-01 to d-90 fill three shelves of door B with 30 places each; d-31, for example, gets shelf
    // 2, place 1.
    exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 90) "
         "INSERT INTO cabinet_inventory (id, cabinet_id, sku, door, shelf, position_range, stock, created_at, "
         "updated_at) SELECT printf('d-%02d', i), 'CAB-001', 'P', 'B', 1 + (i - 1) / 30, 1 + (i - 1) % 30, 0, 1, 1 "
         "FROM n");
    // The three positions end differently: "held" is evicted by the new position at A/1/1, "kept"
    // is not mentioned by the reply, and "refused" is on the deletion list but the trigger keeps
    // it.
    add_position("held", "P", 0, 1, "CAB-001", "1");
    add_position("kept", "P", 0, 1);
    add_position("refused", "P", 0, 1);
    exec("CREATE TRIGGER refuse_delete BEFORE DELETE ON cabinet_inventory WHEN OLD.id = 'refused' BEGIN SELECT "
         "RAISE(ABORT, 'refused'); END");
    // Items of a position an interrupted pull removed before its sweep: the next pull repeats the
    // same records, since it did not store the since value.
    exec("INSERT INTO events (id, type, user_id, timestamp) VALUES ('e-lost', 'adjust', 'u-1', 1);"
         "PRAGMA foreign_keys = OFF;"
         "INSERT INTO event_items (id, event_id, inventory_id, quantity) VALUES ('it-lost', 'e-lost', 'lost', 0);"
         "PRAGMA foreign_keys = ON;");
    // 1,890 more items, the positions' turns interleaved through the table's row order.
    exec("CREATE TEMP TABLE place (n INTEGER PRIMARY KEY, id TEXT);"
         "INSERT INTO place (n, id) SELECT row_number() OVER (ORDER BY id) - 1, id FROM cabinet_inventory;"
         "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 1889) "
         "INSERT INTO events (id, type, user_id, timestamp) SELECT printf('e-%04d', i), "
         "CASE WHEN i % 3 = 0 THEN 'adjust' ELSE 'dispense' END, 'u-1', 1 FROM n;"
         "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 1889) "
         "INSERT INTO event_items (id, event_id, inventory_id, quantity) SELECT printf('it-%04d', i), "
         "printf('e-%04d', i), (SELECT id FROM place WHERE n = i % 93), i % 4 FROM n;"
         "DROP TABLE place;");
    // The list names 90 positions that can go and one that cannot.
    Json deleted = Json::array();
    for (int i = 1; i <= 90; ++i)
        deleted.push_back(fmt::format("d-{:02}", i));
    deleted.push_back("refused");
    Json item { { "id", "new" }, { "cabinetId", "CAB-001" }, { "sku", "P" }, { "door", "A" }, { "shelf", "1" },
        { "positionRange", "1" }, { "stock", 4 }, { "createdAt", 10 } };
    Json body = changes(nullptr, Json::array(), Json::array({ item }), Json::array());
    body["deletedInventoryIds"] = deleted;
    sync::testing::SyncLog log;
    auto summary = pull(dump_json(body));
    ASSERT_TRUE(summary) << summary.error();
    // Counts the deletions that the reply asked for and that worked, so neither "refused" nor the
    // evicted "held" is included.
    EXPECT_EQ(summary->inventory_deleted, 90u);
    EXPECT_EQ(rows("SELECT id FROM cabinet_inventory ORDER BY id"), "kept;new;refused");
    // 1,890 items over 93 positions give 20 each and 21 to the first 30. "kept" and "refused" hold
    // their 20, the other 1,850 lose their link, and it-lost makes 1,851.
    EXPECT_EQ(rows("SELECT inventory_id, COUNT(*) FROM event_items GROUP BY inventory_id ORDER BY inventory_id"),
        "null|1851;kept|20;refused|20");
    EXPECT_EQ(rows("SELECT COUNT(*) FROM event_items WHERE inventory_id IS NOT NULL AND inventory_id NOT IN "
                   "(SELECT id FROM cabinet_inventory)"),
        "0");
    // Foreign keys, off for the sweep's slices, are enforced again.
    EXPECT_EQ(rows("PRAGMA foreign_keys"), "1");
    // The insert names a position that does not exist, so it has to be refused now that
    // enforcement is back.
    EXPECT_FALSE(m_database->get_connection()->connection().execute_batch(
        "INSERT INTO event_items (id, event_id, inventory_id, quantity) VALUES ('it-nowhere', 'e-0001', 'gone', 1)"));
    auto const kept_totals = "SELECT inventory_id, quantity, items FROM dispensed_by_location WHERE items > 0 "
                             "ORDER BY 1";
    EXPECT_EQ(rows(kept_totals), rows(SUMMED_TOTALS));
    // "kept" is number 91, so its items are 91, 184, 277 and so on. None of these is divisible by
    // 3, so all 20 are dispenses, and their quantities i % 4 run 3, 0, 1, 2 five times, which adds
    // up to 30. The same holds for "refused", number 92.
    EXPECT_EQ(rows(kept_totals), "kept|30|20;refused|30|20");
    // A removed position may leave a row behind, but only one that counts nothing.
    EXPECT_EQ(rows("SELECT COUNT(*) FROM dispensed_by_location WHERE items < 0 OR (items = 0 AND quantity != 0)"), "0");
    // The triggers are on again for the connection's other users.
    exec("INSERT INTO events (id, type, user_id, timestamp) VALUES ('e-after', 'dispense', 'u-1', 2);"
         "INSERT INTO event_items (id, event_id, inventory_id, quantity) VALUES ('it-after', 'e-after', 'kept', 2)");
    // The stock started at 0, the 20 dispenses took 30 and the new one takes 2. A total of -32
    // shows that the stock trigger fired for this insert.
    EXPECT_EQ(rows("SELECT stock FROM cabinet_inventory WHERE id = 'kept'"), "-32");
    EXPECT_EQ(rows(kept_totals), "kept|32|21;refused|30|20");
    EXPECT_EQ(log.count("Pull sync: evicted stale item held at position A/1/1 to make room for new"), 1u);
    EXPECT_EQ(log.count("WARN  (PULL_SYNC): Pull sync: failed to delete inventory refused: refused"), 1u);
    EXPECT_EQ(log.count("ERROR"), 0u) << log.text();
}

// The sweep reads the items' quantities and types before its slices; a writer that gets the
// connection between two of them changes both through the triggers, and the totals still end
// equal to the events.
// 3,000 items over 40 positions, of which 30 are gone as a bulk removal leaves them.
void PullSync::add_items_of_removed_positions()
{
    // Each position gets 75 of the 3,000 items. Deleting d-11 to d-40 with foreign keys off leaves
    // 30 times 75, so 2,250 items naming a position that is gone, and 750 items with a valid link.
    add_product("P", 1);
    exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40) "
         "INSERT INTO cabinet_inventory (id, cabinet_id, sku, door, shelf, position_range, stock, created_at, "
         "updated_at) SELECT printf('d-%02d', i), 'CAB-001', 'P', 'B', 1, i, 0, 1, 1 FROM n;"
         "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 2999) "
         "INSERT INTO events (id, type, user_id, timestamp) SELECT printf('e-%04d', i), "
         "CASE WHEN i % 3 = 0 THEN 'adjust' ELSE 'dispense' END, 'u-1', 1 FROM n;"
         "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 2999) "
         "INSERT INTO event_items (id, event_id, inventory_id, quantity) SELECT printf('it-%04d', i), "
         "printf('e-%04d', i), printf('d-%02d', 1 + i % 40), 1 + i % 4 FROM n;"
         "PRAGMA foreign_keys = OFF;"
         "DELETE FROM cabinet_inventory WHERE id > 'd-10';"
         "PRAGMA foreign_keys = ON;");
}

// The kept totals that count anything, removed positions' included.
constexpr auto NONZERO_TOTALS = "SELECT inventory_id, quantity, items FROM dispensed_by_location WHERE items != 0 OR "
                                "quantity != 0 ORDER BY 1";

// Changes the quantity and the type of the events of the last seven items that still name a
// removed position: both change what the kept totals count.
constexpr auto CHANGE_ITEMS_NOT_YET_SWEPT = R"(
UPDATE event_items SET quantity = quantity + 2 WHERE event_id IN (SELECT event_id FROM event_items
    WHERE inventory_id IS NOT NULL AND inventory_id NOT IN (SELECT id FROM cabinet_inventory) ORDER BY rowid DESC LIMIT 7);
UPDATE events SET type = CASE type WHEN 'dispense' THEN 'adjust' ELSE 'dispense' END WHERE id IN (SELECT event_id
    FROM event_items WHERE inventory_id IS NOT NULL AND inventory_id NOT IN (SELECT id FROM cabinet_inventory)
    ORDER BY rowid DESC LIMIT 7);)";

TEST_F(PullSync, TheSweepsTotalsFollowWritesBetweenItsSlices)
{
    add_items_of_removed_positions();
    int writes_between = 0;
    // The callback takes the connection itself, so the sweep has to let go of it between two
    // slices. It runs at each gap, and the quantities and types therefore change several times
    // during one sweep.
    auto unlinked = db::unlink_removed_positions(*m_database, [&] {
        auto guard = m_database->get_connection();
        ASSERT_TRUE(guard) << guard.error();
        ASSERT_TRUE(guard->connection().execute_batch(CHANGE_ITEMS_NOT_YET_SWEPT));
        ++writes_between;
    });
    ASSERT_TRUE(unlinked) << unlinked.error();
    // The changes touch quantities and types but no links, so the number of items to unlink stays
    // 2,250.
    EXPECT_EQ(*unlinked, 2250u);
    // Without this check a sweep done in a single slice would pass without having tested anything.
    EXPECT_GT(writes_between, 0);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM event_items WHERE inventory_id IS NOT NULL"), "750");
    EXPECT_EQ(rows(NONZERO_TOTALS), rows(SUMMED_TOTALS));
}

// A position that is made again between two slices, under an id the sweep is unlinking: its items
// the sweep has not reached yet keep their link, and its total counts them.
TEST_F(PullSync, APositionMadeAgainBetweenSlicesKeepsTheItemsNotYetSwept)
{
    add_items_of_removed_positions();
    std::string made_again;
    auto unlinked = db::unlink_removed_positions(*m_database, [&] {
        // Only the first gap makes a position again; the later calls must leave the state alone.
        if (!made_again.empty())
            return;
        auto guard = m_database->get_connection();
        ASSERT_TRUE(guard) << guard.error();
        auto& connection = guard->connection();
        // Picks the position of the last item that still lacks one, as the item with the highest
        // rowid is the most likely to be ahead of the sweep.
        auto last = connection.prepare("SELECT inventory_id FROM event_items WHERE inventory_id NOT IN (SELECT id "
                                       "FROM cabinet_inventory) ORDER BY rowid DESC LIMIT 1");
        ASSERT_TRUE(last);
        ASSERT_TRUE(last->step().value_or(false)) << "no item is left for the slices to come";
        auto id = last->column_text(0).value_or("");
        // Ends the read before the insert runs on the same connection. The id was copied out
        // first, because the column belongs to the current row.
        last->reset();
        // Door C is empty, so the new row takes no place from d-01 to d-10 on door B.
        ASSERT_TRUE(connection.execute("INSERT INTO cabinet_inventory (id, cabinet_id, sku, door, shelf, "
                                       "position_range, stock, created_at, updated_at) VALUES (?1, 'CAB-001', "
                                       "'P', 'C', 1, 1, 0, 1, 1)",
            id));
        made_again = id;
    });
    ASSERT_TRUE(unlinked) << unlinked.error();
    ASSERT_FALSE(made_again.empty()) << "the sweep ran in one slice";
    // Items of this id that were reached before the first gap are unlinked, and those after it are
    // not, so the count falls short of 2,250.
    EXPECT_LT(*unlinked, 2250u);
    EXPECT_NE(rows("SELECT COUNT(*) FROM event_items WHERE inventory_id = '" + made_again + "'"), "0");
    // The items that kept their link must name the position made again or one that was never
    // removed.
    EXPECT_EQ(
        rows("SELECT COUNT(*) FROM event_items WHERE inventory_id NOT IN (SELECT id FROM cabinet_inventory)"), "0");
    EXPECT_EQ(rows(NONZERO_TOTALS), rows(SUMMED_TOTALS));
}

// Another process commits a change to items the sweep read while the sweep waits for the file's
// write lock between its slices: the totals still end equal to the events' sums.
TEST_F(PullSync, TheSweepSeesACommitMadeWhileItWaitsForTheWriteLock)
{
    add_items_of_removed_positions();
    // A second connection stands in for the other process, as it takes its own locks on the same
    // file.
    auto other = db::Connection::open((m_dir / "tracking_cabinet.db").string(), { .busy_timeout_ms = 5000 });
    ASSERT_TRUE(other) << other.error();
    // Set on the sweep's thread and read on the writer's, hence atomic. The plain flag below is
    // read only after the join. The thread is declared last so that it is destroyed, and with that
    // joined, before the variables it refers to.
    std::atomic<bool> lock_awaited { false };
    bool committed = false;
    std::jthread writer;
    auto unlinked = db::unlink_removed_positions(*m_database, [&] {
        if (writer.joinable())
            return;
        {
            // The scope gives the connection back before the callback ends, since the next slice
            // needs it.
            auto guard = m_database->get_connection();
            ASSERT_TRUE(guard) << guard.error();
            // Installs a hook that runs when this connection has to wait for a lock, which tells
            // the writer that the slice has really met the lock.
            guard->connection().wait_for_locks(db::BUSY_TIMEOUT_MS, [&] { lock_awaited = true; });
        }
        // Takes the write lock at once and before the callback returns, so the next slice cannot
        // start its write first. A plain BEGIN would take the lock only at the first write.
        ASSERT_TRUE(other->execute_batch("BEGIN IMMEDIATE"));
        // Commits only once the next slice waits for the lock this transaction holds.
        writer = std::jthread([&] {
            // The time limit turns a sweep that never waits into a failed test instead of a thread
            // that never ends.
            auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!lock_awaited && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (!lock_awaited) {
                ADD_FAILURE() << "the sweep never waited for the lock";
                return;
            }
            // Changes and commit go in one batch, so the lock is released as soon as the items
            // have changed.
            ASSERT_TRUE(other->execute_batch(std::string(CHANGE_ITEMS_NOT_YET_SWEPT) + "COMMIT;"));
            committed = true;
        });
    });
    // Joined before committed is read and before the other connection is used again on this
    // thread.
    if (writer.joinable())
        writer.join();
    // Ends the transaction that stays open when the writer gave up or its batch failed.
    other->rollback_if_open();
    // Replaces the hook, which refers to a local variable of this test while the database belongs
    // to the fixture and lives longer.
    m_database->get_connection()->connection().wait_for_locks(db::BUSY_TIMEOUT_MS);
    ASSERT_TRUE(unlinked) << unlinked.error();
    ASSERT_TRUE(committed);
    EXPECT_EQ(*unlinked, 2250u);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM event_items WHERE inventory_id IS NOT NULL"), "750");
    EXPECT_EQ(rows(NONZERO_TOTALS), rows(SUMMED_TOTALS));
}

// A sweep that stops after two of its slices (a kill, a failed write) leaves the totals of the
// removed positions counting the items it unlinked. Whatever another tool then does with such an
// id, the totals of every position that exists are their items' sums, and once a later sweep ran,
// every total is and nothing is left noted.
TEST_F(PullSync, AStoppedSweepLeavesNoTotalWrongForAPositionThatExists)
{
    add_items_of_removed_positions();
    // This row is later renamed to a removed id, to cover an id that comes back through an UPDATE
    // and not an INSERT.
    add_position("spare", "P", 0, 1);
    int slices = 0;
    try {
        (void)db::unlink_removed_positions(*m_database, [&] {
            // Throwing from the callback leaves the sweep at a point where two slices are
            // committed and the rest has not begun.
            if (++slices == 2)
                throw std::runtime_error("stopped");
        });
        ADD_FAILURE() << "the sweep ran in fewer than three slices";
    } catch (std::runtime_error const&) {
    }
    // 1,300 of the 2,250 items are unlinked and 950 still name a removed position.
    ASSERT_EQ(rows("SELECT COUNT(*) FROM event_items WHERE inventory_id IS NULL"), "1300");
    // One note for each of the 30 removed positions, which tells a later sweep whose totals cannot
    // be relied on.
    ASSERT_EQ(rows("SELECT COUNT(*) FROM dispensed_stale"), "30");

    // Each on an id of its own, every one of them half swept.
    for (auto const* write : {
             // a row written again under a removed id
             "INSERT INTO cabinet_inventory (id, cabinet_id, sku, door, shelf, position_range, stock, created_at, "
             "updated_at) VALUES ('d-20', 'CAB-001', 'P', 'C', 1, 1, 0, 1, 1)",
             // a row given a removed id
             "UPDATE cabinet_inventory SET id = 'd-21' WHERE id = 'spare'",
             // a row written again by REPLACE, as an import does
             "INSERT OR REPLACE INTO cabinet_inventory (id, cabinet_id, sku, door, shelf, position_range, stock, "
             "created_at, updated_at) VALUES ('d-22', 'CAB-001', 'P', 'C', 1, 2, 0, 1, 1)",
             // the items of a removed id deleted
             "DELETE FROM event_items WHERE inventory_id = 'd-23'",
         }) {
        SCOPED_TRACE(write);
        exec(write);
        // Only positions that exist are compared. Totals of ids that are still gone may be off
        // until the next sweep.
        EXPECT_EQ(rows("SELECT inventory_id, quantity, items FROM dispensed_by_location WHERE items > 0 AND "
                       "inventory_id IN (SELECT id FROM cabinet_inventory) ORDER BY 1"),
            rows("SELECT ei.inventory_id, SUM(ei.quantity), COUNT(*) FROM events e JOIN event_items ei ON ei.event_id "
                 "= e.id WHERE e.type = 'dispense' AND ei.inventory_id IN (SELECT id FROM cabinet_inventory) GROUP BY "
                 "1 ORDER BY 1"));
    }
    // Confirms that the ids used above still had items, so that the comparisons in the loop were
    // not between empty results.
    EXPECT_NE(rows("SELECT COUNT(*) FROM event_items WHERE inventory_id IN ('d-20', 'd-21', 'd-22')"), "0");

    // The second sweep has to finish the rest and settle the totals that were noted, without
    // knowing what was done to the ids in between.
    auto unlinked = db::unlink_removed_positions(*m_database);
    ASSERT_TRUE(unlinked) << unlinked.error();
    EXPECT_EQ(rows(NONZERO_TOTALS), rows(SUMMED_TOTALS));
    EXPECT_EQ(rows("SELECT COUNT(*) FROM dispensed_stale"), "0");
}

// Stored items that the sweep after a pull's deletions cannot unlink: the pull applies everything
// else and stores its since value.
struct SweepLeftCase {
    // Becomes part of the test's name, so it may hold only letters and digits.
    char const* name;
    char const* odd_item; // the odd item's inventory_id as SQL, or nullptr for none
    bool earlier_layout; // event_items.inventory_id NOT NULL, kept for an item with a NULL quantity
    char const* told; // the warning
    std::size_t told_in_two_pulls; // once per run, at most, however many sweeps meet it
    char const* links; // "id|hex(inventory_id)" of every item after both pulls
};

// GoogleTest would otherwise print the parameter as raw bytes, pointers included.
void PrintTo(SweepLeftCase const& c, std::ostream* out) { *out << c.name; }

class PullSyncSweepLeaves : public PullSync, public ::testing::WithParamInterface<SweepLeftCase> { };

// Two pulls each remove one position and one product. The second one shows that the items left
// over do not block later pulls and that the warning is not repeated.
TEST_P(PullSyncSweepLeaves, APullThatRemovesPositionsAppliesAndStoresItsSince)
{
    auto const& c = GetParam();
    add_product("P", 1);
    add_product("OLD", 1);
    add_product("OLDER", 1);
    for (auto const* id : { "kept", "gone-1", "gone-2" }) {
        add_position(id, "P", 0, 1);
        add_event(std::string("e-") + id, 1, id);
    }
    // Needed by make_earlier_layout(), which gives the item of this event its NULL quantity. It is
    // added in the other cases too, so the expected lists have the same ids.
    add_event("e-null", 1, "kept");
    if (c.odd_item)
        exec(fmt::format("PRAGMA foreign_keys = OFF; INSERT INTO event_items (id, event_id, inventory_id, quantity) "
                         "VALUES ('it-odd', 'e-kept', {}, 1); PRAGMA foreign_keys = ON;",
            c.odd_item));
    if (c.earlier_layout)
        make_earlier_layout();
    // An ASSERT that failed inside a helper has only left the helper, so the test has to stop
    // itself here.
    if (HasFatalFailure())
        return;

    sync::testing::SyncLog log;
    for (auto const& [position, product, since] :
        { std::tuple { "gone-1", "cat-OLD", 1700000999 }, { "gone-2", "cat-OLDER", 1700001999 } }) {
        SCOPED_TRACE(position);
        Json body = changes(nullptr, Json::array(), Json::array(), Json::array());
        body["deletedInventoryIds"] = Json::array({ position });
        body["deletedProductIds"] = Json::array({ product });
        body["serverTimestamp"] = since;
        auto summary = pull(dump_json(body));
        ASSERT_TRUE(summary) << summary.error() << log.text();
        EXPECT_EQ(summary->inventory_deleted, 1u);
        EXPECT_EQ(summary->products_deleted, 1u);
        EXPECT_EQ(rows("SELECT value FROM sync_metadata WHERE key = 'last_pull_timestamp'"), std::to_string(since));
    }
    EXPECT_EQ(rows("SELECT id FROM cabinet_inventory ORDER BY id"), "kept");
    EXPECT_EQ(rows("SELECT sku FROM product_catalog ORDER BY sku"), "P");
    // Compared in hexadecimal because some of the stored bytes are not valid text. hex(NULL) is
    // empty, so "it-e-gone-1|" means that the link was cut, while 6B657074 is "kept".
    EXPECT_EQ(rows("SELECT id, hex(inventory_id) FROM event_items ORDER BY id"), c.links);
    EXPECT_EQ(log.count(c.told), c.told_in_two_pulls) << log.text();
    EXPECT_EQ(log.count("ERROR"), 0u) << log.text();
}

// C3 opens a two-byte character in UTF-8 and 28 cannot continue it; FF does not occur in UTF-8 at
// all. In these two cases the normal items are still unlinked. In the earlier layout no link can
// be cut, so both removed ids stay: 676F6E652D31 is "gone-1".
INSTANTIATE_TEST_SUITE_P(OddStoredItems, PullSyncSweepLeaves,
    ::testing::Values(
        SweepLeftCase { "TextC328", "CAST(X'C328' AS TEXT)", false,
            "Event items name the removed inventory position X'C328', which is not UTF-8 text; they keep that link", 1,
            "it-e-gone-1|;it-e-gone-2|;it-e-kept|6B657074;it-e-null|6B657074;it-odd|C328" },
        SweepLeftCase { "TextFF", "CAST(X'FF' AS TEXT)", false,
            "Event items name the removed inventory position X'FF', which is not UTF-8 text; they keep that link", 1,
            "it-e-gone-1|;it-e-gone-2|;it-e-kept|6B657074;it-e-null|6B657074;it-odd|FF" },
        SweepLeftCase { "EarlierLayout", nullptr, true,
            "removed inventory positions keep their links while event_items.inventory_id is NOT NULL", 1,
            "it-e-gone-1|676F6E652D31;it-e-gone-2|676F6E652D32;it-e-kept|6B657074;it-e-null|6B657074" }),
    [](auto const& param) { return std::string(param.param.name); });

// On the earlier layout a pull that brings a removed position back cannot unlink the items that
// still name its id: they keep that link, told once per run, and every pull applies and stores its
// since value, the next one too.
TEST_F(PullSync, OnTheEarlierLayoutAPositionBroughtBackKeepsItsItemsAndEveryPullApplies)
{
    add_product("P", 1);
    for (auto const* id : { "kept", "gone-1", "gone-2" }) {
        add_position(id, "P", 0, 1);
        add_event(std::string("e-") + id, 1, id);
    }
    // Gives make_earlier_layout() the item whose quantity it sets to NULL.
    add_event("e-null", 1, "kept");
    make_earlier_layout();
    if (HasFatalFailure())
        return;

    auto position = [](std::string const& id, std::string const& range) {
        return Json { { "id", id }, { "cabinetId", "CAB-001" }, { "sku", "P" }, { "door", "B" }, { "shelf", "1" },
            { "positionRange", range }, { "stock", 4 }, { "createdAt", 10 } };
    };
    // Three replies in a row: both positions go, the first comes back, then the second comes back
    // together with a changed product. The timestamps rise so that each stored since value can be
    // told from the last.
    Json removal = changes(nullptr, Json::array(), Json::array(), Json::array());
    removal["deletedInventoryIds"] = { "gone-1", "gone-2" };
    removal["serverTimestamp"] = 1700000999;
    Json first_back = changes(nullptr, Json::array(), Json::array({ position("gone-1", "1") }), Json::array());
    first_back["serverTimestamp"] = 1700001999;
    // An updatedAt of 5 is later than the stored product's 1, so the new name must win. It shows
    // that the third pull applies more than the position.
    Json product { { "id", "cat-P" }, { "sku", "P" }, { "name", "Renamed" }, { "requiresTracking", false },
        { "createdAt", 1 }, { "updatedAt", 5 } };
    Json second_back
        = changes(nullptr, Json::array({ product }), Json::array({ position("gone-2", "2") }), Json::array());
    second_back["serverTimestamp"] = 1700002999;

    sync::testing::SyncLog log;
    for (auto const& body : { removal, first_back, second_back }) {
        SCOPED_TRACE(body["serverTimestamp"].get<std::int64_t>());
        auto summary = pull(dump_json(body));
        ASSERT_TRUE(summary) << summary.error() << log.text();
        // The expected counts are taken from the reply itself; a reply without a deletion list
        // counts as an empty one and expects 0.
        EXPECT_EQ(summary->inventory_deleted, body.value("deletedInventoryIds", Json::array()).size());
        EXPECT_EQ(summary->inventory, body["inventory"].size());
        EXPECT_EQ(summary->products_updated, body["products"].size());
        EXPECT_EQ(rows("SELECT value FROM sync_metadata WHERE key = 'last_pull_timestamp'"),
            std::to_string(body["serverTimestamp"].get<std::int64_t>()));
    }
    EXPECT_EQ(rows("SELECT id FROM cabinet_inventory ORDER BY id"), "gone-1;gone-2;kept");
    EXPECT_EQ(rows("SELECT name FROM product_catalog"), "Renamed");
    // The links are the same as before the removal. Since both ids exist again, they now point to
    // the new rows.
    EXPECT_EQ(rows("SELECT id, inventory_id FROM event_items ORDER BY id"),
        "it-e-gone-1|gone-1;it-e-gone-2|gone-2;it-e-kept|kept;it-e-null|kept");
    EXPECT_EQ(log.count("WARN  (PULL_SYNC): Pull sync: event items naming inventory position gone-1 from before it "
                        "was written again keep that link while event_items.inventory_id is NOT NULL"),
        1u)
        << log.text();
    // The shorter text matches the warning for either position, so a count of 1 shows that the
    // return of gone-2 was not reported a second time.
    EXPECT_EQ(log.count("written again keep that link"), 1u) << log.text();
    EXPECT_EQ(log.count("ERROR"), 0u) << log.text();
}

} // namespace
