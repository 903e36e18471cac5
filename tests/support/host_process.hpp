#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "core/json.hpp"

namespace tarvo::testing {

// Drives build/bin/tarvo-ipc-host over its JSON-lines protocol.
class HostProcess {
public:
    struct Options {
        std::vector<std::string> args;
        std::map<std::string, std::string> env; // added to (or replacing) the test's environment
        std::optional<std::filesystem::path> working_dir;
    };

    explicit HostProcess(Options options);
    ~HostProcess();
    HostProcess(HostProcess const&) = delete;
    HostProcess& operator=(HostProcess const&) = delete;

    void send_line(std::string const& line);
    void send(Json const& id, std::string const& command, Json const& args = Json::object());
    void close_input();

    // The next stdout line, or nothing after `timeout` or at end of output.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Reads lines until the answer with this id arrives; events seen on the way are kept.
    std::optional<Json> answer(Json const& id, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Invokes and waits: the "ok" or "err" object.
    Json call(std::string const& command, Json const& args = Json::object());

    std::vector<Json> const& events() const { return m_events; }
    std::optional<Json> wait_event(
        std::string const& name, std::chrono::milliseconds timeout = std::chrono::seconds(20));

    // Waits for the process to exit; its status, or nothing after the timeout.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout);
    void terminate();
    std::string stderr_text();
    pid_t pid() const { return m_pid; }

    static std::filesystem::path binary();

private:
    pid_t m_pid = -1;
    int m_stdin = -1;
    int m_stdout = -1;
    int m_stderr = -1;
    std::string m_buffer;
    std::string m_stderr_text;
    std::vector<Json> m_events;
    std::vector<Json> m_pending_answers;
    int m_next_id = 1;
};

} // namespace tarvo::testing
