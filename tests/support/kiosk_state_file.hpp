#pragma once

#include <cstdint>
#include <gtest/gtest.h>
#include <optional>
#include <stdexcept>
#include <string>

#include "db/kiosk_state.hpp"
#include "db/sqlite.hpp"
#include "support/temp_dir.hpp"

namespace tarvo::testing {

// A kiosk-state database of its own under APPDATA, and a raw connection to inspect and seed it.
// Test fixtures take it in beside ::testing::Test.
class KioskStateFile {
protected:
    KioskStateFile()
        : m_appdata("APPDATA", m_dir.path().c_str())
    {
    }

    db::Connection& raw()
    {
        if (!m_raw) {
            auto connection = db::init_database();
            if (!connection)
                throw std::runtime_error(connection.error());
            m_raw.emplace(std::move(*connection));
        }
        return *m_raw;
    }

    void seed(std::string const& sql)
    {
        auto done = raw().execute_batch(sql);
        ASSERT_TRUE(done) << done.error();
    }

    std::int64_t count(std::string const& sql)
    {
        auto statement = raw().prepare(sql);
        EXPECT_TRUE(statement) << statement.error();
        if (!statement || !statement->step().value_or(false))
            return -1;
        return statement->column_int64(0).value_or(-1);
    }

    TempDir m_dir;
    ScopedEnv m_appdata;
    std::optional<db::Connection> m_raw;
};

} // namespace tarvo::testing
