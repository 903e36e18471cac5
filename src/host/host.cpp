#include "host/host.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <pthread.h>
#include <string>
#include <string_view>
#include <thread>

#include "app/app.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "logging/log.hpp"

namespace tarvo::host {
namespace {

// stdout carries only protocol lines; answers and events come from many threads.
class LineWriter {
public:
    void write(std::string const& line)
    {
        std::lock_guard lock(m_mutex);
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }

private:
    std::mutex m_mutex;
};

class StdoutEvents final : public ipc::EventSink {
public:
    explicit StdoutEvents(LineWriter& writer)
        : m_writer(writer)
    {
    }

    Result<void> emit(std::string_view event, Json const& payload) override
    {
        std::string line = "{\"event\":";
        line += dump_json(Json(event));
        line += ",\"payload\":";
        line += dump_json(payload);
        line += '}';
        m_writer.write(line);
        return {};
    }

private:
    LineWriter& m_writer;
};

class InFlight {
public:
    void start()
    {
        std::lock_guard lock(m_mutex);
        ++m_count;
    }
    void finish()
    {
        std::lock_guard lock(m_mutex);
        --m_count;
        m_changed.notify_all();
    }
    void wait_idle(std::chrono::seconds limit)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, limit, [this] { return m_count == 0; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_count = 0;
};

struct Request {
    std::string id_json;
    ipc::Call call;
};

Result<Request> parse_request(std::string const& line)
{
    auto parsed = parse_json_text(line);
    if (!parsed)
        return fail("invalid JSON: {}", parsed.error());
    auto& value = *parsed;
    if (!value.is_object())
        return fail("a request must be a JSON object");
    auto id = value.find("id");
    if (id == value.end())
        return fail("missing key `id`");
    auto cmd = value.find("cmd");
    if (cmd == value.end() || !cmd->is_string())
        return fail("`cmd` must be a string");
    Json args = Json::object();
    if (auto it = value.find("args"); it != value.end()) {
        if (!it->is_object())
            return fail("`args` must be an object");
        args = *it;
    }
    return Request { dump_json(*id), ipc::Call { cmd->get<std::string>(), std::move(args), {} } };
}

void print_usage()
{
    std::fputs("usage: tarvo-ipc-host [--resource-dir DIR] [--with-test-commands] [--list-commands]\n", stderr);
}

// Commands for the project's own tests of the protocol: a call that takes a while and an
// event on demand. Only registered when asked for on the command line.
std::vector<ipc::CommandEntry> test_commands()
{
    return {
        ipc::command(
            "__test_sleep", ipc::Runs::Pool,
            [](std::uint32_t ms) -> Result<std::uint32_t> {
                std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                return ms;
            },
            ipc::uint32("ms")),
        ipc::command(
            "__test_emit", ipc::Runs::Pool,
            [](ipc::AppHandle& app, std::string const& event, Json const& payload) -> Result<void> {
                return app.emit(event, payload);
            },
            ipc::app_handle(), ipc::text("event"), ipc::json("payload")),
    };
}

InFlight& in_flight()
{
    static InFlight commands;
    return commands;
}

std::atomic<bool>& stopping()
{
    static std::atomic<bool> flag { false };
    return flag;
}

// The input's end and SIGTERM/SIGINT stop alike, once: the commands in flight end, then the
// application's own stop; tasks still running after that are dropped with the process.
[[noreturn]] void stop_host()
{
    static std::mutex once;
    std::lock_guard lock(once); // a second caller waits here for the first one's exit
    stopping() = true;
    in_flight().wait_idle(std::chrono::seconds(30));
    app::shutdown();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(0);
}

// Blocked on every thread, so only the watcher's sigwait takes them.
sigset_t stop_signals()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    return signals;
}

void watch_stop_signals()
{
    std::thread([] {
        auto signals = stop_signals();
        int signal = 0;
        if (sigwait(&signals, &signal) == 0) {
            logging::info(logging::TOP_TARGET, "Signal {} received, stopping", signal);
            stop_host();
        }
    }).detach();
}

} // namespace

int run(int argc, char** argv)
{
    // Before any thread starts, so every thread inherits the mask.
    auto signals = stop_signals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    std::optional<std::filesystem::path> resource_dir;
    bool with_test_commands = false;
    bool list_commands = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--resource-dir" && i + 1 < argc) {
            resource_dir = argv[++i];
        } else if (arg == "--with-test-commands") {
            with_test_commands = true;
        } else if (arg == "--list-commands") {
            list_commands = true;
        } else {
            print_usage();
            return 2;
        }
    }

    // As in the kiosk: a write to a pipe whose reader has gone answers EPIPE instead of ending us.
    std::signal(SIGPIPE, SIG_IGN);
    logging::install(logging::Output::Stderr);
    static LineWriter writer;
    auto app = app::make_app(resource_dir, std::make_shared<StdoutEvents>(writer));
    ipc::AppHandle handle(app);
    ipc::Dispatcher dispatcher(handle, Runtime::instance());
    app::register_commands(dispatcher);
    if (with_test_commands)
        dispatcher.add(test_commands());
    if (list_commands) {
        // The table only: no set-up, so nothing is opened, loaded or connected.
        std::puts(dump_json(dispatcher.describe(), 2).c_str());
        std::fflush(stdout);
        std::_Exit(0);
    }
    watch_stop_signals();
    app::setup(handle);

    std::string line;
    while (!stopping() && std::getline(std::cin, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        auto request = parse_request(line);
        if (!request) {
            writer.write("{\"id\":null,\"err\":" + dump_json(Json(request.error())) + "}");
            continue;
        }
        // Nothing starts once the stop began.
        if (stopping())
            break;
        in_flight().start();
        request->call.respond = [id = request->id_json](ipc::Answer answer) {
            writer.write("{\"id\":" + id + (answer.ok ? ",\"ok\":" : ",\"err\":") + answer.json + "}");
            in_flight().finish();
        };
        dispatcher.handle(std::move(request->call));
    }
    stop_host();
}

} // namespace tarvo::host
