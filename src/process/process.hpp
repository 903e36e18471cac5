#pragma once

// Outside programs (sh, pm2, sudo, ffmpeg, ffprobe, v4l2-ctl), found through PATH, each with
// exactly the arguments given, never a shell line built from them. A run to completion drains
// standard output and error together, so a chatty child cannot block on a full pipe, and kills a
// child that outlives its time limit. A background child (the recorder) is owned by a `Child`,
// which never leaves a zombie behind.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <tl/expected.hpp>
#include <vector>

namespace tarvo::process {

struct ProcessOptions {
    // Written to the child's standard input, which is then closed; without it the child's standard
    // input is closed from the start. Never logged.
    std::optional<std::string> input;
    std::chrono::milliseconds timeout = std::chrono::seconds(30);
};

struct ProcessOutput {
    std::optional<int> exit_code; // absent when a signal ended the child
    std::string stdout_bytes;
    std::string stderr_bytes;

    bool success() const { return exit_code == 0; }
};

// Which step failed, so each caller can name it in its own words.
enum class ProcessStep { Spawn, WriteInput, Wait };

struct ProcessError {
    ProcessStep step;
    std::string text; // the system's error text, or the time-out
};

using ProcessResult = tl::expected<ProcessOutput, ProcessError>;

// Runs on the calling thread.
ProcessResult run_process(
    std::string const& program, std::vector<std::string> const& args, ProcessOptions const& options = {});

// The same on the runtime's pool for blocking work; the caller waits for it.
ProcessResult run_process_on_blocking_pool(
    std::string program, std::vector<std::string> args, ProcessOptions options = {});

struct ExitStatus {
    std::optional<int> code; // absent when a signal ended the child
};

// A child that runs in the background: standard input a pipe, standard output discarded, standard
// error drained by a thread of its own that keeps only the last line, so a child that writes
// progress for hours never stalls on a full pipe. Destroying a Child that still runs kills and
// reaps it.
class Child {
public:
    static tl::expected<Child, std::string> start(std::string const& program, std::vector<std::string> const& args);

    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    ~Child();

    pid_t pid() const;

    // Never blocks: nothing while the child runs, its status once it has ended (reaped here).
    tl::expected<std::optional<ExitStatus>, std::string> try_wait();

    // Waits at most `limit`; the status when the child ended within it.
    std::optional<ExitStatus> wait_for(std::chrono::milliseconds limit);

    enum class Written { All, InputClosed };
    // A child that has ended or closed its input answers InputClosed (EPIPE), never a signal.
    tl::expected<Written, std::string> write_input(std::string_view bytes);
    bool has_input() const;
    void close_input();

    // Ignored once the child has been reaped.
    void send_signal(int signal);

    // The last line the child wrote to its standard error, its line end removed; nothing when it
    // wrote no line. Once the child has ended it waits briefly for the stream's end.
    std::optional<std::string> last_error_line();

private:
    struct State;
    explicit Child(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

} // namespace tarvo::process
