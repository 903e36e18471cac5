// The portal's side of bench/portal (the script drives it, wrk and nginx):
//
//   portal_bench fixture FILE EVENTS       a stock database with the real schema: two cabinets
//                                          (CAB-001 configured), EVENTS events of two items each
//   portal_bench serve FILE DIR KEY        the portal on 127.0.0.1 (port 0; prints "port N"),
//                                          with the dispense command on the same database; then
//                                          reads lines from stdin:
//                                            dispense COUNT PAUSE_MS   COUNT dispenses through the
//                                                                      dispatcher; prints p50/p99
//                                            wal                       prints the -wal file's size
//                                            cold COUNT                COUNT times a dispense, then one
//                                                                      /api/dashboard over loopback
//                                                                      and one get_dashboard_summary;
//                                                                      prints their p50/p99/max
//   portal_bench plans FILE ROUNDS         EXPLAIN QUERY PLAN and time of each dashboard statement

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <time.h>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/runtime.hpp"
#include "db/database.hpp"
#include "doors/mqtt_client.hpp"
#include "ipc/app_handle.hpp"
#include "ipc/dispatcher.hpp"
#include "portal/commands.hpp"
#include "portal/dashboard.hpp"
#include "portal/server.hpp"
#include "stock/commands.hpp"
#include "sync/api_client.hpp"

namespace {

using namespace tarvo;
using Clock = std::chrono::steady_clock;

// Locations 0-127 are CAB-001's (doors A-H, four shelves of four), 128-191 CAB-002's; 60
// products, every tenth tracked; 200 patients, 20 users. Events follow each other by 7 s:
// 70% dispenses, 10% returns, 15% loads, 5% adjustments.
constexpr char const* FILL_SQL = R"(BEGIN;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 59)
INSERT INTO product_catalog (sku, name, requires_tracking, created_at)
SELECT printf('SKU-%02d', i), printf('Producto %02d', i), i % 10 = 0, 1 FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 191)
INSERT INTO cabinet_inventory (id, cabinet_id, sku, door, shelf, position_range, stock, created_at, updated_at, synced)
SELECT printf('inv-%03d', i), CASE WHEN i < 128 THEN 'CAB-001' ELSE 'CAB-002' END, printf('SKU-%02d', i % 60),
    char(65 + (i % 128) / 16), CAST(1 + (i % 16) / 4 AS TEXT), CAST(1 + i % 4 AS TEXT), 1000000000, 1, 1, 1 FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 199)
INSERT INTO patients (id, name, created_at) SELECT printf('pat-%03d', i), printf('Paciente %03d', i), 1 FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {events} - 1)
INSERT INTO events (id, type, user_id, patient_id, timestamp, notes, synced)
SELECT printf('ev-%07d', i),
    CASE WHEN i % 20 < 14 THEN 'dispense' WHEN i % 20 < 16 THEN 'return' WHEN i % 20 < 19 THEN 'load' ELSE 'adjust' END,
    printf('u-%02d', i % 20), CASE WHEN i % 20 < 14 THEN printf('pat-%03d', i % 200) END, {start} + i * 7, NULL, 1 FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 2 * {events} - 1)
INSERT INTO event_items (id, event_id, inventory_id, quantity, batch_number, expiry_date)
SELECT printf('it-%08d', i), printf('ev-%07d', i / 2), printf('inv-%03d', (i * 37 + (i % 2) * 11) % 192), 1 + i % 3,
    'L1', 1900000000 FROM n;
COMMIT;)";

// Seconds since the Unix epoch by the system clock. The fixture's event timestamps are counted
// back from it, which the steady Clock used for the timings could not give.
std::int64_t now_seconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A failed open becomes an exception, which main prints before it exits with 1, so callers go
// straight to using the pointer.
std::shared_ptr<db::Database> open_database(std::string const& file)
{
    auto opened = db::Database::open(file, []() -> Result<std::size_t> { return std::size_t { 8 }; });
    if (!opened)
        throw std::runtime_error("open database: " + opened.error());
    return *opened;
}

// Turns a failed step into an exception that carries the step's name, so main's one catch block
// reports it.
void check(Result<void> const& done, std::string_view step)
{
    if (!done)
        throw std::runtime_error(std::string(step) + ": " + done.error());
}

// The fill holds nothing but inserts, so the tables have to exist by the time open_database
// returns. Any failure throws and ends the run with status 1.
int make_fixture(std::string const& file, long events)
{
    // The fill writes the same fixed ids on every run, such as inv-000 and ev-0000000, so it
    // starts from a new file. A file that does not exist yet is no error here.
    std::filesystem::remove(file);
    auto database = open_database(file);
    auto guard = database->get_connection();
    if (!guard)
        throw std::runtime_error(guard.error());
    // The newest event is a minute old, so the 30-day windows hold the last few hundred thousand.
    auto start = now_seconds() - 60 - 7 * events;
    // FILL_SQL is a format string: a literal brace added to it would have to be doubled. With 1000
    // events, start is now - 7060 and the last event, i = 999, falls at now - 67. Its 2000 items
    // pair up by i / 2: items 0 and 1 both belong to event 0 and take from inv-000 and inv-048,
    // the latter from (37 + 11) % 192.
    check(guard->connection().execute_batch(
              fmt::format(fmt::runtime(FILL_SQL), fmt::arg("events", events), fmt::arg("start", start))),
        "fill");
    // Moves the whole write-ahead log into the database file and cuts the log to zero length, so a
    // later run does not start with the fill still in its log.
    check(guard->connection().execute_batch("PRAGMA wal_checkpoint(TRUNCATE)"), "checkpoint");
    std::printf("%s: %ld events\n", file.c_str(), events);
    return 0;
}

// Publishes nothing anywhere: a dispense never opens doors.
class SilentMqttClient final : public doors::MqttClient {
public:
    // Reports success without sending, so a caller carries on as if the message had gone out.
    Result<void> publish(std::string, std::string, doors::QoS, bool) override { return {}; }
    Result<void> subscribe(std::string, doors::QoS) override { return {}; }
};

// The calling thread's processor time: on a shared machine it moves less than the wall clock.
double thread_cpu_ms()
{
    timespec now {};
    // This clock counts the calling thread only, without its waits. It fits show_statement, which
    // steps its statements on the thread that reads the clock.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Picks the nearest rank and does not interpolate. For 100 values and 0.99 the position is 0.99 *
// 99 + 0.5 = 98.51, cut to index 98, the second largest. For 10 values it is 9.41, so p99 is then
// simply the maximum. The values come by copy because they are sorted here and the caller's order
// must stay.
double percentile(std::vector<double> values, double fraction)
{
    // Without this, size() - 1 would wrap round to a huge unsigned number.
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    auto at = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

// One GET on a fresh loopback connection, read to the end of its body; answers its status.
int http_get(std::uint16_t port, std::string const& target, std::string const& key)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    // Nagle's algorithm is switched off so that it cannot hold back a small segment and add its
    // delay to the measured time.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // No object owns the descriptor, so it is closed by hand here and again after the answer has
    // been read.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        throw std::runtime_error("connect to the portal failed");
    }
    // "Connection: close" matters to the loop below, which reads until the server closes. On a
    // connection kept open it would go on waiting after the body had ended.
    auto request = fmt::format(
        "GET {} HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer {}\r\nConnection: close\r\n\r\n", target, key);
    // MSG_NOSIGNAL makes a connection closed by the peer an error instead of a SIGPIPE that would
    // end the process. The result may be dropped because a request that never arrived shows up as
    // a missing status below.
    static_cast<void>(::send(fd, request.data(), request.size(), MSG_NOSIGNAL));
    std::string answer;
    char buffer[65536];
    // Zero means the server closed the connection and a negative value an error; both end the
    // loop. Reading the body to its end puts the full transfer into the caller's timing.
    for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
        answer.append(buffer, static_cast<std::size_t>(got));
    ::close(fd);
    // In "HTTP/1.1 200 OK" the status starts at offset 9, and atoi stops at the space after it.
    // More than 12 bytes means all three digits are there; anything shorter gives 0, which the
    // caller treats as a failure like any other status but 200.
    return answer.size() > 12 ? std::atoi(answer.c_str() + 9) : 0;
}

// An empty list gives zeros throughout; the maximum needs its own test because max_element would
// return the end iterator.
std::string summary_of(std::vector<double> const& ms)
{
    return fmt::format("p50 {:.2f} p99 {:.2f} max {:.2f} ms", percentile(ms, 0.5), percentile(ms, 0.99),
        ms.empty() ? 0.0 : *std::max_element(ms.begin(), ms.end()));
}

// Runs the HTTP server and the command dispatcher in one process on one Database object, so that
// dispenses and dashboard reads meet as they would in use. It returns when stdin ends; the server
// is a local variable and so lasts as long as the command loop.
int serve(std::string const& file, std::string const& dir, std::string const& key)
{
    auto database = open_database(file);
    portal::ServerOptions options;
    options.database = database;
    options.portal_dir = dir;
    options.api_key = key;
    // With port 0 the system picks a free port, which is read back from the server once it has
    // started.
    options.port = 0;
    options.bind_address = "127.0.0.1";
    auto server = portal::HttpServer::start(std::move(options));
    if (!server)
        throw std::runtime_error(server.error());

    // The services are registered before the dispatcher gets its first call, and each is filed
    // under the type named in manage<>. The database is the same object the server was given.
    auto app = std::make_shared<ipc::App>();
    app->state.manage<db::Database>(database);
    app->state.manage<doors::MqttClient>(std::make_shared<SilentMqttClient>());
    app->state.manage<sync::OptionalApiClient>(std::make_shared<sync::OptionalApiClient>());
    ipc::Dispatcher dispatcher(ipc::AppHandle(app), Runtime::instance());
    // Both command sets go in before the loop, which calls "dispense" and "get_dashboard_summary"
    // by name.
    dispatcher.add(stock::commands());
    dispatcher.add(portal::commands());
    // Three lines of CAB-001, one of them a tracked product (one row per unit).
    Json const args = { { "request",
        { { "user_id", "u-01" }, { "patient_id", "pat-001" },
            { "items",
                Json::array({ { { "inventory_id", "inv-000" }, { "quantity", 2 } },
                    { { "inventory_id", "inv-001" }, { "quantity", 1 } },
                    { { "inventory_id", "inv-002" }, { "quantity", 1 } } }) },
            { "notes", nullptr } } } };

    std::printf("port %u\n", server->get()->port());
    // Stdout to a pipe is buffered in blocks, so without the flush a driver waiting for the port
    // would see nothing.
    std::fflush(stdout);
    // Makes the dispatcher's callback into a blocking call: handle gets a callback that fills the
    // promise, and get() waits for it. The callback refers to the local promise, so this frame has
    // to stay until the answer is set. It must be called once only, as a second set_value would
    // throw.
    auto call = [&](std::string const& name, Json const& call_args) {
        std::promise<ipc::Answer> promise;
        auto future = promise.get_future();
        dispatcher.handle(
            ipc::Call { name, call_args, [&](ipc::Answer answer) { promise.set_value(std::move(answer)); } });
        auto answer = future.get();
        // A failed command ends the whole run, so that a quick refusal never counts as a fast
        // sample.
        if (!answer.ok)
            throw std::runtime_error(name + " failed: " + answer.json);
    };
    auto const port = server->get()->port();
    std::string command;
    // Commands and their numbers are read as words separated by white space, so line ends carry no
    // meaning. A count that is not a number is set to 0 and puts the stream in a failed state:
    // that command prints zeros and the loop ends.
    while (std::cin >> command) {
        if (command == "dispense") {
            long count = 0;
            long pause_ms = 0;
            std::cin >> count >> pause_ms;
            std::vector<double> ms;
            for (long i = 0; i < count; ++i) {
                auto begin = Clock::now();
                call("dispense", args);
                ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
                // The pause comes after the sample is stored, so it spaces the dispenses out
                // without being measured.
                std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
            }
            std::printf("dispense p50 %.2f p99 %.2f ms\n", percentile(ms, 0.5), percentile(ms, 0.99));
        } else if (command == "cold") {
            long count = 0;
            std::cin >> count;
            std::vector<double> http_ms;
            std::vector<double> ipc_ms;
            for (long i = 0; i < count; ++i) {
                // Each of the two reads has its own dispense before it, outside the timed span.
                // Without the second one, the command would read the same state as the HTTP
                // request just did and could profit from work already done.
                call("dispense", args);
                auto begin = Clock::now();
                if (auto status = http_get(port, "/api/dashboard?cabinet_id=CAB-001", key); status != 200)
                    throw std::runtime_error(fmt::format("/api/dashboard answered {}", status));
                // The span covers connecting, sending and reading the full answer, whereas the
                // command below is timed without any socket.
                http_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
                call("dispense", args);
                begin = Clock::now();
                call("get_dashboard_summary", Json { { "cabinetId", "CAB-001" } });
                ipc_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
            }
            std::printf("cold http %s | ipc %s\n", summary_of(http_ms).c_str(), summary_of(ipc_ms).c_str());
        } else if (command == "wal") {
            // SQLite names the log after the database with "-wal" added. The error_code overload
            // keeps a missing log from throwing; it returns the largest uintmax_t then, so the
            // error is tested and 0 printed.
            std::error_code error;
            auto size = std::filesystem::file_size(file + "-wal", error);
            std::printf("wal %ju\n", error ? std::uintmax_t { 0 } : static_cast<std::uintmax_t>(size));
        } else {
            // Only the word itself is consumed: "foo 5" prints this twice, once for foo and once
            // for 5.
            std::printf("unknown command %s\n", command.c_str());
        }
        // Every command's output is flushed before the next read, since the driver may wait for it
        // before it writes again.
        std::fflush(stdout);
    }
    return 0;
}

// The cabinet statements' parameters, in order: the cabinet, a window that holds every event,
// the routes' default limits.
std::vector<Json> parameters_of(std::string const& name, std::string const& cabinet)
{
    // The names have to match those in portal::dashboard_statements(). An unlisted one gets the
    // cabinet alone, and SQLite treats parameters left unbound as NULL, so a new statement with
    // more of them needs its own case.
    if (name == "summary transactions")
        return { cabinet, 15 };
    if (name == "transactions")
        return { cabinet, 0, 50 };
    return { cabinet };
}

// Prepares the statement and binds the values in order; the first error is returned to the caller
// through the TRY macros. A value that is not a string has to be a number.
Result<db::Statement> bound(db::Connection& connection, std::string const& sql, std::vector<Json> const& values)
{
    auto statement = TRY(connection.prepare(sql));
    for (std::size_t i = 0; i < values.size(); ++i) {
        // SQLite counts parameters from 1, the vector from 0.
        int index = static_cast<int>(i) + 1;
        if (values[i].is_string())
            TRY_VOID(statement.bind_text(index, values[i].get<std::string>()));
        else
            TRY_VOID(statement.bind_int64(index, values[i].get<std::int64_t>()));
    }
    return statement;
}

// Prints the statement's plan, then runs it to its end `rounds` times.
void show_statement(db::Connection& reader, std::string const& label, std::string const& sql,
    std::vector<Json> const& values, int rounds)
{
    std::printf("== %s\n", label.c_str());
    auto plan = bound(reader, "EXPLAIN QUERY PLAN " + sql, values);
    if (!plan)
        throw std::runtime_error(plan.error());
    // Column 3 of EXPLAIN QUERY PLAN is the readable detail; the ones before it are numbers. A
    // failing step ends the listing just as the last row does.
    while (plan->step().value_or(false))
        std::printf("   %s\n", plan->column_text(3).value_or("?").c_str());
    std::vector<double> ms;
    std::vector<double> cpu;
    std::size_t rows = 0;
    for (int round = 0; round < rounds; ++round) {
        auto begin = Clock::now();
        auto cpu_begin = thread_cpu_ms();
        // Preparing and binding are part of each round's time, as the statement is built anew
        // every time.
        auto statement = bound(reader, sql, values);
        if (!statement)
            throw std::runtime_error(statement.error());
        // Reset per round, so the printed count is that of one run and not the sum over all.
        rows = 0;
        while (true) {
            auto row = statement->step();
            // A step has three outcomes: an error, which throws, false at the end, and true for a
            // row. The rows are counted but their columns are not read.
            if (!row)
                throw std::runtime_error(label + ": " + row.error());
            if (!*row)
                break;
            ++rows;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
        cpu.push_back(thread_cpu_ms() - cpu_begin);
    }
    // The smallest time is dereferenced directly, so rounds must be at least 1.
    std::printf("   %zu rows: median %.2f ms (min %.2f), processor %.2f ms, %d runs\n", rows, percentile(ms, 0.5),
        *std::min_element(ms.begin(), ms.end()), percentile(cpu, 0.5), rounds);
}

int plans(std::string const& file, int rounds)
{
    auto database = open_database(file);
    auto reader = database->open_reader();
    if (!reader)
        throw std::runtime_error(reader.error());
    // The parameters depend on the statement's name: a user with window start and limit, a limit
    // alone, or those of parameters_of. Cabinet statements run twice, for CAB-001 and for NOPE,
    // which the fixture does not contain, to show the cost when nothing matches.
    for (auto const& [name, sql] : portal::dashboard_statements()) {
        if (name == "user activity")
            show_statement(*reader, name, sql, { "u-01", 0, 50 }, rounds);
        else if (name.starts_with("top dispensed"))
            show_statement(*reader, name, sql, { 5 }, rounds);
        else
            for (std::string cabinet : { "CAB-001", "NOPE" })
                show_statement(*reader, name + " " + cabinet, sql, parameters_of(name, cabinet), rounds);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    try {
        // Each mode needs its exact number of arguments; otherwise control falls through to the
        // usage text and status 2. A number that cannot be parsed makes stol or stoi throw, which
        // gives status 1.
        if (args.size() == 3 && args[0] == "fixture")
            return make_fixture(args[1], std::stol(args[2]));
        if (args.size() == 4 && args[0] == "serve")
            return serve(args[1], args[2], args[3]);
        if (args.size() == 3 && args[0] == "plans")
            return plans(args[1], std::stoi(args[2]));
    } catch (std::exception const& error) {
        std::fprintf(stderr, "portal_bench: %s\n", error.what());
        return 1;
    }
    std::fprintf(stderr, "usage: portal_bench fixture FILE EVENTS | serve FILE DIR KEY | plans FILE ROUNDS\n");
    return 2;
}
