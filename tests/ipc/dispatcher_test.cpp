/*
 * Drives a Dispatcher holding a table of small fake commands and compares its answers as exact
 * JSON text. A call names a command; the dispatcher finds the row, fetches shared state from the
 * App, decodes the JSON arguments, runs the body on the pool or on the calling thread, and passes
 * an Answer to the callback. Tests register state in `m_app` as they need it, because what is
 * managed decides which error comes first. The fixture is built anew for each test, so state
 * registered in one is absent in the next.
 */
#include <future>
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>

#include "ipc/dispatcher.hpp"

using namespace tarvo;
using namespace tarvo::ipc;

namespace {

struct FakeDb {
    // The value shows up in answers such as `7:A1`, which proves that the body received the
    // managed object.
    int id = 7;
};
struct FakeMqtt { };

// Stands for a structured argument. Its read() is handed to record<Request>() and turns the JSON
// value into the type that the `dispense` body takes.
struct Request {
    std::string patient;
    static Result<Request> read(Json const& value)
    {
        json_read::Fields fields(value);
        // The shape is checked before the fields, so `[]` is reported as a sequence where a struct
        // was expected, and not as a missing `patientId`.
        TRY_VOID(fields.check_object("DispenseRequest"));
        Request request;
        TRY_VOID(fields.required("patientId", request.patient, json_read::text));
        return request;
    }
};

class DispatcherTest : public ::testing::Test {
protected:
    // Members are initialized in the order of their declaration: the app and the runtime exist
    // before the dispatcher that uses them, and are destroyed after it. Keep that order when
    // adding members.
    DispatcherTest()
        : m_app(std::make_shared<App>())
        , m_runtime(2, 1)
        , m_dispatcher(AppHandle(m_app), m_runtime)
    {
        // In each row the descriptors after the body match its parameters one by one. `state<T>`
        // entries are filled from the app's state, the others from the JSON arguments under the
        // given key.
        m_dispatcher.add({
            command(
                "get_product_by_sku", Runs::Pool,
                [](FakeDb& db, std::string const& sku) -> Result<std::string> {
                    return fmt::format("{}:{}", db.id, sku);
                },
                state<FakeDb>("db"), text("sku")),
            command(
                "get_top_dispensed", Runs::Pool,
                [](FakeDb&, std::optional<std::uint32_t> limit) -> Result<Json> {
                    // A missing key and an explicit null both arrive as an empty optional and
                    // answer `absent`.
                    return limit ? Json(*limit) : Json("absent");
                },
                state<FakeDb>("db"), optional_uint32("limit")),
            command(
                "add_inventory_item", Runs::Pool, [](std::int32_t stock) -> Result<std::int32_t> { return stock; },
                int32("initialStock")),
            command(
                "create_demo_patients", Runs::Pool, [](std::uint32_t n) -> Result<std::uint32_t> { return n; },
                uint32("numPatients")),
            command(
                "dispense", Runs::Pool,
                [](FakeMqtt&, FakeDb&, Request const& r) -> Result<std::string> { return r.patient; },
                state<FakeMqtt>("mqttClient"), state<FakeDb>("db"), record<Request>("request", &Request::read)),
            command(
                "create_user", Runs::Pool, [](Json const& data) -> Result<Json> { return data; }, json("userData")),
            command(
                "open_doors", Runs::Pool,
                [](std::vector<std::string> const& ids) -> Result<std::size_t> { return ids.size(); },
                text_list("doorIds")),
            command("is_dev_mode", Runs::Sync,
                []() -> Result<bool> {
                    // The lambda captures nothing, so it can reach this member only because it is
                    // static.
                    m_sync_thread = std::this_thread::get_id();
                    return true;
                }),
            command("fails", Runs::Pool, []() -> Result<void> { return fail("Failed to do it: {}", "disk"); }),
            command("nothing", Runs::Pool, []() -> Result<void> { return {}; }),
            command("bad_utf8", Runs::Pool, []() -> Result<std::string> { return std::string("\xff"); }),
            command("throws", Runs::Pool, []() -> Result<void> { throw std::logic_error("broken invariant"); }),
            command("throws_json", Runs::Pool, []() -> Result<std::string> { return Json(1).get<std::string>(); }),
            command("throws_anything", Runs::Pool, []() -> Result<void> { throw 7; }),
            command("throws_sync", Runs::Sync, []() -> Result<void> { throw std::runtime_error("invariant"); }),
        });
    }

    // Turns the callback into a blocking call: a pool command answers from another thread, and the
    // future carries the answer back. A command that never answers would hang the test here, and a
    // second answer would make set_value() throw.
    Answer call(std::string name, std::optional<Json> args)
    {
        std::promise<Answer> promise;
        auto future = promise.get_future();
        m_dispatcher.handle(
            Call { std::move(name), std::move(args), [&](Answer a) { promise.set_value(std::move(a)); } });
        return future.get();
    }
    // Parses the text first, so `args` must be valid JSON. A call without JSON arguments goes
    // through the other overload with std::nullopt.
    Answer call(std::string name, char const* args) { return call(std::move(name), Json::parse(args)); }

    std::shared_ptr<App> m_app;
    Runtime m_runtime;
    Dispatcher m_dispatcher;
    static inline std::thread::id m_sync_thread;
};

// Errors are answered as a JSON string, so the expected text needs the same quotes and escapes, as
// in `string \"A\"`.
std::string err(std::string text) { return dump_json(Json(text)); }

} // namespace

TEST_F(DispatcherTest, ArgumentDecoding)
{
    // FakeDb alone is enough: none of the cases below calls `dispense`, the one command that also
    // needs FakeMqtt.
    m_app->state.manage(std::make_shared<FakeDb>());
    struct Case {
        char const* command;
        char const* args;
        bool ok;
        std::string json;
    };
    // The numbers sit on the edges of their types: 4294967295 fits u32 and 4294967296 does not;
    // 2147483647 and -2147483648 fit i32 and 2147483648 does not. A number out of range is an
    // `invalid value`, while 2.0 is an `invalid type` although it is whole. Null is refused for
    // `sku` but accepted for `userData`, which takes any JSON value and only insists that the key
    // is there.
    Case cases[] = {
        { "get_product_by_sku", R"({"sku":"A1"})", true, R"("7:A1")" },
        { "get_product_by_sku", R"({"sku":"A1","extra":[1,2]})", true, R"("7:A1")" },
        { "get_product_by_sku", "{}", false,
            err("invalid args `sku` for command `get_product_by_sku`: command get_product_by_sku missing required key "
                "sku") },
        { "get_product_by_sku", R"({"sku":5})", false,
            err("invalid args `sku` for command `get_product_by_sku`: invalid type: integer `5`, expected a string") },
        { "get_product_by_sku", R"({"sku":null})", false,
            err("invalid args `sku` for command `get_product_by_sku`: invalid type: null, expected a string") },
        { "get_top_dispensed", "{}", true, R"("absent")" },
        { "get_top_dispensed", R"({"limit":null})", true, R"("absent")" },
        { "get_top_dispensed", R"({"limit":4294967295})", true, "4294967295" },
        { "get_top_dispensed", R"({"limit":-1})", false,
            err("invalid args `limit` for command `get_top_dispensed`: invalid value: integer `-1`, expected u32") },
        { "add_inventory_item", R"({"initialStock":2147483647})", true, "2147483647" },
        { "add_inventory_item", R"({"initialStock":-2147483648})", true, "-2147483648" },
        { "add_inventory_item", R"({"initialStock":2147483648})", false,
            err("invalid args `initialStock` for command `add_inventory_item`: invalid value: integer `2147483648`, "
                "expected i32") },
        { "add_inventory_item", R"({"initialStock":2.0})", false,
            err("invalid args `initialStock` for command `add_inventory_item`: invalid type: floating point `2.0`, "
                "expected i32") },
        { "create_demo_patients", R"({"numPatients":4294967296})", false,
            err("invalid args `numPatients` for command `create_demo_patients`: invalid value: integer `4294967296`, "
                "expected u32") },
        { "create_user", R"({"userData":null})", true, "null" },
        { "create_user", R"({"userData":{"b":1,"a":2}})", true, R"({"b":1,"a":2})" },
        { "create_user", "{}", false,
            err("invalid args `userData` for command `create_user`: command create_user missing required key "
                "userData") },
        { "open_doors", R"({"doorIds":["A","B"]})", true, "2" },
        { "open_doors", R"({"doorIds":"A"})", false,
            err("invalid args `doorIds` for command `open_doors`: invalid type: string \"A\", expected a sequence") },
        { "fails", "{}", false, err("Failed to do it: disk") },
        { "nothing", "{}", true, "null" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args);
        auto answer = call(c.command, c.args);
        EXPECT_EQ(answer.ok, c.ok);
        EXPECT_EQ(answer.json, c.json);
    }
}

TEST_F(DispatcherTest, MissingStateIsNamedInRowOrder)
{
    auto missing = [](char const* key, char const* command) {
        return err(fmt::format("state not managed for field `{}` on command `{}`. You must call `.manage()` before "
                               "using this command",
            key, command));
    };
    // Nothing registered: the first shared argument of the row is named, whatever the rest holds.
    EXPECT_EQ(call("dispense", R"({"request":"garbage"})").json, missing("mqttClient", "dispense"));
    // `sku` is missing too, but the shared state is reported first.
    EXPECT_EQ(call("get_product_by_sku", "{}").json, missing("db", "get_product_by_sku"));

    // With the first state in place, the error moves on to the next one in the row.
    m_app->state.manage(std::make_shared<FakeMqtt>());
    EXPECT_EQ(call("dispense", "{}").json, missing("db", "dispense"));

    // Only now that both states are managed does the content of `request` matter.
    m_app->state.manage(std::make_shared<FakeDb>());
    EXPECT_EQ(call("dispense", R"({"request":[]})").json,
        err("invalid args `request` for command `dispense`: invalid type: sequence, expected struct DispenseRequest"));
    EXPECT_EQ(call("dispense", R"({"request":{}})").json,
        err("invalid args `request` for command `dispense`: missing field `patientId`"));
    auto ok = call("dispense", R"({"request":{"patientId":"P1"}})");
    EXPECT_TRUE(ok.ok);
    EXPECT_EQ(ok.json, R"("P1")");
}

// State still on its way answers its own text, in the row's order like missing state; once it
// is managed the command runs, and state that will not come is missing again.
TEST_F(DispatcherTest, AwaitedStateAnswersWhyUntilItIsManagedOrAbandoned)
{
    auto missing_db = err("state not managed for field `db` on command `get_product_by_sku`. You must call "
                          "`.manage()` before using this command");
    m_app->state.await<FakeDb>("the db is on its way");
    // `sku` has the wrong type, yet the awaited state's text wins: state is looked at before the
    // arguments are decoded.
    EXPECT_EQ(call("get_product_by_sku", R"({"sku":5})").json, err("the db is on its way"));
    // `mqttClient` comes first in the row and nobody has announced it, so it is reported as
    // missing before the awaited db is reached.
    EXPECT_EQ(call("dispense", "{}").json,
        err("state not managed for field `mqttClient` on command `dispense`. You must call `.manage()` before using "
            "this command"));
    m_app->state.manage(std::make_shared<FakeMqtt>());
    EXPECT_EQ(call("dispense", "{}").json, err("the db is on its way"));

    // After abandon() the reason given to await() is dropped, and the general text about missing
    // state returns.
    m_app->state.abandon<FakeDb>();
    EXPECT_EQ(call("get_product_by_sku", R"({"sku":"A1"})").json, missing_db);

    // Giving up is not final: the state can be awaited again and then managed.
    m_app->state.await<FakeDb>("the db is on its way");
    m_app->state.manage(std::make_shared<FakeDb>());
    EXPECT_EQ(call("get_product_by_sku", R"({"sku":"A1"})").json, R"("7:A1")");
    // Awaiting a value already managed does not hide it.
    m_app->state.await<FakeDb>("the db is on its way");
    EXPECT_EQ(call("get_product_by_sku", R"({"sku":"A1"})").json, R"("7:A1")");
}

// A command that meets a try under way waits for its outcome: the value once it is managed, the
// reason once the bound passed without it.
TEST_F(DispatcherTest, AwaitedStateWaitsForATryUnderWay)
{
    // The db never arrives in this first part, so the call gives up after the 20 ms bound and
    // answers the reason.
    m_app->state.await<FakeDb>("the db is on its way", std::chrono::milliseconds(20));
    m_app->state.trying<FakeDb>(true);
    EXPECT_EQ(call("get_product_by_sku", R"({"sku":"A1"})").json, err("the db is on its way"));

    // The bound is now 30 s, which leaves the other thread ample time. The result is the same
    // whether the value is managed before the call or while it waits.
    m_app->state.await<FakeDb>("the db is on its way", std::chrono::seconds(30));
    std::thread opens([&] { m_app->state.manage(std::make_shared<FakeDb>()); });
    auto waited = call("get_product_by_sku", R"({"sku":"A1"})");
    // The thread must be joined before it goes out of scope, because destroying a joinable
    // std::thread ends the program.
    opens.join();
    EXPECT_EQ(waited.json, R"("7:A1")");
}

TEST_F(DispatcherTest, NamesMatchExactly)
{
    // Near misses: a name not in the table, another case, a trailing space, a missing last letter
    // and the empty name. Each is echoed unchanged in the error.
    for (char const* name : { "log_frontend_event", "Dispense", "dispense ", "is_dev_mod", "" }) {
        SCOPED_TRACE(name);
        auto answer = call(name, "{}");
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.json, err(fmt::format("Command {} not found", name)));
    }
}

TEST_F(DispatcherTest, BytesPayloadIsRefusedAtTheFirstJsonArgument)
{
    // Without the db the answer would be about missing state, and the payload would not be looked
    // at.
    m_app->state.manage(std::make_shared<FakeDb>());
    // std::nullopt in place of arguments stands for a call whose payload was bytes and not JSON.
    auto answer = call("get_product_by_sku", std::nullopt);
    EXPECT_EQ(answer.json,
        err("invalid args `sku` for command `get_product_by_sku`: command get_product_by_sku expected "
            "a value for key sku but the IPC call used a bytes payload"));
}

TEST_F(DispatcherTest, SyncCommandsAnswerBeforeInvokeReturns)
{
    std::optional<Answer> answer;
    // Calls invoke() directly, because the helper call() would wait on its future and hide a late
    // answer. Here the answer must be set by the time invoke() returns.
    Call call_ { "is_dev_mode", Json::object(), [&](Answer a) { answer = std::move(a); } };
    EXPECT_TRUE(m_dispatcher.invoke(call_));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->json, "true");
    // The body noted the thread it ran on, and it must be this one.
    EXPECT_TRUE(m_sync_thread == std::this_thread::get_id());
}

TEST_F(DispatcherTest, TextThatIsNotUtf8IsAnsweredWithReplacementCharacters)
{
    auto answer = call("bad_utf8", "{}");
    // Bad bytes in a result do not turn it into an error: the single byte 0xFF becomes U+FFFD,
    // which is EF BF BD in UTF-8, and the call still succeeds.
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.json, "\"\xEF\xBF\xBD\"");
}

TEST_F(DispatcherTest, ABodyThatThrowsAnswersAnErrorAndTheNextCallsRun)
{
    struct Case {
        char const* command;
        std::string error;
    };
    // For standard exceptions the error carries what(), and the JSON library's own errors are
    // among them. A thrown int has no text, so it becomes `unknown exception`. The last case
    // throws on the calling thread, where an uncaught exception would leave handle() and end the
    // test.
    Case const cases[] = {
        { "throws", "Command throws failed: broken invariant" },
        { "throws_json",
            "Command throws_json failed: [json.exception.type_error.302] type must be string, but is number" },
        { "throws_anything", "Command throws_anything failed: unknown exception" },
        { "throws_sync", "Command throws_sync failed: invariant" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.command);
        auto answer = call(c.command, "{}");
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.json, err(c.error));
        // The dispatcher and its pool go on: a sound call right after is answered.
        auto next = call("nothing", "{}");
        EXPECT_TRUE(next.ok);
        EXPECT_EQ(next.json, "null");
    }
}

TEST_F(DispatcherTest, RowsKeepTheirArgumentKeysButNoStateOrHandle)
{
    struct Case {
        char const* name;
        char const* runs;
        // Each pair holds an argument's key and whether it is required. `limit` is the one
        // optional key in the table below.
        std::vector<std::pair<char const*, bool>> keys;
    };
    // State arguments are left out of the description: the `dispense` body takes three parameters,
    // yet only `request` is listed.
    std::vector<Case> const cases {
        { "get_product_by_sku", "pool", { { "sku", true } } },
        { "get_top_dispensed", "pool", { { "limit", false } } },
        { "dispense", "pool", { { "request", true } } },
        { "create_user", "pool", { { "userData", true } } },
        { "open_doors", "pool", { { "doorIds", true } } },
        { "is_dev_mode", "sync", {} },
    };
    auto table = m_dispatcher.describe();
    ASSERT_EQ(table.size(), m_dispatcher.size());
    // `add_inventory_item` was registered third, so finding it in front shows that the rows are
    // sorted by name.
    EXPECT_EQ(table.front()["name"], "add_inventory_item") << "rows by name";
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto row = std::ranges::find_if(table, [&](Json const& r) { return r["name"] == c.name; });
        // Stops the test for an unknown name, since the iterator is dereferenced below.
        ASSERT_NE(row, table.end());
        EXPECT_EQ((*row)["runs"], c.runs);
        // Starts as an empty array and not as null, so that `is_dev_mode`, which has no arguments,
        // must be described with `[]`.
        auto expected = Json::array();
        for (auto const& [key, required] : c.keys)
            expected.push_back({ { "key", key }, { "required", required } });
        EXPECT_EQ((*row)["arguments"], expected);
    }
}
