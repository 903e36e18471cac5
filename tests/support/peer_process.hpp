#pragma once

// Peer programs that a test starts (brokers, servers, the host): each in its own process group
// and ended by the kernel when the test process ends, however it ends (a failed assertion, a
// crash, `_exit`, a kill at the time limit), so none outlives the test.

#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tarvo::testing {

struct PeerLaunch {
    // argv[0] is the program: a path, or a name looked up on PATH.
    std::vector<std::string> argv;
    // The whole environment as "NAME=value"; this process's own when absent.
    std::optional<std::vector<std::string>> env;
    std::optional<std::filesystem::path> directory;
    // Descriptors that become the child's 0, 1 and 2; -1 gives /dev/null (input) or this process's
    // own (output). The child closes them after placing them.
    int stdin_fd = -1;
    int stdout_fd = -1;
    int stderr_fd = -1;
};

// Starts the program and answers its pid, which is also its process group; throws
// std::runtime_error when it cannot be started (fork failed, program not found).
pid_t start_peer(PeerLaunch const& launch);

// Sends `signal` to the peer's process group, waits up to `grace` for the peer to exit, then
// kills what is left of the group and reaps the peer.
void end_peer(pid_t pid, int signal = SIGTERM, std::chrono::milliseconds grace = std::chrono::seconds(5));

} // namespace tarvo::testing
