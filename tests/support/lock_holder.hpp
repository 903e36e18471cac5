/*
 * A header-only holder of a database write lock, built directly on posix_spawnp. Construction
 * blocks until the shell reports the lock, exits or stays silent for 20 seconds, so callers check
 * holding() before they rely on it. What the shell printed up to that point stays readable through
 * output().
 */
#pragma once

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tarvo::testing {

// The sqlite3 shell holding "BEGIN IMMEDIATE": it says when it holds the lock, and the lock goes
// when its input ends and it exits.
class LockHolder {
public:
    explicit LockHolder(std::filesystem::path const& database)
    {
        // Close-on-exec: a host started later must not hold the shell's input open.
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The duplicates on 0, 1 and 2 lose the close-on-exec flag and survive the exec, while the
        // original pipe ends close in the child. Errors share the output pipe and so end up in
        // m_text.
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
        std::string path = database.string();
        char const* argv[] = { "sqlite3", "-bail", path.c_str(), nullptr };
        int spawned = posix_spawnp(&m_pid, "sqlite3", &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        m_input = in[1];
        m_output = out[0];
        if (spawned != 0) {
            m_pid = -1;
            throw std::runtime_error("sqlite3 did not start");
        }
        // The timeout comes first so that the statements after it wait up to 5 seconds on a busy
        // database. BEGIN IMMEDIATE takes the write lock at once, where a plain BEGIN would wait
        // for the first write. With -bail a failed statement ends the shell, so "held" is printed
        // only once the lock is taken.
        write_input(".timeout 5000\nPRAGMA journal_mode=WAL;\nBEGIN IMMEDIATE;\n.print held\n");
        m_holding = wait_for_line("held");
    }

    LockHolder(LockHolder const&) = delete;
    LockHolder& operator=(LockHolder const&) = delete;

    ~LockHolder()
    {
        // The check matters after release(): kill() with -1 would signal every process this user
        // may signal.
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        for (int fd : { m_input, m_output })
            if (fd >= 0)
                ::close(fd);
    }

    bool holding() const { return m_holding; }
    std::string const& output() const { return m_text; }

    // Returns once the shell has exited, and with it the lock.
    void release()
    {
        ::close(m_input);
        // Marks the descriptor as closed, so the destructor does not close a number that may by
        // then belong to another file.
        m_input = -1;
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    void write_input(std::string const& text)
    {
        if (::write(m_input, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            throw std::runtime_error("write to sqlite3 failed");
    }

    bool wait_for_line(std::string const& line)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // The time left is worked out anew each round, so the 20 seconds bound the whole wait and
        // not each read.
        while (m_text.find(line + "\n") == std::string::npos) {
            auto left
                = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd fd { m_output, POLLIN, 0 };
            if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0)
                return false;
            char chunk[4096];
            auto n = ::read(m_output, chunk, sizeof chunk);
            // Zero is end of file: the shell has exited, for example after a failed BEGIN
            // IMMEDIATE, and "held" can no longer come.
            if (n <= 0)
                return false;
            m_text.append(chunk, static_cast<std::size_t>(n));
        }
        return true;
    }

    pid_t m_pid = -1;
    int m_input = -1;
    int m_output = -1;
    // Everything read so far, normal output and errors mixed; reading stops once the awaited line
    // is in it.
    std::string m_text;
    bool m_holding = false;
};

} // namespace tarvo::testing
