/*
 * Runs external programs in two ways, both through the same spawn helper. run_process starts one,
 * feeds it optional input, gathers both output streams and returns once it has exited or run out
 * of time. Child keeps one running for longer: the caller writes to its input and polls for its
 * exit, while a reader thread follows its standard error. The caller and that thread share the
 * Child's State, whose mutex covers just the last line and the two reader flags. A process is
 * waited for successfully once; after that its pid is neither signalled nor waited on again.
 */
#include "process/process.hpp"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <future>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

#include "core/path_text.hpp"
#include "core/runtime.hpp"

extern char** environ;

namespace tarvo::process {
namespace {

using Clock = std::chrono::steady_clock;

std::string system_text(int error) { return std::strerror(error); }

// Sole owner of one descriptor, with -1 for none. Moving leaves the source at -1, so a descriptor
// is closed by one owner, and close() may be called repeatedly.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd)
        : m_fd(fd)
    {
    }
    Fd(Fd&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
    {
    }
    Fd& operator=(Fd&& other) noexcept
    {
        // Without this check a self-move would close the descriptor and then keep -1.
        if (this != &other) {
            close();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    ~Fd() { close(); }

    int get() const { return m_fd; }
    bool open() const { return m_fd >= 0; }
    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

struct Pipe {
    Fd read;
    Fd write;
};

// Close-on-exec, so a child started at the same time by another thread cannot inherit our ends
// and keep them open past our child's exit.
tl::expected<Pipe, std::string> make_pipe()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return tl::unexpected(system_text(errno));
    return Pipe { Fd(fds[0]), Fd(fds[1]) };
}

void set_nonblocking(int fd)
{
    // The present flags are read first because F_SETFL replaces the whole set, not just the one
    // bit.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// A pollable handle on the child's exit, where the kernel has one.
Fd open_pidfd(pid_t pid)
{
#ifdef SYS_pidfd_open
    // The descriptor turns readable when the process exits, so poll can wait for output and exit
    // together. A kernel that lacks the call makes it fail, which gives the same closed Fd as a
    // build without it.
    long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0)
        return Fd(static_cast<int>(fd));
#else
    (void)pid;
#endif
    return Fd();
}

// A write to a pipe whose reader has gone raises SIGPIPE, which would end the whole kiosk.
// It is held back for the write and a pending one is consumed afterwards.
class SigpipeGuard {
public:
    SigpipeGuard()
    {
        sigemptyset(&m_set);
        sigaddset(&m_set, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        // A SIGPIPE already pending before the guard belongs to someone else, so the destructor
        // then leaves it alone.
        m_was_pending = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &m_set, &m_previous);
    }
    ~SigpipeGuard()
    {
        // The signal must be taken out of the queue before the old mask returns, since unblocking
        // it while pending would deliver it. The zero timeout makes sigtimedwait return at once
        // when nothing is pending.
        if (!m_was_pending) {
            timespec zero {};
            while (sigtimedwait(&m_set, nullptr, &zero) == SIGPIPE) { }
        }
        pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
    }
    SigpipeGuard(SigpipeGuard const&) = delete;
    SigpipeGuard& operator=(SigpipeGuard const&) = delete;

private:
    sigset_t m_set;
    sigset_t m_previous;
    bool m_was_pending = false;
};

// Reads what is there; false at end of file or on an error.
bool drain(Fd& fd, std::string& into)
{
    // The descriptor has to be non-blocking: EAGAIN is what ends the loop while the writer is
    // still alive. At end of file the Fd is closed, so callers can use open() to tell whether the
    // stream still matters.
    char buffer[8192];
    while (true) {
        auto got = ::read(fd.get(), buffer, sizeof buffer);
        if (got > 0) {
            into.append(buffer, static_cast<std::size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        fd.close();
        return false;
    }
}

class FileActions {
public:
    FileActions() { posix_spawn_file_actions_init(&m_actions); }
    ~FileActions() { posix_spawn_file_actions_destroy(&m_actions); }
    FileActions(FileActions const&) = delete;
    FileActions& operator=(FileActions const&) = delete;
    posix_spawn_file_actions_t* get() { return &m_actions; }

private:
    posix_spawn_file_actions_t m_actions;
};

// A child that calls exit(3) gives 3; one ended by a signal has no exit code and gives nullopt.
std::optional<int> exit_code_of(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return std::nullopt;
}

// Starts the program with the given descriptors as its standard streams (-1: /dev/null) and default
// signal handling, whatever the kiosk set for itself.
tl::expected<pid_t, std::string> spawn(
    std::string const& program, std::vector<std::string> const& args, int stdin_fd, int stdout_fd, int stderr_fd)
{
    // The arguments are passed as C strings, so a NUL inside one would silently cut it short:
    // "a\0b" would arrive as "a".
    if (holds_nul(program) || std::any_of(args.begin(), args.end(), [](auto const& arg) { return holds_nul(arg); }))
        return tl::unexpected(std::string("an argument holds a NUL byte"));
    FileActions actions;
    // These actions are only recorded here and run in the child. dup2 clears close-on-exec on the
    // copy, so the child keeps its standard streams while the original pipe ends vanish at exec.
    auto redirect = [&](int fd, int target, int mode) {
        if (fd >= 0)
            posix_spawn_file_actions_adddup2(actions.get(), fd, target);
        else
            posix_spawn_file_actions_addopen(actions.get(), target, "/dev/null", mode, 0);
    };
    redirect(stdin_fd, STDIN_FILENO, O_RDONLY);
    redirect(stdout_fd, STDOUT_FILENO, O_WRONLY);
    redirect(stderr_fd, STDERR_FILENO, O_WRONLY);

    // An ignored signal and the signal mask both survive exec. SIGPIPE is therefore put back to
    // its default and the mask emptied, or the child could inherit a blocked SIGPIPE from the
    // thread that starts it.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t no_mask;
    sigemptyset(&no_mask);
    posix_spawnattr_setsigmask(&attributes, &no_mask);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    // The pointers borrow from program and args, which outlive the spawn call. The list starts
    // with the program's own name and must end with a null pointer.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (auto const& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    // The result is the error number itself, not -1 with errno, so it goes straight to
    // system_text. The p variant looks up a name without a slash in PATH.
    int spawned = posix_spawnp(&pid, program.c_str(), actions.get(), &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0)
        return tl::unexpected(system_text(spawned));
    return pid;
}

} // namespace

// A non-zero exit code is still a successful result; errors are kept for failing to start, to
// write the input or to wait, and for running out of time.
ProcessResult run_process(
    std::string const& program, std::vector<std::string> const& args, ProcessOptions const& options)
{
    auto spawn_error = [](std::string text) {
        return tl::unexpected(ProcessError { ProcessStep::Spawn, std::move(text) });
    };

    auto out = make_pipe();
    if (!out)
        return spawn_error(out.error());
    auto err = make_pipe();
    if (!err)
        return spawn_error(err.error());
    // With no input the child reads /dev/null. With an empty one it gets a pipe that is closed on
    // the first pass of the loop, so either way it sees end of file.
    std::optional<Pipe> in;
    if (options.input) {
        auto made = make_pipe();
        if (!made)
            return spawn_error(made.error());
        in.emplace(std::move(*made));
    }

    auto pid = spawn(program, args, in ? in->read.get() : -1, out->write.get(), err->write.get());
    if (!pid)
        return spawn_error(pid.error());

    // The child has its own copies by now. Our copy of a write end would keep its stream from ever
    // reaching end of file, and our copy of the input's read end would hide the child's exit from
    // a write, which could then never give EPIPE.
    out->write.close();
    err->write.close();
    if (in)
        in->read.close();
    set_nonblocking(out->read.get());
    set_nonblocking(err->read.get());
    // A blocking write could deadlock: we would wait for the child to read while it waits for us
    // to empty its full output pipe.
    if (in)
        set_nonblocking(in->write.get());

    auto deadline = Clock::now() + options.timeout;
    auto pidfd = open_pidfd(*pid);
    ProcessOutput output;
    // A view into options.input, shortened as bytes are accepted; the text itself is not copied.
    std::string_view pending_input = options.input ? std::string_view(*options.input) : std::string_view();
    std::optional<int> status;

    // Returns what waitpid gave: the pid once the child is collected, 0 under WNOHANG while it
    // still runs, -1 on an error. Only the first sets status, which ends the main loop.
    auto reap = [&](int flags) {
        int raw = 0;
        pid_t done;
        do {
            done = ::waitpid(*pid, &raw, flags);
        } while (done < 0 && errno == EINTR);
        if (done == *pid)
            status = raw;
        return done;
    };
    // SIGKILL cannot be caught, so the blocking wait that follows ends soon and leaves no zombie.
    auto kill_and_reap = [&] {
        ::kill(*pid, SIGKILL);
        reap(0);
    };

    while (!status) {
        // The input is small (a password line): it goes out first, then the pipe closes so
        // the child sees its end.
        if (in && in->write.open() && pending_input.empty())
            in->write.close();

        // Built anew on each pass, since streams close along the way. A stream at its end must
        // drop out, or poll would report the hang-up at once every time and the loop would spin.
        std::vector<pollfd> fds;
        if (out->read.open())
            fds.push_back({ out->read.get(), POLLIN, 0 });
        if (err->read.open())
            fds.push_back({ err->read.get(), POLLIN, 0 });
        if (in && in->write.open())
            fds.push_back({ in->write.get(), POLLOUT, 0 });
        if (pidfd.open())
            fds.push_back({ pidfd.get(), POLLIN, 0 });

        // Rounded up: a remainder below a millisecond is still time the child is given.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        // The message uses whole seconds where it can: a timeout of 2000 reads "2 s", one of 1500
        // reads "1500 ms".
        if (left.count() <= 0) {
            kill_and_reap();
            auto limit = options.timeout.count() % 1000 == 0 ? fmt::format("{} s", options.timeout.count() / 1000)
                                                             : fmt::format("{} ms", options.timeout.count());
            return tl::unexpected(ProcessError {
                ProcessStep::Wait, fmt::format("{} did not finish within {} and was stopped", program, limit) });
        }
        // Without a pidfd the exit is noticed by looking every few milliseconds.
        int slice = pidfd.open() ? static_cast<int>(left.count()) : std::min<int>(static_cast<int>(left.count()), 20);
        // Which descriptors became ready is not looked at. All our pipe ends are non-blocking, so
        // after any wake-up, timeout or EINTR each open one is simply tried.
        int ready = ::poll(fds.data(), fds.size(), slice);
        if (ready < 0 && errno != EINTR) {
            auto text = system_text(errno);
            kill_and_reap();
            return tl::unexpected(ProcessError { ProcessStep::Wait, text });
        }

        if (out->read.open())
            drain(out->read, output.stdout_bytes);
        if (err->read.open())
            drain(err->read, output.stderr_bytes);
        // A write may take only part of the input; the rest stays in the view for the next pass.
        // EAGAIN and EINTR leave it untouched.
        if (in && in->write.open() && !pending_input.empty()) {
            SigpipeGuard guard;
            auto written = ::write(in->write.get(), pending_input.data(), pending_input.size());
            if (written > 0) {
                pending_input.remove_prefix(static_cast<std::size_t>(written));
            } else if (written < 0 && errno == EPIPE) {
                // The child ended or closed its input without reading it (sudo that needs no
                // password): not a failure; its exit status tells how it went.
                pending_input = {};
            } else if (written < 0 && errno != EAGAIN && errno != EINTR) {
                ProcessError failed { ProcessStep::WriteInput, system_text(errno) };
                in->write.close();
                out->read.close();
                err->read.close();
                kill_and_reap();
                return tl::unexpected(std::move(failed));
            }
        }

        // Checked after the streams are drained, so a child that exits in between may leave bytes
        // behind; the drains after the loop collect them.
        if (reap(WNOHANG) < 0 && errno != EINTR) {
            auto text = system_text(errno);
            return tl::unexpected(ProcessError { ProcessStep::Wait, text });
        }
    }

    // Whatever the child wrote before it ended is in the pipes; a grandchild that kept them
    // open (a daemon it started) is not waited for.
    if (out->read.open())
        drain(out->read, output.stdout_bytes);
    if (err->read.open())
        drain(err->read, output.stderr_bytes);
    output.exit_code = exit_code_of(*status);
    return output;
}

// The work runs on the pool, but the caller still blocks until the result is there. The promise is
// shared because a std::promise cannot be copied, while a shared pointer keeps the lambda
// copyable.
ProcessResult run_process_on_blocking_pool(std::string program, std::vector<std::string> args, ProcessOptions options)
{
    auto promise = std::make_shared<std::promise<ProcessResult>>();
    auto future = promise->get_future();
    Runtime::instance().spawn_blocking(
        [promise, program = std::move(program), args = std::move(args), options = std::move(options)] {
            promise->set_value(run_process(program, args, options));
        });
    return future.get();
}

namespace {

// Keeps the child's last standard-error line. A line without its end yet (ffmpeg's progress ends in
// "\r") is held as the tail, cut to its last bytes so hours of progress stay small.
class LastLine {
public:
    void add(std::string_view bytes)
    {
        for (char c : bytes) {
            if (c == '\n') {
                // The finished line replaces the previous one. After "a\nb\r" the last line is "a"
                // and the tail "b\r", and line() gives "b".
                m_last = std::move(m_tail);
                m_tail.clear();
                m_has_line = true;
                continue;
            }
            m_tail.push_back(c);
        }
        if (m_tail.size() > MAX_TAIL)
            m_tail.erase(0, m_tail.size() - MAX_TAIL);
    }

    // An unfinished tail wins over the last complete line. Nullopt means nothing has arrived yet,
    // while an empty string means the last line was blank.
    std::optional<std::string> line() const
    {
        std::string text;
        if (!m_tail.empty())
            text = m_tail;
        else if (m_has_line)
            text = m_last;
        else
            return std::nullopt;
        if (!text.empty() && text.back() == '\r')
            text.pop_back();
        return text;
    }

private:
    static constexpr std::size_t MAX_TAIL = 64 * 1024;
    std::string m_last;
    std::string m_tail;
    bool m_has_line = false;
};

} // namespace

// Lives behind a unique_ptr so its address stays fixed when a Child is moved; the reader thread
// holds a plain pointer to it. The pid, reaped, status and input members are used without the
// mutex, as the reader never touches them.
struct Child::State {
    pid_t pid = -1;
    bool reaped = false;
    ExitStatus status;
    Fd input;

    std::mutex mutex;
    std::condition_variable stream_ended;
    LastLine last_line;
    bool at_end = false;
    bool stop_reading = false;
    std::thread reader;

    // Runs on the reader thread and owns the descriptor, which closes on return.
    void read_errors(Fd errors)
    {
        char buffer[8192];
        while (true) {
            {
                std::lock_guard lock(mutex);
                if (stop_reading)
                    break;
            }
            pollfd one { errors.get(), POLLIN, 0 };
            // The 100 ms limit lets the loop look at stop_reading again even when the stream is
            // silent. The read below is made only once poll reports something, so it does not hold
            // the thread up.
            int ready = ::poll(&one, 1, 100);
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready == 0)
                continue;
            auto got = ready > 0 ? ::read(errors.get(), buffer, sizeof buffer) : -1;
            if (got < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (got <= 0)
                break;
            std::lock_guard lock(mutex);
            last_line.add(std::string_view(buffer, static_cast<std::size_t>(got)));
        }
        std::lock_guard lock(mutex);
        at_end = true;
        stream_ended.notify_all();
    }

    // Answers from the flag once the child is collected, because the system may then give its pid
    // to another process.
    bool reap(int flags)
    {
        if (reaped)
            return true;
        int raw = 0;
        pid_t done;
        do {
            done = ::waitpid(pid, &raw, flags);
        } while (done < 0 && errno == EINTR);
        if (done == pid) {
            reaped = true;
            status.code = exit_code_of(raw);
        }
        return reaped;
    }

    // The order matters: the child is ended and collected first, then the reader is told to stop
    // and joined before the members it uses are destroyed. Even if a grandchild holds the stream
    // open, the reader notices the flag at its next poll timeout.
    ~State()
    {
        input.close();
        if (pid > 0 && !reaped) {
            ::kill(pid, SIGKILL);
            reap(0);
        }
        {
            std::lock_guard lock(mutex);
            stop_reading = true;
        }
        if (reader.joinable())
            reader.join();
    }
};

// Standard output goes to /dev/null; only input and standard error are connected to us.
tl::expected<Child, std::string> Child::start(std::string const& program, std::vector<std::string> const& args)
{
    auto in = make_pipe();
    if (!in)
        return tl::unexpected(in.error());
    auto err = make_pipe();
    if (!err)
        return tl::unexpected(err.error());
    auto pid = spawn(program, args, in->read.get(), -1, err->write.get());
    if (!pid)
        return tl::unexpected(pid.error());
    in->read.close();
    err->write.close();
    set_nonblocking(in->write.get());

    auto state = std::make_unique<State>();
    state->pid = *pid;
    state->input = std::move(in->write);
    state->reader = std::thread(
        [raw = state.get(), errors = std::move(err->read)]() mutable { raw->read_errors(std::move(errors)); });
    return Child(std::move(state));
}

Child::Child(std::unique_ptr<State> state)
    : m_state(std::move(state))
{
}

Child::Child(Child&& other) noexcept = default;
// Assigning over a Child destroys its old State, which kills a child still running there. A
// moved-from Child holds no State and can only be assigned to or destroyed.
Child& Child::operator=(Child&& other) noexcept = default;
Child::~Child() = default;

pid_t Child::pid() const { return m_state->pid; }

// Never blocks. An empty optional means still running, a status means ended, and unlike
// State::reap a waitpid failure is reported to the caller.
tl::expected<std::optional<ExitStatus>, std::string> Child::try_wait()
{
    if (m_state->reaped)
        return m_state->status;
    int raw = 0;
    pid_t done;
    do {
        done = ::waitpid(m_state->pid, &raw, WNOHANG);
    } while (done < 0 && errno == EINTR);
    if (done < 0)
        return tl::unexpected(system_text(errno));
    if (done == 0)
        return std::optional<ExitStatus>();
    m_state->reaped = true;
    m_state->status.code = exit_code_of(raw);
    return m_state->status;
}

// Looks before it checks the time, so a limit of zero still makes one attempt. The wait can
// overrun by about one sleep: with 25 ms the looks fall near 0, 10, 20 and 30 ms.
std::optional<ExitStatus> Child::wait_for(std::chrono::milliseconds limit)
{
    auto deadline = Clock::now() + limit;
    while (true) {
        if (m_state->reap(WNOHANG))
            return m_state->status;
        if (Clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// InputClosed covers both an end we closed ourselves and a child that no longer reads; part of the
// bytes may have gone out before the latter shows.
tl::expected<Child::Written, std::string> Child::write_input(std::string_view bytes)
{
    if (!m_state->input.open())
        return Written::InputClosed;
    SigpipeGuard guard;
    while (!bytes.empty()) {
        auto written = ::write(m_state->input.get(), bytes.data(), bytes.size());
        if (written > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(written));
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && errno == EPIPE)
            return Written::InputClosed;
        return tl::unexpected(system_text(errno));
    }
    return Written::All;
}

// Tells only whether our end is open; it stays true after a write found the child's end gone.
bool Child::has_input() const { return m_state->input.open(); }

void Child::close_input() { m_state->input.close(); }

void Child::send_signal(int signal)
{
    // After the child is collected its pid may belong to an unrelated process, so the signal is
    // dropped.
    if (!m_state->reaped)
        ::kill(m_state->pid, signal);
}

std::optional<std::string> Child::last_error_line()
{
    std::unique_lock lock(m_state->mutex);
    // A grandchild may hold the stream open past the child's end; it is not waited for long.
    if (m_state->reaped)
        m_state->stream_ended.wait_for(lock, std::chrono::milliseconds(500), [&] { return m_state->at_end; });
    return m_state->last_line.line();
}

} // namespace tarvo::process
