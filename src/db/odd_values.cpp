/*
 * Reads result columns whose stored type may not match what the caller expects, and turns
 * mismatches into log text. Each RowReader getter goes through text() or integer(), which report a
 * bad value to mark_odd() and still return a fallback, so a caller has to look at odd() before it
 * uses what it read. Warnings pass through one process-wide set that keeps repeated reads of the
 * same bad column from filling the log.
 */
#include "db/odd_values.hpp"

#include <cstddef>
#include <fmt/format.h>
#include <limits>
#include <set>
#include <tuple>
#include <vector>

#include "core/guarded.hpp"
#include "core/utf8.hpp"

#include "db/database.hpp"
#include "db/sqlite.hpp"
#include "logging/log.hpp"

namespace tarvo::db {

namespace {

// A log line shows this much of an odd value: enough to find it, not a whole imported document.
constexpr std::size_t SHOWN_BYTES = 64;

std::string shown(std::string quoted)
{
    if (quoted.size() > SHOWN_BYTES) {
        auto bytes = quoted.size();
        // The cut counts bytes and can split a multi-byte character, so utf8_lossy() has to run
        // after it. A quoted value of 100 bytes becomes its first 64 followed by "... (100
        // bytes)".
        quoted.resize(SHOWN_BYTES);
        quoted += fmt::format("... ({} bytes)", bytes);
    }
    return utf8_lossy(quoted);
}

using WarnedKey = std::tuple<std::string, std::string, std::string, std::string>;

Guarded<std::set<WarnedKey>>& warned_rows()
{
    static Guarded<std::set<WarnedKey>> warned;
    return warned;
}

} // namespace

OddColumn OddColumn::of(Statement const& row, int index, RowSource source, std::string_view column)
{
    // Everything is copied into owned strings, so the result stays usable after the statement
    // steps on.
    return OddColumn { std::string(source.table), shown(row.column_quoted(source.id_index)), std::string(column),
        shown(row.column_quoted(index)) };
}

std::string OddColumn::describe() const
{
    return fmt::format("{} row {} holds {} in {}, not a value of its column", table, id, held, column);
}

void RowReader::mark_odd(int index, RowSource source, std::string_view column)
{
    // Later odd columns of the row return here, before any quoting is done for them.
    if (m_odd)
        return;
    m_odd = OddColumn::of(m_row, index, source, column);
}

std::string RowReader::text(int index, RowSource source, std::string_view column)
{
    auto value = m_row.column_text(index);
    if (value)
        return std::move(*value);
    mark_odd(index, source, column);
    return {};
}

std::optional<std::string> RowReader::optional_text(int index, RowSource source, std::string_view column)
{
    // NULL is tested first because text() marks whatever it cannot read as text.
    if (m_row.column_type(index) == ColumnType::Null)
        return std::nullopt;
    return text(index, source, column);
}

std::optional<std::int64_t> RowReader::integer(int index, RowSource source, std::string_view column, bool null_allowed)
{
    if (null_allowed && m_row.column_type(index) == ColumnType::Null)
        return std::nullopt;
    // An empty result has two meanings, an allowed NULL or an odd value; only the second sets
    // m_odd.
    auto value = m_row.column_lossless_int64(index);
    if (!value)
        mark_odd(index, source, column);
    return value;
}

std::int64_t RowReader::int64(int index, RowSource source, std::string_view column, std::optional<std::int64_t> if_null)
{
    auto value = integer(index, source, column, if_null.has_value());
    // With if_null 7, a NULL reads as 7 and leaves the row unmarked; an unconvertible value also
    // gives 7, but marks it.
    return value ? *value : if_null.value_or(0);
}

std::int32_t RowReader::int32(int index, RowSource source, std::string_view column, std::optional<std::int32_t> if_null)
{
    auto value = integer(index, source, column, if_null.has_value());
    if (!value)
        return if_null.value_or(0);
    // The value is compared while still 64 bits wide: 2147483648 is marked odd and reads as 0
    // instead of being narrowed.
    if (*value < std::numeric_limits<std::int32_t>::min() || *value > std::numeric_limits<std::int32_t>::max()) {
        mark_odd(index, source, column);
        return 0;
    }
    return static_cast<std::int32_t>(*value);
}

std::optional<std::int64_t> RowReader::optional_int64(int index, RowSource source, std::string_view column)
{
    return integer(index, source, column, true);
}

bool RowReader::flag(int index, RowSource source, std::string_view column, std::optional<bool> if_null)
{
    auto value = integer(index, source, column, if_null.has_value());
    return value ? *value != 0 : if_null.value_or(false);
}

bool first_warning_in_run(std::string_view kind, OddColumn const& odd)
{
    // Test and insertion happen under one lock, so of two threads meeting the same column only one
    // gets true. The held value is not in the key: a different bad value there later stays silent.
    return warned_rows().with_locked(
        [&](auto& warned) { return warned.emplace(kind, odd.table, odd.id, odd.column).second; });
}

void warn_odd_row_once(std::string_view target, OddColumn const& odd)
{
    if (first_warning_in_run("left out of the list", odd))
        logging::warn(target, "Left out of the list: {}", odd.describe());
}

std::optional<std::string> quoted_value(Connection& connection, std::string_view sql)
{
    auto statement = connection.prepare(sql);
    if (!statement)
        return std::nullopt;
    // A failed step and an empty result answer alike; the error text is dropped.
    auto row = statement->step();
    if (!row || !*row)
        return std::nullopt;
    auto text = statement->column_text(0);
    return text ? std::optional<std::string>(std::move(*text)) : std::nullopt;
}

std::optional<std::string> odd_num_doors(Connection& connection)
{
    // Read only where reading it as a count failed, so anything not NULL here is odd.
    return quoted_value(
        connection, "SELECT quote(num_doors) FROM cabinet_config WHERE id = 'singleton' AND num_doors IS NOT NULL");
}

} // namespace tarvo::db
