// Values an administrator's sqlite3 shell or an import tool leave in a column that does not
// declare their type (a blob, a real, a number in a text column, a text in an integer column, a
// NULL in a NOT NULL column), in each column the start-up reads: the start opens the database all
// the same, mends the row as its step mends a sound one (or, where no step can, leaves it alone),
// logs that once naming the row, and the kiosk dispenses.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fmt/format.h>
#include <optional>
#include <string>
#include <vector>

#include "app/kiosk_host.hpp"
#include "db/sqlite.hpp"
#include "host_log.hpp"
#include "kiosk_fixture.hpp"
#include "odd_value_writer.hpp"
#include "support/host_process.hpp"
#include "support/shipped_config.hpp"
#include "support/stock_query.hpp"
#include "support/temp_dir.hpp"

using tarvo::Json;
using tarvo::testing::HostProcess;
using tarvo::testing::query_rows;
using tarvo::testing::write_odd_value;
using tarvo::testing::write_table_sql;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr char const* DATABASE = "data/io.tarvo.tracking/tracking_cabinet.db";

using tarvo::testing::start_kiosk;
using tarvo::testing::stop_kiosk;

Json dispense_one(HostProcess& host, std::string const& inventory_id)
{
    return host.call("dispense",
        { { "request",
            { { "user_id", "u-1" }, { "patient_id", nullptr },
                { "items", Json::array({ { { "inventory_id", inventory_id }, { "quantity", 1 } } }) },
                { "notes", nullptr } } } });
}

// A stock file as the kiosk leaves it: one position of ten, one dispense of one from it.
struct Seed {
    tarvo::testing::TempDir dir;
    std::string inventory_id;
    std::string item_id;

    Seed()
    {
        dir.write("resources/config/default.yaml", tarvo::testing::shipped_config());
        std::optional<HostProcess> host;
        if (!start_kiosk(host, dir))
            return;
        inventory_id = tarvo::testing::add_paracetamol_stock(*host);
        auto dispensed = dispense_one(*host, inventory_id);
        EXPECT_TRUE(dispensed.contains("ok")) << dispensed.dump();
        stop_kiosk(host);
        item_id = query_rows(dir / DATABASE, "SELECT id FROM event_items");
        // The last connection to close copies the log back, so the file alone holds every row.
        auto connection = tarvo::db::Connection::open((dir / DATABASE).string());
        EXPECT_TRUE(connection && connection->execute_batch("PRAGMA wal_checkpoint(TRUNCATE)"));
    }
};

Seed const& seed()
{
    static Seed const made;
    return made;
}

// The file as an earlier build left it, which the migrations rebuild: event_items.inventory_id
// NOT NULL, and no kept totals yet.
void make_earlier_layout(fs::path const& file)
{
    auto layout = query_rows(file, "SELECT sql FROM sqlite_schema WHERE type = 'table' AND name = 'event_items'");
    std::string const nullable = "inventory_id TEXT,";
    auto at = layout.find(nullable);
    ASSERT_NE(at, std::string::npos) << layout;
    layout.replace(at, nullable.size(), "inventory_id TEXT NOT NULL,");
    write_table_sql(file, "event_items", layout);
    auto drops = query_rows(file,
        "SELECT group_concat('DROP ' || type || ' IF EXISTS ' || name, ';') FROM sqlite_schema "
        "WHERE type IN ('table', 'trigger') AND (name LIKE 'count_dispensed%' OR name LIKE 'dispensed%')");
    auto connection = tarvo::db::Connection::open(file.string());
    ASSERT_TRUE(connection) << connection.error();
    auto dropped = connection->execute_batch(drops);
    ASSERT_TRUE(dropped) << dropped.error();
}

std::size_t lines_holding(std::string const& log, std::string const& text)
{
    std::size_t count = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size()))
        ++count;
    return count;
}

} // namespace

TEST(OddRows, AStartMendsAnOddValueInEveryColumnItReadsLogsItOnceAndTheKioskDispenses)
{
    auto const& made = seed();
    ASSERT_FALSE(made.inventory_id.empty());
    auto const item = "'" + made.item_id + "'";
    struct Case {
        std::vector<std::pair<std::string, std::string>> columns; // each written with the literal
        std::string literal;
        std::string logged; // the one line naming the row
        std::string query; // of the mended row
        std::string mended;
        bool earlier_layout = false;
        bool left_alone = false; // and so logged again at every start
        bool names_removed_position = false; // the item's inventory_id is a text that names no position
    };
    auto const in_item = std::vector<std::pair<std::string, std::string>> { { "event_items", "inventory_id" } };
    auto const in_quantity = std::vector<std::pair<std::string, std::string>> { { "event_items", "quantity" } };
    auto const in_event = std::vector<std::pair<std::string, std::string>> { { "event_items", "event_id" } };
    auto const in_doors = std::vector<std::pair<std::string, std::string>> { { "cabinet_config", "num_doors" } };
    // An import that wrote the cabinet's id oddly wrote its positions' the same way.
    auto const in_cabinet = std::vector<std::pair<std::string, std::string>> { { "cabinet_config", "cabinet_id" },
        { "cabinet_inventory", "cabinet_id" } };
    auto const unlinked = [&](std::string const& held) {
        return fmt::format(
            "Unlinked event item {} from its inventory position: its inventory_id {} is no position id", item, held);
    };
    auto const doors_held = [](std::string const& held) {
        return fmt::format("cabinet_config row 'singleton' held num_doors {}, not a door count", held);
    };
    auto const cabinet_held = [](std::string const& held) {
        return fmt::format("cabinet_config row 'singleton' held cabinet_id {}, not a value of its column; storing "
                           "'CAB-001'",
            held);
    };
    auto const item_position = "SELECT quote(inventory_id) FROM event_items WHERE id = " + item;
    auto const not_rebuilt = [&](std::string const& column) {
        return fmt::format(
            "Event item {} has a NULL {}; event_items.inventory_id stays NOT NULL until the item is mended", item,
            column);
    };
    auto const item_position_bytes
        = "SELECT hex(inventory_id), typeof(inventory_id) FROM event_items WHERE id = " + item;
    auto const not_utf8 = [](std::string const& hex) {
        return fmt::format("Event items name the removed inventory position X'{}', which is not UTF-8 text; they keep "
                           "that link",
            hex);
    };
    constexpr char const* inventory_id_not_null
        = "SELECT quote(\"notnull\") FROM pragma_table_info('event_items') WHERE name = 'inventory_id'";
    constexpr char const* door_count = "SELECT typeof(num_doors) FROM cabinet_config";
    constexpr char const* cabinet_ids
        = "SELECT quote(c.cabinet_id), quote(i.cabinet_id) FROM cabinet_config c, cabinet_inventory i";
    Case const cases[] = {
        { in_item, "X'696E762D31'", unlinked("X'696E762D31'"), item_position, "NULL" },
        { in_item, "1.5", unlinked("1.5"), item_position, "NULL" },
        { in_item, "7", unlinked("7"), item_position, "NULL" },
        // The rebuild of an earlier layout copies every value whatever its type, but a NULL it cannot hold.
        { in_item, "X'696E762D31'", unlinked("X'696E762D31'"), item_position, "NULL", true },
        { in_quantity, "NULL", not_rebuilt("quantity"), inventory_id_not_null, "1", true, true },
        { in_event, "NULL", not_rebuilt("event_id"), inventory_id_not_null, "1", true, true },
        // That layout cannot hold an unlinked item: the sweep leaves the item as it is.
        { in_quantity, "NULL", not_rebuilt("quantity"), item_position, "'gone'", true, true, true },
        // A text that is not UTF-8 and names no position: left as it is, and so told at every start.
        { in_item, "CAST(X'C328' AS TEXT)", not_utf8("C328"), item_position_bytes, "C328|text", false, true },
        { in_item, "CAST(X'FF' AS TEXT)", not_utf8("FF"), item_position_bytes, "FF|text", false, true },
        { in_doors, "X'3136'", doors_held("X'3136'"), door_count, "integer" },
        { in_doors, "8.5", doors_held("8.5"), door_count, "integer" },
        { in_doors, "'ocho'", doors_held("'ocho'"), door_count, "integer" },
        { in_cabinet, "X'4341422D303031'", cabinet_held("X'4341422D303031'"), cabinet_ids, "'CAB-001'|'CAB-001'" },
        { in_cabinet, "1.5", cabinet_held("1.5"), cabinet_ids, "'CAB-001'|'CAB-001'" },
        { in_cabinet, "7", cabinet_held("7"), cabinet_ids, "'CAB-001'|'CAB-001'" },
        { in_cabinet, "NULL", cabinet_held("NULL"), cabinet_ids, "'CAB-001'|'CAB-001'" },
    };
    auto const check = [&](Case const& c) {
        tarvo::testing::TempDir dir;
        dir.write("resources/config/default.yaml", tarvo::testing::shipped_config());
        auto const file = dir / DATABASE;
        fs::create_directories(file.parent_path());
        fs::copy_file(made.dir / DATABASE, file);
        for (auto const& [table, column] : c.columns)
            write_odd_value(file, table, column, c.literal);
        if (c.names_removed_position)
            write_odd_value(file, "event_items", "inventory_id", "'gone'");
        if (c.earlier_layout)
            make_earlier_layout(file);

        std::optional<HostProcess> host;
        if (!start_kiosk(host, dir))
            return;
        auto dispensed = dispense_one(*host, made.inventory_id);
        EXPECT_TRUE(dispensed.contains("ok")) << dispensed.dump() << host->stderr_text();
        auto stock = host->call("get_cabinet_inventory", { { "cabinetId", "CAB-001" } });
        ASSERT_TRUE(stock.contains("ok")) << stock.dump();
        ASSERT_EQ(stock["ok"].size(), 1u) << stock.dump();
        EXPECT_EQ(stock["ok"].at(0).at("stock"), 8);
        stop_kiosk(host);
        auto log = host->stderr_text();
        EXPECT_EQ(lines_holding(log, c.logged), 1u) << log;
        EXPECT_EQ(lines_holding(log, "Failed to initialize"), 0u) << log;
        EXPECT_EQ(lines_holding(log, "Failed to sync cabinet doors"), 0u) << log;
        EXPECT_EQ(query_rows(file, c.query), c.mended);

        if (c.left_alone)
            return;
        // Mended, the row is sound at the next start: nothing more about it.
        if (!start_kiosk(host, dir))
            return;
        stop_kiosk(host);
        EXPECT_EQ(lines_holding(host->stderr_text(), "held"), 0u) << host->stderr_text();
        EXPECT_EQ(lines_holding(host->stderr_text(), "Unlinked event item"), 0u) << host->stderr_text();
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.columns.front().second + " = " + c.literal + (c.earlier_layout ? " in an earlier layout" : ""));
        check(c);
    }
}
