#pragma once

// Two small stores in the kiosk-state database: preferences (one text value per key, kept
// across restarts) and an expiring cache addressed by type and key. Every call opens its own
// connection. The `now` parameters are the current Unix second; tests pass their own.

#include <cstdint>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "db/kiosk_store.hpp"
#include "users/log_targets.hpp"

namespace tarvo::users {

Result<std::optional<std::string>> preference_get(std::string const& key);
Result<void> preference_set(std::string const& key, std::string const& value);

// The expiring cache is the database code's; its callers here keep their names.
using db::cache_expiry;
using db::cache_get;
using db::cache_invalidate;
using db::cache_set;

} // namespace tarvo::users
