#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarvo::stock {

// Removes white space as Unicode defines it (the White_Space property) from both ends of a
// UTF-8 text. Bytes that are not valid UTF-8 count as non-space.
std::string_view trim_unicode(std::string_view text);

// A door list as the log shows it: ["A", "C"].
std::string door_list_text(std::vector<std::string> const& doors);

} // namespace tarvo::stock
