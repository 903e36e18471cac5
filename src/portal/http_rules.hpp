#pragma once

// The portal's request rules as plain functions, free of sockets: route
// matching, query decoding, the key check, the local-peer rule, static paths
// and content types.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tarvo::portal {

enum class Route { Health, Dashboard, Inventory, Transactions, TopDispensed, Asset, Page, NotFound };

// Paths match exactly, without the query. The static routes exist only with a
// portal directory: without one, every other path is NotFound.
Route match_route(std::string_view path, bool has_portal_dir);

bool is_api_route(Route route);

// The query records; absent values take the route's defaults.
struct DashboardQuery {
    std::string cabinet_id;
    std::uint32_t limit = 15;
};
struct InventoryQuery {
    std::string cabinet_id;
};
struct TransactionsQuery {
    std::string cabinet_id;
    std::uint32_t limit = 50;
    std::int64_t since = 0;
};
struct TopDispensedQuery {
    std::uint32_t limit = 5;
};

// Each fails with a text that starts "Failed to deserialize query string" and
// names the parameter: a bad percent escape, a value that is not UTF-8, a
// number that does not parse exactly, a listed parameter given twice, a missing
// `cabinet_id`. Unlisted ones are ignored.
Result<DashboardQuery> decode_dashboard_query(std::string_view query);
Result<InventoryQuery> decode_inventory_query(std::string_view query);
Result<TransactionsQuery> decode_transactions_query(std::string_view query);
Result<TopDispensedQuery> decode_top_dispensed_query(std::string_view query);

// Form decoding of one name or value: "+" is a blank, "%XX" a byte; the result
// must be UTF-8.
Result<std::string> form_decode(std::string_view text);

// The first Authorization header's value against "Bearer " + key, in constant
// time over their digests. Only printable ASCII and tabs pass.
bool authorization_matches(std::optional<std::string_view> first_authorization, std::string_view key);

// Loopback peers: 127.0.0.0/8, ::1 and IPv4-mapped 127.0.0.0/8.
bool is_loopback_address(std::string_view address);

// The file below `<portal_dir>/assets` that a request path beginning "/assets"
// names, or nothing when the decoded path leaves the folder, holds NUL, a
// backslash or an empty name.
std::optional<std::filesystem::path> asset_file(std::filesystem::path const& portal_dir, std::string_view path);

// The Content-Type of a served file, by its extension.
std::string_view content_type_for(std::filesystem::path const& file);

} // namespace tarvo::portal
