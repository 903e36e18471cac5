#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "db/sqlite.hpp"

namespace tarvo::stock {

// A door, a shelf and the positions a location covers on it, held as its first and last
// position so a wide range costs no more than a narrow one.
struct LocationRange {
    std::string door;
    std::string shelf;
    std::uint32_t start = 0;
    std::uint32_t end = 0;

    // Reads "3" or "1:4" (blanks around each number allowed); door and shelf are taken over
    // unchanged.
    static Result<LocationRange> from_string(std::string_view door, std::string_view shelf, std::string_view range);

    // True when the two share at least one position; door and shelf are not compared.
    bool overlaps(LocationRange const& other) const { return start <= other.end && other.start <= end; }
};

// Fails when the new range does not parse or shares a position with a stored location of the
// same cabinet, door and shelf (texts compared exactly). The caller holds the connection.
Result<void> validate_no_overlap(db::Connection& connection, std::string_view cabinet_id, std::string_view door,
    std::string_view shelf, std::string_view range);

} // namespace tarvo::stock
