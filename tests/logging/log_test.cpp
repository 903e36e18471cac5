/*
 * Checks how log events become text and which of them a filter lets through. format_event receives
 * its time as an argument, so whole output lines can be compared, while local_time_of_day depends
 * on the clock and is checked for shape only. Filter::parse gives an optional: either a filter
 * that is asked about a target and level, or nothing when the text is unusable.
 */
#include <gtest/gtest.h>

#include "logging/log.hpp"

using namespace tarvo::logging;

namespace {

// Fixed, so that the expected lines do not depend on when the test runs.
constexpr char const* T = "12:00:00.000";

// The DebugText wrapper matters: a message of this type loses one outer pair of quotes when
// formatted, while a std::string message keeps them.
Field message(std::string text) { return { "message", DebugText { std::move(text) } }; }

} // namespace

TEST(LogFormat, HeaderAndFields)
{
    struct Case {
        char const* name;
        Event event;
        bool colour;
        std::string expected;
    };
    // The name in brackets is the last :: segment of the target in capitals, so
    // tarvo_tracking_lib::mqtt::manager becomes MANAGER. Padding to five letters falls inside the
    // colour codes, as "WARN " shows. Text fields are put in quotes without escaping, so a"b
    // prints as "a"b", and 2.0 prints as 2. A numeric message does not go in the header but on a
    // field line of its own.
    std::vector<Case> cases = {
        { "info pads to five",
            { Level::Info, "tarvo_tracking_lib::mqtt::manager", { message("Subscribed to MQTT topics") } }, false,
            "[12:00:00.000] INFO  (MANAGER): Subscribed to MQTT topics\n" },
        { "warn pads to five", { Level::Warn, "tarvo_tracking_lib::config", { message("x") } }, false,
            "[12:00:00.000] WARN  (CONFIG): x\n" },
        { "trace debug error are five letters", { Level::Error, "tarvo_tracking_lib", { message("boom") } }, false,
            "[12:00:00.000] ERROR (TARVO_TRACKING_LIB): boom\n" },
        { "colour wraps level and message", { Level::Debug, "tarvo_tracking_lib::db", { message("m") } }, true,
            "[12:00:00.000] \x1b[34mDEBUG\x1b[0m (DB): \x1b[36mm\x1b[0m\n" },
        { "colour codes surround an empty message", { Level::Trace, "a::b", {} }, true,
            "[12:00:00.000] \x1b[90mTRACE\x1b[0m (B): \x1b[36m\x1b[0m\n" },
        { "no message field leaves the header bare", { Level::Info, "a::b", {} }, false,
            "[12:00:00.000] INFO  (B): \n" },
        { "formatted message loses one outer quote pair", { Level::Info, "x", { message("\"quoted\"") } }, false,
            "[12:00:00.000] INFO  (X): quoted\n" },
        { "a single quote character stays", { Level::Info, "x", { message("\"") } }, false,
            "[12:00:00.000] INFO  (X): \"\n" },
        { "a text message field stays unchanged", { Level::Info, "x", { { "message", std::string("\"q\"") } } }, false,
            "[12:00:00.000] INFO  (X): \"q\"\n" },
        { "fields follow in order",
            { Level::Info, "x",
                { message("m"), { "path", std::string("a\"b") }, { "count", std::int64_t(-3) },
                    { "size", std::uint64_t(7) }, { "ratio", 1.5 }, { "whole", 2.0 }, { "ok", true },
                    { "dbg", DebugText { "Some(1)" } } } },
            false,
            "[12:00:00.000] INFO  (X): m\n    path: \"a\"b\"\n    count: -3\n    size: 7\n    ratio: 1.5\n"
            "    whole: 2\n    ok: true\n    dbg: Some(1)\n" },
        { "a numeric message field is an ordinary field", { Level::Info, "x", { { "message", std::int64_t(5) } } },
            false, "[12:00:00.000] INFO  (X): \n    message: 5\n" },
        { "colour leaves field lines plain", { Level::Warn, "x", { message("m"), { "k", true } } }, true,
            "[12:00:00.000] \x1b[33mWARN \x1b[0m (X): \x1b[36mm\x1b[0m\n    k: true\n" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(format_event(c.event, c.colour, T), c.expected);
    }
}

TEST(LogFormat, TimeOfDayShape)
{
    auto text = local_time_of_day();
    // An assertion and not an expectation, because the fixed indexes below need all twelve
    // characters: two each for hours, minutes and seconds, three for milliseconds, and three
    // separators.
    ASSERT_EQ(text.size(), 12u);
    EXPECT_EQ(text[2], ':');
    EXPECT_EQ(text[5], ':');
    EXPECT_EQ(text[8], '.');
}

TEST(LogFormat, DebugQuoted)
{
    EXPECT_EQ(debug_quoted("/home/a b/x.db"), "\"/home/a b/x.db\"");
    // The quote, the backslash and the line break each come out as a two-character escape, inside
    // added outer quotes. Blanks and slashes, as in the path above, are left alone.
    EXPECT_EQ(debug_quoted("say \"hi\"\\\n"), "\"say \\\"hi\\\"\\\\\\n\"");
}

TEST(LogFormat, DebugOptional)
{
    // Text inside Some(...) is quoted and escaped like debug_quoted output, numbers are bare. The
    // last value is the largest uint64, which would come out wrong if it passed through a signed
    // type.
    EXPECT_EQ(debug_optional(std::optional<std::string>()), "None");
    EXPECT_EQ(debug_optional(std::optional<std::string>("a \"b\"\n")), "Some(\"a \\\"b\\\"\\n\")");
    EXPECT_EQ(debug_optional(std::optional<std::int64_t>()), "None");
    EXPECT_EQ(debug_optional(std::optional<int>(-3)), "Some(-3)");
    EXPECT_EQ(debug_optional(std::optional<std::uint64_t>(18446744073709551615u)), "Some(18446744073709551615)");
}

TEST(LogFilter, Directives)
{
    struct Case {
        char const* filter;
        char const* target;
        Level level;
        bool enabled;
    };
    // A directive covers its own target and those below it after ::, so tarvo_tracking_lib does
    // not cover tarvo_tracking_library, although the letters match. A target that no directive
    // covers is disabled even for errors. Where two cover it, the longer one decides: mqtt=trace
    // lets a trace through despite info on the parent, and db=off silences even errors.
    Case cases[] = {
        { "tarvo_tracking_lib=debug", "tarvo_tracking_lib::config", Level::Debug, true },
        { "tarvo_tracking_lib=debug", "tarvo_tracking_lib::config", Level::Trace, false },
        { "tarvo_tracking_lib=debug", "tarvo_tracking_lib", Level::Info, true },
        { "tarvo_tracking_lib=debug", "tarvo_tracking_library", Level::Error, false },
        { "tarvo_tracking_lib=debug", "hyper::client", Level::Error, false },
        { "info", "anything", Level::Info, true },
        { "info", "anything", Level::Debug, false },
        { "tarvo_tracking_lib=info,tarvo_tracking_lib::mqtt=trace", "tarvo_tracking_lib::mqtt::manager", Level::Trace,
            true },
        { "tarvo_tracking_lib=info,tarvo_tracking_lib::mqtt=trace", "tarvo_tracking_lib::config", Level::Debug, false },
        { "tarvo_tracking_lib=debug,tarvo_tracking_lib::db=off", "tarvo_tracking_lib::db", Level::Error, false },
        { "TARVO_TRACKING_LIB=WARN", "TARVO_TRACKING_LIB::x", Level::Warn, true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.filter) + " / " + c.target);
        auto filter = Filter::parse(c.filter);
        ASSERT_TRUE(filter.has_value());
        EXPECT_EQ(filter->enabled(c.target, c.level), c.enabled);
    }
}

TEST(LogFilter, InvalidTextIsRejected)
{
    // Each text fails on its own ground: no directive at all in the first and last, an unknown
    // level in "verbose" and "a=loud", no target in "=debug". A bare word is taken as a level for
    // every target, as "info" is above.
    for (char const* text : { "", "verbose", "a=loud", "=debug", " , " }) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(Filter::parse(text).has_value());
    }
}
