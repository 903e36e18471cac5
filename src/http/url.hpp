#pragma once

#include <string>
#include <string_view>

namespace tarvo::http {

// Every byte outside RFC 3986's unreserved set as %XX (upper-case hex); a whole "." or
// ".." segment as "%2E" or "%2E%2E", so the text always stays one segment.
std::string encode_path_segment(std::string_view text);

} // namespace tarvo::http
