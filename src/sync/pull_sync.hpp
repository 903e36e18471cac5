#pragma once

// The pull of the remote server's changes and the rule that writes them: the strictly newer whole
// record wins, and every decision between an existing row and a pulled record is kept in
// `local_conflicts`. Writes run in slices of at most 50 records (fewer once a slice has held the
// connection for 2 ms), each one lock hold and one transaction, so other users of the connection
// get a turn between slices.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "core/result.hpp"
#include "db/database.hpp"
#include "sync/api_client.hpp"
#include "sync/models.hpp"

namespace tarvo::sync {

inline constexpr std::string_view PULL_LOG_TARGET = "tarvo_tracking_lib::pull_sync";

struct PullSummary {
    bool config = false;
    std::uint64_t products_new = 0;
    std::uint64_t products_updated = 0;
    std::uint64_t products_deleted = 0;
    std::uint64_t inventory = 0;
    std::uint64_t inventory_deleted = 0;
    std::uint64_t patients = 0;
    std::uint64_t conflicts = 0;

    bool has_changes() const;
    // "config={} products_new={} ... conflicts={}"
    std::string fields_text() const;
};

enum class ConfigOutcome { Applied, KeptLocal, Failed };

struct ProductCounts {
    std::uint64_t inserted = 0;
    std::uint64_t updated = 0;
    std::uint64_t conflicts = 0;
};

struct ApplyCounts {
    std::uint64_t applied = 0;
    std::uint64_t conflicts = 0;
};

// The apply operations fail when a slice's transaction could not begin (its wait for the write
// lock included), was ended by a failing statement or could not commit, or when a record's
// statement could not run; what earlier slices wrote stays. A record the database refuses for its
// content is logged, passed over and not counted.
Result<ConfigOutcome> apply_config(
    db::Database const& database, PullCabinetConfig const& config, SystemTimeSource const& clock);
Result<ProductCounts> apply_products(
    db::Database const& database, std::vector<PullProduct> const& products, SystemTimeSource const& clock);
Result<ApplyCounts> apply_inventory(
    db::Database const& database, std::vector<PullInventoryItem> const& items, SystemTimeSource const& clock);
Result<ApplyCounts> apply_patients(
    db::Database const& database, std::vector<PullPatient> const& patients, SystemTimeSource const& clock);
Result<std::uint64_t> apply_inventory_deletions(db::Database const& database, std::vector<std::string> const& ids);
Result<std::uint64_t> apply_product_deletions(db::Database const& database, std::vector<std::string> const& ids);

// One row of `local_conflicts`; an empty text is stored as NULL; failures are ignored.
void log_local_conflict(db::Connection& connection, std::string_view table_name, std::string_view row_id,
    std::int64_t local_timestamp, std::int64_t remote_timestamp, std::string_view winner, std::string_view text,
    SystemTimeSource const& clock);

// "lc-<milliseconds>-<sub-second nanoseconds in hex>"; a time before the epoch counts as 0.
std::string conflict_id(std::chrono::system_clock::time_point now);

// None, or Some("text") with the text escaped.
std::string optional_text(std::optional<std::string> const& text);

// The stored since value as text: an optional sign and digits within 64 bits, else 0.
std::int64_t parse_since(std::string_view text);

// Runs once before a pull's first change is written (the loop's backup).
using BeforeFirstWrite = std::function<void()>;

// Fetches everything changed since the last successful pull, applies it and then stores the
// server's timestamp; a pull that ends early keeps the old since value. A reply with nothing to
// apply runs no `before_first_write` and writes only a since value that differs from the stored.
Result<PullSummary> pull_and_apply(db::Database const& database, ApiClient const& client, std::string const& cabinet_id,
    SystemTimeSource const& clock, BeforeFirstWrite const& before_first_write = {});

} // namespace tarvo::sync
