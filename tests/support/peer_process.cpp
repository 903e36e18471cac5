#include "support/peer_process.hpp"

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace tarvo::testing {
namespace {

// The kernel sends a child's parent-death signal when the thread that forked it ends, not the
// process: peers are forked from this one thread, which lives as long as the process.
class Keeper {
public:
    Keeper()
    {
        std::thread([this] { serve(); }).detach();
    }

    void call(std::function<void()> const& job)
    {
        std::lock_guard one_at_a_time(m_callers);
        std::unique_lock lock(m_mutex);
        m_job = &job;
        m_done = false;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_done; });
    }

private:
    void serve()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [&] { return m_job != nullptr; });
            auto const* job = m_job;
            lock.unlock();
            (*job)();
            lock.lock();
            m_job = nullptr;
            m_done = true;
            m_changed.notify_all();
        }
    }

    std::mutex m_callers;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::function<void()> const* m_job = nullptr;
    bool m_done = false;
};

// Never destroyed: its thread may still be waiting while static destructors run.
Keeper& keeper()
{
    static auto* instance = new Keeper;
    return *instance;
}

void write_error_and_exit(int report, int error)
{
    auto ignored = ::write(report, &error, sizeof error);
    (void)ignored;
    ::_exit(127);
}

} // namespace

pid_t start_peer(PeerLaunch const& launch)
{
    if (launch.argv.empty())
        throw std::runtime_error("start_peer: no program");
    // Everything the child needs is made before the fork: after it, only async-signal-safe calls.
    std::vector<std::string> args = launch.argv;
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_strings;
    std::vector<char*> envp;
    if (launch.env) {
        env_strings = *launch.env;
        for (auto& entry : env_strings)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
    }
    char* const* child_env = launch.env ? envp.data() : environ;
    std::string directory = launch.directory ? launch.directory->string() : std::string();
    int null_input = launch.stdin_fd < 0 ? ::open("/dev/null", O_RDONLY | O_CLOEXEC) : -1;
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("start_peer: pipe: ") + std::strerror(errno));

    pid_t pid = -1;
    int fork_error = 0;
    keeper().call([&] {
        pid_t parent = ::getpid();
        pid = ::fork();
        if (pid < 0) {
            fork_error = errno;
            return;
        }
        if (pid != 0)
            return;
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) // the parent ended before the signal was armed
            ::_exit(127);
        // The keeper inherited the mask of whichever thread made it; the peer starts with none blocked.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        int input = launch.stdin_fd >= 0 ? launch.stdin_fd : null_input;
        if (input >= 0 && ::dup2(input, STDIN_FILENO) < 0)
            write_error_and_exit(report[1], errno);
        if (launch.stdout_fd >= 0 && ::dup2(launch.stdout_fd, STDOUT_FILENO) < 0)
            write_error_and_exit(report[1], errno);
        if (launch.stderr_fd >= 0 && ::dup2(launch.stderr_fd, STDERR_FILENO) < 0)
            write_error_and_exit(report[1], errno);
        for (int fd : { launch.stdin_fd, launch.stdout_fd, launch.stderr_fd })
            if (fd > STDERR_FILENO)
                ::close(fd);
        if (!directory.empty() && ::chdir(directory.c_str()) != 0)
            write_error_and_exit(report[1], errno);
        ::execvpe(argv[0], argv.data(), child_env);
        write_error_and_exit(report[1], errno);
    });
    ::close(report[1]);
    if (null_input >= 0)
        ::close(null_input);
    if (pid < 0) {
        ::close(report[0]);
        throw std::runtime_error(std::string("start_peer: fork: ") + std::strerror(fork_error));
    }
    // The report pipe closes at the exec; an errno arrives when the child could not get there.
    int child_error = 0;
    ssize_t got;
    do {
        got = ::read(report[0], &child_error, sizeof child_error);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got == static_cast<ssize_t>(sizeof child_error)) {
        ::waitpid(pid, nullptr, 0);
        throw std::runtime_error("cannot start " + launch.argv[0] + ": " + std::strerror(child_error));
    }
    return pid;
}

void end_peer(pid_t pid, int signal, std::chrono::milliseconds grace)
{
    if (pid <= 0)
        return;
    ::kill(-pid, signal);
    auto deadline = std::chrono::steady_clock::now() + grace;
    // The peer's exit is waited for without reaping it, so its pid (the group's id) cannot be
    // taken by another process before the rest of its group is killed.
    for (;;) {
        siginfo_t info {};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
            if (errno == EINTR)
                continue;
            return; // not our child, or already reaped
        }
        if (info.si_pid == pid)
            break;
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(-pid, SIGKILL);
            deadline = std::chrono::steady_clock::time_point::max();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(-pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) { }
}

} // namespace tarvo::testing
