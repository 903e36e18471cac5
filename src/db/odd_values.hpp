#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tarvo::db {

class Connection;
class Database;

// The first column of the first row `sql` answers, as text, or nothing when the query fails or
// finds no row. Meant for `quote(column)`: how a log line shows a value an outside tool stored
// in a type its column does not declare (X'..' for a blob, '..' for a text, digits for a number).
std::optional<std::string> quoted_value(Connection& connection, std::string_view sql);

// The singleton cabinet row's num_doors, quoted, when it holds neither a door count nor NULL.
std::optional<std::string> odd_num_doors(Connection& connection);

// Sets to NULL the position of every event item whose inventory_id is no text (a blob or a number
// an import tool stored) and names no position row, as the sweep of removed positions does for a
// text naming none; each item is logged with its id and the value it held. Answers how many.
Result<std::uint64_t> unlink_odd_position_ids(Database const& database);

} // namespace tarvo::db
