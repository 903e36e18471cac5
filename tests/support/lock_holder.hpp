#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace tarvo::testing {

// Another process holding a database's write lock: the sqlite3 shell after `begin` ("BEGIN
// IMMEDIATE", "BEGIN EXCLUSIVE"), as an administrator's shell or a backup tool would. It runs as a
// peer, so it ends with the test however the test ends; the lock goes when it exits.
class LockHolder {
public:
    explicit LockHolder(std::filesystem::path const& database, std::string_view begin = "BEGIN IMMEDIATE");
    ~LockHolder();
    LockHolder(LockHolder const&) = delete;
    LockHolder& operator=(LockHolder const&) = delete;

    // True once the shell said it holds the lock.
    bool holding() const { return m_holding; }
    // What the shell wrote, for a failure's message.
    std::string const& output() const { return m_text; }

    // Returns once the shell has exited, and with it the lock.
    void release();

private:
    void end();
    void write_input(std::string const& text);
    bool wait_for_line(std::string const& line);

    pid_t m_pid = -1;
    int m_input = -1;
    int m_output = -1;
    std::string m_text;
    bool m_holding = false;
};

} // namespace tarvo::testing
