#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "db/database.hpp"
#include "ipc/dispatcher.hpp"
#include "stock/catalog_commands.hpp"
#include "support/command_fixture.hpp"
#include "support/temp_dir.hpp"
#include "sync/api_client.hpp"

namespace tarvo::stock::testing {

// A stock database on disk with the real schema and the catalogue commands behind the real
// dispatcher, with the database and an (initially empty) remote client as shared state.
class CatalogTest : public tarvo::testing::CommandFixture {
protected:
    CatalogTest()
        : CommandFixture(catalog_commands())
    {
    }

    Json ok(std::string const& command, Json const& args = Json::object())
    {
        auto reply = call(command, args);
        EXPECT_TRUE(reply.ok) << command << ": " << reply.error;
        return reply.value;
    }

    std::string err(std::string const& command, Json const& args = Json::object())
    {
        auto reply = call(command, args);
        EXPECT_FALSE(reply.ok) << command << " answered " << reply.value.dump();
        return reply.error;
    }

    void use_api(std::string const& url)
    {
        m_api->client = std::make_shared<sync::ApiClient>(sync::ApiClient::create(url, "test-key", "CAB-001"));
    }

    // Runs with foreign keys off, for rows whose product the catalogue does not hold.
    void exec_without_foreign_keys(std::string const& sql)
    {
        exec("PRAGMA foreign_keys = OFF");
        exec(sql);
        exec("PRAGMA foreign_keys = ON");
    }

    // First column of the first row; NULL and no row read as -1.
    std::int64_t scalar(std::string const& sql)
    {
        auto guard = m_database->get_connection();
        EXPECT_TRUE(guard);
        auto statement = guard->connection().prepare(sql);
        EXPECT_TRUE(statement) << sql << ": " << statement.error();
        if (!statement || !statement->step().value_or(false))
            return -1;
        return statement->column_optional_int64(0).value_or(std::nullopt).value_or(-1);
    }

    // Every row of the table as text, in rowid order: a failed command must leave it as it was.
    std::string table_dump(std::string const& table)
    {
        auto guard = m_database->get_connection();
        EXPECT_TRUE(guard);
        auto statement = guard->connection().prepare("SELECT * FROM " + table + " ORDER BY rowid");
        EXPECT_TRUE(statement) << statement.error();
        std::string out;
        while (statement && statement->step().value_or(false)) {
            for (int i = 0; i < statement->column_count(); ++i) {
                auto value = statement->column_optional_text(i);
                auto number = statement->column_optional_int64(i);
                if (value && *value)
                    out += "'" + **value + "'";
                else if (number && *number)
                    out += std::to_string(**number);
                else
                    out += "NULL";
                out += '|';
            }
            out += '\n';
        }
        return out;
    }

    // Waits, bounded, until the condition holds; the pushes under test run in the background.
    template <typename Condition>
    bool eventually(Condition condition, std::chrono::seconds timeout = std::chrono::seconds(15))
    {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
};

} // namespace tarvo::stock::testing
