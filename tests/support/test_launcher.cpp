// Runs one test command (ctest puts it in front of every test) and answers its status. Every
// process the test leaves behind becomes this launcher's child when orphaned (a child
// subreaper), so none outlives the test unseen: once the test has ended, what is still running
// after a grace period is named on stderr, ended, and fails the test.

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

// An orphan that is still shutting down (Xvfb after xvfb-run's kill) gets this long.
constexpr auto GRACE = 10s;

pid_t g_test = -1;

// ctest and a developer's Ctrl-C stop the test itself; the launcher then cleans up after it.
void forward(int signal)
{
    if (g_test > 0)
        ::kill(g_test, signal);
}

// The whole of a /proc file, or what could be read of it: a process may end while it is read.
std::string read_proc(std::string const& path)
{
    std::string text;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[4096];
    for (;;) {
        auto got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return text;
}

std::string command_line(pid_t pid)
{
    auto text = read_proc("/proc/" + std::to_string(pid) + "/cmdline");
    for (auto& c : text)
        if (c == '\0')
            c = ' ';
    return text;
}

// This process's children (the orphans it adopted) from /proc.
std::vector<pid_t> children()
{
    std::vector<pid_t> found;
    auto self = ::getpid();
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return found;
    while (auto* entry = ::readdir(proc)) {
        char* end = nullptr;
        long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0')
            continue;
        auto stat = read_proc(std::string("/proc/") + entry->d_name + "/stat");
        // The command may hold spaces and parentheses: the fields start after the last ')'.
        auto close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields(stat.substr(close + 1));
        char state = 0;
        long parent = 0;
        fields >> state >> parent;
        if (parent == self && state != 'Z')
            found.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(proc);
    return found;
}

// Reaps what has exited; true once no child is left.
bool reap_all()
{
    for (;;) {
        pid_t done = ::waitpid(-1, nullptr, WNOHANG);
        if (done > 0)
            continue;
        if (done < 0 && errno == EINTR)
            continue;
        return done < 0 && errno == ECHILD;
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s program [arguments...]\n", argv[0]);
        return 2;
    }
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
        std::perror("prctl(PR_SET_CHILD_SUBREAPER)");

    g_test = ::fork();
    if (g_test < 0) {
        std::perror("fork");
        return 2;
    }
    if (g_test == 0) {
        ::execvp(argv[1], argv + 1);
        std::fprintf(stderr, "cannot run %s: %s\n", argv[1], std::strerror(errno));
        ::_exit(127);
    }
    for (int signal : { SIGTERM, SIGINT, SIGHUP })
        std::signal(signal, forward);

    int status = 0;
    while (::waitpid(g_test, &status, 0) < 0 && errno == EINTR) { }
    g_test = -1;
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);

    auto deadline = std::chrono::steady_clock::now() + GRACE;
    while (!reap_all() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);

    // What is left was started by the test and not ended by it: a fault of the test.
    bool left = false;
    for (;;) {
        auto running = children();
        if (running.empty() && reap_all())
            break;
        for (auto pid : running) {
            std::fprintf(stderr, "the test left running: %d %s\n", pid, command_line(pid).c_str());
            ::kill(pid, SIGKILL);
            left = true;
        }
        // A killed process's own children come to this launcher in turn.
        std::this_thread::sleep_for(20ms);
        reap_all();
    }
    if (left && code == 0)
        code = 1;
    return code;
}
