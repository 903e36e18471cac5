/*
 * Trims Unicode white space from UTF-8 text and renders door lists for the log. Trimming goes over
 * whole code points, first from the front and then from the back, and stops at the first one that
 * is not a space or does not decode. The result is a view into the caller's text, which must
 * outlive it.
 */
#include "stock/text.hpp"

#include <cstdint>

#include "logging/log.hpp"

namespace tarvo::stock {

namespace {

bool is_white_space(char32_t c)
{
    // The range 0x2000 to 0x200A leaves out the zero-width space 0x200B, which is therefore kept.
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes the code point that starts at `text[0]`; answers its length, or 0 when the bytes
// are not a well-formed sequence.
std::size_t decode(std::string_view text, char32_t& out)
{
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    if (text.empty())
        return 0;
    auto first = byte(0);
    std::size_t length;
    char32_t value;
    if (first < 0x80) {
        out = first;
        return 1;
    } else if ((first & 0xE0) == 0xC0) {
        length = 2;
        value = first & 0x1F;
    } else if ((first & 0xF0) == 0xE0) {
        length = 3;
        value = first & 0x0F;
    } else if ((first & 0xF8) == 0xF0) {
        length = 4;
        value = first & 0x07;
    } else {
        return 0;
    }
    if (text.size() < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: E2 80 83 starts as 0x02, becomes 0x80, then
        // 0x2003, an em space.
        value = (value << 6) | (byte(i) & 0x3F);
    }
    out = value;
    return length;
}

} // namespace

std::string_view trim_unicode(std::string_view text)
{
    while (!text.empty()) {
        char32_t c = 0;
        auto length = decode(text, c);
        if (length == 0 || !is_white_space(c))
            break;
        text.remove_prefix(length);
    }
    while (!text.empty()) {
        // Step back over continuation bytes to the start of the last code point.
        std::size_t start = text.size() - 1;
        // Goes back three bytes at most, since a sequence has no more than four.
        while (start > 0 && text.size() - start < 4 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80)
            --start;
        char32_t c = 0;
        auto length = decode(text.substr(start), c);
        // The sequence must end exactly at the end of the text. With "A" and a stray 0x80,
        // decoding gives length 1 where 2 bytes remain, so trimming stops.
        if (length != text.size() - start || !is_white_space(c))
            break;
        text.remove_suffix(length);
    }
    return text;
}

std::string door_list_text(std::vector<std::string> const& doors)
{
    std::string text = "[";
    for (std::size_t i = 0; i < doors.size(); ++i) {
        if (i > 0)
            text += ", ";
        text += logging::debug_quoted(doors[i]);
    }
    text += "]";
    return text;
}

} // namespace tarvo::stock
