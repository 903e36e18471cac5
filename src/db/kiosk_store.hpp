#pragma once

// Shared plumbing of the kiosk-state routines: the opener wrapped in the callers' own text, a
// write transaction that takes the file's write lock up front, the clock, and the expiring
// cache addressed by type and key. Every call opens its own connection. The `now` parameters
// are the current Unix second; tests pass their own.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "core/result.hpp"
#include "db/sqlite.hpp"

namespace tarvo::db {

// The kiosk's command code writes these lines, whichever subsystem calls it.

// init_database, its failure as "Failed to initialize database: {}".
Result<Connection> open_kiosk_state();

// The newest entry of the pair whose expiry lies after `now`, or none.
Result<std::optional<std::string>> cache_get(
    std::string const& type, std::string const& key, std::int64_t now = unix_seconds_now());

// Replaces every entry of the pair with one that expires `lifetime_secs` after `now`
// (saturating at the ends of the 64-bit range); a lifetime of zero or less is never read.
Result<void> cache_set(std::string const& type, std::string const& key, std::string const& value,
    std::int64_t lifetime_secs, std::int64_t now = unix_seconds_now());

Result<void> cache_invalidate(std::string const& type, std::string const& key);

// now + lifetime, clamped to the 64-bit range instead of wrapping.
std::int64_t cache_expiry(std::int64_t now, std::int64_t lifetime_secs);

} // namespace tarvo::db
