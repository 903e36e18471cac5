#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/result.hpp"
#include "db/database.hpp"
#include "db/sqlite.hpp"

namespace tarvo::portal {

// Encoded answers of the dashboard queries, kept until the data changes. The version is
// `PRAGMA data_version` read on a connection of the cache's own that never writes: it moves with
// every commit of any other connection, the kiosk's own and other processes' alike, so an answer
// is never older than the last committed write. No clock is involved.
//
// A caller reads the version before its query's snapshot begins and stores its answer under it:
// the answer then holds at least every commit the version stands for.
class AnswerCache {
public:
    using Bytes = std::shared_ptr<std::string const>;

    struct Limits {
        std::size_t entries = 64;
        std::size_t bytes = 8 * 1024 * 1024;
    };

    // The one cache of this database, shared by the portal and the IPC commands.
    static std::shared_ptr<AnswerCache> of(std::shared_ptr<db::Database> const& database);

    AnswerCache(std::optional<std::string> db_path, Limits limits);

    // The current version, or nothing when it cannot be read at once (no file, a lock held
    // elsewhere): such answers are computed and not kept.
    std::optional<std::int64_t> version();

    Bytes find(std::string const& key, std::int64_t version);

    // Keeps the answer when `version` is still the newest one read; older answers go first.
    void store(std::string const& key, std::int64_t version, Bytes bytes);

    // The kept answer of `key` at the current version, if any.
    Bytes lookup(std::string const& key);

    // The kept answer of `key`, else what `compute` encodes (its query's snapshot begins after
    // the version is read), kept unless the query logged a row error (see logged_row_errors).
    Result<Bytes> through(std::string const& key, std::function<Result<std::string>()> const& compute);

    std::size_t size() const;

private:
    struct Entry {
        std::int64_t version;
        Bytes bytes;
        std::uint64_t last_used;
    };

    std::optional<std::string> m_db_path;
    Limits m_limits;

    std::mutex m_probe_mutex;
    std::optional<db::Connection> m_probe;

    mutable std::mutex m_mutex;
    std::optional<std::int64_t> m_newest;
    std::unordered_map<std::string, Entry> m_entries;
    std::size_t m_bytes = 0;
    std::uint64_t m_uses = 0;
};

} // namespace tarvo::portal
