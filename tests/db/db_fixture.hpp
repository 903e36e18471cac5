#pragma once

#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>

#include "db/database.hpp"
#include "db/sqlite.hpp"
#include "support/temp_dir.hpp"

namespace tarvo::db::testing {

// A door-count source that answers a fixed count, or fails like a configuration that does
// not load.
inline DoorCountSource doors(std::size_t count)
{
    return [count]() -> Result<std::size_t> { return count; };
}

inline DoorCountSource no_configuration()
{
    return []() -> Result<std::size_t> { return fail_text("configuration file not found"); };
}

inline std::shared_ptr<Database> open_database(std::string const& path, DoorCountSource source = no_configuration())
{
    auto database = Database::open(path, std::move(source));
    if (!database)
        ADD_FAILURE() << database.error();
    return database ? *database : nullptr;
}

// First column of the first row, or the error text as the failure.
inline Result<std::int64_t> query_int(Connection& connection, std::string const& sql)
{
    auto statement = TRY(connection.prepare(sql));
    if (!TRY(statement.step()))
        return fail_text("no row");
    return statement.column_int64(0);
}

inline Result<std::optional<std::string>> query_text(Connection& connection, std::string const& sql)
{
    auto statement = TRY(connection.prepare(sql));
    if (!TRY(statement.step()))
        return fail_text("no row");
    return statement.column_optional_text(0);
}

inline std::int64_t count_of(Connection& connection, std::string const& sql)
{
    auto value = query_int(connection, sql);
    EXPECT_TRUE(value) << sql << ": " << value.error();
    return value ? *value : -1;
}

} // namespace tarvo::db::testing
