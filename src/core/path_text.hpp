#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace tarvo {

// The file system and exec read a name or an argument only up to its first NUL, so outside text
// such as "a.mp4\0x" would reach the file a.mp4. A text that holds a NUL names no file and goes
// into no C string.
inline bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// The path that outside text names: nothing when the text holds a NUL.
inline std::optional<std::filesystem::path> path_from_text(std::string_view text)
{
    if (holds_nul(text))
        return std::nullopt;
    return std::filesystem::path(text);
}

} // namespace tarvo
