// A dispense of ten lines (two of them controlled products, three units each) through the
// command dispatcher, against the same rows written by a hand-made SQLite transaction with
// prepared statements, on the project's layout and on the tables' own (without the kept totals
// and the dashboard's covering indexes). All run on a file database in WAL mode.
//
//   stock_movements [benchmark flags]        timed runs, per-operation costs and their ratios
//   stock_movements --mode=dispatcher|raw|raw-own [--iterations=N]
//                                            a fixed loop of N dispenses, for callgrind: bench/run.sh
//                                            takes the difference of runs of N and 2N

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.hpp"
#include "doors/mqtt_client.hpp"
#include "ipc/app_handle.hpp"
#include "ipc/dispatcher.hpp"
#include "stock/commands.hpp"
#include "sync/api_client.hpp"

namespace {

using namespace tarvo;

// The last two lines are the controlled ones, so one dispense writes 8 + 2 * 3 = 14 item rows.
constexpr int LINES = 10;
constexpr int CONTROLLED_UNITS = 3;
// Large enough that no run empties a location; the negative-stock warning never fires.
constexpr std::int64_t SEED_STOCK = 1'000'000'000;

// What both paths must leave behind: events, item rows, and the stock taken from a plain and
// a controlled location.
constexpr char const* SUMMARY_SQL
    = "SELECT (SELECT COUNT(*) FROM events) || ' events, ' || (SELECT COUNT(*) FROM event_items) || ' item rows, "
      "taken from inv-0: ' || (1000000000 - (SELECT stock FROM cabinet_inventory WHERE id = 'inv-0')) || "
      "', from inv-9: ' || (1000000000 - (SELECT stock FROM cabinet_inventory WHERE id = 'inv-9'))";

// One line of the benchmark's dispense. The seeding, the command's request and the raw inserts all
// read this same description, which keeps the compared paths at equal work.
struct Line {
    std::string inventory_id;
    bool controlled;
    int quantity;
};

// Built on the first call and never changed, so references to its strings stay valid for the whole
// run. RawPath relies on that when it binds them without a copy.
std::vector<Line> const& lines()
{
    static std::vector<Line> const all = [] {
        std::vector<Line> out;
        for (int i = 0; i < LINES; ++i) {
            // With ten lines this holds for i = 8 and 9, which makes inv-8 and inv-9 the
            // controlled locations and inv-0 a plain one, as SUMMARY_SQL expects.
            bool controlled = i >= LINES - 2;
            out.push_back({ "inv-" + std::to_string(i), controlled, controlled ? CONTROLLED_UNITS : 1 });
        }
        return out;
    }();
    return all;
}

// Publishes nothing anywhere: a dispense never opens doors.
class SilentMqttClient final : public doors::MqttClient {
public:
    Result<void> publish(std::string, std::string, doors::QoS, bool) override { return {}; }
    Result<void> subscribe(std::string, doors::QoS) override { return {}; }
};

void check(Result<void> const& done, std::string_view step)
{
    if (!done)
        throw std::runtime_error(std::string(step) + ": " + done.error());
}

// Owns a new directory and deletes it with its contents at the end. Copying is ruled out because
// two owners would both delete the same directory.
class TempDir {
public:
    TempDir()
    {
        // mkdtemp replaces the X characters in place, so the pattern is kept in a string of its
        // own and handed over through data().
        std::string pattern = (std::filesystem::temp_directory_path() / "stock_bench_XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
    }
    ~TempDir()
    {
        // The error_code overload is used because an exception leaving a destructor would end the
        // program.
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TempDir(TempDir const&) = delete;
    TempDir& operator=(TempDir const&) = delete;
    std::filesystem::path const& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// The real schema on disk, with the catalogue, the ten locations and a patient.
std::shared_ptr<db::Database> seeded_database(std::filesystem::path const& file)
{
    auto opened = db::Database::open(file.string(), []() -> Result<std::size_t> { return std::size_t { 8 }; });
    if (!opened)
        throw std::runtime_error("open database: " + opened.error());
    std::string sql = "INSERT INTO product_catalog (sku, name, requires_tracking, created_at) VALUES "
                      "('PARA', 'Paracetamol', 0, 1), ('IBU', 'Ibuprofeno', 0, 1), ('MORF', 'Morfina', 1, 1);"
                      "INSERT INTO patients (id, name, created_at) VALUES ('pat-1', 'Ana', 1);";
    for (int i = 0; i < LINES; ++i) {
        // Two locations share a door: i = 0 and 1 are A1 and A2, i = 7 is D2 with IBU, and i = 9
        // is E2 with MORF. Stock starts at SEED_STOCK, the figure SUMMARY_SQL repeats as a
        // literal, so the two have to change together.
        auto const& line = lines()[static_cast<std::size_t>(i)];
        char const* sku = line.controlled ? "MORF" : (i % 2 == 0 ? "PARA" : "IBU");
        sql += "INSERT INTO cabinet_inventory (id, cabinet_id, sku, door, shelf, position_range, stock, created_at, "
               "updated_at, synced) VALUES ('"
            + line.inventory_id + "', 'CAB-001', '" + sku + "', '" + std::string(1, static_cast<char>('A' + i / 2))
            + "', '" + std::to_string(i % 2 + 1) + "', '1', " + std::to_string(SEED_STOCK) + ", 1, 1, 1);";
    }
    auto guard = (*opened)->get_connection();
    if (!guard)
        throw std::runtime_error("connection: " + guard.error());
    check(guard->connection().execute_batch(sql), "seed");
    return *opened;
}

// The command path: the request as the front end sends it, decoded and run by the dispatcher.
class DispatcherPath {
public:
    // All set-up is done here, outside the timed loops: a database in a directory of its own, the
    // services the commands look up, and the stock commands.
    DispatcherPath()
        : m_app(std::make_shared<ipc::App>())
    {
        m_database = seeded_database(m_dir.path() / "tracking_cabinet.db");
        m_app->state.manage<db::Database>(m_database);
        m_app->state.manage<doors::MqttClient>(std::make_shared<SilentMqttClient>());
        m_app->state.manage<sync::OptionalApiClient>(std::make_shared<sync::OptionalApiClient>());
        m_dispatcher = std::make_unique<ipc::Dispatcher>(ipc::AppHandle(m_app), m_runtime);
        m_dispatcher->add(stock::commands());

        Json items = Json::array();
        for (auto const& line : lines())
            items.push_back({ { "inventory_id", line.inventory_id }, { "quantity", line.quantity } });
        // The request is built once and used for every call, so putting the JSON together is not
        // part of the measured time.
        m_args = { { "request",
            { { "user_id", "u-1" }, { "patient_id", "pat-1" }, { "items", items }, { "notes", nullptr } } } };
    }

    // Hands the request to the dispatcher and blocks on a future until the callback has delivered
    // the answer. The callback refers to the local promise, which lives on because get() does not
    // return earlier. A failed answer throws, so it cannot count as a fast dispense.
    void run_once()
    {
        std::promise<ipc::Answer> promise;
        auto future = promise.get_future();
        m_dispatcher->handle(
            ipc::Call { "dispense", m_args, [&](ipc::Answer answer) { promise.set_value(std::move(answer)); } });
        auto answer = future.get();
        if (!answer.ok)
            throw std::runtime_error("dispense failed: " + answer.json);
    }

    std::string summary() const
    {
        auto guard = m_database->get_connection();
        if (!guard)
            throw std::runtime_error("connection: " + guard.error());
        auto statement = guard->connection().prepare(SUMMARY_SQL);
        if (!statement || !statement->step().value_or(false))
            throw std::runtime_error("summary query failed");
        return statement->column_text(0).value_or("?");
    }

private:
    // Members are destroyed in reverse order, so the directory must stay first: its files go only
    // after the dispatcher, the runtime and the database handles have been released. The
    // dispatcher likewise goes before the runtime it was given.
    TempDir m_dir;
    std::shared_ptr<ipc::App> m_app;
    std::shared_ptr<db::Database> m_database;
    Runtime m_runtime { 4, 2 };
    std::unique_ptr<ipc::Dispatcher> m_dispatcher;
    Json m_args;
};

// What the project adds to the events and their items beyond their own layout: the kept
// dispensed totals with their triggers and the dashboard's covering indexes.
constexpr char const* PROJECT_ADDITIONS = "DROP INDEX idx_events_id_type; DROP INDEX idx_event_items_event_inventory;";

// Own removes what PROJECT_ADDITIONS and drop_kept_totals name, to show what those indexes and
// totals cost on each write.
enum class Layout { Project, Own };

// The same rows by hand: one event, one row per plain line, one per controlled unit, in one
// transaction on statements prepared once, on the project's layout or on the tables' own.
class RawPath {
public:
    // Gets schema and rows from the same seeding as the command path, then works on a plain SQLite
    // connection. None of the statements prepared here updates cabinet_inventory, so any stock
    // that summary() shows as taken was moved by the schema's triggers.
    explicit RawPath(Layout layout = Layout::Project)
    {
        auto file = m_dir.path() / "tracking_cabinet.db";
        // The schema and seed come from the real set-up; its connection closes before ours opens.
        seeded_database(file).reset();
        // The flags leave out SQLITE_OPEN_CREATE, so a missing seed file is an error here and not
        // a new empty database.
        if (sqlite3_open_v2(file.c_str(), &m_db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string("sqlite3_open_v2: ") + sqlite3_errmsg(m_db));
        // foreign_keys and synchronous apply to one connection and are not stored in the file, so
        // they are set again for this one.
        exec("PRAGMA foreign_keys = ON; PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
        // The layout is changed before anything is prepared; otherwise SQLite would have to
        // compile the statements again at their first step.
        if (layout == Layout::Own) {
            exec(PROJECT_ADDITIONS);
            drop_kept_totals();
        }
        m_begin = prepare("BEGIN TRANSACTION");
        m_commit = prepare("COMMIT");
        m_event = prepare("INSERT INTO events (id, type, user_id, patient_id, timestamp, notes) "
                          "VALUES (?1, 'dispense', ?2, ?3, ?4, ?5)");
        m_item = prepare("INSERT INTO event_items (id, event_id, inventory_id, quantity, batch_number, expiry_date) "
                         "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    }

    ~RawPath()
    {
        // Statements come before the connection, because sqlite3_close refuses to close while any
        // of them is left. Finalizing a null pointer does nothing. The directory is a member, so
        // it is removed only after this body has run.
        for (auto* statement : { m_begin, m_commit, m_event, m_item })
            sqlite3_finalize(statement);
        sqlite3_close(m_db);
    }

    RawPath(RawPath const&) = delete;
    RawPath& operator=(RawPath const&) = delete;

    std::string summary() const
    {
        sqlite3_stmt* statement = nullptr;
        std::string out = "?";
        if (sqlite3_prepare_v2(m_db, SUMMARY_SQL, -1, &statement, nullptr) == SQLITE_OK
            && sqlite3_step(statement) == SQLITE_ROW)
            out = reinterpret_cast<char const*>(sqlite3_column_text(statement, 0));
        // The column's text belongs to the statement and is gone once that is finalized, so it has
        // been copied into the string first. A failed query leaves "?", whereas DispatcherPath
        // throws.
        sqlite3_finalize(statement);
        return out;
    }

    // Writes one dispense: begin, the event, its item rows, commit. The event goes in before its
    // items because they refer to it by id and foreign keys are enforced.
    void run_once()
    {
        step(m_begin);
        auto event_id = db::generate_uuid_v7();
        auto timestamp = static_cast<sqlite3_int64>(
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count());
        // SQLITE_TRANSIENT makes SQLite take its own copy. The literals below are bound as
        // SQLITE_STATIC, without a copy, since they last as long as the program.
        sqlite3_bind_text(m_event, 1, event_id.data(), static_cast<int>(event_id.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(m_event, 2, "u-1", -1, SQLITE_STATIC);
        sqlite3_bind_text(m_event, 3, "pat-1", -1, SQLITE_STATIC);
        sqlite3_bind_int64(m_event, 4, timestamp);
        sqlite3_bind_null(m_event, 5);
        step(m_event);
        for (auto const& line : lines()) {
            // A controlled line of quantity 3 becomes three rows of quantity 1; a plain line
            // becomes one row with its full quantity.
            int units = line.controlled ? line.quantity : 1;
            int row_quantity = line.controlled ? 1 : line.quantity;
            for (int unit = 0; unit < units; ++unit) {
                auto item_id = db::generate_uuid_v7();
                // item_id ends with this pass of the loop, so it is copied. event_id and the
                // line's id outlive every step of the loop and are bound by pointer. They are
                // bound anew on each pass, so no step uses a pointer from an earlier dispense.
                sqlite3_bind_text(m_item, 1, item_id.data(), static_cast<int>(item_id.size()), SQLITE_TRANSIENT);
                sqlite3_bind_text(m_item, 2, event_id.data(), static_cast<int>(event_id.size()), SQLITE_STATIC);
                sqlite3_bind_text(
                    m_item, 3, line.inventory_id.data(), static_cast<int>(line.inventory_id.size()), SQLITE_STATIC);
                sqlite3_bind_int(m_item, 4, row_quantity);
                sqlite3_bind_null(m_item, 5);
                sqlite3_bind_null(m_item, 6);
                step(m_item);
            }
        }
        step(m_commit);
    }

private:
    // Every object of the kept totals, whatever their definition: their triggers, then their tables.
    void drop_kept_totals()
    {
        // Finds the objects by name in sqlite_master. Sorting on type = 'table' gives 0 for
        // triggers and 1 for tables, which puts tables last: dropping a table also drops its own
        // triggers, and a later DROP TRIGGER for one of those would fail.
        sqlite3_stmt* listed = nullptr;
        std::string drops;
        if (sqlite3_prepare_v2(m_db,
                "SELECT 'DROP ' || type || ' ' || name || ';' FROM sqlite_master WHERE name LIKE '%dispensed%' "
                "ORDER BY type = 'table'",
                -1, &listed, nullptr)
            != SQLITE_OK)
            throw std::runtime_error(std::string("prepare: ") + sqlite3_errmsg(m_db));
        while (sqlite3_step(listed) == SQLITE_ROW)
            drops += reinterpret_cast<char const*>(sqlite3_column_text(listed, 0));
        // The DROP statements are collected first and run only after the query is finalized,
        // because SQLite will not drop a table while a statement is still reading.
        sqlite3_finalize(listed);
        exec(drops.c_str());
    }

    void exec(char const* sql)
    {
        char* message = nullptr;
        if (sqlite3_exec(m_db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
            // The message is allocated by SQLite and has to be returned with sqlite3_free, so its
            // text is copied before the throw.
            std::string text = message ? message : "?";
            sqlite3_free(message);
            throw std::runtime_error(std::string("exec: ") + text);
        }
    }

    sqlite3_stmt* prepare(char const* sql)
    {
        sqlite3_stmt* statement = nullptr;
        // SQLITE_PREPARE_PERSISTENT tells SQLite that the statement will be kept and used many
        // times.
        if (sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string("prepare: ") + sqlite3_errmsg(m_db));
        return statement;
    }

    // Meant for statements that return no rows: anything but SQLITE_DONE, a row included, counts
    // as a failure. The reset follows at once because SQLite refuses new bindings on a statement
    // that has been stepped and not reset.
    void step(sqlite3_stmt* statement)
    {
        int rc = sqlite3_step(statement);
        sqlite3_reset(statement);
        if (rc != SQLITE_DONE) {
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
            throw std::runtime_error(std::string("step: ") + sqlite3_errmsg(m_db));
        }
    }

    // Declared first and therefore destroyed last among the members.
    TempDir m_dir;
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_begin = nullptr;
    sqlite3_stmt* m_commit = nullptr;
    sqlite3_stmt* m_event = nullptr;
    sqlite3_stmt* m_item = nullptr;
};

// Path needs a default constructor, run_once and nothing more. The library may call this function
// several times while it settles the number of iterations, and each call builds a fresh database.
// Set-up and the first dispense, which warms the caches, stay outside the timed loop.
template <typename Path> void bench_path(benchmark::State& state)
{
    Path path;
    path.run_once();
    for (auto _ : state)
        path.run_once();
    state.SetItemsProcessed(state.iterations());
}

void BM_dispense_dispatcher(benchmark::State& state) { bench_path<DispatcherPath>(state); }
void BM_dispense_raw(benchmark::State& state) { bench_path<RawPath>(state); }
// bench_path and fixed_loop create their Path without arguments, so the second layout needs a type
// of its own.
struct OwnLayoutPath : RawPath {
    OwnLayoutPath()
        : RawPath(Layout::Own)
    {
    }
};
void BM_dispense_raw_own_layout(benchmark::State& state) { bench_path<OwnLayoutPath>(state); }
// Real time is used because the benchmark's thread waits for the dispatcher's answer, and a wait
// does not show in its processor time. The raw paths use it too, so the figures can be compared.
BENCHMARK(BM_dispense_dispatcher)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_dispense_raw)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_dispense_raw_own_layout)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The console table, keeping each run's wall time per operation for the closing ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(std::vector<Run> const& runs) override
    {
        // Aggregates, failed runs and empty ones are left out. The accumulated time is in seconds
        // over all iterations: 0.5 s for 1000 of them gives 500000 ns each. With repetitions the
        // last run replaces the earlier ones. The key is the bare function name, without suffixes,
        // as print_ratio looks it up.
        for (auto const& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred && run.iterations > 0)
                m_ns[run.run_name.function_name]
                    = run.real_accumulated_time * 1e9 / static_cast<double>(run.iterations);
        }
        // The base class still prints its table; leaving this out would silence the normal output.
        ConsoleReporter::ReportRuns(runs);
    }

    void print_ratio() const
    {
        auto dispatcher = m_ns.find("BM_dispense_dispatcher");
        auto raw = m_ns.find("BM_dispense_raw");
        auto own = m_ns.find("BM_dispense_raw_own_layout");
        // A benchmark filter can leave out any of the three, in which case no ratio is printed.
        // The test for positive times guards the divisions below.
        if (dispatcher == m_ns.end() || raw == m_ns.end() || own == m_ns.end() || raw->second <= 0 || own->second <= 0)
            return;
        std::printf("\ndispatcher: %.1f us/op\nraw:        %.1f us/op\nraw-own:    %.1f us/op\n"
                    "ratio:      %.2f to raw, %.2f to raw-own (wall time drifts on a busy machine: the targets are "
                    "callgrind's)\n",
            dispatcher->second / 1e3, raw->second / 1e3, own->second / 1e3, dispatcher->second / raw->second,
            dispatcher->second / own->second);
    }

private:
    std::map<std::string, double> m_ns;
};

// Runs the same work for a given count, so the difference between N and 2N iterations leaves out
// set-up and warm-up, which are equal in both. The summary does include the five warm-up
// dispenses: raw mode with 200 iterations ends with 205 events and 205 * 14 = 2870 item rows.
template <typename Path> int fixed_loop(long iterations)
{
    Path path;
    // A few operations first so statement caches and pages are warm, as in the timed runs.
    for (int i = 0; i < 5; ++i)
        path.run_once();
    for (long i = 0; i < iterations; ++i)
        path.run_once();
    std::printf("%ld dispenses measured; database holds %s\n", iterations, path.summary().c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::string mode;
    long iterations = 200;
    // The program's name stays first because the library expects an ordinary argument vector.
    // Everything that is not one of the two flags here is passed on to it.
    std::vector<char*> rest { argv[0] };
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg.starts_with("--mode="))
            mode = arg.substr(7);
        else if (arg.starts_with("--iterations="))
            iterations = std::strtol(argv[i] + 13, nullptr, 10);
        else
            rest.push_back(argv[i]);
    }
    try {
        if (mode == "dispatcher")
            return fixed_loop<DispatcherPath>(iterations);
        if (mode == "raw")
            return fixed_loop<RawPath>(iterations);
        if (mode == "raw-own")
            return fixed_loop<OwnLayoutPath>(iterations);
        // An unknown mode stops here; falling through would start the full timed run instead of
        // the loop that was asked for.
        if (!mode.empty()) {
            std::fprintf(stderr, "unknown mode %s (dispatcher, raw or raw-own)\n", mode.c_str());
            return 2;
        }
        int count = static_cast<int>(rest.size());
        // Initialize takes the flags it knows out of the list and lowers count to match.
        benchmark::Initialize(&count, rest.data());
        RatioReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        // The ratio needs the times collected during the run, so it is printed after it and from
        // the same reporter object.
        reporter.print_ratio();
        benchmark::Shutdown();
    } catch (std::exception const& error) {
        // Set-up errors and failed dispenses from all modes arrive here as exceptions.
        std::fprintf(stderr, "stock_movements: %s\n", error.what());
        return 1;
    }
    return 0;
}
