#pragma once

#include <string>
#include <string_view>

namespace tarvo {

// The value of one hexadecimal digit of either case, or -1.
constexpr int hex_digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Each byte as two upper-case digits, as SQLite's quote() writes a blob.
inline std::string upper_hex(std::string_view bytes)
{
    constexpr char DIGITS[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (auto byte : bytes) {
        auto value = static_cast<unsigned char>(byte);
        hex += DIGITS[value >> 4];
        hex += DIGITS[value & 0xF];
    }
    return hex;
}

} // namespace tarvo
