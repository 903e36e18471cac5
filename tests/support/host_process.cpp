/*
 * Drives the host program as a child process through three pipes, with one JSON message per line.
 * Requests go to its stdin; read_line() is the single reader of stdout and also collects stderr on
 * the way. Answers and events may arrive in any order, so answer() and wait_event() each store
 * what the other is looking for instead of dropping it. The buffers and queues have no lock, so
 * one thread should use an object at a time.
 */
#include "support/host_process.hpp"
#include "support/peer_process.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace tarvo::testing {

std::filesystem::path HostProcess::binary() { return TARVO_IPC_HOST_PATH; }

HostProcess::HostProcess(Options options)
{
    int in[2], out[2], err[2];
    // Close-on-exec keeps the parent's pipe ends out of the child. If the child held the write end
    // of its own stdin, close_input() would never give it end of file.
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
        throw std::runtime_error("pipe failed");
    std::vector<std::string> env_strings;
    // Inherits the parent's environment except for names the options set, so no name appears twice
    // with two values. For "LANG=C" the name compared is "LANG".
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        auto name = entry.substr(0, entry.find('='));
        if (!options.env.contains(name))
            env_strings.push_back(entry);
    }
    for (auto const& [name, value] : options.env)
        env_strings.push_back(name + "=" + value);
    // By convention the first argument is the program's own path.
    std::vector<std::string> args = { binary().string() };
    args.insert(args.end(), options.args.begin(), options.args.end());

    try {
        m_pid = start_peer({
            .argv = std::move(args),
            .env = std::move(env_strings),
            .directory = options.working_dir,
            .stdin_fd = in[0],
            .stdout_fd = out[1],
            .stderr_fd = err[1],
        });
    } catch (...) {
        // The destructor does not run when the constructor throws, so all six ends are closed
        // here.
        for (int fd : { in[0], in[1], out[0], out[1], err[0], err[1] })
            close(fd);
        throw;
    }
    // The child has its own copies of these ends. Keeping out[1] open here would stop stdout from
    // ever reporting end of file after the host exits.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    m_stdin = in[1];
    m_stdout = out[0];
    m_stderr = err[0];
    // Lets stderr_text() read until nothing is left without blocking. Stdout stays blocking and is
    // read only after poll() reports it.
    fcntl(m_stderr, F_SETFL, O_NONBLOCK);
}

HostProcess::~HostProcess()
{
    end_peer(m_pid, SIGKILL);
    for (int fd : { m_stdin, m_stdout, m_stderr })
        if (fd >= 0)
            close(fd);
}

void HostProcess::send_line(std::string const& line)
{
    std::string data = line + "\n";
    std::size_t written = 0;
    // A pipe may accept only part of a long line, so the rest is written in further rounds.
    while (written < data.size()) {
        auto n = ::write(m_stdin, data.data() + written, data.size() - written);
        if (n <= 0)
            throw std::runtime_error("write to host failed");
        written += static_cast<std::size_t>(n);
    }
}

void HostProcess::send(Json const& id, std::string const& command, Json const& args)
{
    send_line(dump_json(Json { { "id", id }, { "cmd", command }, { "args", args } }));
}

// Gives the host end of file on stdin. Setting -1 makes a second call harmless and keeps the
// destructor from closing the number again.
void HostProcess::close_input()
{
    if (m_stdin >= 0) {
        close(m_stdin);
        m_stdin = -1;
    }
}

// Returns the next line without its newline, or nothing on timeout, end of file or a read error;
// the caller cannot tell which.
std::optional<std::string> HostProcess::read_line(std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        // Buffered text comes first, so a waiting line is returned even with no time left. With
        // "a\nb" buffered, this returns "a" and keeps "b" until its newline arrives.
        auto newline = m_buffer.find('\n');
        if (newline != std::string::npos) {
            auto line = m_buffer.substr(0, newline);
            m_buffer.erase(0, newline + 1);
            return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        // Watches stderr too, since a host blocked on a full stderr pipe would never write its
        // answer.
        pollfd fds[2] = { { m_stdout, POLLIN, 0 }, { m_stderr, POLLIN, 0 } };
        // Timeouts and interrupted calls go back to the deadline check, which decides whether to
        // stop.
        if (poll(fds, 2, static_cast<int>(left.count())) <= 0)
            continue;
        char chunk[65536];
        if (fds[1].revents & POLLIN) {
            auto n = ::read(m_stderr, chunk, sizeof chunk);
            if (n > 0)
                m_stderr_text.append(chunk, static_cast<std::size_t>(n));
        }
        // A hang-up can come with data still in the pipe, so reading goes on until read() returns
        // 0.
        if (fds[0].revents & (POLLIN | POLLHUP)) {
            auto n = ::read(m_stdout, chunk, sizeof chunk);
            if (n <= 0)
                return std::nullopt;
            m_buffer.append(chunk, static_cast<std::size_t>(n));
        }
    }
}

std::optional<Json> HostProcess::answer(Json const& id, std::chrono::milliseconds timeout)
{
    // The answer may have been read already, while waiting for another id or for an event.
    for (auto it = m_pending_answers.begin(); it != m_pending_answers.end(); ++it) {
        if ((*it)["id"] == id) {
            auto found = *it;
            m_pending_answers.erase(it);
            return found;
        }
    }
    // One deadline for the whole wait, so a stream of unrelated messages cannot extend it.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        auto line = read_line(left);
        if (!line)
            return std::nullopt;
        auto value = Json::parse(*line);
        if (value.contains("event")) {
            m_events.push_back(value);
            continue;
        }
        if (value["id"] == id)
            return value;
        m_pending_answers.push_back(value);
    }
}

Json HostProcess::call(std::string const& command, Json const& args)
{
    // Ids count upwards, so replies to separate calls are not confused; ids passed to send() by
    // hand should stay clear of this range.
    Json id = m_next_id++;
    send(id, command, args);
    auto reply = answer(id);
    if (!reply)
        throw std::runtime_error("no answer from host for " + command + "; stderr:\n" + stderr_text());
    return *reply;
}

std::optional<Json> HostProcess::wait_event(std::string const& name, std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // Remembers how far the queue was searched, so each round checks only the event just added.
    // The oldest match is returned and removed, while the others keep their order.
    std::size_t seen = 0;
    while (true) {
        for (; seen < m_events.size(); ++seen) {
            if (m_events[seen]["event"] == name) {
                auto found = m_events[seen];
                m_events.erase(m_events.begin() + static_cast<long>(seen));
                return found;
            }
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        auto line = read_line(left);
        if (!line)
            return std::nullopt;
        auto value = Json::parse(*line);
        if (value.contains("event"))
            m_events.push_back(value);
        else
            m_pending_answers.push_back(value);
    }
}

// Returns the exit code, or 128 plus the signal number: a host ended by SIGTERM (15) gives 143.
// Lines read while waiting are discarded, so fetch needed answers and events first.
std::optional<int> HostProcess::wait_exit(std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        auto done = waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            // The child is reaped and its pid may be reused, so terminate() must no longer signal
            // it.
            m_pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        // Keep draining so a full pipe never blocks the child.
        read_line(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

// Only sends the signal; wait_exit() collects the result.
void HostProcess::terminate()
{
    if (m_pid > 0)
        kill(m_pid, SIGTERM);
}

std::string HostProcess::stderr_text()
{
    // Adds to the text read_line() has gathered, so the result is everything received since the
    // start, not just the new part.
    char chunk[65536];
    while (true) {
        auto n = ::read(m_stderr, chunk, sizeof chunk);
        if (n <= 0)
            break;
        m_stderr_text.append(chunk, static_cast<std::size_t>(n));
    }
    return m_stderr_text;
}

} // namespace tarvo::testing
