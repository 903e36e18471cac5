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

} // namespace tarvo::testing
