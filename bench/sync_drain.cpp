// A backlog of unsynced events (three items each) drained by the sync loop cycle after cycle
// (the injected sleeper answers at once), against the same event bodies sent one after another
// through the same ApiClient with no database work. Both talk to the HTTP double on loopback,
// which answers after a fixed latency. Also the event push alone, without the cycle's pull, to
// show what it costs. A prober takes the shared connection every millisecond during the drain;
// a lock held across a send would keep it waiting for the latency or longer. Beside each time,
// the bytes the process wrote to storage (/proc/self/io); then an idle cabinet's day of cycles.
//
//   sync_drain [--events=N --latency-ms=N]   one case; without arguments 5000 at 0 ms, 1000 at 50 ms
//                                            and the idle cabinet

#include <cstring>
#include <optional>
#include <string_view>

#include "sync/sync_queue.hpp"
#include "sync_bench.hpp"

namespace {

using namespace tarvo;
using namespace tarvo::bench;
using tarvo::testing::RecordedRequest;
using tarvo::testing::ScriptedResponse;

constexpr int ITEMS_PER_EVENT = 3;
constexpr std::int64_t FIRST_TIMESTAMP = 1'700'000'000;

struct Case {
    int events;
    int latency_ms;
    double target;
};

std::string event_id(int index)
{
    char text[16];
    std::snprintf(text, sizeof text, "ev-%05d", index);
    return text;
}

// The catalogue and positions are synced; only the events wait to be pushed.
void seed(StockFile const& stock, int events)
{
    std::string count = std::to_string(events);
    stock.exec("INSERT INTO product_catalog (sku, name, created_at, synced) VALUES ('SKU-1', 'Paracetamol', 1, 1), "
               "('SKU-2', 'Ibuprofeno', 1, 1), ('SKU-3', 'Omeprazol', 1, 1);"
               "INSERT INTO cabinet_inventory (id, cabinet_id, sku, door, shelf, position_range, stock, created_at, "
               "updated_at) VALUES ('inv-1', 'CAB-001', 'SKU-1', 'A', '1', '1', 1000000000, 1, 1), "
               "('inv-2', 'CAB-001', 'SKU-2', 'A', '1', '2', 1000000000, 1, 1), "
               "('inv-3', 'CAB-001', 'SKU-3', 'A', '1', '3', 1000000000, 1, 1);"
               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
        + count
        + ") INSERT INTO events (id, type, user_id, timestamp, notes) "
          "SELECT printf('ev-%05d', i), 'dispense', 'u-1', "
        + std::to_string(FIRST_TIMESTAMP)
        + " + i, 'bench' FROM n;"
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
        + count
        + ") INSERT INTO event_items (id, event_id, inventory_id, quantity) "
          "SELECT printf('it-%05d-%d', i, k), printf('ev-%05d', i), 'inv-' || k, 1 FROM n, "
          "(SELECT 1 AS k UNION ALL SELECT 2 UNION ALL SELECT 3);"
          "UPDATE cabinet_inventory SET synced = 1;");
}

// The bodies the loop sends, built in memory.
std::vector<sync::ApiEvent> event_bodies(int events)
{
    std::vector<sync::ApiEvent> bodies;
    for (int i = 1; i <= events; ++i) {
        sync::ApiEvent event { event_id(i), "dispense", "u-1", std::nullopt, FIRST_TIMESTAMP + i, "bench", std::nullopt,
            {} };
        for (int k = 1; k <= ITEMS_PER_EVENT; ++k)
            event.items.push_back({ "inv-" + std::to_string(k), 1, std::nullopt, std::nullopt, std::nullopt });
        bodies.push_back(std::move(event));
    }
    return bodies;
}

// What the double saw: event pushes, and how long it waited for the shared connection while a
// request was open (a lock held across a send would make that wait last until the client gave
// up).
struct Seen {
    std::atomic<int> events { 0 };
    std::mutex mutex;
    double longest_wait_in_send_ms = 0;
};

// A remote server that accepts everything after `latency` and has no changes to pull. With a
// database it takes that database's connection during every request. A moving clock answers
// each pull with a later server timestamp, as a live server does.
enum class ServerClock { Fixed, Moving };

void serve(tarvo::testing::HttpDouble& server, std::chrono::milliseconds latency, Seen& seen,
    db::Database const* database = nullptr, ServerClock server_clock = ServerClock::Fixed)
{
    server.set_keep_alive(true);
    auto pulls = std::make_shared<std::atomic<std::int64_t>>(0);
    server.set_handler([latency, &seen, database, server_clock, pulls](RecordedRequest const& request) {
        if (database) {
            auto asked = Clock::now();
            {
                auto guard = database->get_connection();
            }
            auto waited = milliseconds_between(asked, Clock::now());
            std::lock_guard lock(seen.mutex);
            seen.longest_wait_in_send_ms = std::max(seen.longest_wait_in_send_ms, waited);
        }
        auto path = request.path();
        std::string body = "{}";
        if (path == "/tarvo/tracking/events")
            ++seen.events;
        else if (path == "/tarvo/tracking/changes")
            body = R"({"data":{"products":[],"inventory":[],"patients":[],"serverTimestamp":)"
                + std::to_string(1700000500 + (server_clock == ServerClock::Moving ? 30 * ++*pulls : 0)) + "}}";
        else if (path == "/tarvo/tracking/config/catalog")
            body = R"({"data":{"processed":3}})";
        else if (path == "/tarvo/tracking/inventory/sync")
            body = R"({"synced":3,"conflicts":0,"skippedIds":[]})";
        auto reply = ScriptedResponse::reply(200, body);
        reply.delay = latency;
        return reply;
    });
}

bool run_case(Case const& bench_case)
{
    auto latency = std::chrono::milliseconds(bench_case.latency_ms);
    std::printf("== %d events (%d items each) at %d ms answer latency\n", bench_case.events, ITEMS_PER_EVENT,
        bench_case.latency_ms);

    // Baseline: the bodies alone, in sequence, through one client.
    double baseline_ms = 0;
    {
        tarvo::testing::HttpDouble server;
        Seen seen;
        serve(server, latency, seen);
        auto client = client_of(server);
        auto bodies = event_bodies(bench_case.events);
        auto start = Clock::now();
        for (auto const& body : bodies) {
            if (auto sent = client.sync_event(body); !sent) {
                std::fprintf(stderr, "baseline send failed: %s\n", sent.error().c_str());
                return false;
            }
        }
        baseline_ms = milliseconds_between(start, Clock::now());
    }

    // The loop: start-up pass, then cycles of at most 50 events each, until the backlog is gone.
    StockFile stock;
    seed(stock, bench_case.events);
    tarvo::testing::HttpDouble server;
    Seen seen;
    serve(server, latency, seen, &stock.database());
    auto client = client_of(server);
    int cycles = 0;
    int const cycle_cap = bench_case.events / static_cast<int>(sync::SYNC_BATCH_SIZE) + 10;
    InterruptibleSleep sleeper = [&](std::chrono::seconds) {
        ++cycles;
        return seen.events.load() < bench_case.events && cycles <= cycle_cap;
    };
    double drain_ms = 0;
    std::int64_t drain_bytes = 0;
    WaitStats waits;
    {
        LockProber prober(stock.database());
        prober.phase("drain");
        auto written = storage_bytes_written();
        auto start = Clock::now();
        sync::run_sync_loop(
            stock.database(), client, "CAB-001", sleeper, [] { return std::chrono::system_clock::now(); });
        drain_ms = milliseconds_between(start, Clock::now());
        drain_bytes = storage_bytes_written() - written;
        prober.stop();
        waits = prober.stats("drain");
    }
    auto left = stock.scalar("SELECT COUNT(*) FROM events WHERE synced = 0");
    if (left != 0) {
        std::fprintf(stderr, "the loop left %lld events unsynced\n", static_cast<long long>(left));
        return false;
    }

    // The event push alone on the same backlog: the retry back to back, no other step, no
    // backup, no pull; what the loop adds beyond it is theirs.
    double push_ms = 0;
    std::int64_t push_bytes = 0;
    {
        StockFile alone;
        seed(alone, bench_case.events);
        tarvo::testing::HttpDouble alone_server;
        Seen alone_seen;
        serve(alone_server, latency, alone_seen);
        auto alone_client = client_of(alone_server);
        auto written = storage_bytes_written();
        auto start = Clock::now();
        for (int run = 0; run <= cycle_cap && alone.scalar("SELECT COUNT(*) FROM events WHERE synced = 0") > 0; ++run)
            sync::retry_unsynced_events(alone.database(), alone_client);
        push_ms = milliseconds_between(start, Clock::now());
        push_bytes = storage_bytes_written() - written;
    }

    // What one backup of the drained file costs: the loop used to make one before every pull.
    auto backup_written = storage_bytes_written();
    auto backup_start = Clock::now();
    (void)stock.database().create_backup();
    double backup_ms = milliseconds_between(backup_start, Clock::now());
    auto backup_bytes = storage_bytes_written() - backup_written;
    int pulls = cycles; // the start-up pull plus one per cycle that ran (the last sleeper call ends it)

    double ratio = drain_ms / baseline_ms;
    std::printf("  baseline (bodies only):            %9.1f ms (%.3f ms per event)\n", baseline_ms,
        baseline_ms / bench_case.events);
    std::printf("  sync loop drain:                   %9.1f ms (%.3f ms per event, %d cycles after start-up), "
                "%s written\n",
        drain_ms, drain_ms / bench_case.events, cycles - 1, megabytes(drain_bytes).c_str());
    std::printf("  event push alone (no pull):        %9.1f ms (ratio %.3f), %s written (drain / push alone "
                "%.2f)\n",
        push_ms, push_ms / baseline_ms, megabytes(push_bytes).c_str(),
        push_bytes > 0 ? static_cast<double>(drain_bytes) / static_cast<double>(push_bytes) : 0.0);
    std::printf("  a backup before every pull would add %6.1f ms and %s (%d x %.2f ms, %s each)\n", backup_ms * pulls,
        megabytes(backup_bytes * pulls).c_str(), pulls, backup_ms, megabytes(backup_bytes).c_str());
    std::printf("  requests answered by the double:   %9zu\n", server.requests().size());
    print_waits("lock hold (prober's longest wait):", waits);
    std::printf("  longest wait inside a request:     %9.3f ms (the double takes the connection in every request)\n",
        seen.longest_wait_in_send_ms);
    // A hold across a send keeps the double's own take waiting until the client gives up.
    bool hold_ok = seen.longest_wait_in_send_ms < 1000;
    std::printf("  ratio:                             %9.3f (target <= %.2f) %s\n", ratio, bench_case.target,
        ratio <= bench_case.target ? "ok" : "MISSED");
    std::printf("  lock held across a send:           %9s\n", hold_ok ? "no" : "SUSPECT");
    return ratio <= bench_case.target && hold_ok;
}

// An idle cabinet: nothing to push, nothing to pull, a live server whose timestamp moves on at
// every pull. What the loop writes over its cycles, scaled to a day of 30 s cycles, beside what
// the backup before every pull used to write.
bool run_idle(int idle_cycles)
{
    std::printf("== idle cabinet, %d cycles after start-up\n", idle_cycles);
    StockFile stock;
    seed(stock, 1000);
    stock.exec("UPDATE events SET synced = 1");
    tarvo::testing::HttpDouble server;
    Seen seen;
    serve(server, std::chrono::milliseconds(0), seen, nullptr, ServerClock::Moving);
    auto client = client_of(server);
    int cycles = 0;
    std::int64_t written = 0;
    InterruptibleSleep sleeper = [&](std::chrono::seconds) {
        if (cycles++ == 0)
            written = storage_bytes_written(); // the start-up pass is not part of the idle day
        return cycles <= idle_cycles;
    };
    sync::run_sync_loop(stock.database(), client, "CAB-001", sleeper, [] { return std::chrono::system_clock::now(); });
    auto loop_bytes = storage_bytes_written() - written;
    auto backup_written = storage_bytes_written();
    (void)stock.database().create_backup();
    auto backup_bytes = storage_bytes_written() - backup_written;
    constexpr double CYCLES_PER_DAY = 24 * 3600 / 30.0;
    double per_day = static_cast<double>(loop_bytes) / idle_cycles * CYCLES_PER_DAY;
    double backups_per_day = static_cast<double>(backup_bytes) * CYCLES_PER_DAY;
    double per_cycle = static_cast<double>(loop_bytes) / idle_cycles;
    std::printf("  loop writes:                       %s over %d cycles (%.0f bytes a cycle), %.2f MB a day\n",
        megabytes(loop_bytes).c_str(), idle_cycles, per_cycle, per_day / 1e6);
    std::printf("  baseline, a backup per pull:       %s each, %.1f MB a day (ratio %.5f)\n",
        megabytes(backup_bytes).c_str(), backups_per_day / 1e6, backups_per_day > 0 ? per_day / backups_per_day : 0);
    // What is left is the moved since value: one page into the log and one of the log's index.
    bool ok = loop_bytes >= 0 && per_cycle <= 4 * 4096;
    std::printf("  target: only the since value (<= 4 pages a cycle) %s\n", ok ? "ok" : "MISSED");
    return ok;
}

std::optional<int> flag(int argc, char** argv, std::string_view name)
{
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg.starts_with(name) && arg.size() > name.size() && arg[name.size()] == '=')
            return std::atoi(argv[i] + name.size() + 1);
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv)
{
    quiet_log();
    std::vector<Case> cases { { 5000, 0, 1.6 }, { 1000, 50, 1.05 } };
    auto events = flag(argc, argv, "--events");
    auto latency = flag(argc, argv, "--latency-ms");
    if (events || latency) {
        int ms = latency.value_or(0);
        cases = { { events.value_or(1000), ms, ms == 0 ? 1.6 : 1.05 } };
    }
    bool all_met = true;
    for (auto const& bench_case : cases)
        all_met = run_case(bench_case) && all_met;
    if (!events && !latency)
        all_met = run_idle(200) && all_met;
    return all_met ? 0 : 1;
}
