#include "portal/readers.hpp"

#include "logging/log.hpp"

namespace tarvo::portal {

std::shared_ptr<ReaderPool> ReaderPool::create(std::shared_ptr<db::Database> database, std::size_t size, Runner runner)
{
    return std::shared_ptr<ReaderPool>(new ReaderPool(std::move(database), size, std::move(runner)));
}

ReaderPool::ReaderPool(std::shared_ptr<db::Database> database, std::size_t size, Runner runner)
    : m_database(std::move(database))
    , m_runner(std::move(runner))
{
    for (std::size_t i = 0; i < std::max<std::size_t>(size, 1); ++i) {
        m_slots.push_back(std::make_unique<Slot>());
        m_free.push_back(m_slots.back().get());
    }
}

void ReaderPool::submit(Job job)
{
    std::unique_lock lock(m_mutex);
    if (m_closed)
        return;
    if (m_free.empty()) {
        m_waiting.push_back(std::move(job));
        return;
    }
    auto* slot = m_free.back();
    m_free.pop_back();
    ++m_running;
    lock.unlock();
    dispatch(slot, std::move(job));
}

void ReaderPool::dispatch(Slot* slot, Job job)
{
    m_runner([self = shared_from_this(), slot, job = std::move(job)]() mutable {
        // The slot must come back however the job ends, or drain() would wait for it for ever.
        logging::run_at_edge(
            "tarvo_tracking_lib::portal::readers", "Portal reader job", [&] { self->run(*slot, job); });
        // What the job holds (a session with its socket and timers) goes before drain() can
        // return: the server frees the sockets' I/O context right after it.
        job = nullptr;
        self->release(slot);
    });
}

void ReaderPool::run(Slot& slot, Job const& job)
{
    if (!m_database->db_path()) {
        auto guard = m_database->get_connection();
        if (!guard)
            return job(Unexpected(guard.error()));
        return job(&guard->connection());
    }
    // A reader that failed to open is tried again by the next job.
    if (!slot.connection) {
        auto opened = m_database->open_reader();
        if (!opened)
            return job(Unexpected(opened.error()));
        slot.connection.emplace(std::move(*opened));
    }
    job(&*slot.connection);
}

void ReaderPool::release(Slot* slot)
{
    std::unique_lock lock(m_mutex);
    if (!m_waiting.empty()) {
        auto next = std::move(m_waiting.front());
        m_waiting.pop_front();
        lock.unlock();
        dispatch(slot, std::move(next));
        return;
    }
    m_free.push_back(slot);
    --m_running;
    m_idle.notify_all();
}

std::size_t ReaderPool::in_flight()
{
    std::lock_guard lock(m_mutex);
    return m_running + m_waiting.size();
}

void ReaderPool::drain()
{
    std::deque<Job> dropped;
    std::unique_lock lock(m_mutex);
    m_closed = true;
    dropped.swap(m_waiting);
    m_idle.wait(lock, [this] { return m_running == 0; });
    lock.unlock();
}

} // namespace tarvo::portal
