/*
 * Reads, writes and removes expiring cache entries in the kiosk-state file. Each operation opens
 * its own connection through open_kiosk_state, which also creates missing tables, so nothing is
 * shared between calls but the file. cache_set turns a lifetime into an absolute second with
 * cache_expiry, and cache_get compares that second with its own `now`.
 */
#include "db/kiosk_store.hpp"

#include <limits>
#include <utility>

#include "db/kiosk_state.hpp"
#include "logging/log.hpp"

namespace tarvo::db {
namespace {

// Newest first: rows written before the pair was kept unique may still be there.
constexpr std::string_view CACHE_GET_SQL = "SELECT cache_value FROM cache_status\n"
                                           "         WHERE cache_type = ? AND cache_key = ? AND expires_at > ?\n"
                                           "         ORDER BY id DESC LIMIT 1";

constexpr std::string_view CACHE_DELETE_SQL = "DELETE FROM cache_status WHERE cache_type = ? AND cache_key = ?";

// The table has no unique pair for OR REPLACE to act on, so the old rows go only because
// CACHE_DELETE_SQL runs first.
constexpr std::string_view CACHE_INSERT_SQL = "INSERT OR REPLACE INTO cache_status\n"
                                              "         (cache_type, cache_key, cache_value, expires_at, updated_at)\n"
                                              "         VALUES (?1, ?2, ?3, ?4, CURRENT_TIMESTAMP)";

} // namespace

Result<Connection> open_kiosk_state()
{
    auto connection = init_database();
    if (!connection)
        return fail("Failed to initialize database: {}", connection.error());
    return std::move(*connection);
}

// Adding 60 to 1000 gives 1060. A sum overflows only when both numbers have the same sign, so the
// sign of the lifetime tells which end was passed.
std::int64_t cache_expiry(std::int64_t now, std::int64_t lifetime_secs)
{
    std::int64_t expiry = 0;
    if (__builtin_add_overflow(now, lifetime_secs, &expiry))
        return lifetime_secs > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return expiry;
}

// An entry with expiry 1060 is found at 1059 but not at 1060. Expired rows are passed over, not
// deleted, and a miss is a success with an empty optional, distinct from a failure.
Result<std::optional<std::string>> cache_get(std::string const& type, std::string const& key, std::int64_t now)
{
    auto connection = TRY(open_kiosk_state());
    auto statement = connection.prepare(CACHE_GET_SQL);
    if (!statement)
        return fail("Failed to prepare cache get statement: {}", statement.error());
    if (auto bound = statement->bind_all(type, key, now); !bound)
        return fail("Failed to execute cache get: {}", bound.error());
    auto has_row = statement->step();
    if (!has_row)
        return fail("Failed to get next row: {}", has_row.error());
    if (!*has_row) {
        logging::debug(logging::USERS_APP_COMMANDS_TARGET, "Cache miss for {}:{}", type, key);
        return std::optional<std::string> {};
    }
    auto value = statement->column_text(0);
    if (!value)
        return fail("Failed to read cache value: {}", value.error());
    logging::debug(logging::USERS_APP_COMMANDS_TARGET, "Cache hit for {}:{}", type, key);
    return std::optional<std::string>(std::move(*value));
}

Result<void> cache_set(std::string const& type, std::string const& key, std::string const& value,
    std::int64_t lifetime_secs, std::int64_t now)
{
    auto connection = TRY(open_kiosk_state());
    auto expiry = cache_expiry(now, lifetime_secs);
    // Delete and insert commit together, so a reader sees the old value or the new one, never a
    // gap. A failed statement returns before the commit.
    auto written
        = Transaction::begin(connection, WriteLock::AtBegin).and_then([&](Transaction transaction) -> Result<void> {
              TRY_VOID(connection.execute(CACHE_DELETE_SQL, type, key));
              TRY_VOID(connection.execute(CACHE_INSERT_SQL, type, key, value, expiry));
              return transaction.commit();
          });
    if (!written)
        return fail("Failed to execute cache set: {}", written.error());
    logging::debug(logging::USERS_APP_COMMANDS_TARGET, "Cached {}:{} (expires in {}s)", type, key, lifetime_secs);
    return {};
}

// A single DELETE is atomic by itself and needs no transaction; a pair with no rows succeeds as
// well.
Result<void> cache_invalidate(std::string const& type, std::string const& key)
{
    auto connection = TRY(open_kiosk_state());
    if (auto removed = connection.execute(CACHE_DELETE_SQL, type, key); !removed)
        return fail("Failed to execute cache invalidate: {}", removed.error());
    logging::debug(logging::USERS_APP_COMMANDS_TARGET, "Cache invalidated for {}:{}", type, key);
    return {};
}

} // namespace tarvo::db
