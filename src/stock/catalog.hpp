#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "db/database.hpp"
#include "db/records.hpp"
#include "db/sqlite.hpp"
#include "sync/api_client.hpp"

namespace tarvo::stock {

// Row readers, strict by field type: sku, name, manufacturer, category, requires_tracking,
// unit_type, description, then created_at (Product) or total_stock, locations_count and
// locations (ProductSearchResult).
Result<db::Product> map_product_row(db::Statement const& row);
Result<db::ProductSearchResult> map_product_search_row(db::Statement const& row);

// The whole catalogue by name (byte order).
Result<std::vector<db::Product>> get_product_catalog(db::Database const& database);

// Exact, case-sensitive match on the SKU as given.
Result<db::Product> get_product_by_sku(db::Database const& database, std::string const& sku);

// One entry per SKU with a location in the cabinet whose name or SKU contains the query (ASCII
// case ignored, LIKE wildcards live). A query under two bytes once trimmed finds nothing.
Result<std::vector<db::ProductSearchResult>> search_products(
    db::Database const& database, std::string const& cabinet_id, std::string const& query);

struct NewProduct {
    std::string sku;
    std::string name;
    std::optional<std::string> manufacturer;
    std::optional<std::string> category;
    bool requires_tracking = false;
    std::optional<std::string> unit_type;
    std::optional<std::string> description;
};

// Stores the product unsynced (SKU and name trimmed) and, with a client, starts its push.
Result<db::Product> create_product(
    db::Database const& database, sync::OptionalApiClient const& api, NewProduct product);

// The push of one created product on the calling thread (sync::push_product, logged as the
// catalogue's). Never fails; a failed push is logged and left for the sync loop.
void push_created_product(sync::ApiClient const& client, db::Database const& database, sync::ApiProduct product);

} // namespace tarvo::stock
