#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "core/result.hpp"
#include "db/database.hpp"

namespace tarvo::db {

// Sets to NULL the position of every event item whose position row is gone: the writes that
// remove positions in bulk run with foreign keys off and leave the items to this sweep, and a
// process that ended before it ran leaves them for the next start. Runs in short lock holds, so
// other users of the connection get their turns; answers the number of items unlinked. Whatever
// stops it between two slices, the kept dispensed totals of every position that exists stay the
// sums of its items.
// `between_slices` runs after every slice that has another one after it, without the lock: what
// it writes is what another user of the connection could write at that point.
Result<std::uint64_t> unlink_removed_positions(
    Database const& database, std::function<void()> const& between_slices = {});

// True the first time this process asks about `notice` for the database's file: for the notices
// of stored data that is left as it is, which every sweep or pull would otherwise repeat.
bool first_notice_for(Database const& database, std::string_view notice);

// Sets to NULL the position of every event item whose inventory_id is no text (a blob or a number
// an import tool stored) and names no position row, as the sweep of removed positions does for a
// text naming none; each item is logged with its id and the value it held. Answers how many.
Result<std::uint64_t> unlink_odd_position_ids(Database const& database);

} // namespace tarvo::db
