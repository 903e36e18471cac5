#pragma once

#include <cstdint>
#include <fmt/format.h>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "db/sqlite.hpp"

namespace tarvo::db {

class Database;

// The first column of the first row `sql` answers, as text, or nothing when the query fails or
// finds no row. Meant for `quote(column)`: how a log line shows a value an outside tool stored
// in a type its column does not declare (X'..' for a blob, '..' for a text, digits for a number).
std::optional<std::string> quoted_value(Connection& connection, std::string_view sql);

// The singleton cabinet row's num_doors, quoted, when it holds neither a door count nor NULL.
std::optional<std::string> odd_num_doors(Connection& connection);

// The table a column of a row comes from, and which column of the row holds that table's id.
struct RowSource {
    std::string_view table;
    int id_index;
};

// A column of one row that held a value its field cannot take.
struct OddColumn {
    std::string table;
    std::string id; // quoted, as the log shows it
    std::string column;
    std::string held; // quoted, shortened

    // Column `index` of `row`, which is `column` of the `source` row that `row` names.
    static OddColumn of(Statement const& row, int index, RowSource source, std::string_view column);

    std::string describe() const;
};

// Reads the columns of one row as a list reads them, where an outside tool may have stored any
// value of any type: a value that converts without loss is taken, a NULL the column allows reads
// as absent or as the column's default, and the first value of any other kind is kept as the
// row's odd column (its field is left at its default).
class RowReader {
public:
    explicit RowReader(Statement const& row)
        : m_row(row)
    {
    }

    std::string text(int index, RowSource source, std::string_view column);
    std::optional<std::string> optional_text(int index, RowSource source, std::string_view column);
    // `if_null` is what a NULL reads as; without one a NULL is odd.
    std::int64_t int64(
        int index, RowSource source, std::string_view column, std::optional<std::int64_t> if_null = std::nullopt);
    std::int32_t int32(
        int index, RowSource source, std::string_view column, std::optional<std::int32_t> if_null = std::nullopt);
    std::optional<std::int64_t> optional_int64(int index, RowSource source, std::string_view column);
    // Any non-zero integer is true.
    bool flag(int index, RowSource source, std::string_view column, std::optional<bool> if_null = std::nullopt);

    std::optional<OddColumn> const& odd() const { return m_odd; }

private:
    void mark_odd(int index, RowSource source, std::string_view column);
    std::optional<std::int64_t> integer(int index, RowSource source, std::string_view column, bool null_allowed);

    Statement const& m_row;
    std::optional<OddColumn> m_odd;
};

// Whether the warning `kind` is about `odd`'s table, id and column for the first time in the run.
bool first_warning_in_run(std::string_view kind, OddColumn const& odd);

// Logs `odd` once per run for its table, id and column, however many reads meet it.
void warn_odd_row_once(std::string_view target, OddColumn const& odd);

// One row, read by `map(RowReader&)`; an odd column fails it with a text that names the row.
template <typename Map> auto read_row(Statement const& row, Map map) -> Result<std::invoke_result_t<Map, RowReader&>>
{
    RowReader reader(row);
    auto value = map(reader);
    if (reader.odd())
        return fail_text(reader.odd()->describe());
    return value;
}

// Every row the statement answers, each read by `map(RowReader&)`. A row with an odd column is
// left out, with the warning of warn_odd_row_once, so the others are still answered; a failing
// step fails the list with "Failed to collect {what}: {error}".
template <typename Map>
auto read_rows(Statement& statement, Map map, std::string_view what, std::string_view target)
    -> Result<std::vector<std::invoke_result_t<Map, RowReader&>>>
{
    std::vector<std::invoke_result_t<Map, RowReader&>> records;
    while (true) {
        auto row = statement.step();
        if (!row)
            return fail("Failed to collect {}: {}", what, row.error());
        if (!*row)
            return records;
        RowReader reader(statement);
        auto record = map(reader);
        if (reader.odd())
            warn_odd_row_once(target, *reader.odd());
        else
            records.push_back(std::move(record));
    }
}

} // namespace tarvo::db
