/*
 * Checks and repairs UTF-8 one sequence at a time, and offers ASCII-only helpers for case and
 * blanks. utf8_lossy and is_valid_utf8 both walk their input with valid_sequence, so they agree on
 * what is valid: text that passes the check comes out of the lossy copy unchanged. The helpers
 * leave the bytes of multi-byte characters alone.
 */
#include "core/utf8.hpp"

namespace tarvo {

namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Length of the valid sequence at `index`, or 0 with `consumed` set to the invalid
// maximal subpart that one replacement character stands for.
std::size_t valid_sequence(std::string_view bytes, std::size_t index, std::size_t& consumed)
{
    auto lead = static_cast<unsigned char>(bytes[index]);
    // At least one byte, so that utf8_lossy moves on even past a bad lead byte.
    consumed = 1;
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // The second byte's range is narrowed for some leads: after E0 and F0 this shuts out
        // overlong forms, after ED surrogates, after F4 values above U+10FFFF.
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t offset = 1; offset < length; ++offset) {
        if (index + offset >= bytes.size())
            return 0;
        auto byte = static_cast<unsigned char>(bytes[index + offset]);
        bool in_range = offset == 1 ? (byte >= low && byte <= high) : is_continuation(byte);
        if (!in_range)
            return 0;
        // The bytes E2 82 41 leave consumed at 2: one replacement stands for the cut-off pair, and
        // 41 is read afresh as A.
        consumed = offset + 1;
    }
    return length;
}

} // namespace

std::string utf8_lossy(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    std::size_t index = 0;
    while (index < bytes.size()) {
        std::size_t consumed = 1;
        auto length = valid_sequence(bytes, index, consumed);
        if (length > 0) {
            out.append(bytes.substr(index, length));
            index += length;
        } else {
            out.append(REPLACEMENT);
            index += consumed;
        }
    }
    return out;
}

bool is_valid_utf8(std::string_view bytes)
{
    std::size_t index = 0;
    while (index < bytes.size()) {
        std::size_t consumed = 0;
        auto length = valid_sequence(bytes, index, consumed);
        if (length == 0)
            return false;
        index += length;
    }
    return true;
}

std::string ascii_lowercase(std::string_view text)
{
    std::string out(text);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The result is a view into the argument's bytes and must not outlive them.
std::string_view trim_whitespace(std::string_view text)
{
    constexpr std::string_view blanks = " \t\n\r\f\v";
    auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

} // namespace tarvo
