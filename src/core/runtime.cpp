#include <utility>

#include "core/runtime_asio.hpp"

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <malloc.h>
#include <mutex>
#include <thread>
#include <vector>

#include "logging/log.hpp"

namespace tarvo {

struct Runtime::Impl {
    boost::asio::io_context workers;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard { workers.get_executor() };
    std::vector<std::thread> threads;
    boost::asio::thread_pool blocking;

    explicit Impl(unsigned blocking_threads)
        : blocking(blocking_threads)
    {
    }
};

Runtime& Runtime::instance()
{
    // Commands block on the stock lock or the network, so the pool is wider than the
    // machine; the process keeps it for its whole life and never joins it.
    static Runtime* runtime = new Runtime(std::max(8u, 2 * std::thread::hardware_concurrency()), 16);
    return *runtime;
}

namespace {

// SQLite builds and frees a small temporary b-tree for every IN list and DISTINCT, and the
// pool threads' heaps would hand those pages back to the kernel after each query only to
// fault them in again on the next one. A trim threshold of 1 MiB per heap keeps them.
void keep_freed_pages()
{
    static std::once_flag once;
    std::call_once(once, [] { mallopt(M_TRIM_THRESHOLD, 1 << 20); });
}

constexpr std::string_view RUNTIME_TARGET = "tarvo_tracking_lib::runtime";

// A task that throws fails alone; the pool's thread goes on with the next one. Answered as the
// lambda itself: wrapped in a second std::function it would cost every task an allocation.
auto at_edge(std::function<void()> task)
{
    return [task = std::move(task)] { logging::run_at_edge(RUNTIME_TARGET, "Background task", task); };
}

} // namespace

Runtime::Runtime(unsigned worker_threads, unsigned blocking_threads)
    : m_impl(std::make_unique<Impl>(blocking_threads))
{
    keep_freed_pages();
    for (unsigned i = 0; i < worker_threads; ++i)
        m_impl->threads.emplace_back([this] { m_impl->workers.run(); });
}

Runtime::~Runtime()
{
    m_impl->guard.reset();
    m_impl->workers.stop();
    for (auto& thread : m_impl->threads)
        thread.join();
    m_impl->blocking.join();
}

void Runtime::spawn(std::function<void()> task) { boost::asio::post(m_impl->workers, at_edge(std::move(task))); }

void Runtime::spawn_blocking(std::function<void()> task)
{
    boost::asio::post(m_impl->blocking, at_edge(std::move(task)));
}

void Runtime::spawn_after(std::chrono::milliseconds delay, std::function<void()> task)
{
    auto timer = std::make_shared<boost::asio::steady_timer>(m_impl->workers, delay);
    timer->async_wait([timer, task = at_edge(std::move(task))](boost::system::error_code const& error) {
        if (!error)
            task();
    });
}

boost::asio::io_context& worker_context(Runtime& runtime) { return runtime.impl().workers; }

} // namespace tarvo
