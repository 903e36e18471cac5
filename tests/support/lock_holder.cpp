/*
 * Runs the sqlite3 shell as a child process that takes a database lock with a statement the caller
 * chooses, and keeps it until told to let go. The constructor wires two pipes to the child, feeds
 * it a short script and reads its output until the marker line shows the statement went through.
 * From there release() ends the shell by closing its input, while the destructor kills whatever is
 * still running.
 */
#include "support/lock_holder.hpp"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include "support/peer_process.hpp"

namespace tarvo::testing {

LockHolder::LockHolder(std::filesystem::path const& database, std::string_view begin)
{
    // Close-on-exec: a kiosk started later must not hold the shell's input open.
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        throw std::runtime_error("pipe failed");
    }
    m_input = in[1];
    m_output = out[0];
    PeerLaunch launch;
    launch.argv = { "sqlite3", "-bail", database.string() };
    launch.stdin_fd = in[0];
    launch.stdout_fd = out[1];
    launch.stderr_fd = out[1];
    try {
        m_pid = start_peer(launch);
        ::close(in[0]);
        ::close(out[1]);
        write_input(".timeout 5000\nPRAGMA journal_mode=WAL;\n" + std::string(begin) + ";\n.print held\n");
    } catch (...) {
        // No pid means start_peer threw, so the child's pipe ends are still open here. With a pid
        // they were closed right after the start.
        if (m_pid < 0) {
            ::close(in[0]);
            ::close(out[1]);
        }
        // A constructor that throws gets no destructor call, so the child and the pipes are
        // cleaned up here.
        end();
        throw;
    }
    m_holding = wait_for_line("held");
}

LockHolder::~LockHolder() { end(); }

void LockHolder::end()
{
    // After release() the pid is -1, which end_peer ignores, so only the output pipe is left to
    // close.
    end_peer(m_pid, SIGKILL);
    m_pid = -1;
    for (int* fd : { &m_input, &m_output }) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

void LockHolder::release()
{
    ::close(m_input);
    m_input = -1;
    ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
}

void LockHolder::write_input(std::string const& text)
{
    if (::write(m_input, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        throw std::runtime_error("write to sqlite3 failed");
}

bool LockHolder::wait_for_line(std::string const& line)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The whole text is searched, so a line split over two reads, "he" then "ld\n", is still
    // found.
    while (m_text.find(line + "\n") == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd fd { m_output, POLLIN, 0 };
        if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0)
            return false;
        char chunk[4096];
        auto n = ::read(m_output, chunk, sizeof chunk);
        if (n <= 0)
            return false;
        m_text.append(chunk, static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace tarvo::testing
