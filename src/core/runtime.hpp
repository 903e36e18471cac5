#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace tarvo {

// The process-wide asynchronous runtime: a multi-threaded pool for tasks and timers and a
// separate pool for blocking work (SQLite, HTTP, child processes), so a slow call never
// starves the tasks. Asio stays inside runtime.cpp; runtime_asio.hpp exposes it to the
// few adapters that need sockets.
class Runtime {
public:
    static Runtime& instance();

    Runtime(unsigned worker_threads, unsigned blocking_threads);
    ~Runtime();
    Runtime(Runtime const&) = delete;
    Runtime& operator=(Runtime const&) = delete;

    void spawn(std::function<void()> task);
    void spawn_blocking(std::function<void()> task);
    void spawn_after(std::chrono::milliseconds delay, std::function<void()> task);

    // Runs `task` to completion on the calling thread; the set-up sequence uses it for the
    // MQTT start, whose own work is synchronous.
    template <typename Task> decltype(auto) block_on(Task&& task) { return std::forward<Task>(task)(); }

    struct Impl;
    Impl& impl() { return *m_impl; }

private:
    std::unique_ptr<Impl> m_impl;
};

} // namespace tarvo
