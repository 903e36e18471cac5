#pragma once

// Reads a database file another process writes, as any second reader of a WAL database may: the
// rows of one query, each row's columns joined by "|", rows by ";", NULL as "null".

#include <filesystem>
#include <string>

#include "db/sqlite.hpp"

namespace tarvo::testing {

inline std::string query_rows(std::filesystem::path const& database, std::string const& sql)
{
    auto connection = tarvo::db::Connection::open(database.string());
    if (!connection)
        return "open failed: " + connection.error();
    auto statement = connection->prepare(sql);
    if (!statement)
        return "prepare failed: " + statement.error();
    std::string rows;
    while (statement->step().value_or(false)) {
        if (!rows.empty())
            rows += ";";
        for (int column = 0; column < statement->column_count(); ++column) {
            if (column > 0)
                rows += "|";
            rows += statement->column_optional_text(column).value_or(std::nullopt).value_or("null");
        }
    }
    return rows;
}

// Rewrites the declared layout of `table` as an outside tool can (the rows stay as they are); a
// connection opened after it reads the new layout. Answers what failed, or nothing.
inline std::string set_table_sql(
    std::filesystem::path const& database, std::string const& table, std::string const& sql)
{
    auto connection = tarvo::db::Connection::open(database.string());
    if (!connection)
        return "open failed: " + connection.error();
    if (auto on = connection->execute_batch("PRAGMA writable_schema = ON"); !on)
        return on.error();
    auto changed
        = connection->execute("UPDATE sqlite_schema SET sql = ?1 WHERE type = 'table' AND name = ?2", sql, table);
    if (!changed)
        return changed.error();
    if (*changed != 1)
        return "no table " + table;
    if (auto off = connection->execute_batch("PRAGMA writable_schema = OFF"); !off)
        return off.error();
    return {};
}

} // namespace tarvo::testing
