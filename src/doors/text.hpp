#pragma once

// Small time and log-text helpers shared by the door code.

#include <cstdint>
#include <string>
#include <string_view>


namespace tarvo::doors {

// Whole seconds since 1970-01-01 UTC; 0 when the clock reads earlier.
std::uint64_t unix_now();

// A text list as `["A", "B"]`, for log lines.
template <typename Range> std::string debug_list(Range const& values);

} // namespace tarvo::doors

#include "logging/log.hpp"

template <typename Range> std::string tarvo::doors::debug_list(Range const& values)
{
    std::string out = "[";
    bool first = true;
    for (auto const& value : values) {
        if (!first)
            out += ", ";
        first = false;
        out += logging::debug_quoted(value);
    }
    out += "]";
    return out;
}
