#pragma once

// Log-text helpers shared by the door code.

#include <string>
#include <string_view>

namespace tarvo::doors {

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
