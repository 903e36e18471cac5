/*
 * Keeps encoded answers in memory, each filed under a text key with the database version read
 * before it was computed. A request reads the version, looks for an entry of that version, and on
 * a miss runs the query and offers the result for keeping. One mutex guards the probing connection
 * and another the entries; they are taken one after the other, never nested, and neither is held
 * while a query runs.
 */
#include "portal/answer_cache.hpp"

#include <algorithm>
#include <map>

#include "portal/dashboard.hpp"

namespace tarvo::portal {

std::shared_ptr<AnswerCache> AnswerCache::of(std::shared_ptr<db::Database> const& database)
{
    // Keyed by the handle's ownership, which no later handle can share, even at the same address.
    static std::mutex mutex;
    static std::map<std::weak_ptr<db::Database>, std::shared_ptr<AnswerCache>, std::owner_less<>> caches;
    std::lock_guard lock(mutex);
    std::erase_if(caches, [](auto const& entry) { return entry.first.expired(); });
    // An unseen handle gets a null slot here, filled just below, so `database` must not be null.
    auto& cache = caches[database];
    if (!cache)
        cache = std::make_shared<AnswerCache>(database->db_path(), Limits {});
    return cache;
}

AnswerCache::AnswerCache(std::optional<std::string> db_path, Limits limits)
    : m_db_path(std::move(db_path))
    , m_limits(limits)
{
}

std::optional<std::int64_t> AnswerCache::version()
{
    if (!m_db_path)
        return std::nullopt;
    std::optional<std::int64_t> read;
    {
        std::lock_guard lock(m_probe_mutex);
        if (!m_probe) {
            // No busy wait: the portal asks from its network threads.
            auto opened = db::Connection::open(*m_db_path, db::OpenOptions { false, std::nullopt, true });
            // A failed open leaves m_probe empty, so the next call tries again.
            if (!opened)
                return std::nullopt;
            m_probe.emplace(std::move(*opened));
        }
        auto statement = m_probe->prepare_cached("PRAGMA data_version");
        if (!statement)
            return std::nullopt;
        auto row = statement->step();
        if (!row || !*row)
            return std::nullopt;
        auto value = statement->column_int64(0);
        if (!value)
            return std::nullopt;
        read = *value;
    }
    std::lock_guard lock(m_mutex);
    // A different value in either direction empties the cache.
    if (m_newest != read) {
        m_newest = read;
        m_entries.clear();
        m_bytes = 0;
    }
    return read;
}

AnswerCache::Bytes AnswerCache::find(std::string const& key, std::int64_t version)
{
    std::lock_guard lock(m_mutex);
    auto it = m_entries.find(key);
    if (it == m_entries.end() || it->second.version != version)
        return nullptr;
    it->second.last_used = ++m_uses;
    return it->second.bytes;
}

void AnswerCache::store(std::string const& key, std::int64_t version, Bytes bytes)
{
    // An answer above the byte limit would evict everything and still not fit.
    if (!bytes || bytes->size() > m_limits.bytes || m_limits.entries == 0)
        return;
    std::lock_guard lock(m_mutex);
    // An answer read before a newer version was seen may miss that change.
    if (m_newest != version)
        return;
    // The old size comes off first, and emplace below would not replace an existing key.
    if (auto it = m_entries.find(key); it != m_entries.end()) {
        m_bytes -= it->second.bytes->size();
        m_entries.erase(it);
    }
    // The new entry is not counted yet, hence >=: with 64 entries kept, a 65th key evicts the
    // least recently used one.
    while (!m_entries.empty() && (m_entries.size() >= m_limits.entries || m_bytes + bytes->size() > m_limits.bytes)) {
        auto oldest = std::min_element(m_entries.begin(), m_entries.end(),
            [](auto const& a, auto const& b) { return a.second.last_used < b.second.last_used; });
        m_bytes -= oldest->second.bytes->size();
        m_entries.erase(oldest);
    }
    m_bytes += bytes->size();
    m_entries.emplace(key, Entry { version, std::move(bytes), ++m_uses });
}

AnswerCache::Bytes AnswerCache::lookup(std::string const& key)
{
    auto current = version();
    return current ? find(key, *current) : nullptr;
}

Result<AnswerCache::Bytes> AnswerCache::through(
    std::string const& key, std::function<Result<std::string>()> const& compute)
{
    // Read before computing: a commit in between only makes the answer newer than its version,
    // while the reverse order could file old data under a new version.
    auto current = version();
    if (current) {
        if (auto bytes = find(key, *current))
            return bytes;
    }
    // The counter is per thread, so `compute` must do its reading on this one.
    auto logged_before = logged_row_errors();
    auto bytes = std::make_shared<std::string const>(TRY(compute()));
    if (current && logged_row_errors() == logged_before)
        store(key, *current, bytes);
    return bytes;
}

std::size_t AnswerCache::size() const
{
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

} // namespace tarvo::portal
