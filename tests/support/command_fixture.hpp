/*
 * Gives tests a way to run commands through the dispatcher as a caller would, and to prepare the
 * database with plain SQL. The constructor opens the database, registers the shared state and then
 * adds the commands; call() turns the asynchronous answer into a returned value. Tests and
 * commands work on the same database, so what exec() writes is what a command then reads.
 */
#pragma once

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/runtime.hpp"
#include "db/database.hpp"
#include "ipc/dispatcher.hpp"
#include "support/temp_dir.hpp"
#include "sync/api_client.hpp"

namespace tarvo::testing {

// A stock database on disk with the real schema and a command table behind the real
// dispatcher, with the database and an (initially empty) remote client as shared state.
class CommandFixture : public ::testing::Test {
protected:
    explicit CommandFixture(std::vector<ipc::CommandEntry> commands)
        : m_api(std::make_shared<sync::OptionalApiClient>())
        , m_app(std::make_shared<ipc::App>())
    {
        auto opened = db::Database::open(
            (m_dir / "tracking_cabinet.db").string(), []() -> Result<std::size_t> { return std::size_t { 8 }; });
        // Throws because ASSERT macros return from the function and cannot be used in a
        // constructor.
        if (!opened)
            throw std::runtime_error(opened.error());
        m_database = *opened;
        m_app->state.manage<db::Database>(m_database);
        m_app->state.manage<sync::OptionalApiClient>(m_api);
        m_dispatcher = std::make_unique<ipc::Dispatcher>(ipc::AppHandle(m_app), m_runtime);
        m_dispatcher->add(std::move(commands));
    }

    // Only one side is filled: value when ok is true, error otherwise.
    struct Reply {
        bool ok = false;
        Json value;
        std::string error;
    };

    Reply call(std::string const& command, Json const& args = Json::object())
    {
        // The callback refers to this local promise, which stays valid because get() blocks until
        // the answer is set. There is no timeout, so a command that never answers hangs the test.
        std::promise<ipc::Answer> promise;
        auto future = promise.get_future();
        m_dispatcher->handle(
            ipc::Call { command, args, [&](ipc::Answer answer) { promise.set_value(std::move(answer)); } });
        auto answer = future.get();
        auto value = Json::parse(answer.json);
        if (answer.ok)
            return { true, value, {} };
        // A failed command's answer is JSON too and must be a string, or get() throws.
        return { false, {}, value.get<std::string>() };
    }

    // A failed ASSERT leaves only this function; the test itself carries on.
    void exec(std::string const& sql)
    {
        auto guard = m_database->get_connection();
        ASSERT_TRUE(guard) << guard.error();
        auto done = guard->connection().execute_batch(sql);
        ASSERT_TRUE(done) << sql << ": " << done.error();
    }

    // Members are destroyed in reverse order, so the dispatcher goes before the runtime it was
    // given, and the directory goes last.
    TempDir m_dir;
    std::shared_ptr<db::Database> m_database;
    std::shared_ptr<sync::OptionalApiClient> m_api;
    std::shared_ptr<ipc::App> m_app;
    Runtime m_runtime { 2, 1 };
    std::unique_ptr<ipc::Dispatcher> m_dispatcher;
};

} // namespace tarvo::testing
