/*
 * Gives the stock tests a working application on a database file, with doubles for MQTT and the
 * doors. The constructor opens and seeds the database, registers the services and builds the
 * dispatcher, in that order. Tests send commands through ok or err and read the outcome back with
 * the SQL helpers. Clock, doors and API client are shared between fixture and application, so a
 * change made by a test reaches the next command.
 */
#include "stock_fixture.hpp"

namespace tarvo::stock::testing {

StockTest::StockTest()
    : m_mqtt(std::make_shared<tarvo::testing::RecordingMqttClient>())
    , m_api(std::make_shared<sync::OptionalApiClient>())
    , m_doors(std::make_shared<ScriptedDoors>())
    , m_clock(std::make_shared<std::atomic<std::int64_t>>(NOW))
    , m_app(std::make_shared<ipc::App>())
{
    auto opened = db::Database::open(
        (m_dir / "tracking_cabinet.db").string(), []() -> Result<std::size_t> { return std::size_t { 8 }; });
    // GoogleTest's ASSERT macros return from the function and cannot be used in a constructor, so
    // an exception ends the test here.
    if (!opened)
        throw std::runtime_error(opened.error());
    m_database = *opened;
    m_doors->database = m_database;

    exec("INSERT INTO product_catalog (sku, name, requires_tracking, created_at) VALUES "
         "('PARA', 'Paracetamol', 0, 1), ('MORF', 'Morfina', 1, 1)");
    exec("INSERT INTO cabinet_inventory (id, cabinet_id, sku, door, shelf, position_range, stock, created_at, "
         "updated_at, synced) VALUES "
         "('inv-a1', 'CAB-001', 'PARA', 'A', '1', '1:2', 10, 1, 1, 1), "
         "('inv-a2', 'CAB-001', 'MORF', 'A', '2', '1', 10, 1, 1, 1), "
         "('inv-b1', 'CAB-001', 'MORF', 'B', '1', '3', 5, 1, 1, 1), "
         "('inv-c1', 'CAB-001', 'PARA', 'C', '4', '5:9', 2, 1, 1, 1)");
    exec("INSERT INTO patients (id, name, created_at) VALUES ('pat-1', 'Ana', 1)");

    m_app->state.manage<db::Database>(m_database);
    m_app->state.manage<doors::MqttClient>(std::shared_ptr<doors::MqttClient>(m_mqtt));
    m_app->state.manage<sync::OptionalApiClient>(m_api);

    // The lambdas copy the shared pointers and so keep clock and doors alive. The clock is loaded
    // on each call, so a time stored later by a test takes effect without rebuilding the
    // dispatcher.
    MovementServices services {
        [clock = m_clock] { return std::chrono::system_clock::time_point(std::chrono::seconds(clock->load())); },
        [doors = m_doors](doors::MqttClient& client, std::vector<std::string> door_ids, std::string_view operation) {
            return doors->open(client, door_ids, operation);
        },
    };
    m_dispatcher = std::make_unique<ipc::Dispatcher>(ipc::AppHandle(m_app), m_runtime);
    m_dispatcher->add(commands(std::move(services)));
}

StockTest::~StockTest() = default;

// Swaps the client inside the object the application already holds. Call it before the command
// whose push should use it.
void StockTest::use_api(std::string const& url, std::string const& key)
{
    m_api->client = std::make_shared<sync::ApiClient>(sync::ApiClient::create(url, key, "CAB-001"));
}

StockTest::Reply StockTest::call(std::string const& command, Json const& args)
{
    // Turns the callback into a blocking call: get() waits until the answer has been set, on
    // whichever thread that happens.
    std::promise<ipc::Answer> promise;
    auto future = promise.get_future();
    m_dispatcher->handle(
        ipc::Call { command, args, [&](ipc::Answer answer) { promise.set_value(std::move(answer)); } });
    auto answer = future.get();
    auto value = Json::parse(answer.json);
    if (answer.ok)
        return { true, value, {} };
    return { false, {}, value.get<std::string>() };
}

Json StockTest::ok(std::string const& command, Json const& args)
{
    auto reply = call(command, args);
    // EXPECT records the failure and goes on, so a refused command leaves the caller with an empty
    // value.
    EXPECT_TRUE(reply.ok) << command << ": " << reply.error;
    return reply.value;
}

std::string StockTest::err(std::string const& command, Json const& args)
{
    auto reply = call(command, args);
    EXPECT_FALSE(reply.ok) << command << " answered " << reply.value.dump();
    return reply.error;
}

void StockTest::exec(std::string const& sql)
{
    auto guard = m_database->get_connection();
    ASSERT_TRUE(guard) << guard.error();
    auto done = guard->connection().execute_batch(sql);
    ASSERT_TRUE(done) << sql << ": " << done.error();
}

// Gives -1 for a query that fails to prepare, finds no row or yields NULL, so a stored -1 cannot
// be told apart from these.
std::int64_t StockTest::scalar(std::string const& sql)
{
    auto guard = m_database->get_connection();
    EXPECT_TRUE(guard);
    auto statement = guard->connection().prepare(sql);
    EXPECT_TRUE(statement) << sql << ": " << statement.error();
    if (!statement || !statement->step().value_or(false))
        return -1;
    return statement->column_optional_int64(0).value_or(std::nullopt).value_or(-1);
}

std::optional<std::string> StockTest::text(std::string const& sql)
{
    auto guard = m_database->get_connection();
    EXPECT_TRUE(guard);
    auto statement = guard->connection().prepare(sql);
    EXPECT_TRUE(statement) << sql << ": " << statement.error();
    if (!statement || !statement->step().value_or(false))
        return std::nullopt;
    return statement->column_optional_text(0).value_or(std::nullopt);
}

std::int64_t StockTest::stock_of(std::string const& inventory_id)
{
    return scalar("SELECT stock FROM cabinet_inventory WHERE id = '" + inventory_id + "'");
}

std::int64_t StockTest::count(std::string const& table) { return scalar("SELECT COUNT(*) FROM " + table); }

// Puts four tables into one text, so that a test can compare the state before and after a command.
// Ordering by id makes equal contents give equal text; a seeded row reads inv-a1:10:1:1. COALESCE
// is needed because joining with NULL would lose the whole line.
std::string StockTest::snapshot()
{
    auto guard = m_database->get_connection();
    EXPECT_TRUE(guard);
    std::string out;
    for (auto const* sql : {
             "SELECT id || ':' || stock || ':' || updated_at || ':' || synced FROM cabinet_inventory ORDER BY id",
             "SELECT id || ':' || COALESCE(last_dispensation, '-') FROM patients ORDER BY id",
             "SELECT id FROM events ORDER BY id",
             "SELECT id || ':' || COALESCE(batch_number, '-') FROM event_items ORDER BY id",
         }) {
        auto statement = guard->connection().prepare(sql);
        EXPECT_TRUE(statement) << statement.error();
        while (statement && statement->step().value_or(false))
            out += statement->column_text(0).value_or("?") + "\n";
        out += "--\n";
    }
    return out;
}

// Polls until the counter is above zero, so it notices only an event's first attempt. An unknown
// id reads as -1 and runs into the timeout. The steady clock keeps the deadline independent of
// m_clock and of changes to the system time.
bool StockTest::wait_for_sync_attempt(std::string const& event_id, std::chrono::seconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (scalar("SELECT sync_attempts FROM events WHERE id = '" + event_id + "'") > 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

} // namespace tarvo::stock::testing
