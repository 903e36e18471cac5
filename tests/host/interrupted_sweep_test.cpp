// The sweep of a removed position's event items stopped part way (the kiosk killed, a slice refused
// by a file that can grow no more), then the position's id written again, by a pull or by another
// tool: through the headless host, the kept dispensed totals and get_top_dispensed equal the
// items' sums, then and after a restart. The sweep that runs to its end is the control.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <thread>

#include <fmt/format.h>

#include "app/kiosk_host.hpp"
#include "core/guarded.hpp"
#include "db/database.hpp"
#include "db/sqlite.hpp"
#include "host_log.hpp"
#include "kiosk_fixture.hpp"
#include "support/http_double.hpp"
#include "support/stock_query.hpp"
#include "support/sync_server.hpp"
#include "support/temp_dir.hpp"

using tarvo::Json;
using tarvo::testing::HostProcess;
using tarvo::testing::HttpDouble;
using tarvo::testing::RecordedRequest;
using tarvo::testing::TempDir;
using tarvo::testing::wait_for_log;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Dispensed one by one at the removed position: some 300 of the sweep's slices, so that each
// interruption below lands where it is named.
constexpr int ITEMS = 200000;
// The kept position's three items come first in the table's order, the removed one's after them,
// which is the order the slices take.
constexpr int KEPT_ITEMS = 3;

constexpr char const* DATABASE = "data/io.tarvo.tracking/tracking_cabinet.db";

// Position pos-x of "Prod one", whose row is gone, with its dispensed items, and pos-y of "Prod
// two", which stays, with three; every row already pushed. Written as an outside tool writes,
// foreign keys off, the triggers keeping the totals.
constexpr char const* DISPENSES = R"(PRAGMA foreign_keys = OFF;
BEGIN;
INSERT INTO product_catalog (sku, name, created_at, synced) VALUES ('P1', 'Prod one', 1, 1), ('P2', 'Prod two', 1, 1);
INSERT INTO cabinet_inventory (id, cabinet_id, sku, door, shelf, position_range, stock, created_at, updated_at, synced)
VALUES ('pos-y', 'CAB-001', 'P2', 'A', '1', '2', 100, 1, 1, 1);
INSERT INTO events (id, type, user_id, timestamp, synced) VALUES ('ev-y', 'dispense', 'u-1', 1000, 1),
    ('ev-x', 'dispense', 'u-1', 1001, 1);
INSERT INTO event_items (id, event_id, inventory_id, quantity) VALUES ('it-y-1', 'ev-y', 'pos-y', 2),
    ('it-y-2', 'ev-y', 'pos-y', 3), ('it-y-3', 'ev-y', 'pos-y', 4);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {items})
INSERT INTO event_items (id, event_id, inventory_id, quantity) SELECT printf('it-x-%06d', i), 'ev-x', 'pos-x', 1 FROM n;
COMMIT;)";

constexpr char const* POSITION_X = "INSERT INTO cabinet_inventory (id, cabinet_id, sku, door, shelf, position_range, "
                                   "stock, created_at, updated_at, synced) VALUES ('pos-x', 'CAB-001', 'P1', 'A', "
                                   "'1', '1', 5, 1, 1, 1)";

// What the kept totals must hold for every position that exists, and what get_top_dispensed must
// answer, summed from the items.
constexpr char const* KEPT_TOTALS = "SELECT inventory_id || '|' || quantity || '|' || items FROM dispensed_by_location "
                                    "WHERE items > 0 AND inventory_id IN (SELECT id FROM cabinet_inventory) ORDER BY 1";
constexpr char const* SUMMED_TOTALS
    = "SELECT ei.inventory_id || '|' || SUM(ei.quantity) || '|' || COUNT(*) FROM events e JOIN event_items ei ON "
      "ei.event_id = e.id WHERE e.type = 'dispense' AND ei.inventory_id IN (SELECT id FROM cabinet_inventory) "
      "GROUP BY ei.inventory_id ORDER BY 1";
constexpr char const* SUMMED_TOP
    = "SELECT pc.name || '|' || SUM(ei.quantity) FROM events e JOIN event_items ei ON ei.event_id = e.id "
      "JOIN cabinet_inventory ci ON ci.id = ei.inventory_id JOIN product_catalog pc ON pc.sku = ci.sku "
      "WHERE e.type = 'dispense' GROUP BY pc.name ORDER BY SUM(ei.quantity) DESC";
constexpr char const* PROOF = "SELECT definition || objects FROM dispensed_proof";
constexpr char const* ITEMS_OF_X = "SELECT CAST(COUNT(*) AS TEXT) FROM event_items WHERE inventory_id = 'pos-x'";

// The changes the remote server answers: pos-x removed, pos-x as a new position, or nothing.
std::string remote_changes(Json deleted, Json inventory, std::int64_t timestamp)
{
    return Json {
        { "data",
            { { "products", Json::array() }, { "inventory", std::move(inventory) }, { "patients", Json::array() },
                { "deletedInventoryIds", std::move(deleted) }, { "serverTimestamp", timestamp } } }
    }.dump();
}
std::string x_removed() { return remote_changes(Json::array({ "pos-x" }), Json::array(), 1700000100); }
std::string x_written_again()
{
    Json x = { { "id", "pos-x" }, { "cabinetId", "CAB-001" }, { "sku", "P1" }, { "door", "A" }, { "shelf", "1" },
        { "positionRange", "1" }, { "stock", 5 }, { "createdAt", 1700000150 } };
    return remote_changes(Json::array(), Json::array({ x }), 1700000200);
}
std::string nothing_new() { return remote_changes(Json::array(), Json::array(), 1700000300); }

enum class Stop {
    None, // the sweep runs to its end
    KilledAfterTheFirstSlice,
    KilledHalfWay,
    KilledNearTheEnd,
    FileCannotGrow, // a slice's write refused, as a full disk refuses it; the kiosk runs on
};
enum class Remake { ByAPull, ByAnOutsideInsert };

struct Case {
    char const* name;
    Stop stop;
    Remake remake;
};

void PrintTo(Case const& c, std::ostream* out) { *out << c.name; }

// The file every case starts from, made once: a kiosk's database whose totals the open proved,
// with the dispenses written after it.
class TemplateFile {
public:
    TemplateFile()
    {
        auto const file = m_dir / DATABASE;
        fs::create_directories(file.parent_path());
        {
            auto opened = tarvo::db::Database::open(file.string(), []() -> tarvo::Result<std::size_t> { return 8; });
            if (!opened) {
                m_failure = opened.error();
                return;
            }
            (void)(*opened)->close();
        }
        auto connection = tarvo::db::Connection::open(file.string());
        if (!connection) {
            m_failure = connection.error();
            return;
        }
        if (auto written = connection->execute_batch(fmt::format(fmt::runtime(DISPENSES), fmt::arg("items", ITEMS)));
            !written)
            m_failure = written.error();
        else if (auto folded = connection->execute_batch("PRAGMA wal_checkpoint(TRUNCATE)"); !folded)
            m_failure = folded.error();
    }

    std::string const& failure() const { return m_failure; }
    fs::path file() const { return m_dir / DATABASE; }

private:
    TempDir m_dir;
    std::string m_failure;
};

// The file size limit the host runs under, set from outside as the file system's end would be
// met, and lifted again; the host ignores SIGXFSZ, so a write past the limit fails as a full
// disk's does instead of ending the process.
class FileSizeLimit {
public:
    FileSizeLimit() { m_previous_handler = std::signal(SIGXFSZ, SIG_IGN); }
    ~FileSizeLimit() { std::signal(SIGXFSZ, m_previous_handler); }
    FileSizeLimit(FileSizeLimit const&) = delete;
    FileSizeLimit& operator=(FileSizeLimit const&) = delete;

    static bool set(pid_t pid, rlim_t bytes)
    {
        rlimit limit {};
        if (::prlimit(pid, RLIMIT_FSIZE, nullptr, &limit) != 0)
            return false;
        limit.rlim_cur = bytes;
        return ::prlimit(pid, RLIMIT_FSIZE, &limit, nullptr) == 0;
    }
    static bool lift(pid_t pid)
    {
        rlimit limit {};
        if (::prlimit(pid, RLIMIT_FSIZE, nullptr, &limit) != 0)
            return false;
        limit.rlim_cur = limit.rlim_max;
        return ::prlimit(pid, RLIMIT_FSIZE, &limit, nullptr) == 0;
    }

private:
    void (*m_previous_handler)(int) = SIG_DFL;
};

class InterruptedSweep : public ::testing::TestWithParam<Case> {
protected:
    static void SetUpTestSuite() { s_template.emplace(); }
    static void TearDownTestSuite() { s_template.reset(); }

    void SetUp() override
    {
        ASSERT_TRUE(s_template->failure().empty()) << s_template->failure();
        fs::create_directories(file().parent_path());
        fs::copy_file(s_template->file(), file());
        m_remote.set_handler([this](RecordedRequest const& request) {
            return tarvo::testing::sync_server_answer(request, m_changes.get());
        });
    }

    fs::path file() const { return m_dir / DATABASE; }
    std::string query(std::string const& sql) const { return tarvo::testing::query_rows(file(), sql); }
    std::int64_t count(std::string const& sql) const
    {
        auto text = query(sql);
        return text.empty() || text.find_first_not_of("0123456789") != std::string::npos ? -1 : std::stoll(text);
    }
    void outside_write(std::string const& sql) const
    {
        auto connection = tarvo::db::Connection::open(file().string(), { .busy_timeout_ms = 5000 });
        ASSERT_TRUE(connection) << connection.error();
        auto written = connection->execute_batch(sql);
        ASSERT_TRUE(written) << written.error();
    }

    // The kiosk, pulling from the remote server's double when `syncing`. The user's copy of the
    // configuration is the one read once a start made it.
    void start(bool syncing)
    {
        auto config
            = syncing ? tarvo::testing::shipped_config_syncing_to(m_remote.url()) : tarvo::testing::shipped_config();
        m_dir.write("resources/config/default.yaml", config);
        m_dir.write("config/io.tarvo.tracking/config/default.yaml", config);
        auto options = tarvo::testing::kiosk_host_options(m_dir, 1);
        // The lines waited on, whatever filter an earlier test of this process left set.
        options.env["TARVO_LOG"] = "tarvo_tracking_lib=debug";
        m_host.emplace(options);
    }
    bool opened() { return wait_for_log(*m_host, "Dorivaza Cabinet database initialized at:", 60s); }
    void stop() { tarvo::testing::stop_kiosk(m_host); }

    // How many of the removed position's items the sweep has unlinked, read through a connection
    // of the test's own every millisecond until `reached` or the deadline: the slices go in the
    // table's order, so the last unlinked item tells how far they came (one look along the items'
    // position index), and a slice takes a few milliseconds.
    std::int64_t wait_for_unlinked(std::int64_t reached)
    {
        auto connection = tarvo::db::Connection::open(file().string(), { .read_only = true });
        if (!connection) {
            ADD_FAILURE() << connection.error();
            return -1;
        }
        auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline) {
            auto last = connection->prepare_cached(
                "SELECT rowid FROM event_items WHERE inventory_id IS NULL ORDER BY rowid DESC LIMIT 1");
            if (last && last->step().value_or(false)) {
                auto unlinked = last->column_int64(0).value_or(0) - KEPT_ITEMS;
                if (unlinked >= reached)
                    return unlinked;
            }
            std::this_thread::sleep_for(1ms);
        }
        ADD_FAILURE() << "the sweep never unlinked " << reached << " items: " << m_host->stderr_text();
        return -1;
    }

    void kill_when_unlinked(std::int64_t reached)
    {
        start(false);
        if (wait_for_unlinked(reached) < 0)
            return;
        ::kill(m_host->pid(), SIGKILL);
        ASSERT_TRUE(m_host->wait_exit(10s));
    }

    // The start-up pull removes pos-x; once its sweep's first slices are written, the file can
    // grow no more and a slice fails the pull; then the file may grow again.
    void refuse_a_slice()
    {
        outside_write(POSITION_X);
        m_changes.set(x_removed());
        FileSizeLimit limit;
        start(true);
        ASSERT_TRUE(opened()) << m_host->stderr_text();
        if (wait_for_unlinked(1) < 0)
            return;
        std::error_code missing;
        auto log_size = fs::file_size(file().string() + "-wal", missing);
        ASSERT_TRUE(FileSizeLimit::set(m_host->pid(), missing ? 0 : log_size)) << std::strerror(errno);
        ASSERT_TRUE(wait_for_log(*m_host, "Sync queue: startup pull failed: Failed to apply inventory deletions: "))
            << m_host->stderr_text();
        EXPECT_NE(m_host->stderr_text().find("Failed to apply inventory deletions: disk I/O error"), std::string::npos)
            << m_host->stderr_text();
        ASSERT_TRUE(FileSizeLimit::lift(m_host->pid())) << std::strerror(errno);
        EXPECT_EQ(query("SELECT CAST(COUNT(*) AS TEXT) FROM cabinet_inventory WHERE id = 'pos-x'"), "0");
    }

    // The kiosk that is running now answers the items' sums, and so does the next one.
    void expect_totals_of_the_items()
    {
        for (auto const* when : { "now", "after a restart" }) {
            SCOPED_TRACE(when);
            if (std::string(when) != "now") {
                stop();
                start(false);
                ASSERT_TRUE(opened()) << m_host->stderr_text();
            }
            auto top = m_host->call("get_top_dispensed");
            ASSERT_TRUE(top.contains("ok")) << top.dump() << m_host->stderr_text();
            std::string answered;
            for (auto const& row : top["ok"])
                answered += (answered.empty() ? "" : ";") + row.at("product_name").get<std::string>() + "|"
                    + std::to_string(row.at("total_quantity").get<std::int64_t>());
            EXPECT_EQ(answered, query(SUMMED_TOP));
            EXPECT_EQ(query(KEPT_TOTALS), query(SUMMED_TOTALS));
        }
        stop();
        auto log = m_host->stderr_text();
        EXPECT_EQ(log.find("Dispensed totals differed"), std::string::npos) << log;
    }

    static inline std::optional<TemplateFile> s_template;
    TempDir m_dir;
    HttpDouble m_remote;
    tarvo::Guarded<std::string> m_changes { nothing_new() };
    std::optional<HostProcess> m_host;
};

TEST_P(InterruptedSweep, TheKeptTotalsAreTheItemsSumsOnceThePositionIsWrittenAgain)
{
    auto const& c = GetParam();
    // The stamp of the totals' last proof: no start below needs to read the events.
    auto const proof = query(PROOF);
    std::int64_t at_least = 0;
    switch (c.stop) {
    case Stop::None:
        start(false);
        ASSERT_TRUE(opened()) << m_host->stderr_text();
        EXPECT_NE(
            m_host->stderr_text().find(fmt::format("Unlinked {} event items whose inventory position is gone", ITEMS)),
            std::string::npos)
            << m_host->stderr_text();
        stop();
        at_least = ITEMS;
        break;
    case Stop::KilledAfterTheFirstSlice:
        kill_when_unlinked(1);
        at_least = 1;
        break;
    case Stop::KilledHalfWay:
        kill_when_unlinked(ITEMS / 2);
        at_least = ITEMS / 2;
        break;
    case Stop::KilledNearTheEnd:
        kill_when_unlinked(ITEMS - ITEMS / 10);
        at_least = ITEMS - ITEMS / 10;
        break;
    case Stop::FileCannotGrow:
        refuse_a_slice();
        at_least = 1;
        break;
    }
    if (HasFatalFailure())
        return;
    auto left = count(ITEMS_OF_X);
    ASSERT_GE(left, 0) << query(ITEMS_OF_X);
    EXPECT_LE(left, ITEMS - at_least);
    // Stopped where it is named: the last slice had not run.
    if (c.stop != Stop::None) {
        ASSERT_GT(left, 0) << "the sweep ran to its end before it was stopped";
    }

    // The kiosk runs on after a failed slice; it is stopped or killed otherwise.
    bool running = c.stop == Stop::FileCannotGrow;
    switch (c.remake) {
    case Remake::ByAnOutsideInsert:
        m_changes.set(nothing_new());
        outside_write(POSITION_X);
        if (!running) {
            start(false);
            ASSERT_TRUE(opened()) << m_host->stderr_text();
        }
        break;
    case Remake::ByAPull:
        m_changes.set(x_written_again());
        if (running) {
            // The same run's next pull, its first cycle's, 30 s after the start-up's.
            ASSERT_TRUE(wait_for_log(*m_host,
                "Pull sync: config=false products_new=0 products_updated=0 "
                "products_deleted=0 inventory=1 inventory_deleted=0",
                60s))
                << m_host->stderr_text();
        } else {
            start(true);
            ASSERT_TRUE(wait_for_log(*m_host,
                "Sync queue: startup pull: config=false products_new=0 products_updated=0 products_deleted=0 "
                "inventory=1 inventory_deleted=0"))
                << m_host->stderr_text();
        }
        break;
    }
    ASSERT_EQ(query("SELECT CAST(COUNT(*) AS TEXT) FROM cabinet_inventory WHERE id = 'pos-x'"), "1");
    // Another tool's row takes the items that still name its id; a pull's new position does not,
    // and a start before the pull finishes the sweep.
    EXPECT_EQ(count(ITEMS_OF_X), c.remake == Remake::ByAnOutsideInsert ? left : 0);
    expect_totals_of_the_items();
    EXPECT_EQ(query(PROOF), proof);
}

INSTANTIATE_TEST_SUITE_P(StopsAndRemakes, InterruptedSweep,
    ::testing::Values(Case { "CleanSweepThenPull", Stop::None, Remake::ByAPull },
        Case { "CleanSweepThenOutsideInsert", Stop::None, Remake::ByAnOutsideInsert },
        Case { "KilledAfterTheFirstSliceThenPull", Stop::KilledAfterTheFirstSlice, Remake::ByAPull },
        Case { "KilledAfterTheFirstSliceThenOutsideInsert", Stop::KilledAfterTheFirstSlice, Remake::ByAnOutsideInsert },
        Case { "KilledHalfWayThenPull", Stop::KilledHalfWay, Remake::ByAPull },
        Case { "KilledHalfWayThenOutsideInsert", Stop::KilledHalfWay, Remake::ByAnOutsideInsert },
        Case { "KilledNearTheEndThenPull", Stop::KilledNearTheEnd, Remake::ByAPull },
        Case { "KilledNearTheEndThenOutsideInsert", Stop::KilledNearTheEnd, Remake::ByAnOutsideInsert },
        Case { "SliceRefusedThenPull", Stop::FileCannotGrow, Remake::ByAPull },
        Case { "SliceRefusedThenOutsideInsert", Stop::FileCannotGrow, Remake::ByAnOutsideInsert }),
    [](auto const& param) { return std::string(param.param.name); });

} // namespace
