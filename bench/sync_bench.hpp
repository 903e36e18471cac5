#pragma once

// What the two sync benchmarks share: a stock database file with the real schema, the remote
// client aimed at the HTTP double, and a prober that takes the shared connection every
// millisecond, as a dispense would, and records how long it waited.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "db/database.hpp"
#include "http/http_client.hpp"
#include "logging/log.hpp"
#include "support/http_double.hpp"
#include "support/temp_dir.hpp"
#include "sync/api_client.hpp"

namespace tarvo::bench {

using Clock = std::chrono::steady_clock;

inline double milliseconds_between(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Warnings and errors only, unless TARVO_LOG says otherwise: the loop's INFO lines would cost
// more than the work measured.
inline void quiet_log()
{
    ::setenv("TARVO_LOG", "warn", 0);
    logging::install(logging::Output::Stderr);
}

// A stock database file of cabinet CAB-001 in a directory of its own.
class StockFile {
public:
    StockFile()
    {
        auto opened = db::Database::open((m_dir / "tracking_cabinet.db").string(),
            []() -> Result<std::size_t> { return std::size_t { 8 }; },
            [] { return std::optional<std::string>("CAB-001"); });
        if (!opened)
            throw std::runtime_error("open database: " + opened.error());
        m_database = *opened;
    }

    db::Database const& database() const { return *m_database; }

    void exec(std::string const& sql) const
    {
        auto guard = m_database->get_connection();
        if (!guard)
            throw std::runtime_error("connection: " + guard.error());
        if (auto done = guard->connection().execute_batch(sql); !done)
            throw std::runtime_error("seed: " + done.error());
    }

    std::int64_t scalar(std::string const& sql) const
    {
        auto guard = m_database->get_connection();
        auto statement = guard->connection().prepare(sql);
        if (!statement || !statement->step().value_or(false))
            throw std::runtime_error("query failed: " + sql);
        return statement->column_int64(0).value_or(-1);
    }

private:
    tarvo::testing::TempDir m_dir;
    std::shared_ptr<db::Database> m_database;
};

// Bytes this process has sent to storage so far: /proc/self/io write_bytes less what was
// cancelled by truncation before it reached the disk. -1 when the kernel does not report it.
inline std::int64_t storage_bytes_written()
{
    std::FILE* io = std::fopen("/proc/self/io", "r");
    if (!io)
        return -1;
    std::int64_t written = -1;
    std::int64_t cancelled = 0;
    char name[64];
    long long value = 0;
    while (std::fscanf(io, "%63s %lld", name, &value) == 2) {
        if (std::string_view(name) == "write_bytes:")
            written = value;
        else if (std::string_view(name) == "cancelled_write_bytes:")
            cancelled = value;
    }
    std::fclose(io);
    return written < 0 ? -1 : written - cancelled;
}

inline std::string megabytes(std::int64_t bytes)
{
    if (bytes < 0)
        return "n/a";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f MB", static_cast<double>(bytes) / 1e6);
    return text;
}

inline sync::ApiClient client_of(tarvo::testing::HttpDouble const& server)
{
    return sync::ApiClient(server.url(), "bench-key", "CAB-001",
        std::make_shared<http::HttpClient const>(
            http::ClientOptions { std::chrono::milliseconds(5000), std::chrono::milliseconds(10000), std::nullopt }));
}

struct WaitStats {
    std::size_t probes = 0;
    double longest_ms = 0;
    double p99_ms = 0;
    std::size_t above_5ms = 0;
};

// Every millisecond (after its previous probe ended) it takes the shared connection, lets it go
// at once and files the wait under the phase named last.
class LockProber {
public:
    explicit LockProber(db::Database const& database)
        : m_database(database)
        , m_thread([this] { run(); })
    {
    }
    ~LockProber() { stop(); }
    LockProber(LockProber const&) = delete;
    LockProber& operator=(LockProber const&) = delete;

    void phase(std::string name)
    {
        std::lock_guard lock(m_mutex);
        m_phase = std::move(name);
    }

    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }

    WaitStats stats(std::string const& phase) const
    {
        std::lock_guard lock(m_mutex);
        WaitStats stats;
        auto found = m_waits.find(phase);
        if (found == m_waits.end() || found->second.empty())
            return stats;
        auto waits = found->second;
        std::sort(waits.begin(), waits.end());
        stats.probes = waits.size();
        stats.longest_ms = waits.back();
        stats.p99_ms = waits[std::min(waits.size() - 1, waits.size() * 99 / 100)];
        stats.above_5ms = static_cast<std::size_t>(waits.end() - std::upper_bound(waits.begin(), waits.end(), 5.0));
        return stats;
    }

private:
    void run()
    {
        while (!m_stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            auto asked = Clock::now();
            {
                auto guard = m_database.get_connection();
                if (!guard)
                    return;
            }
            auto waited = milliseconds_between(asked, Clock::now());
            std::lock_guard lock(m_mutex);
            if (!m_phase.empty())
                m_waits[m_phase].push_back(waited);
        }
    }

    db::Database const& m_database;
    mutable std::mutex m_mutex;
    std::string m_phase;
    std::map<std::string, std::vector<double>> m_waits;
    std::atomic<bool> m_stop { false };
    std::thread m_thread;
};

inline void print_waits(char const* label, WaitStats const& stats)
{
    std::printf("  %-34s longest %6.2f ms, p99 %5.2f ms, %zu of %zu probes above 5 ms\n", label, stats.longest_ms,
        stats.p99_ms, stats.above_5ms, stats.probes);
}

} // namespace tarvo::bench
