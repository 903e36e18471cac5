#pragma once

#include <string>
#include <string_view>

namespace tarvo {

// The bytes as UTF-8 with every invalid sequence replaced by U+FFFD (maximal subparts, as
// Rust's from_utf8_lossy and the Unicode recommendation do). Peers' payloads, child
// processes' output and HTTP bodies are read through it before they reach logs or JSON.
std::string utf8_lossy(std::string_view bytes);

// Whether the bytes are well-formed UTF-8: no overlong form, surrogate or value past U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// The text without leading and trailing ASCII white space.
std::string_view trim_whitespace(std::string_view text);

// The text with A to Z lowered and every other byte as it was.
std::string ascii_lowercase(std::string_view text);

} // namespace tarvo
