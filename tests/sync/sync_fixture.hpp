#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/json.hpp"

#include "db/database.hpp"
#include "logging/log.hpp"
#include "stock/api_sync.hpp"
#include "support/http_double.hpp"
#include "support/temp_dir.hpp"
#include "sync/api_client.hpp"
#include "sync/sync_queue.hpp"

namespace tarvo::sync::testing {

// Collects the log lines written while it lives (all levels, no colour).
class SyncLog {
public:
    SyncLog()
    {
        ::setenv("NO_COLOR", "1", 1);
        ::setenv("TARVO_LOG", "tarvo_tracking_lib=trace", 1);
        logging::install(logging::Output::Stderr);
        ::testing::internal::CaptureStderr();
    }
    ~SyncLog()
    {
        text();
        ::setenv("TARVO_LOG", "tarvo_tracking_lib=off", 1);
        logging::install(logging::Output::Stderr);
    }
    SyncLog(SyncLog const&) = delete;
    SyncLog& operator=(SyncLog const&) = delete;

    std::string const& text()
    {
        if (!m_taken) {
            m_text = ::testing::internal::GetCapturedStderr();
            m_taken = true;
        }
        return m_text;
    }
    std::size_t count(std::string const& line)
    {
        std::size_t found = 0;
        for (auto at = text().find(line); at != std::string::npos; at = text().find(line, at + 1))
            ++found;
        return found;
    }

private:
    bool m_taken = false;
    std::string m_text;
};

// A stock database file with the real schema (cabinet CAB-001) and the remote server's double.
class SyncTest : public ::testing::Test {
protected:
    SyncTest() { open(); }

    // Closes the database, has `change` write the file as an outside tool can, and opens it again.
    void reopen_after(std::function<void(std::filesystem::path const&)> const& change)
    {
        ASSERT_TRUE(m_database->close());
        change(m_dir / "tracking_cabinet.db");
        open();
    }

    static constexpr char const* NO_CHANGES
        = R"({"products":[],"inventory":[],"patients":[],"serverTimestamp":1700000500})";

    // A remote server that accepts every push and answers the pull with `changes`, kept as the
    // handler of the double (scripted answers come first).
    void serve_remote(std::string changes = NO_CHANGES, std::string skipped_ids = "[]")
    {
        m_server.set_handler([changes, skipped_ids](tarvo::testing::RecordedRequest const& request) {
            using tarvo::testing::ScriptedResponse;
            auto path = request.path();
            if (path == "/tarvo/tracking/changes")
                return ScriptedResponse::reply(200, R"({"data":)" + changes + "}");
            if (path == "/tarvo/tracking/config/catalog") {
                auto items = Json::parse(request.body)["items"].size();
                return ScriptedResponse::reply(200, R"({"data":{"processed":)" + std::to_string(items) + "}}");
            }
            if (path == "/tarvo/tracking/inventory/sync") {
                auto items = Json::parse(request.body)["items"].size();
                return ScriptedResponse::reply(200,
                    R"({"synced":)" + std::to_string(items) + R"(,"conflicts":0,"skippedIds":)" + skipped_ids + "}");
            }
            return ScriptedResponse::reply(200, "{}");
        });
    }

    // The requests the double received for one path.
    std::vector<tarvo::testing::RecordedRequest> requests_to(std::string const& path) const
    {
        std::vector<tarvo::testing::RecordedRequest> found;
        for (auto& request : m_server.requests()) {
            if (request.path() == path)
                found.push_back(request);
        }
        return found;
    }

    // The bodies of the event pushes `server` received from its `from`-th request on.
    static std::vector<Json> event_pushes(tarvo::testing::HttpDouble const& server, std::size_t from = 0)
    {
        std::vector<Json> bodies;
        auto all = server.requests();
        for (auto i = from; i < all.size(); ++i) {
            if (all[i].path() == "/tarvo/tracking/events")
                bodies.push_back(Json::parse(all[i].body));
        }
        return bodies;
    }

    ApiClient client(std::string cabinet_id = "CAB-001") const { return client_at(m_server.url(), cabinet_id); }

    static ApiClient client_at(std::string const& url, std::string cabinet_id = "CAB-001")
    {
        return ApiClient(url, "k", std::move(cabinet_id),
            std::make_shared<http::HttpClient const>(http::ClientOptions {
                std::chrono::milliseconds(2000), std::chrono::milliseconds(5000), std::nullopt }));
    }

    // Runs the sync loop against the double for its start-up pass and then `passes` - 1 cycles.
    // After each pass (0 the start-up) and before the next, `between` gets the pass's number and
    // the index of the first request the double received in it.
    void run_passes(std::size_t passes, std::function<void(std::size_t pass, std::size_t first)> const& between)
    {
        auto api = client();
        std::size_t pass = 0;
        std::size_t first = 0;
        run_sync_loop(
            *m_database, api, "CAB-001",
            [&](std::chrono::seconds) {
                between(pass, first);
                first = m_server.requests().size();
                return ++pass < passes;
            },
            [] { return std::chrono::system_clock::now(); });
        EXPECT_EQ(pass, passes);
    }

    // The two pushes of event e-1 (of `type`): the cycle's retry and the movement's own push.
    struct EventPusher {
        char const* name;
        std::function<void(ApiClient const&)> push;
    };
    std::vector<EventPusher> event_pushers(std::string const& type) const
    {
        return {
            { "the cycle's retry", [this](ApiClient const& api) { retry_unsynced_events(*m_database, api); } },
            { "the movement's own push",
                [this, type](ApiClient const& api) {
                    stock::run_api_sync(api,
                        stock::EventPush { "e-1", type, "u-1", std::nullopt, 100, std::nullopt, std::nullopt },
                        *m_database);
                } },
        };
    }

    // Runs `push` against `server`, which holds the event push back until `meanwhile` has run;
    // false when no push reached it. `server` must be a double of its own: a released double
    // answers every later hold at once.
    static bool push_while_held(tarvo::testing::HttpDouble& server, std::function<void(ApiClient const&)> const& push,
        std::function<void()> const& meanwhile)
    {
        using tarvo::testing::ScriptedResponse;
        server.set_handler([](auto const&) { return ScriptedResponse::reply(200, "{}"); });
        server.enqueue_for("POST", "/tarvo/tracking/events", ScriptedResponse::hold(ScriptedResponse::reply(200)));
        auto api = client_at(server.url());
        std::thread pushing([&] { push(api); });
        for (int i = 0; i < 1000 && server.held_count() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        bool held = server.held_count() == 1;
        if (held)
            meanwhile();
        server.release_held();
        pushing.join();
        return held;
    }

    void exec(std::string const& sql)
    {
        auto guard = m_database->get_connection();
        ASSERT_TRUE(guard);
        auto done = guard->connection().execute_batch(sql);
        ASSERT_TRUE(done) << done.error() << "\n" << sql;
    }

    // The rows of a query as "a|b;c|d", NULL as "null".
    std::string rows(std::string const& sql)
    {
        auto guard = m_database->get_connection();
        auto statement = guard->connection().prepare(sql);
        if (!statement)
            return "prepare failed: " + statement.error();
        std::string out;
        while (statement->step().value_or(false)) {
            if (!out.empty())
                out += ";";
            for (int column = 0; column < statement->column_count(); ++column) {
                if (column > 0)
                    out += "|";
                out += statement->column_type(column) == db::ColumnType::Null ? std::string("null")
                    : statement->column_type(column) == db::ColumnType::Integer
                    ? std::to_string(*statement->column_int64(column))
                    : statement->column_text(column).value_or("?");
            }
        }
        return out;
    }

    std::int64_t scalar(std::string const& sql) { return std::stoll(rows(sql)); }

    // Every commit appends to the write-ahead log, so after a truncating checkpoint its size
    // shows whether anything was written since. A pull's copy back of the log may still be under
    // way, and a checkpoint beside it answers busy and leaves the log as it is.
    void truncate_log()
    {
        m_database->wait_for_log_copy();
        ASSERT_EQ(rows("PRAGMA wal_checkpoint(TRUNCATE)"), "0|0|0");
    }
    std::uintmax_t log_size() const
    {
        std::error_code missing;
        auto size = std::filesystem::file_size(m_dir / "tracking_cabinet.db-wal", missing);
        return missing ? 0 : size;
    }

    void add_product(std::string const& sku, std::int64_t created_at, int synced = 0)
    {
        exec("INSERT INTO product_catalog (sku, name, created_at, synced) VALUES ('" + sku + "', 'Name " + sku + "', "
            + std::to_string(created_at) + ", " + std::to_string(synced) + ")");
    }

    // A position at door A on a shelf and position of its own unless `range` is given (shelf 1).
    void add_position(std::string const& id, std::string const& sku, std::int64_t stock, std::int64_t updated_at,
        std::string const& cabinet = "CAB-001", std::string const& range = "")
    {
        auto shelf = range.empty() ? std::to_string(2 + m_places / 99) : "1";
        auto place = range.empty() ? std::to_string(1 + m_places++ % 99) : range;
        exec("INSERT INTO cabinet_inventory (id, cabinet_id, sku, door, shelf, position_range, stock, created_at, "
             "updated_at) VALUES ('"
            + id + "', '" + cabinet + "', '" + sku + "', 'A', '" + shelf + "', '" + place + "', "
            + std::to_string(stock) + ", " + std::to_string(updated_at) + ", " + std::to_string(updated_at) + ")");
    }

    void add_event(std::string const& id, std::int64_t timestamp, std::string const& inventory_id = "")
    {
        exec("INSERT INTO events (id, type, user_id, timestamp) VALUES ('" + id + "', 'adjust', 'u-1', "
            + std::to_string(timestamp) + ")");
        if (!inventory_id.empty())
            exec("INSERT INTO event_items (id, event_id, inventory_id, quantity) VALUES ('it-" + id + "', '" + id
                + "', '" + inventory_id + "', 0)");
    }

    void open()
    {
        auto opened = db::Database::open((m_dir / "tracking_cabinet.db").string(),
            []() -> Result<std::size_t> { return 8; }, [] { return std::optional<std::string>("CAB-001"); });
        ASSERT_TRUE(opened) << opened.error();
        m_database = *opened;
    }

    tarvo::testing::TempDir m_dir;
    tarvo::testing::HttpDouble m_server;
    std::shared_ptr<db::Database> m_database;
    int m_places = 0;
};

} // namespace tarvo::sync::testing
