#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <future>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "config/app_config.hpp"
#include "core/runtime.hpp"
#include "db/database.hpp"
#include "ipc/dispatcher.hpp"
#include "logging/log.hpp"
#include "maintenance/commands.hpp"
#include "support/temp_dir.hpp"
#include "sync/api_client.hpp"

namespace tarvo::maintenance::testing {

// Collects the log lines written while it lives (all levels, no colour).
class LogCapture {
public:
    LogCapture()
    {
        // Installed once per process: every install leaves the previous logger behind.
        static bool const installed = [] {
            ::setenv("NO_COLOR", "1", 1);
            ::setenv("TARVO_LOG", "tarvo_tracking_lib=trace", 1);
            logging::install(logging::Output::Stderr);
            return true;
        }();
        (void)installed;
        ::testing::internal::CaptureStderr();
    }
    ~LogCapture()
    {
        if (!m_taken)
            ::testing::internal::GetCapturedStderr();
    }
    LogCapture(LogCapture const&) = delete;
    LogCapture& operator=(LogCapture const&) = delete;

    std::string const& text()
    {
        if (!m_taken) {
            m_text = ::testing::internal::GetCapturedStderr();
            m_taken = true;
        }
        return m_text;
    }

    // The first capture group of every line that matches, in order.
    std::vector<std::string> matches(std::string const& pattern)
    {
        std::vector<std::string> found;
        std::regex expression(pattern);
        auto const& all = text();
        for (std::sregex_iterator it(all.begin(), all.end(), expression), end; it != end; ++it)
            found.push_back((*it)[1].str());
        return found;
    }

    std::size_t count(std::string const& needle)
    {
        std::size_t found = 0;
        for (auto at = text().find(needle); at != std::string::npos; at = text().find(needle, at + 1))
            ++found;
        return found;
    }

private:
    bool m_taken = false;
    std::string m_text;
};

// A configuration as the gated bodies receive it.
inline config::AppConfig dev_config(bool dev_mode = true, std::string cabinet_id = "CAB-001")
{
    config::AppConfig config;
    config.system.dev_mode = dev_mode;
    config.cabinet.active_cabinet_id = std::move(cabinet_id);
    return config;
}

// A stock database file with the real schema, and the maintenance commands behind the real dispatcher with the database
// and an (initially empty) remote client as shared state. The process-wide configuration is never set in this binary.
class MaintenanceTest : public ::testing::Test {
protected:
    MaintenanceTest()
        : m_api(std::make_shared<sync::OptionalApiClient>())
        , m_app(std::make_shared<ipc::App>())
    {
        auto opened = db::Database::open(
            (m_dir / "tracking_cabinet.db").string(), []() -> Result<std::size_t> { return std::size_t { 8 }; });
        if (!opened)
            throw std::runtime_error(opened.error());
        m_database = *opened;
        m_app->state.manage<db::Database>(m_database);
        m_app->state.manage<sync::OptionalApiClient>(m_api);
        m_dispatcher = std::make_unique<ipc::Dispatcher>(ipc::AppHandle(m_app), m_runtime);
        m_dispatcher->add(commands());
    }

    struct Reply {
        bool ok = false;
        Json value;
        std::string error;
    };

    Reply call(std::string const& command, Json const& args = Json::object())
    {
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

    void exec(std::string const& sql)
    {
        auto guard = m_database->get_connection();
        ASSERT_TRUE(guard) << guard.error();
        auto done = guard->connection().execute_batch(sql);
        ASSERT_TRUE(done) << sql << ": " << done.error();
    }

    // Every row of the query, its columns joined by "|" (NULL as "NULL").
    std::vector<std::string> rows(std::string const& sql)
    {
        auto guard = m_database->get_connection();
        EXPECT_TRUE(guard);
        auto statement = guard->connection().prepare(sql);
        EXPECT_TRUE(statement) << sql << ": " << statement.error();
        std::vector<std::string> out;
        while (statement && statement->step().value_or(false)) {
            std::string row;
            for (int i = 0; i < statement->column_count(); ++i) {
                if (i)
                    row += "|";
                switch (statement->column_type(i)) {
                case db::ColumnType::Integer:
                    row += std::to_string(*statement->column_int64(i));
                    break;
                case db::ColumnType::Real:
                    row += std::to_string(*statement->column_double(i));
                    break;
                case db::ColumnType::Text:
                    row += *statement->column_text(i);
                    break;
                default:
                    row += "NULL";
                }
            }
            out.push_back(std::move(row));
        }
        return out;
    }

    std::int64_t scalar(std::string const& sql)
    {
        auto found = rows(sql);
        return found.empty() ? -1 : std::stoll(found.front());
    }

    std::int64_t count(std::string const& table) { return scalar("SELECT COUNT(*) FROM " + table); }

    // Every table a maintenance command may touch, row by row: a failed command must leave it exactly as it was.
    std::vector<std::string> snapshot()
    {
        std::vector<std::string> all;
        for (auto const* table : { "event_items", "events", "patients", "cabinet_inventory", "product_catalog" }) {
            all.push_back(std::string("-- ") + table);
            auto table_rows = rows(std::string("SELECT * FROM ") + table + " ORDER BY rowid");
            all.insert(all.end(), table_rows.begin(), table_rows.end());
        }
        return all;
    }

    // A database in use: two products, three inventory rows (one of another cabinet), two patients, three events of two
    // items each.
    void fill_used_database()
    {
        exec("INSERT INTO product_catalog (sku, name, requires_tracking, "
             "created_at) VALUES "
             "('PARA', 'Paracetamol local', 0, 7), ('MORF', 'Morfina local', 1, 7);"
             "INSERT INTO cabinet_inventory (id, cabinet_id, sku, door, shelf, "
             "position_range, stock, created_at, "
             "updated_at) VALUES ('inv-1', 'CAB-001', 'PARA', 'A', '1', '1:2', 50, "
             "1, 1), "
             "('inv-2', 'CAB-001', 'MORF', 'B', '2', '3', 50, 1, 1), "
             "('inv-other', 'CAB-OTHER', 'PARA', 'A', '1', '1:2', 50, 1, 1);"
             "INSERT INTO patients (id, name, created_at) VALUES ('pat-1', 'Ana', "
             "1), ('pat-2', 'Luis', 1);"
             "INSERT INTO events (id, type, user_id, patient_id, timestamp) VALUES "
             "('ev-1', 'dispense', 'u1', 'pat-1', 10), ('ev-2', 'dispense', 'u1', "
             "'pat-2', 11), "
             "('ev-3', 'dispense', 'u2', 'pat-1', 12);"
             "INSERT INTO event_items (id, event_id, inventory_id, quantity) VALUES "
             "('it-1', 'ev-1', 'inv-1', 1), ('it-2', 'ev-1', 'inv-2', 1), ('it-3', "
             "'ev-2', 'inv-1', 2), "
             "('it-4', 'ev-2', 'inv-2', 1), ('it-5', 'ev-3', 'inv-1', 1), ('it-6', "
             "'ev-3', 'inv-2', 3);");
    }

    void use_api(std::string const& url)
    {
        m_api->client = std::make_shared<sync::ApiClient>(sync::ApiClient::create(url, "test-key", "CAB-001"));
    }

    tarvo::testing::TempDir m_dir;
    std::shared_ptr<db::Database> m_database;
    std::shared_ptr<sync::OptionalApiClient> m_api;
    std::shared_ptr<ipc::App> m_app;
    Runtime m_runtime { 2, 1 };
    std::unique_ptr<ipc::Dispatcher> m_dispatcher;
};

} // namespace tarvo::maintenance::testing
