#pragma once

// Two small stores in the kiosk-state database: preferences (one text value per key, kept
// across restarts) and an expiring cache addressed by type and key. Every call opens its own
// connection. The `now` parameters are the current Unix second; tests pass their own.

#include <cstdint>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "users/kiosk_store.hpp"

namespace tarvo::users {

Result<std::optional<std::string>> preference_get(std::string const& key);
Result<void> preference_set(std::string const& key, std::string const& value);

// The newest entry of the pair whose expiry lies after `now`, or none.
Result<std::optional<std::string>> cache_get(
    std::string const& type, std::string const& key, std::int64_t now = unix_now());

// Replaces every entry of the pair with one that expires `lifetime_secs` after `now`
// (saturating at the ends of the 64-bit range); a lifetime of zero or less is never read.
Result<void> cache_set(std::string const& type, std::string const& key, std::string const& value,
    std::int64_t lifetime_secs, std::int64_t now = unix_now());

Result<void> cache_invalidate(std::string const& type, std::string const& key);

// now + lifetime, clamped to the 64-bit range instead of wrapping.
std::int64_t cache_expiry(std::int64_t now, std::int64_t lifetime_secs);

} // namespace tarvo::users
