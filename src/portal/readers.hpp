#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/result.hpp"
#include "db/database.hpp"

namespace tarvo::portal {

// Runs the portal's queries on the blocking pool, each on a read-only
// connection of its own, so they never hold the stock lock. At most `size` run
// at once; the others wait here rather than on a pool thread. A database
// without a file has no readers and its queries take the shared connection
// instead.
class ReaderPool : public std::enable_shared_from_this<ReaderPool> {
public:
    // The job gets its connection, or the text of the reader (or lock) that
    // failed.
    using Job = std::function<void(Result<db::Connection*>)>;
    using Runner = std::function<void(std::function<void()>)>;

    static std::shared_ptr<ReaderPool> create(std::shared_ptr<db::Database> database, std::size_t size, Runner runner);

    void submit(Job job);

    // Jobs running or waiting.
    std::size_t in_flight();

    // Drops the waiting jobs, refuses new ones and waits for the running ones to end, their
    // captures destroyed.
    void drain();

private:
    struct Slot {
        std::optional<db::Connection> connection;
    };

    ReaderPool(std::shared_ptr<db::Database> database, std::size_t size, Runner runner);
    void dispatch(Slot* slot, Job job);
    void run(Slot& slot, Job const& job);
    void release(Slot* slot);

    std::shared_ptr<db::Database> m_database;
    Runner m_runner;
    std::vector<std::unique_ptr<Slot>> m_slots;

    std::mutex m_mutex;
    std::condition_variable m_idle;
    std::vector<Slot*> m_free;
    std::deque<Job> m_waiting;
    std::size_t m_running = 0;
    bool m_closed = false;
};

} // namespace tarvo::portal
