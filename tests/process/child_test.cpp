#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <thread>

#include "process/process.hpp"
#include "support/temp_dir.hpp"

using namespace tarvo::process;
using namespace std::chrono_literals;

namespace {

bool is_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

} // namespace

TEST(BackgroundChild, ReadsInputKeepsTheLastErrorLineAndReportsHowItEnded)
{
    struct Case {
        char const* script;
        std::optional<int> code;
        std::optional<std::string> last_line;
    };
    for (auto const& one : std::vector<Case> {
             { "read line; echo \"first\" >&2; echo \"got $line\" >&2; exit 3", 3, "got q" },
             { "read line; printf 'a\\r\\nlast without end' >&2", 0, "last without end" },
             { "read line; printf 'one\\r\\n' >&2", 0, "one" },
             { "read line; printf 'one\\n\\n' >&2", 0, "" },
             { "read line; kill -9 $$", std::nullopt, std::nullopt },
         }) {
        SCOPED_TRACE(one.script);
        auto child = Child::start("sh", { "-c", one.script });
        ASSERT_TRUE(child) << child.error();
        auto running = child->try_wait();
        ASSERT_TRUE(running);
        EXPECT_FALSE(*running);
        ASSERT_EQ(child->write_input("q\n"), Child::Written::All);
        child->close_input();
        auto ended = child->wait_for(5s);
        ASSERT_TRUE(ended);
        EXPECT_EQ(ended->code, one.code);
        EXPECT_EQ(child->last_error_line(), one.last_line);
        auto again = child->try_wait();
        ASSERT_TRUE(again && *again);
        EXPECT_EQ((*again)->code, one.code);
    }
}

TEST(BackgroundChild, WritingToAnEndedChildIsAValueAndNothingOutlivesTheOwner)
{
    auto ended = Child::start("true", {});
    ASSERT_TRUE(ended);
    ASSERT_TRUE(ended->wait_for(5s));
    // The reader has gone: EPIPE comes back as a value, never as a signal.
    auto written = ended->write_input(std::string(100000, 'q'));
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(*written, Child::Written::InputClosed);

    // A long-lived child with chatty standard error is never stalled, and its owner's end kills and
    // reaps it.
    pid_t pid = -1;
    {
        auto chatty = Child::start("sh", { "-c", "while :; do echo progress >&2; done" });
        ASSERT_TRUE(chatty);
        pid = chatty->pid();
        // Its first lines arrive whenever the shell gets to run: wait for them, not for a time.
        for (int i = 0; i < 500 && chatty->last_error_line() != "progress"; ++i)
            std::this_thread::sleep_for(10ms);
        EXPECT_EQ(chatty->last_error_line(), "progress");
        EXPECT_FALSE(chatty->wait_for(50ms));
    }
    EXPECT_TRUE(is_gone(pid));

    // A signal ends a child that ignores its input.
    auto stubborn = Child::start("sleep", { "30" });
    ASSERT_TRUE(stubborn);
    stubborn->send_signal(SIGTERM);
    auto status = stubborn->wait_for(5s);
    ASSERT_TRUE(status);
    EXPECT_FALSE(status->code);

    auto missing = Child::start("no-such-program-here", {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory");
}

// exec would read each argument only up to its NUL: "a\0b" would reach the child as "a".
TEST(ProcessArguments, AnArgumentHoldingANulStartsNothing)
{
    using namespace std::string_literals;
    tarvo::testing::TempDir dir;
    auto marker = (dir.path() / "ran").string();
    struct Case {
        char const* name;
        std::string program;
        std::vector<std::string> args;
    };
    Case cases[] = {
        { "in an argument", "touch", { marker + "\0x"s } },
        { "in the program", "touch\0x"s, { marker } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto ran = run_process(c.program, c.args);
        ASSERT_FALSE(ran);
        EXPECT_EQ(ran.error().step, ProcessStep::Spawn);
        EXPECT_EQ(ran.error().text, "an argument holds a NUL byte");
        auto child = Child::start(c.program, c.args);
        ASSERT_FALSE(child);
        EXPECT_EQ(child.error(), "an argument holds a NUL byte");
    }
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_TRUE(run_process("touch", { marker }));
    EXPECT_TRUE(std::filesystem::exists(marker));
}
