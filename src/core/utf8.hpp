#pragma once

#include <string>
#include <string_view>

namespace tarvo {

// The bytes as UTF-8 with every invalid sequence replaced by U+FFFD (maximal subparts, as
// Rust's from_utf8_lossy and the Unicode recommendation do). Peers' payloads, child
// processes' output and HTTP bodies are read through it before they reach logs or JSON.
std::string utf8_lossy(std::string_view bytes);

} // namespace tarvo
