/*
 * Runs the host as a child process and talks to it in JSON lines: requests with an `id`, a `cmd`
 * and optional `args` go in, and answers with `ok` or `err`, as well as events, come out. Each
 * test makes its own directory and its own process from isolated(), so settings and data do not
 * pass from one test to the next. The `__test_sleep` command gives calls of a chosen length, which
 * the tests on ordering, end of input and termination build on.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "support/host_process.hpp"
#include "support/temp_dir.hpp"

using tarvo::Json;
using tarvo::testing::HostProcess;

namespace {

// The options hold paths into `dir`, so the directory must outlive the process. The tests declare
// `dir` before `host`, which makes C++ destroy the process object first.
HostProcess::Options isolated(tarvo::testing::TempDir const& dir)
{
    HostProcess::Options options;
    options.args = { "--with-test-commands", "--resource-dir", (dir.path() / "resources").string() };
    options.env = { { "HOME", dir.path().string() }, { "XDG_DATA_HOME", (dir.path() / "data").string() },
        { "XDG_CONFIG_HOME", (dir.path() / "config").string() }, { "APPDATA", (dir.path() / "appdata").string() },
        { "NO_COLOR", "1" } };
    options.working_dir = dir.path();
    return options;
}

} // namespace

TEST(HostProtocol, RoundTripKeepsIdsAndOrder)
{
    tarvo::testing::TempDir dir;
    HostProcess host(isolated(dir));
    // The id is an object here, since the host must echo whatever JSON value it was given and not
    // just numbers or strings.
    host.send(Json { { "any", { 1, 2 } } }, "no_such_command");
    auto reply = host.answer(Json { { "any", { 1, 2 } } });
    ASSERT_TRUE(reply) << host.stderr_text();
    EXPECT_EQ(reply->dump(), R"({"id":{"any":[1,2]},"err":"Command no_such_command not found"})");

    // `b` stands before `a` on purpose: the event is compared as text, so a payload rebuilt with
    // sorted keys would fail.
    host.send_line(
        R"({"id":"e","cmd":"__test_emit","args":{"event":"navigate-to-scene","payload":{"scene":"menu","b":1,"a":2}}})");
    auto event = host.wait_event("navigate-to-scene");
    ASSERT_TRUE(event);
    EXPECT_EQ(event->dump(), R"({"event":"navigate-to-scene","payload":{"scene":"menu","b":1,"a":2}})");
    EXPECT_EQ(host.answer("e")->dump(), R"({"id":"e","ok":null})");

    // `args` may be absent; decoding then reports the missing key.
    host.send_line(R"({"id":7,"cmd":"__test_sleep"})");
    EXPECT_EQ((*host.answer(7))["err"],
        "invalid args `ms` for command `__test_sleep`: command __test_sleep missing required key ms");
}

TEST(HostProtocol, MalformedLinesAreAnsweredAndTheHostGoesOn)
{
    tarvo::testing::TempDir dir;
    HostProcess host(isolated(dir));
    for (char const* line : { "not json", "[1,2]", R"({"cmd":"x"})", R"({"id":1})", R"({"id":1,"cmd":5})",
             R"({"id":1,"cmd":"x","args":[]})" }) {
        SCOPED_TRACE(line);
        host.send_line(line);
        // Read the next line as it comes instead of asking for an id: even the lines that carry
        // `"id":1` are answered with a null id.
        auto reply = host.read_line();
        ASSERT_TRUE(reply);
        auto value = Json::parse(*reply);
        EXPECT_TRUE(value["id"].is_null());
        EXPECT_TRUE(value["err"].is_string());
    }
    EXPECT_EQ(host.call("__test_sleep", { { "ms", 1 } })["ok"], 1);
}

// The parser would end the line at its NUL and run the command before it: the line is refused as
// the same line with U+0001 in the NUL's place is.
TEST(HostProtocol, ALineHoldingANulIsNotJson)
{
    using namespace std::string_literals;
    tarvo::testing::TempDir dir;
    HostProcess host(isolated(dir));
    // This line is 45 characters long, so the byte appended to it below is the one reported at
    // column 46.
    std::string const line = R"({"id":1,"cmd":"__test_sleep","args":{"ms":1}})";
    auto refused = [](char const* shown) {
        // fmt reads doubled braces as single ones: `1}}}}{}` comes out as `1}}` followed by
        // `shown`.
        return fmt::format(R"({{"id":null,"err":"invalid JSON: parse error at line 1, column 46: syntax error while )"
                           R"(parsing value - invalid literal; last read: '1}}}}{}'; expected end of input"}})",
            shown);
    };
    for (auto const& after : { ""s, "garbage"s }) {
        SCOPED_TRACE(after);
        host.send_line(line + '\x01' + after);
        EXPECT_EQ(host.read_line(), refused("<U+0001>"));
        // The NUL is appended as a char, so the std::string keeps it and the text behind it; a C
        // string would end there.
        host.send_line(line + '\0' + after);
        EXPECT_EQ(host.read_line(), refused("<U+0000>"));
    }
    EXPECT_EQ(host.call("__test_sleep", { { "ms", 1 } })["ok"], 1);
}

TEST(HostProtocol, AnswersComeInCompletionOrder)
{
    tarvo::testing::TempDir dir;
    HostProcess host(isolated(dir));
    // The long call goes in first, so `fast` can only be answered first if calls overlap and
    // answers are not held back to keep the order of requests.
    host.send("slow", "__test_sleep", { { "ms", 400 } });
    host.send("fast", "__test_sleep", { { "ms", 1 } });
    auto first = host.read_line();
    ASSERT_TRUE(first);
    EXPECT_EQ(Json::parse(*first)["id"], "fast");
    EXPECT_EQ(Json::parse(*host.read_line())["id"], "slow");
}

TEST(HostProtocol, EndOfInputWaitsForRunningCalls)
{
    tarvo::testing::TempDir dir;
    HostProcess host(isolated(dir));
    host.send("late", "__test_sleep", { { "ms", 500 } });
    // Input ends while the 500 ms call is still running. The answer must still be written, and the
    // exit code must be 0.
    host.close_input();
    auto reply = host.answer("late");
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["ok"], 500);
    EXPECT_EQ(host.wait_exit(std::chrono::seconds(10)), 0);
}

TEST(HostProtocol, SigtermEndsItPromptly)
{
    tarvo::testing::TempDir dir;
    HostProcess host(isolated(dir));
    host.send("busy", "__test_sleep", { { "ms", 20000 } });
    host.terminate();
    // Three seconds is far below the 20 s sleep, so an exit in time cannot come from the call
    // having finished. The exit code is left open.
    EXPECT_TRUE(host.wait_exit(std::chrono::seconds(3)).has_value());
}

TEST(HostProtocol, LogGoesToStderrOnly)
{
    tarvo::testing::TempDir dir;
    HostProcess host(isolated(dir));
    host.call("__test_sleep", { { "ms", 1 } });
    host.close_input();
    // Every stdout line is a protocol object.
    while (auto line = host.read_line(std::chrono::seconds(5))) {
        auto value = Json::parse(*line);
        EXPECT_TRUE(value.contains("id") || value.contains("event")) << *line;
    }
    host.wait_exit(std::chrono::seconds(5));
}
