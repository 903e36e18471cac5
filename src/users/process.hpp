#pragma once

// Runs an outside program (sh, pm2, sudo) to completion with its output captured. The program
// is found through PATH and gets exactly the arguments given, never a shell line built from
// them. Standard output and error are drained together while the program runs, so a chatty
// child cannot block on a full pipe, and a child that outlives the time limit is killed.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

namespace tarvo::users {

struct ProcessOptions {
    // Written to the child's standard input, which is then closed; without it the child's
    // standard input is closed from the start. Never logged.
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


} // namespace tarvo::users
