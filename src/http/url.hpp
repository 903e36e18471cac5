#pragma once

#include <string>
#include <string_view>

namespace tarvo::http {

// Every byte outside RFC 3986's unreserved set as %XX (upper-case hex).
std::string encode_path_segment(std::string_view text);

} // namespace tarvo::http
