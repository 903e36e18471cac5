// The kiosk's own sync loop, through the headless host, over a database an old import left an
// event item in that the push cannot send.
#include <gtest/gtest.h>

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
using namespace std::chrono_literals;

// Both items start with quantity 1, and the update then turns one into 1.5, which SQLite stores as
// a real because it cannot become an integer without loss. The product and the stock row are
// marked as synced, leaving the event as the row to push.
constexpr char const* FILL = R"(
INSERT INTO product_catalog (sku, name, created_at, synced) VALUES ('P', 'Paracetamol', 1, 1);
INSERT INTO cabinet_inventory (id, cabinet_id, sku, door, shelf, position_range, stock, created_at, updated_at)
VALUES ('inv-1', 'CAB-001', 'P', 'A', '1', '1', 10, 1, 1);
INSERT INTO events (id, type, user_id, timestamp) VALUES ('e-old', 'dispense', 'u-1', 100);
INSERT INTO event_items (id, event_id, inventory_id, quantity) VALUES ('it-sound', 'e-old', 'inv-1', 1),
    ('it-odd', 'e-old', 'inv-1', 1);
UPDATE event_items SET quantity = 1.5 WHERE id = 'it-odd';
UPDATE cabinet_inventory SET synced = 1;)";

// The whole log line with its line break, so a change in level, tag or wording makes the count
// zero.
constexpr char const* WARNING = "WARN  (SYNC_QUEUE): Sync queue: event e-old item it-odd cannot be sent and is left "
                                "out: Invalid column type Real at index: 1, name: quantity\n";

// Counts occurrences, moving on by one character after each hit, so overlapping ones count too:
// "aa" is found twice in "aaa".
std::size_t count_of(std::string const& text, std::string const& line)
{
    std::size_t found = 0;
    for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
        ++found;
    return found;
}

// One send in the start-up pass, the row marked, one warning naming the item, and no send in the
// first cycle 30 s later.
TEST(HostPush, AnEventWithAnItemThatCannotBeReadIsSentOnceAndMarkedSynced)
{
    tarvo::testing::TempDir dir;
    auto database = dir.path() / "data/io.tarvo.tracking/tracking_cabinet.db";
    std::filesystem::create_directories(database.parent_path());
    {
        // The block closes this connection before the host is started on the same file.
        auto opened = tarvo::db::Database::open(database.string(), []() -> tarvo::Result<std::size_t> { return 8; });
        ASSERT_TRUE(opened) << opened.error();
        auto filled = (*opened)->get_connection()->connection().execute_batch(FILL);
        ASSERT_TRUE(filled) << filled.error();
    }
    HttpDouble remote;
    // Empty lists with a timestamp make the pull succeed with nothing to apply, which leads to the
    // "no changes" line awaited further down.
    std::string const changes = R"({"data":{"products":[],"inventory":[],"patients":[],"serverTimestamp":1700000500}})";
    remote.set_handler(
        [changes](RecordedRequest const& request) { return tarvo::testing::sync_server_answer(request, changes); });
    dir.write("resources/config/default.yaml", tarvo::testing::shipped_config_syncing_to(remote.url()));
    // Port 1 on loopback refuses at once: the broker is not used.
    auto options = tarvo::testing::kiosk_host_options(dir, 1);
    options.env["TARVO_LOG"] = "tarvo_tracking_lib=debug";
    // Reads the double's records afresh at each call, so the same helper serves after the start-up
    // pass and after the later cycle.
    auto event_pushes = [&] {
        std::vector<Json> bodies;
        for (auto const& request : remote.requests()) {
            if (request.path() == "/tarvo/tracking/events")
                bodies.push_back(Json::parse(request.body));
        }
        return bodies;
    };

    HostProcess host(options);
    // This line marks the end of the start-up pass; looking at the pushes before it could find
    // none yet.
    ASSERT_TRUE(tarvo::testing::wait_for_log(host, "Sync queue: startup sync complete, entering retry loop"))
        << host.stderr_text();
    auto pushes = event_pushes();
    ASSERT_EQ(pushes.size(), 1u) << host.stderr_text();
    // The sound item is sent and the odd one is missing, so one unreadable item does not hold back
    // its event.
    EXPECT_EQ(pushes[0]["items"].dump(), R"([{"inventoryId":"inv-1","quantity":1}])");
    // The query joins the two columns itself: "1|1" means synced after one attempt.
    EXPECT_EQ(tarvo::testing::query_rows(database, "SELECT synced || '|' || sync_attempts FROM events"), "1|1");

    // The 90 s leave ample room for a cycle that is due after 30 s.
    ASSERT_TRUE(tarvo::testing::wait_for_log(host, "INFO  (SYNC_QUEUE): Pull sync: no changes", 90s))
        << host.stderr_text();
    EXPECT_EQ(event_pushes().size(), 1u);
    auto log = host.stderr_text();
    EXPECT_EQ(count_of(log, WARNING), 1u) << log;
    // Stricter than the count above: the item's id may not turn up in any other line, even at
    // debug level.
    EXPECT_EQ(count_of(log, "it-odd"), 1u) << log;
    EXPECT_EQ(count_of(log, "INFO  (SYNC_QUEUE): Sync queue: 1 events synced\n"), 1u) << log;
    host.close_input();
    EXPECT_TRUE(host.wait_exit(10s));
}

} // namespace
