// The dashboard commands through the real dispatcher over one fixture database.
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <random>

#include "core/runtime.hpp"
#include "db/dispensed_totals.hpp"
#include "ipc/dispatcher.hpp"
#include "portal/answer_cache.hpp"
#include "portal/commands.hpp"
#include "portal/dashboard.hpp"
#include "portal_fixture.hpp"

namespace tarvo::portal {
namespace {

using testing::captured_log;
using testing::PortalDatabase;

// The dashboard's warnings of unreadable rows in a captured log.
std::size_t row_warnings(std::string const& log)
{
    // The level and the tag are part of the text searched for, so the same words logged under
    // another tag are not counted.
    std::string const line = "WARN  (DASHBOARD): Row mapping error: ";
    std::size_t count = 0;
    // The search resumes behind the match just found; resuming at its start would find it again
    // without end.
    for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + line.size()))
        ++count;
    return count;
}

// Gives a test its own database, app and dispatcher, so commands run by name with JSON arguments.
// The memory of warned rows is not renewed with them: it lasts for the run, so a test that counts
// warnings needs rows that no earlier test has read.
class Dashboard : public ::testing::Test {
protected:
    Dashboard()
    {
        // The database is put in the app's state before a command can run, and it is shared with
        // the fixture: what a test writes through fixture is what the commands read.
        m_app->state.manage<db::Database>(fixture.database);
        m_dispatcher = std::make_unique<ipc::Dispatcher>(ipc::AppHandle(m_app), m_runtime);
        m_dispatcher->add(commands());
    }

    // The answer as the window gets it: {"ok": value} or {"err": text}.
    Json call(std::string const& command, Json const& args)
    {
        // The command answers through a callback, so the promise turns it back into a plain return
        // value. The wait in get() also keeps the locals alive that the callback refers to.
        std::promise<ipc::Answer> promise;
        auto future = promise.get_future();
        m_dispatcher->handle(
            ipc::Call { command, args, [&](ipc::Answer answer) { promise.set_value(std::move(answer)); } });
        auto answer = future.get();
        // An error arrives as JSON too, so both outcomes go through the same parse and the key
        // alone tells them apart.
        return Json { { answer.ok ? "ok" : "err", Json::parse(answer.json) } };
    }

    static std::vector<std::string> ids(Json const& list)
    {
        // Top products carry no id and are told by their name instead. An entry needs one of the
        // two fields.
        std::vector<std::string> out;
        for (auto const& entry : list)
            out.push_back(
                entry.contains("id") ? entry["id"].get<std::string>() : entry["product_name"].get<std::string>());
        return out;
    }

    // Members are built in this order and destroyed in reverse, so the dispatcher goes first,
    // while the runtime it was given and the database still exist.
    PortalDatabase fixture;
    Runtime m_runtime { 2, 1 };
    std::shared_ptr<ipc::App> m_app = std::make_shared<ipc::App>();
    std::unique_ptr<ipc::Dispatcher> m_dispatcher;
};

TEST_F(Dashboard, SummaryListsTheCabinetInTextualOrderAndSkipsUnreadableRows)
{
    Json answer;
    auto log = captured_log([&] { answer = call("get_dashboard_summary", { { "cabinetId", "CAB-1" } }); });
    ASSERT_TRUE(answer.contains("ok")) << answer.dump();
    auto const& summary = answer["ok"];

    // The keys are collected in the order the answer holds them, so this checks their sequence as
    // well as their names.
    std::vector<std::string> keys;
    for (auto const& [key, value] : summary.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string> { "inventory", "recent_transactions", "alerts", "top_dispensed" }));

    // A NULL stock or tracking flag reads as the column's default; the stock past 32 bits is left out.
    EXPECT_EQ(ids(summary["inventory"]),
        (std::vector<std::string> { "inv-1", "inv-2", "inv-3", "inv-4", "inv-5", "inv-null", "inv-nt" }));
    // Positions 5 and 6 are inv-null and inv-nt in the order checked just above; a new location in
    // the fixture that sorts before them shifts these indexes.
    EXPECT_EQ(summary["inventory"][5]["stock"], 0);
    EXPECT_EQ(summary["inventory"][6]["requires_tracking"], false);
    // The value of updated_at is copied out of the answer into the expected text, so that field is
    // checked for being a whole number and nothing more. The other fields are compared with fixed
    // values.
    EXPECT_EQ(summary["inventory"][0],
        Json::parse(
            R"({"id":"inv-1","cabinet_id":"CAB-1","sku":"PARA","door":"A","shelf":"1","position_range":"1",
            "stock":107,"created_at":1,"updated_at":)"
            + std::to_string(summary["inventory"][0]["updated_at"].get<std::int64_t>()) +
            R"(,"product_name":"Paracetamol","manufacturer":"Lab","category":null,"requires_tracking":false,
            "unit_type":null,"description":null})"));
    // The three-item event is listed once; the event without an inventory id and
    // the other cabinet's are not.
    EXPECT_EQ(ids(summary["recent_transactions"]), (std::vector<std::string> { "ev-1", "ev-2", "ev-3", "ev-5" }));
    // The list runs from the newest event, so the first entry is ev-1.
    auto const& first = summary["recent_transactions"][0];
    EXPECT_EQ(first["event_type"], "dispense");
    EXPECT_EQ(first["patient_name"], "Ana Ruiz");
    EXPECT_EQ(first["notes"], "urgente");
    // No alerts is an empty list and not null, unlike a missing top product.
    EXPECT_EQ(summary["alerts"], Json::array());
    // Products sharing a name are summed as one; the return does not count.
    EXPECT_EQ(summary["top_dispensed"]["product_name"], "Ibuprofeno");
    EXPECT_EQ(summary["top_dispensed"]["total_quantity"], 9);

    // The location left out is warned of once in a run, so a test that reads this cabinet's
    // summary must not come before this one in the same process.
    EXPECT_EQ(row_warnings(log), 1u) << log;
}

// A dashboard polled every few seconds meets the same unreadable rows at every read: each row is
// warned of once a run for its table, id and column, however many reads leave it out.
TEST_F(Dashboard, AnUnreadableRowIsWarnedOfOnceARun)
{
    // Rows of this test alone: the warnings already given belong to the whole run.
    auto const recent = std::to_string(fixture.now - 10);
    // Ten seconds back lies inside the default window of get_user_activity, so no since is needed.
    // once-1 takes ONCE from once-b and once-2 takes PARA from once-a: spoiling one event or one
    // location leaves the other to be listed.
    fixture.exec("INSERT INTO product_catalog (sku, name, created_at) VALUES ('ONCE', 'Once', 1);"
                 "INSERT INTO cabinet_inventory (id, cabinet_id, sku, door, shelf, position_range, stock, "
                 "created_at, updated_at) VALUES ('once-a', 'CAB-ONCE', 'PARA', 'A', '1', '1', 1, 1, 2), "
                 "('once-b', 'CAB-ONCE', 'ONCE', 'B', '1', '1', 1, 1, 2);"
                 "INSERT INTO events (id, type, user_id, timestamp) VALUES ('once-1', 'dispense', 'u-once', "
        + recent + "), ('once-2', 'dispense', 'u-once', " + recent
        + ");"
          "INSERT INTO event_items (id, event_id, inventory_id, quantity) VALUES ('once-i1', 'once-1', 'once-b', "
          "1), ('once-i2', 'once-2', 'once-a', 1);");
    Json const activity = { { "userId", "u-once" } };
    Json const summary = { { "cabinetId", "CAB-ONCE" } };
    struct Step {
        char const* what;
        std::string spoil;
        std::string command;
        Json args;
        std::vector<std::string> listed; // the ids the list still answers
    };
    // The steps build on each other, so their order matters. In the second, once-1 is still
    // unreadable but already warned of, and the single warning is for once-2. The third clears the
    // notes of once-1 and spoils another column, which counts as new. By the fourth both events
    // are unreadable for known reasons, so the summary adds a warning for the stock alone. The X''
    // values are blobs where text is expected, and 5000000000 does not fit 32 bits.
    std::vector<Step> const steps {
        { "an event's notes", "UPDATE events SET notes = X'00' WHERE id = 'once-1'", "get_user_activity", activity,
            { "once-2" } },
        { "another event's notes", "UPDATE events SET notes = X'00' WHERE id = 'once-2'", "get_user_activity", activity,
            {} },
        { "another column of the first event",
            "UPDATE events SET notes = NULL, video_filename = X'00' WHERE id = 'once-1'", "get_user_activity", activity,
            {} },
        { "a location's stock", "UPDATE cabinet_inventory SET stock = 5000000000 WHERE id = 'once-a'",
            "get_dashboard_summary", summary, { "once-b" } },
        { "another column of that location",
            "UPDATE cabinet_inventory SET stock = 1, created_at = 'x' WHERE id = 'once-a'", "get_dashboard_summary",
            summary, { "once-b" } },
        { "a dispensed product's name", "UPDATE product_catalog SET name = X'4F' WHERE sku = 'ONCE'",
            "get_top_dispensed", Json::object(), { "Ibuprofeno", "Paracetamol" } },
    };
    for (auto const& step : steps) {
        SCOPED_TRACE(step.what);
        fixture.exec(step.spoil);
        // The first read must warn and the next two stay silent, while the list leaves the row out
        // in all three.
        for (std::size_t read = 0; read < 3; ++read) {
            SCOPED_TRACE(read);
            Json answer;
            auto log = captured_log([&] { answer = call(step.command, step.args); });
            ASSERT_TRUE(answer.contains("ok")) << answer.dump();
            // The summary is an object and its inventory is the list of interest; the other two
            // commands answer with the list itself.
            auto const& list = answer["ok"].is_object() ? answer["ok"]["inventory"] : answer["ok"];
            EXPECT_EQ(ids(list), step.listed);
            EXPECT_EQ(row_warnings(log), read == 0 ? 1u : 0u) << log;
        }
    }
}

TEST_F(Dashboard, AnUnknownCabinetGivesAnEmptySummary)
{
    // An unknown cabinet is no error. Comparing the dumped text makes the difference between an
    // empty list and null count.
    auto answer = call("get_dashboard_summary", { { "cabinetId", "NOPE" } });
    EXPECT_EQ(answer["ok"].dump(), R"({"inventory":[],"recent_transactions":[],"alerts":[],"top_dispensed":null})");
}

TEST_F(Dashboard, ListsFollowTheirLimitsAndDefaults)
{
    struct Case {
        std::string command;
        Json args;
        std::string list; // key of the summary's list, or empty for a plain list
        std::vector<std::string> expected;
    };
    // A limit of 0 is obeyed and not taken as absent, and it bounds the transactions but leaves
    // the inventory whole. A null limit acts like a missing one. With since at 0 the 30-day window
    // is gone and ev-5 joins the list of u1.
    std::vector<Case> const cases {
        { "get_dashboard_summary", { { "cabinetId", "CAB-1" }, { "limit", 0 } }, "recent_transactions", {} },
        { "get_dashboard_summary", { { "cabinetId", "CAB-1" }, { "limit", 2 } }, "recent_transactions",
            { "ev-1", "ev-2" } },
        { "get_dashboard_summary", { { "cabinetId", "CAB-1" }, { "limit", 0 } }, "inventory",
            { "inv-1", "inv-2", "inv-3", "inv-4", "inv-5", "inv-null", "inv-nt" } },
        // The default window is 30 days: 29 days ago is in, 31 is out; items-less
        // events count.
        { "get_user_activity", { { "userId", "u1" } }, "", { "ev-1", "ev-2", "ev-4" } },
        { "get_user_activity", { { "userId", "u1" }, { "since", 0 } }, "", { "ev-1", "ev-2", "ev-4", "ev-5" } },
        { "get_user_activity", { { "userId", "u1" }, { "since", 0 }, { "limit", 2 } }, "", { "ev-1", "ev-2" } },
        { "get_user_activity", { { "userId", "u2" }, { "limit", nullptr } }, "", { "ev-3", "ev-6" } },
        { "get_user_activity", { { "userId", "nobody" } }, "", {} },
        // Every cabinet counts in the top list.
        { "get_top_dispensed", Json::object(), "", { "Ibuprofeno", "Paracetamol" } },
        { "get_top_dispensed", { { "limit", 1 } }, "", { "Ibuprofeno" } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.command + " " + c.args.dump());
        auto answer = call(c.command, c.args);
        ASSERT_TRUE(answer.contains("ok")) << answer.dump();
        EXPECT_EQ(ids(c.list.empty() ? answer["ok"] : answer["ok"][c.list]), c.expected);
    }

    auto activity = call("get_user_activity", { { "userId", "u1" } })["ok"];
    // The third entry is ev-4, an event without items: it is still listed, with null in place of
    // an items text.
    EXPECT_TRUE(activity[2]["items"].is_null());
    auto top = call("get_top_dispensed", Json::object())["ok"];
    EXPECT_EQ(top[1], Json::parse(R"({"product_name":"Paracetamol","total_quantity":7,"sku":"PARA"})"));
}

TEST_F(Dashboard, BadArgumentsAreRefusedBeforeTheQuery)
{
    struct Case {
        std::string command;
        Json args;
        std::string key;
    };
    // The values cover a missing required key, a negative number, a fraction, 2^32 as the first
    // number past 32 bits, and a number given as text.
    std::vector<Case> const cases {
        { "get_dashboard_summary", Json::object(), "cabinetId" },
        { "get_dashboard_summary", { { "cabinetId", "CAB-1" }, { "limit", -1 } }, "limit" },
        { "get_dashboard_summary", { { "cabinetId", "CAB-1" }, { "limit", 1.5 } }, "limit" },
        { "get_dashboard_summary", { { "cabinetId", "CAB-1" }, { "limit", 4294967296 } }, "limit" },
        { "get_user_activity", Json::object(), "userId" },
        { "get_user_activity", { { "userId", "u1" }, { "since", 1.5 } }, "since" },
        { "get_user_activity", { { "userId", "u1" }, { "since", "0" } }, "since" },
        { "get_top_dispensed", { { "limit", -5 } }, "limit" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.command + " " + c.args.dump());
        auto answer = call(c.command, c.args);
        ASSERT_TRUE(answer.contains("err")) << answer.dump();
        // The comparison stops at the colon: the key and the command have to be named, while the
        // reason behind them may change its wording.
        EXPECT_TRUE(answer["err"].get<std::string>().starts_with(
            "invalid args `" + c.key + "` for command `" + c.command + "`: "))
            << answer.dump();
    }
}

// The summary is kept until the data changes, whichever connection commits the change; one that
// warned of an unreadable row is not kept, the next one, which leaves the row out without a
// word, is.
TEST_F(Dashboard, TheKeptSummaryFollowsEveryCommittedWrite)
{
    // Asking for the cache of the fixture's database gives the one the command fills, as the size
    // of 1 after the first summary shows.
    auto cache = AnswerCache::of(fixture.database);
    auto summary = [&] { return call("get_dashboard_summary", { { "cabinetId", "CAB-2" } })["ok"]; };
    // A call asks for the full summary through the dispatcher, and inv-9 is the first location of
    // CAB-2 in it.
    auto stock = [&] { return summary()["inventory"][0]["stock"].get<int>(); };

    // ev-7 took 4 of inv-9's 5.
    EXPECT_EQ(stock(), 1);
    EXPECT_EQ(cache->size(), 1u);
    // Nothing was committed since the last read, so the repeated answer must be the same.
    EXPECT_EQ(stock(), 1);

    struct Write {
        std::string what;
        std::function<void()> commit;
        int stock;
    };
    // Opens a connection of its own on the same file and closes it on return, so the commit comes
    // from outside the database object the commands use. The assertions in here end the lambda and
    // not the test.
    auto outside = [&](std::string const& sql) {
        auto other = db::Connection::open((fixture.dir / "tracking_cabinet.db").string());
        ASSERT_TRUE(other) << other.error();
        ASSERT_TRUE(other->execute_batch(sql));
    };
    // The expected stock carries on from step to step. Inserting the item lowers the stock by
    // itself: 1 less 2 gives -1, which is not held at zero. The last write commits 41 and 42
    // together, so 42 is the one value a reader may see.
    std::vector<Write> const writes {
        { "a dispense on the kiosk's connection",
            [&] {
                fixture.exec("INSERT INTO events (id, type, user_id, timestamp) VALUES ('ev-8', 'dispense', 'u1', 9);"
                             "INSERT INTO event_items (id, event_id, inventory_id, quantity) VALUES "
                             "('i9', 'ev-8', 'inv-9', 2);");
            },
            -1 },
        { "a write of another process", [&] { outside("UPDATE cabinet_inventory SET stock = 40 WHERE id = 'inv-9'"); },
            40 },
        { "a transaction that commits two changes",
            [&] {
                outside("BEGIN; UPDATE cabinet_inventory SET stock = 41 WHERE id = 'inv-9';"
                        "UPDATE cabinet_inventory SET stock = 42 WHERE id = 'inv-9'; COMMIT;");
            },
            42 },
    };
    for (auto const& write : writes) {
        SCOPED_TRACE(write.what);
        write.commit();
        // The first read after a write has to notice the change; the second has to give the same
        // answer with no write in between.
        EXPECT_EQ(stock(), write.stock);
        EXPECT_EQ(stock(), write.stock);
    }
    // A rolled-back write changes nothing the answer shows.
    outside("BEGIN; UPDATE cabinet_inventory SET stock = 0 WHERE id = 'inv-9'; ROLLBACK;");
    EXPECT_EQ(stock(), 42);

    // A row of this test alone: the warnings already given belong to the whole run.
    fixture.exec("INSERT INTO cabinet_inventory (id, cabinet_id, sku, door, shelf, position_range, stock, created_at, "
                 "updated_at) VALUES ('inv-kept-odd', 'CAB-2', 'PARA', 'B', '1', '1', 5000000000, 1, 2)");
    // Each use of this asks for the summary once and counts the warnings of that one read. The
    // stock stays 42 because the unreadable location is left out of the list.
    auto warnings = [&] { return row_warnings(captured_log([&] { EXPECT_EQ(stock(), 42); })); };
    EXPECT_EQ(warnings(), 1u);
    // The insert made the earlier answer stale and the new one came with a warning, so nothing is
    // kept at this point.
    EXPECT_EQ(cache->size(), 0u);
    EXPECT_EQ(warnings(), 0u);
    // The second read left the row out in silence, so its answer is kept, and the third can be
    // served from it.
    EXPECT_EQ(cache->size(), 1u);
    EXPECT_EQ(warnings(), 0u);
}

TEST(AnswerCache, KeepsOnlyTheNewestVersionWithinItsBounds)
{
    PortalDatabase fixture;
    // The bounds are two entries and ten bytes, small enough for a few short texts to reach either
    // one.
    AnswerCache cache(fixture.database->db_path(), { 2, 10 });
    auto bytes = [](std::string text) { return std::make_shared<std::string const>(std::move(text)); };
    // A lookup also counts as a use and renews the entry's place, so the order of these checks
    // decides what is dropped next.
    auto found = [&](std::string const& key, std::int64_t version) {
        auto kept = cache.find(key, version);
        return kept ? *kept : std::string("(none)");
    };

    auto version = cache.version();
    ASSERT_TRUE(version);
    // Asking for the version does not move it; without a commit it stays equal.
    EXPECT_EQ(cache.version(), version);
    cache.store("a", *version, bytes("aaa"));
    cache.store("b", *version, bytes("bbb"));
    // This lookup makes a newer than b. Without it a would be the oldest entry and the one to go
    // when c comes in.
    EXPECT_EQ(found("a", *version), "aaa");
    // Over two entries the least recently used goes; over ten bytes too.
    cache.store("c", *version, bytes("ccc"));
    // Three entries pass the limit of two, and b is the one not used since it was stored.
    EXPECT_EQ(found("b", *version), "(none)");
    EXPECT_EQ(found("a", *version), "aaa");
    // Here the bytes decide: 3 for a, 3 for c and 8 for d make 14. Dropping one of the old texts
    // leaves 11, still over ten, so both go and d remains alone.
    cache.store("d", *version, bytes("dddddddd"));
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_EQ(found("d", *version), "dddddddd");
    // The text is 11 bytes long and passes the limit by itself, so dropping others could not make
    // room and it is not kept.
    cache.store("e", *version, bytes("eleven byte"));
    EXPECT_EQ(found("e", *version), "(none)");

    // A commit moves the version and empties the cache; an answer read under the old one is
    // not kept.
    fixture.exec("UPDATE cabinet_inventory SET stock = 1 WHERE id = 'inv-9'");
    // Asking for the version is what notices the commit: once it has moved, the old entries are
    // gone before a lookup is made.
    auto next = cache.version();
    ASSERT_TRUE(next);
    EXPECT_NE(next, version);
    EXPECT_EQ(cache.size(), 0u);
    // This is the case of an answer computed before the commit and stored after it. It must be
    // found neither under the old version nor under the new one, or stale data would pass for
    // current.
    cache.store("a", *version, bytes("old"));
    EXPECT_EQ(found("a", *version), "(none)");
    EXPECT_EQ(found("a", *next), "(none)");

    // Without a file path there is no version to tie an answer to.
    AnswerCache in_memory(std::nullopt, {});
    EXPECT_FALSE(in_memory.version());
}

// A sum that overflows fails while stepping: the summary's top product becomes
// null without a log line, and the list ends at the error with the WARN line.
TEST_F(Dashboard, AFailingTopStepGivesNullAndEndsTheTopList)
{
    // The two quantities are the largest 64-bit number and 10, both at inv-4, so their integer sum
    // has no 64-bit result and SQLite's SUM raises an error instead of rounding.
    fixture.exec("INSERT INTO events (id, type, user_id, timestamp) VALUES ('ev-big', "
                 "'dispense', 'u9', 5);"
                 "INSERT INTO event_items (id, event_id, inventory_id, quantity) VALUES "
                 "('b1', 'ev-big', 'inv-4', 9223372036854775807), ('b2', 'ev-big', "
                 "'inv-4', 10);");
    Json summary;
    auto summary_log = captured_log([&] { summary = call("get_dashboard_summary", { { "cabinetId", "CAB-1" } }); });
    ASSERT_TRUE(summary.contains("ok")) << summary.dump();
    EXPECT_TRUE(summary["ok"]["top_dispensed"].is_null());
    // The four events of the fixture and ev-big are listed: a failing top product does not take
    // the rest of the summary with it.
    EXPECT_EQ(summary["ok"]["recent_transactions"].size(), 5u);
    EXPECT_EQ(summary_log.find("integer overflow"), std::string::npos) << summary_log;

    Json top;
    auto top_log = captured_log([&] { top = call("get_top_dispensed", Json::object()); });
    ASSERT_TRUE(top.contains("ok")) << top.dump();
    // Sorting by total needs the sums of all groups before the first row can come out, so the
    // error leaves no row ahead of it and the list is empty, yet the command succeeds.
    EXPECT_EQ(top["ok"], Json::array());
    EXPECT_NE(top_log.find("WARN  (DASHBOARD): Row mapping error: integer overflow"), std::string::npos) << top_log;
}

// A generated history over the fixture: 400 events of every type with distinct times in a
// shuffled order, each with up to three items from both cabinets' locations or none.
void add_generated_history(PortalDatabase& fixture)
{
    // A fixed seed gives the same history on repeated runs of one build, so a failure can be met
    // again.
    std::mt19937 random(7);
    // The times run from 1000 to 1000 + 399 * 7 = 3793 without a repeat. An order by time
    // therefore has no ties among these events, and two statements can be compared row by row.
    std::vector<int> times(400);
    for (std::size_t i = 0; i < times.size(); ++i)
        times[i] = 1000 + static_cast<int>(i) * 7;
    // Shuffling parts the order of insertion from the order of time, so a statement that forgot
    // its ORDER BY could not pass by luck.
    std::shuffle(times.begin(), times.end(), random);
    std::string sql = "BEGIN;";
    char const* types[] = { "dispense", "return", "load", "adjust" };
    // The ids bring their own quotes because they are pasted into SQL as text, where NULL has to
    // stand without them.
    char const* inventory[] = { "'inv-1'", "'inv-2'", "'inv-3'", "'inv-4'", "'inv-5'", "'inv-nt'", "'inv-9'", "NULL" };
    for (std::size_t i = 0; i < times.size(); ++i) {
        auto id = "g" + std::to_string(i);
        // The order in which the arguments of one call draw their random numbers is up to the
        // compiler, so the history can differ between builds. Tests on it should compare answers
        // and not expect particular rows.
        sql += fmt::format("INSERT INTO events (id, type, user_id, patient_id, timestamp, notes) VALUES ('{}', '{}', "
                           "'u{}', {}, {}, {});",
            id, types[random() % 4], random() % 4, random() % 3 == 0 ? "'p1'" : "NULL", times[i],
            random() % 2 ? "'n'" : "NULL");
        // The count is drawn once, before the first item, and lies between 0 and 3; 0 leaves an
        // event without items. Quantities are 1 to 3, so the generated dispenses hold no negative
        // amount.
        for (unsigned item = 0, count = random() % 4; item < count; ++item)
            sql += fmt::format("INSERT INTO event_items (id, event_id, inventory_id, quantity, batch_number) VALUES "
                               "('{}-{}', '{}', {}, {}, 'L1');",
                id, item, id, inventory[random() % std::size(inventory)], 1 + random() % 3);
    }
    // One transaction around all the inserts saves a commit for each statement.
    fixture.exec(sql + "COMMIT;");
}

// Every row of a statement, each column as text, integer or null.
template <typename... Values> Json statement_rows(PortalDatabase& fixture, std::string const& sql, Values... values)
{
    // The connection is held until the function returns, so callers run this before they take a
    // guard of their own.
    auto guard = fixture.database->get_connection();
    auto statement = guard->connection().prepare(sql);
    // EXPECT is used because ASSERT returns without a value and cannot stand in a function that
    // returns Json.
    EXPECT_TRUE(statement) << statement.error();
    EXPECT_TRUE(statement->bind_all(values...));
    Json rows = Json::array();
    // An error while stepping ends the rows as the end of the data would. The tests with
    // overflowing sums rely on this: the reference statement then gives the rows before the error,
    // as the list under test does.
    while (statement->step().value_or(false)) {
        Json row = Json::array();
        for (int column = 0; column < statement->column_count(); ++column) {
            // The read can fail or succeed with no text, hence the two checks. What is not text is
            // looked at for an integer, and the rest, NULL included, becomes null.
            auto text = statement->column_optional_text(column);
            row.push_back(text && *text                                         ? Json(**text)
                    : statement->column_type(column) == db::ColumnType::Integer ? Json(*statement->column_int64(column))
                                                                                : Json());
        }
        rows.push_back(row);
    }
    return rows;
}

// The transactions statements pick event ids first instead of reading the whole view; over a
// generated history with distinct times they answer exactly the view's rows in its order.
TEST(DashboardStatements, PickingEventsFirstAnswersTheViewsRows)
{
    PortalDatabase fixture;
    add_generated_history(fixture);

    std::string const columns = "SELECT ra.id, ra.type, ra.user_id, ra.patient_id, ra.patient_name, ra.timestamp, "
                                "ra.notes, ra.items, ra.video_filename FROM recent_activity ra ";
    // The joins give one row for each item of an event, so the statements built on this need GROUP
    // BY ra.id to list an event once.
    std::string const by_cabinet
        = columns + "JOIN event_items ei ON ra.id = ei.event_id JOIN cabinet_inventory ci ON ei.inventory_id = ci.id ";
    auto view_rows = [&](std::string const& statement_sql, auto... values) {
        return statement_rows(fixture, statement_sql, values...);
    };
    // Puts the record's fields in the order of the SELECT list, with null for an absent value, so
    // that both sides compare as plain arrays.
    auto as_rows = [](std::vector<db::RecentTransaction> const& records) {
        Json rows = Json::array();
        for (auto const& r : records)
            rows.push_back(Json { r.id, r.event_type, r.user_id, r.patient_id ? Json(*r.patient_id) : Json(),
                r.patient_name ? Json(*r.patient_name) : Json(), r.timestamp, r.notes ? Json(*r.notes) : Json(),
                r.items ? Json(*r.items) : Json(), r.video_filename ? Json(*r.video_filename) : Json() });
        return rows;
    };

    // Counts the reference rows, so that a run in which both sides were empty throughout cannot
    // pass unnoticed.
    std::size_t compared = 0;
    for (std::string cabinet : { "CAB-1", "CAB-2", "NOPE" }) {
        // The limits cover nothing, one row, a cut list and, with 1000 against 400 generated
        // events, no cut.
        for (std::uint32_t limit : { 0u, 1u, 15u, 1000u }) {
            SCOPED_TRACE(cabinet + " limit " + std::to_string(limit));
            auto expected = view_rows(by_cabinet
                    + "WHERE ci.cabinet_id = ?1 GROUP BY ra.id ORDER BY ra.timestamp DESC "
                      "LIMIT ?2",
                cabinet, limit);
            {
                // The inner block gives the connection back before the loop below calls view_rows,
                // which takes one for itself.
                auto guard = fixture.database->get_connection();
                auto summary = query_dashboard_summary(guard->connection(), cabinet, limit);
                ASSERT_TRUE(summary) << summary.error();
                EXPECT_EQ(as_rows(summary->recent_transactions), expected);
                compared += expected.size();
            }

            // Two of the bounds fall inside the generated times: from 2000 on there are 257 of the
            // 400 events, from 3000 on 114.
            for (std::int64_t since : { 0, 2000, 3000 }) {
                SCOPED_TRACE(since);
                auto by_time = view_rows(by_cabinet
                        + "WHERE ci.cabinet_id = ?1 AND ra.timestamp >= ?2 GROUP BY ra.id ORDER BY ra.timestamp DESC "
                          "LIMIT ?3",
                    cabinet, since, limit);
                // The user follows from the limit to vary it without another loop: 0 and 1000 give
                // u0, 1 gives u1 and 15 gives u3.
                auto user
                    = view_rows(columns + "WHERE user_id = ?1 AND timestamp >= ?2 ORDER BY timestamp DESC LIMIT ?3",
                        "u" + std::to_string(limit % 4), since, limit);
                auto guard = fixture.database->get_connection();
                auto transactions = query_cabinet_transactions(guard->connection(), cabinet, since, limit);
                ASSERT_TRUE(transactions) << transactions.error();
                EXPECT_EQ(as_rows(*transactions), by_time);
                auto activity = query_user_activity(guard->connection(), "u" + std::to_string(limit % 4), since, limit);
                ASSERT_TRUE(activity) << activity.error();
                EXPECT_EQ(as_rows(*activity), user);
                compared += by_time.size() + user.size();
            }
        }
    }
    EXPECT_GT(compared, 1000u);
}

// The top-product statements sum each location's dispensed items over covering indexes
// before grouping by name; over the generated history they answer the plain join's rows in
// its order, for one cabinet and for all.
TEST(DashboardStatements, SummingPerLocationFirstAnswersTheJoinsRows)
{
    PortalDatabase fixture;
    add_generated_history(fixture);
    // This is the plain form to measure against: it joins all items first and groups by product
    // name afterwards.
    std::string const join = "SELECT pc.name, SUM(ei.quantity) as total_qty, pc.sku FROM event_items ei "
                             "JOIN events e ON ei.event_id = e.id JOIN cabinet_inventory ci ON ei.inventory_id = ci.id "
                             "JOIN product_catalog pc ON ci.sku = pc.sku WHERE e.type = 'dispense' ";
    // "Ibuprofeno" is two products: their sum is compared, its SKU is either one's.
    auto comparable = [](Json rows) {
        // The SKU is not part of the grouping, so SQLite may take it from either product. Both are
        // written as one mark before comparing, while another SKU under that name would still show
        // as a difference.
        for (auto& row : rows) {
            if (row[0] == "Ibuprofeno" && (row[2] == "IBU" || row[2] == "IBU2"))
                row[2] = "IBU*";
        }
        return rows;
    };
    auto as_rows = [](std::vector<db::TopProduct> const& records) {
        Json rows = Json::array();
        for (auto const& r : records)
            rows.push_back(Json { r.product_name, r.total_quantity, r.sku });
        return rows;
    };

    for (std::uint32_t limit : { 0u, 1u, 2u, 5u, 100u }) {
        SCOPED_TRACE(limit);
        auto expected = statement_rows(fixture, join + "GROUP BY pc.name ORDER BY total_qty DESC LIMIT ?1", limit);
        auto guard = fixture.database->get_connection();
        auto top = query_top_dispensed(guard->connection(), limit);
        ASSERT_TRUE(top) << top.error();
        EXPECT_EQ(comparable(as_rows(*top)), comparable(expected));
        // This limit is above the number of names, so the count checks the reference itself: the
        // generated history must have dispensed all four.
        if (limit == 100u) {
            EXPECT_EQ(expected.size(), 4u); // every dispensed product name
        }
    }
    for (std::string cabinet : { "CAB-1", "CAB-2", "NOPE" }) {
        SCOPED_TRACE(cabinet);
        auto expected = statement_rows(
            fixture, join + "AND ci.cabinet_id = ?1 GROUP BY pc.name ORDER BY total_qty DESC LIMIT 1", cabinet);
        auto guard = fixture.database->get_connection();
        auto summary = query_dashboard_summary(guard->connection(), cabinet, 15);
        ASSERT_TRUE(summary) << summary.error();
        Json got = Json::array();
        // An absent product becomes no row, the same shape the reference statement gives for a
        // cabinet without dispenses.
        if (summary->top_dispensed)
            got = as_rows({ *summary->top_dispensed });
        EXPECT_EQ(comparable(got), comparable(expected));
        // A known cabinet must have a top product, or the comparison above would have matched two
        // empty lists.
        EXPECT_EQ(expected.size(), cabinet == "NOPE" ? 0u : 1u);
    }
}

// The most-dispensed answers read the totals the triggers keep; through a history of every
// kind of change they answer exactly what summing the events answers (rows, order, the SKU
// shown for a shared name, and SUM's overflow), and fall back to the sum while a total
// cannot be exact.
TEST(DashboardStatements, TheKeptTotalsAnswerAsSummingTheEventsDoes)
{
    PortalDatabase fixture;
    add_generated_history(fixture);
    // The reference statements are looked up by their exact names, and at() throws if one is
    // renamed. The one for all cabinets takes the limit as its parameter, the one for a cabinet
    // takes the cabinet.
    std::map<std::string, std::string> statements;
    for (auto const& [name, sql] : dashboard_statements())
        statements[name] = sql;
    auto const& scan_of_cabinet = statements.at("top of cabinet (summing the events)");
    auto const& scan_of_all = statements.at("top dispensed (summing the events)");

    // An item of a dispense at `location`, the first in id order.
    auto dispense_item = [](std::string const& location) {
        // Gives a subquery to paste into a step, not an id: it is worked out when the step runs,
        // against the data the earlier steps left. The order by id makes the choice repeatable.
        return fmt::format("(SELECT ei.id FROM event_items ei JOIN events e ON e.id = ei.event_id WHERE e.type = "
                           "'dispense' AND ei.inventory_id = '{}' ORDER BY ei.id LIMIT 1)",
            location);
    };
    // The same text can name different events in different steps. The step that turns its event
    // into an adjustment takes that event out of the choice, so the later delete meets another
    // dispense.
    std::string const dispense_with_items
        = "(SELECT e.id FROM events e JOIN event_items ei ON ei.event_id = e.id WHERE e.type = 'dispense' AND "
          "ei.inventory_id IS NOT NULL ORDER BY e.id LIMIT 1)";
    // Removes the six triggers and both tables, which leaves a file that has events but no totals.
    // The events themselves are not touched.
    std::string const drop_totals
        = "DROP TRIGGER count_dispensed_item_insert; DROP TRIGGER count_dispensed_item_delete;"
          "DROP TRIGGER count_dispensed_item_update; DROP TRIGGER count_dispensed_event_insert;"
          "DROP TRIGGER count_dispensed_event_delete; DROP TRIGGER count_dispensed_event_update;"
          "DROP TABLE dispensed_by_location; DROP TABLE dispensed_proof;";
    struct Step {
        std::string name;
        std::string sql;
        bool rebuild; // the totals made again from the events, as for a file from before them
        // Whether all locations have a usable total after the step; one NULL quantity is enough to
        // make it false.
        bool exact;
    };
    // The steps run on one database in this order. An item moved to r1 stops counting because r1
    // is a return, and counts again once r1 becomes a dispense. Deleting an event before its items
    // needs foreign keys off, a setting SQLite ignores inside a transaction, so that step opens
    // none. The negative dispense spoils a total that stays spoiled after the item is deleted; a
    // location becomes exact again when its last dispense item is gone, and a rebuild over an
    // overflow is still inexact.
    std::vector<Step> const steps {
        { "as generated", "", false, true },
        { "a dispense",
            "INSERT INTO events (id, type, user_id, timestamp) VALUES ('d1', 'dispense', 'u1', 9000);"
            "INSERT INTO event_items (id, event_id, inventory_id, quantity) VALUES ('d1-a', 'd1', 'inv-1', 4), "
            "('d1-b', 'd1', 'inv-3', 2), ('d1-c', 'd1', 'inv-3', 1), ('d1-d', 'd1', NULL, 3);",
            false, true },
        { "a return and an adjustment",
            "INSERT INTO events (id, type, user_id, timestamp) VALUES ('r1', 'return', 'u1', 9001), "
            "('a1', 'adjust', 'u1', 9002);"
            "INSERT INTO event_items (id, event_id, inventory_id, quantity, batch_number, expiry_date) VALUES "
            "('r1-a', 'r1', 'inv-1', 2, 'L', 1), ('a1-a', 'a1', 'inv-2', -3, NULL, NULL);",
            false, true },
        { "a location unlinked and deleted",
            "UPDATE event_items SET inventory_id = NULL WHERE inventory_id = 'inv-2';"
            "DELETE FROM cabinet_inventory WHERE id = 'inv-2';",
            false, true },
        { "an item deleted", "DELETE FROM event_items WHERE id = " + dispense_item("inv-3") + ";", false, true },
        { "an item's quantity and location changed",
            "UPDATE event_items SET quantity = quantity + 5 WHERE id = " + dispense_item("inv-1")
                + "; UPDATE event_items SET inventory_id = 'inv-4' WHERE id = " + dispense_item("inv-5")
                + "; UPDATE event_items SET event_id = 'r1' WHERE id = " + dispense_item("inv-4") + ";",
            false, true },
        { "event types changed both ways",
            "UPDATE events SET type = 'dispense' WHERE id = 'r1'; UPDATE events SET type = 'adjust' WHERE id = "
                + dispense_with_items + ";",
            false, true },
        { "a dispense deleted before its items",
            "PRAGMA foreign_keys = OFF; DELETE FROM events WHERE id = " + dispense_with_items
                + "; PRAGMA foreign_keys = ON;",
            false, true },
        { "a negative dispense",
            "INSERT INTO events (id, type, user_id, timestamp) VALUES ('d2', 'dispense', 'u1', 9003);"
            "INSERT INTO event_items (id, event_id, inventory_id, quantity) VALUES ('neg', 'd2', 'inv-1', -2);",
            false, false },
        { "the negative item deleted", "DELETE FROM event_items WHERE id = 'neg';", false, false },
        { "sums past the 64-bit range",
            "INSERT INTO event_items (id, event_id, inventory_id, quantity) VALUES "
            "('big-1', 'd2', 'inv-5', 9223372036854775807), ('big-2', 'd2', 'inv-5', 10);",
            false, false },
        { "made again over the overflow", drop_totals, true, false },
        { "every dispense of both locations gone",
            "DELETE FROM event_items WHERE inventory_id IN ('inv-1', 'inv-5') AND event_id IN (SELECT id FROM events "
            "WHERE type = 'dispense');",
            false, true },
        { "made again", drop_totals, true, true },
        { "dispensed again after the rebuild",
            "INSERT INTO event_items (id, event_id, inventory_id, quantity) VALUES ('d2-a', 'd2', 'inv-1', 6), "
            "('d2-b', 'd2', 'inv-5', 1);",
            false, true },
    };

    auto as_rows = [](std::vector<db::TopProduct> const& records) {
        Json rows = Json::array();
        for (auto const& r : records)
            rows.push_back(Json { r.product_name, r.total_quantity, r.sku });
        return rows;
    };
    std::size_t compared = 0;
    for (auto const& step : steps) {
        SCOPED_TRACE(step.name);
        // The first step has no SQL: it checks the history as the fixture and the generator left
        // it.
        if (!step.sql.empty())
            fixture.exec(step.sql);
        // With the totals dropped by the step, this call has to create them again and fill them
        // from the events. It must come before the query below, which needs the table.
        if (step.rebuild) {
            auto guard = fixture.database->get_connection();
            auto rebuilt = db::ensure_dispensed_totals(guard->connection());
            ASSERT_TRUE(rebuilt) << rebuilt.error();
        }
        // A total that cannot be exact is stored as NULL, so counting the NULLs tells whether the
        // answers below can come from the totals or need the sum.
        auto inexact = statement_rows(fixture, "SELECT COUNT(*) FROM dispensed_by_location WHERE quantity IS NULL");
        EXPECT_EQ(inexact[0][0] == 0, step.exact) << inexact.dump();

        for (std::uint32_t limit : { 1u, 2u, 5u, 100u }) {
            SCOPED_TRACE(limit);
            auto expected = statement_rows(fixture, scan_of_all, limit);
            auto guard = fixture.database->get_connection();
            auto top = query_top_dispensed(guard->connection(), limit);
            ASSERT_TRUE(top) << top.error();
            // The rows are compared as they are, SKU included, so even the choice between two
            // products of one name must agree with the reference.
            EXPECT_EQ(as_rows(*top), expected);
            compared += expected.size();
        }
        for (std::string cabinet : { "CAB-1", "CAB-2", "NOPE" }) {
            SCOPED_TRACE(cabinet);
            auto expected = statement_rows(fixture, scan_of_cabinet, cabinet);
            auto guard = fixture.database->get_connection();
            auto summary = query_dashboard_summary(guard->connection(), cabinet, 15);
            ASSERT_TRUE(summary) << summary.error();
            // While a sum overflows, the summary has no top product and the reference ends at its
            // error without a row, so both sides are empty arrays.
            EXPECT_EQ(summary->top_dispensed ? as_rows({ *summary->top_dispensed }) : Json::array(), expected);
        }
    }
    EXPECT_GT(compared, 100u);
}

// The kept totals against the events' sums, and the most-dispensed answers against those of summing
// the events, over a fixture's file; `start` opens it as a kiosk start does.
class TotalsAgainstTheEvents {
public:
    // Keeps a reference to the fixture, which therefore has to outlive this object. The two
    // reference statements are looked up once here and run anew at each comparison.
    explicit TotalsAgainstTheEvents(PortalDatabase& fixture)
        : m_fixture(fixture)
    {
        std::map<std::string, std::string> statements;
        for (auto const& [name, sql] : dashboard_statements())
            statements[name] = sql;
        m_scan_of_all = statements.at("top dispensed (summing the events)");
        m_scan_of_cabinet = statements.at("top of cabinet (summing the events)");
    }

    std::string path() const { return (m_fixture.dir / "tracking_cabinet.db").string(); }
    Json kept() { return statement_rows(m_fixture, KEPT); }
    Json summed() { return statement_rows(m_fixture, SUMMED); }

    // Holds while the totals are exact: a NULL total would differ from the sum it is compared
    // with. The answers are compared as well as the table, since a right table could still be read
    // wrongly.
    void compare()
    {
        EXPECT_EQ(kept(), summed());
        EXPECT_EQ(top_of_all(), statement_rows(m_fixture, m_scan_of_all, 100u));
        for (std::string cabinet : { "CAB-1", "CAB-2" })
            EXPECT_EQ(top_of_cabinet(cabinet), statement_rows(m_fixture, m_scan_of_cabinet, cabinet)) << cabinet;
    }

    // Opens the same file a second time beside the fixture's open database and closes it again at
    // the end, so what remains is what the opening did to the file.
    void start()
    {
        auto opened = db::Database::open(path(), []() -> Result<std::size_t> { return std::size_t { 8 }; });
        ASSERT_TRUE(opened) << opened.error();
    }

    // A batch from a connection of its own, as another program writes.
    Result<void> write_outside(std::string const& sql)
    {
        auto outside = db::Connection::open(path());
        if (!outside)
            return fail_text(outside.error());
        return outside->execute_batch(sql);
    }

private:
    // A location whose last item went can still have a row with items at 0. The sums have no group
    // for it, so such rows are left out before the two are compared.
    static constexpr char const* KEPT
        = "SELECT inventory_id, quantity, items FROM dispensed_by_location WHERE items > 0 ORDER BY 1";
    static constexpr char const* SUMMED
        = "SELECT ei.inventory_id, SUM(ei.quantity), COUNT(*) FROM events e JOIN event_items ei ON "
          "ei.event_id = e.id WHERE e.type = 'dispense' AND ei.inventory_id IS NOT NULL GROUP BY 1 ORDER BY 1";

    static Json as_rows(std::vector<db::TopProduct> const& records)
    {
        Json rows = Json::array();
        for (auto const& r : records)
            rows.push_back(Json { r.product_name, r.total_quantity, r.sku });
        return rows;
    }
    Json top_of_all()
    {
        // A failed query is reported and then gives null, which cannot equal an array of rows, so
        // the comparison fails as well.
        auto guard = m_fixture.database->get_connection();
        auto top = query_top_dispensed(guard->connection(), 100);
        EXPECT_TRUE(top) << top.error();
        return top ? as_rows(*top) : Json();
    }
    Json top_of_cabinet(std::string const& cabinet)
    {
        auto guard = m_fixture.database->get_connection();
        auto summary = query_dashboard_summary(guard->connection(), cabinet, 15);
        EXPECT_TRUE(summary) << summary.error();
        // A cabinet without a top product gives an empty array, as the reference statement without
        // a row does.
        return summary && summary->top_dispensed ? as_rows({ *summary->top_dispensed }) : Json::array();
    }

    PortalDatabase& m_fixture;
    std::string m_scan_of_all;
    std::string m_scan_of_cabinet;
};

// Writes from a connection of another program (an administrator's shell, an import tool), where
// REPLACE removes the old row without its delete triggers: after each one the kept totals are the
// events' sums and the most-dispensed answers are those of summing the events.
TEST(DashboardStatements, OutsideWritesKeepTheTotalsEqualToTheEventsSums)
{
    PortalDatabase fixture;
    add_generated_history(fixture);
    fixture.add_history(60);
    TotalsAgainstTheEvents totals(fixture);

    // Most writes are expected to succeed; fails marks a batch that must return an error. Even a
    // failed one is followed by the comparison, because it may have changed the data.
    struct Write {
        char const* name;
        std::string sql;
        bool fails = false;
    };
    // The writes run in this order on one database and lean on each other: dn-1 is inserted by one
    // and deleted by a later one. OR FAIL keeps the rows before the conflict, so f-1 stays and has
    // to be counted although the batch reports an error. A REPLACE can remove a row by id or by
    // rowid, and rowid, oid and _rowid_ name the same column in SQLite. With recursive triggers
    // on, REPLACE does fire the delete triggers, and the removed row must not be taken off twice.
    std::vector<Write> const writes {
        { "REPLACE of a dispense event",
            "INSERT OR REPLACE INTO events (id, type, user_id, patient_id, timestamp, notes) SELECT id, type, user_id, "
            "patient_id, timestamp, 'corregido' FROM events WHERE id = 'ev-1'" },
        { "REPLACE of a dispense event as a return",
            "INSERT OR REPLACE INTO events (id, type, user_id, timestamp) VALUES ('ev-2', 'return', 'u1', 5)" },
        { "REPLACE of a return as a dispense",
            "INSERT OR REPLACE INTO events (id, type, user_id, timestamp) VALUES ('ev-3', 'dispense', 'u2', 6)" },
        { "REPLACE of an item at another location",
            "INSERT OR REPLACE INTO event_items (id, event_id, inventory_id, quantity) VALUES ('i1', 'ev-1', 'inv-3', "
            "9)" },
        { "REPLACE that meets another item by its rowid",
            "INSERT OR REPLACE INTO event_items (rowid, id, event_id, inventory_id, quantity) VALUES ((SELECT rowid "
            "FROM event_items WHERE id = 'i2'), 'i-new', 'ev-7', 'inv-9', 3)" },
        { "every event imported again", "INSERT OR REPLACE INTO events SELECT * FROM events" },
        { "every item imported again", "INSERT OR REPLACE INTO event_items SELECT * FROM event_items" },
        { "an ignored item, then a dispense",
            "INSERT OR IGNORE INTO event_items (id, event_id, inventory_id, quantity) VALUES ('i8', 'ev-7', 'inv-1', "
            "40);"
            "INSERT INTO events (id, type, user_id, timestamp) VALUES ('d-new', 'dispense', 'u1', 7);"
            "INSERT INTO event_items (id, event_id, inventory_id, quantity) VALUES ('dn-1', 'd-new', 'inv-2', 2)" },
        { "an ignored event",
            "INSERT OR IGNORE INTO events (id, type, user_id, timestamp) VALUES ('ev-7', 'load', "
            "'u1', 8)" },
        { "a plain insert of an existing item fails",
            "INSERT INTO event_items (id, event_id, inventory_id, quantity) VALUES ('i8', 'ev-7', 'inv-1', 40)", true },
        { "REPLACE of a new item",
            "INSERT OR REPLACE INTO event_items (id, event_id, inventory_id, quantity) VALUES ('i-fresh', 'ev-7', "
            "'inv-9', 2)" },
        { "OR FAIL stopped at an existing item",
            "INSERT OR FAIL INTO event_items (id, event_id, inventory_id, quantity) VALUES ('f-1', 'ev-7', 'inv-9', "
            "1), "
            "('i8', 'ev-7', 'inv-1', 5), ('f-2', 'ev-7', 'inv-9', 1)",
            true },
        { "OR ROLLBACK at an existing event",
            "INSERT OR ROLLBACK INTO events (id, type, user_id, timestamp) VALUES ('ev-7', 'return', 'u1', 9)", true },
        { "an upsert of an item",
            "INSERT INTO event_items (id, event_id, inventory_id, quantity) VALUES ('i4', 'ev-2', 'inv-2', 1) ON "
            "CONFLICT (id) DO UPDATE SET quantity = 11, inventory_id = 'inv-4'" },
        { "an item deleted", "DELETE FROM event_items WHERE id = 'dn-1'" },
        { "a type change", "UPDATE events SET type = 'adjust' WHERE id = 'ev-7'" },
        { "an item's id moved onto another's", "UPDATE OR REPLACE event_items SET id = 'i7' WHERE id = 'i3'" },
        { "an event's id moved onto another's", "UPDATE OR REPLACE events SET id = 'ev-5' WHERE id = 'ev-1'" },
        { "an item's rowid moved onto another's",
            "UPDATE OR REPLACE event_items SET rowid = (SELECT rowid FROM event_items WHERE id = 'i8') WHERE id = "
            "'hi-00000003'" },
        { "an event's rowid moved onto another's",
            "UPDATE OR REPLACE events SET rowid = (SELECT rowid FROM events WHERE id = 'h-0000006') WHERE id = "
            "'h-0000004'" },
        { "an item's rowid moved onto another's as oid",
            "UPDATE OR REPLACE event_items SET oid = (SELECT rowid FROM event_items WHERE id = 'i7') WHERE id = "
            "'hi-00000005'" },
        { "an item's rowid moved onto another's as _rowid_",
            "UPDATE OR REPLACE event_items SET _rowid_ = (SELECT rowid FROM event_items WHERE id = 'hi-00000008') "
            "WHERE id = 'hi-00000009'" },
        { "an event's rowid moved onto another's as oid",
            "UPDATE OR REPLACE events SET OID = (SELECT rowid FROM events WHERE id = 'h-0000010') WHERE id = "
            "'h-0000011'" },
        { "an event's rowid moved onto another's as _rowid_",
            "UPDATE OR REPLACE events SET _rowid_ = (SELECT rowid FROM events WHERE id = 'h-0000012') WHERE id = "
            "'h-0000013'" },
        { "REPLACE with recursive triggers on",
            "PRAGMA recursive_triggers = ON; INSERT OR REPLACE INTO event_items (id, event_id, inventory_id, quantity) "
            "VALUES ('i5', 'ev-3', 'inv-5', 4); INSERT OR REPLACE INTO events SELECT * FROM events WHERE type = "
            "'dispense'" },
        { "REPLACE before the events are deleted",
            "INSERT OR REPLACE INTO events SELECT * FROM events WHERE type = 'dispense'" },
    };

    for (auto const& write : writes) {
        SCOPED_TRACE(write.name);
        auto written = totals.write_outside(write.sql);
        EXPECT_EQ(written.has_value(), !write.fails) << (written ? "" : written.error());
        // This comparison comes before the start, since a start that summed again would hide what
        // the triggers missed.
        totals.compare();
        // A start after each write: its check leaves the totals as the triggers kept them.
        totals.start();
        totals.compare();
    }
    // The pair of statements delete_all_events runs leaves nothing to list.
    fixture.exec("BEGIN; DELETE FROM event_items; DELETE FROM events; COMMIT;");
    totals.compare();
    // Two equal sides could still both hold rows, so the totals are also required to be empty.
    EXPECT_EQ(totals.kept(), Json::array());
}

// A trigger of the totals dropped and made again with its own definition by another program: the
// next start finds the change, makes the triggers again in their own order and sums again what
// was written while one was missing, and REPLACEs afterwards count once.
TEST(DashboardStatements, TheStampAfterATriggerIsMadeAgain)
{
    // The empty text in only stands for all triggers of the totals, as the query below reads it.
    struct Case {
        char const* name;
        std::string only; // one trigger, or every trigger of the totals
        bool reversed; // made again newest first, which reverses the order they fire in
        std::string while_missing; // a write that passes without the dropped triggers
    };
    std::vector<Case> const cases {
        { "every trigger made again newest first", "", true, "" },
        { "every trigger made again in its own order, a type changed while they were missing", "", false,
            "UPDATE events SET type = 'return' WHERE id = 'ev-1'" },
        { "the items' insert trigger, a dispense item written while it was missing", "count_dispensed_item_insert",
            false,
            "INSERT INTO event_items (id, event_id, inventory_id, quantity) VALUES ('unseen', 'ev-1', 'inv-2', 5)" },
    };
    // The first two write the same rows back, so the sums must not move; an order of triggers that
    // counted twice would show here. The last puts i1 at inv-3 with 9, which does change them.
    std::vector<std::string> const replaces {
        "INSERT OR REPLACE INTO events SELECT * FROM events",
        "INSERT OR REPLACE INTO event_items SELECT * FROM event_items",
        "INSERT OR REPLACE INTO event_items (id, event_id, inventory_id, quantity) VALUES ('i1', 'ev-1', 'inv-3', 9)",
    };
    for (auto const& test_case : cases) {
        SCOPED_TRACE(test_case.name);
        // A case starts from a fresh database, so triggers rearranged by one do not carry over to
        // the next.
        PortalDatabase fixture;
        add_generated_history(fixture);
        fixture.add_history(60);
        TotalsAgainstTheEvents totals(fixture);
        // Rows of sqlite_master come in the order of creation here, and its sql column holds the
        // text each trigger was made with, which allows it to be made again word for word.
        auto triggers = statement_rows(fixture,
            "SELECT name, sql FROM sqlite_master WHERE type = 'trigger' AND name LIKE 'count_dispensed%' AND (?1 = '' "
            "OR name = ?1) ORDER BY rowid",
            test_case.only);
        // A renamed trigger would give no rows, and the case would then pass without having
        // dropped anything.
        ASSERT_FALSE(triggers.empty());
        std::string drops = "BEGIN;";
        std::string creates;
        for (auto const& trigger : triggers) {
            drops += "DROP TRIGGER " + trigger[0].get<std::string>() + ";";
            auto create = trigger[1].get<std::string>() + ";";
            // Putting each new text in front turns first, second, third into third, second, first;
            // appending keeps the order. The stored text has no closing semicolon, so one was
            // added above.
            creates = test_case.reversed ? create + creates : creates + create;
        }
        // The write goes behind the drops and ahead of the creates, so it runs while the triggers
        // are gone. All of it is one transaction, and other connections see just the finished
        // result.
        if (!test_case.while_missing.empty())
            drops += test_case.while_missing + ";";
        auto remade = totals.write_outside(drops + creates + "COMMIT;");
        ASSERT_TRUE(remade) << remade.error();

        if (!test_case.while_missing.empty()) {
            // Proves the case is set up as meant: if the totals still matched, the start below
            // would have nothing to put right.
            ASSERT_NE(totals.kept(), totals.summed()); // the write did pass unseen
        }
        totals.start();
        totals.compare();
        // Run after the start, these show that the triggers now work in their proper order and not
        // merely that the totals were summed again once.
        for (auto const& replace : replaces) {
            SCOPED_TRACE("after the start: " + replace);
            auto written = totals.write_outside(replace);
            ASSERT_TRUE(written) << written.error();
            totals.compare();
        }
    }
}

} // namespace
} // namespace tarvo::portal
