// The kiosk killed (kill -9) while a pull removes positions, then started again with the remote
// server gone, through the headless host: the start unlinks the items the removed positions left
// behind before anything reads them, and changes no other item.
#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <regex>
#include <set>

#include <fmt/format.h>

#include "app/kiosk_host.hpp"
#include "db/database.hpp"
#include "host/host_log.hpp"
#include "support/host_process.hpp"
#include "support/http_double.hpp"
#include "support/stock_query.hpp"
#include "support/sync_server.hpp"
#include "support/temp_dir.hpp"

namespace {

using tarvo::Json;
using tarvo::testing::HostProcess;
using tarvo::testing::HttpDouble;
using tarvo::testing::RecordedRequest;
using tarvo::testing::ScriptedResponse;
using namespace std::chrono_literals;

// Enough removals that the pull is still removing well after the line the test waits for.
constexpr int POSITIONS = 30000;

// Positions pos-00000 ... on doors A, B, ..., every third one kept by the pull; one dispense
// item per position and a few without a position; every row already pushed.
constexpr char const* FILL = R"(BEGIN;
INSERT INTO product_catalog (sku, name, created_at, synced) VALUES ('P', 'Paracetamol', 1, 1);
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {positions} - 1)
INSERT INTO cabinet_inventory (id, cabinet_id, sku, door, shelf, position_range, stock, created_at, updated_at, synced)
SELECT printf('pos-%05d', i), 'CAB-001', 'P', char(65 + i / 9801), 1 + (i / 99) % 99, 1 + i % 99, 10, 1, 1, 1 FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {positions} / 10 - 1)
INSERT INTO events (id, type, user_id, timestamp, synced) SELECT printf('ev-%05d', i), 'dispense', 'u-1', 1000 + i, 1
FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {positions} - 1)
INSERT INTO event_items (id, event_id, inventory_id, quantity, batch_number)
SELECT printf('it-%05d', i), printf('ev-%05d', i / 10), printf('pos-%05d', i), 1 + i % 5,
    CASE WHEN i % 7 = 0 THEN 'L-7' END FROM n;
INSERT INTO event_items (id, event_id, inventory_id, quantity) VALUES ('it-free-1', 'ev-00000', NULL, 2),
    ('it-free-2', 'ev-00001', NULL, 3);
COMMIT;)";

constexpr char const* ITEMS
    = "SELECT id, event_id, inventory_id, CAST(quantity AS TEXT), batch_number FROM event_items ORDER BY id";
constexpr char const* DANGLING = "SELECT CAST(COUNT(*) AS TEXT) FROM pragma_foreign_key_check('event_items')";

std::vector<std::string> split_rows(std::string const& rows)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= rows.size()) {
        auto end = rows.find(';', start);
        out.push_back(rows.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return out;
}

TEST(PullCrash, AStartAfterAKillDuringRemovalsUnlinksTheirItemsAndNoOthers)
{
    tarvo::testing::TempDir dir;
    auto database = dir.path() / "data/io.tarvo.tracking/tracking_cabinet.db";
    std::filesystem::create_directories(database.parent_path());
    {
        auto opened = tarvo::db::Database::open(database.string(), []() -> tarvo::Result<std::size_t> { return 8; });
        ASSERT_TRUE(opened) << opened.error();
        auto filled = (*opened)->get_connection()->connection().execute_batch(
            fmt::format(fmt::runtime(FILL), fmt::arg("positions", POSITIONS)));
        ASSERT_TRUE(filled) << filled.error();
    }
    auto query = [&](std::string const& sql) { return tarvo::testing::query_rows(database, sql); };

    Json removed = Json::array();
    for (int i = 0; i < POSITIONS; ++i) {
        if (i % 3 != 0)
            removed.push_back(fmt::format("pos-{:05}", i));
    }
    std::optional<HttpDouble> remote;
    remote.emplace();
    auto const changes = Json {
        { "data",
            { { "products", Json::array() }, { "inventory", Json::array() }, { "patients", Json::array() },
                { "deletedInventoryIds", removed }, { "serverTimestamp", 1700000777 } } }
    }.dump();
    remote->set_handler(
        [changes](RecordedRequest const& request) { return tarvo::testing::sync_server_answer(request, changes); });
    dir.write("resources/config/default.yaml", tarvo::testing::shipped_config_syncing_to(remote->url()));
    // Port 1 on loopback refuses at once: the broker is not used.
    auto options = tarvo::testing::kiosk_host_options(dir, 1);
    // The lines waited on, whatever filter an earlier test of this process left set.
    options.env["TARVO_LOG"] = "tarvo_tracking_lib=debug";

    std::string before;
    std::uint64_t dangling = 0;
    {
        HostProcess host(options);
        ASSERT_TRUE(tarvo::testing::wait_for_log(host, "Pull sync: deleted inventory position pos-00301\n", 120s))
            << host.stderr_text();
        ::kill(host.pid(), SIGKILL);
        ASSERT_TRUE(host.wait_exit(10s));
        // Killed while removing: positions are gone and their items still name them.
        EXPECT_EQ(query("SELECT value FROM sync_metadata WHERE key = 'last_pull_timestamp'"), "");
        auto count = query(DANGLING);
        ASSERT_TRUE(!count.empty() && count.find_first_not_of("0123456789") == std::string::npos) << count;
        dangling = std::stoull(count);
        EXPECT_GT(dangling, 0u);
        EXPECT_LT(dangling, removed.size());
        before = query(ITEMS);
    }

    remote.reset();
    HostProcess host(options);
    ASSERT_TRUE(tarvo::testing::wait_for_log(host, "Database initialization complete")) << host.stderr_text();
    EXPECT_NE(
        host.stderr_text().find(fmt::format("Unlinked {} event items whose inventory position is gone", dangling)),
        std::string::npos)
        << host.stderr_text();
    EXPECT_EQ(query(DANGLING), "0");

    // Each item as it was, only without the position that is gone.
    auto kept = query("SELECT id FROM cabinet_inventory ORDER BY id");
    std::set<std::string> positions;
    for (auto& id : split_rows(kept))
        positions.insert(id);
    auto rows_before = split_rows(before);
    auto rows_after = split_rows(query(ITEMS));
    ASSERT_EQ(rows_after.size(), rows_before.size());
    std::size_t unlinked = 0;
    for (std::size_t i = 0; i < rows_before.size(); ++i) {
        auto fields = split_rows(std::regex_replace(rows_before[i], std::regex("\\|"), ";"));
        if (fields[2] != "null" && !positions.contains(fields[2])) {
            fields[2] = "null";
            ++unlinked;
        }
        auto expected = fields[0] + "|" + fields[1] + "|" + fields[2] + "|" + fields[3] + "|" + fields[4];
        ASSERT_EQ(rows_after[i], expected);
    }
    EXPECT_EQ(unlinked, dangling);
    host.close_input();
    EXPECT_TRUE(host.wait_exit(10s));
}

} // namespace
