/*
 * Feeds well-formed and malformed byte strings to is_valid_utf8 and utf8_lossy and requires both
 * to give the same verdict on each.
 */
#include <gtest/gtest.h>

#include "core/utf8.hpp"

// The check agrees with the lossy reading: text is valid exactly when nothing in it is replaced.
TEST(Utf8, ValidityAgreesWithTheLossyReading)
{
    struct Case {
        char const* name;
        std::string bytes;
        bool valid;
    };
    // The NUL case passes its length, 3, because a std::string built from the bare literal would
    // end at the NUL and hold just "a".
    Case cases[] = {
        { "empty", "", true },
        { "ASCII", "video0", true },
        { "two, three and four bytes", "\xC3\xB1 \xE2\x82\xAC \xF0\x9F\x98\x80", true },
        { "last code point", "\xF4\x8F\xBF\xBF", true },
        { "NUL inside", std::string("a\0b", 3), true },
        { "lone continuation", "\x80", false },
        { "overlong slash", "\xC0\xAF", false },
        { "overlong three bytes", "\xE0\x80\xAF", false },
        { "surrogate", "\xED\xA0\x80", false },
        { "past U+10FFFF", "\xF4\x90\x80\x80", false },
        { "cut short at the end", "ok\xE2\x82", false },
        { "lead byte FF", "\xFF", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tarvo::is_valid_utf8(c.bytes), c.valid);
        // Comparing with the input turns the lossy reading into a verdict: equal means no byte was
        // replaced.
        EXPECT_EQ(tarvo::utf8_lossy(c.bytes) == c.bytes, c.valid);
    }
}
