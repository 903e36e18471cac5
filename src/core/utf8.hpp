#pragma once

#include <string>
#include <string_view>

namespace tarvo {

// The bytes as UTF-8 with every invalid sequence replaced by U+FFFD (maximal subparts, as
// Rust's from_utf8_lossy and the Unicode recommendation do). Peers' payloads, child
// processes' output and HTTP bodies are read through it before they reach logs or JSON.
std::string utf8_lossy(std::string_view bytes);

// The text without leading and trailing ASCII white space.
std::string_view trim_whitespace(std::string_view text);

} // namespace tarvo
