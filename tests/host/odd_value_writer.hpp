#pragma once

// Writes into a stock file the values an outside shell can leave there, whatever the column declares.

#include <gtest/gtest.h>

#include <filesystem>
#include <fmt/format.h>
#include <string>

#include "db/sqlite.hpp"
#include "support/stock_query.hpp"

namespace tarvo::testing {

// The declared layout of `table` replaced as an outside shell can, failing the test if it could not be.
inline void write_table_sql(std::filesystem::path const& file, std::string const& table, std::string const& sql)
{
    auto failed = set_table_sql(file, table, sql);
    ASSERT_EQ(failed, "");
}

// Stores `literal` in every row of `table`.`column` as an outside shell can: the column's declared
// type (which would convert a number to text) and its NOT NULL are lifted for the write and put
// back, so the value keeps its own type and the file its layout. With `where`, only the rows it picks.
inline void write_odd_value(std::filesystem::path const& file, std::string const& table, std::string const& column,
    std::string const& literal, std::string const& where = {})
{
    auto layout
        = query_rows(file, fmt::format("SELECT sql FROM sqlite_schema WHERE type = 'table' AND name = '{}'", table));
    auto lifted = layout;
    auto at = lifted.find("\n    " + column + " ");
    ASSERT_NE(at, std::string::npos) << layout;
    auto type_at = at + 6 + column.size();
    lifted.replace(type_at, lifted.find_first_of(" ,\n", type_at) - type_at, "BLOB");
    if (auto not_null = lifted.find(" NOT NULL", type_at); not_null < lifted.find('\n', type_at))
        lifted.erase(not_null, 9);
    write_table_sql(file, table, lifted);
    {
        auto connection = tarvo::db::Connection::open(file.string());
        ASSERT_TRUE(connection) << connection.error();
        auto written = connection->execute_batch(
            fmt::format("UPDATE {} SET {} = {}{}", table, column, literal, where.empty() ? "" : " WHERE " + where));
        ASSERT_TRUE(written) << written.error();
    }
    write_table_sql(file, table, layout);
}

} // namespace tarvo::testing
