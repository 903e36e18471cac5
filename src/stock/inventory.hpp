#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "db/database.hpp"
#include "db/odd_values.hpp"
#include "db/records.hpp"
#include "db/sqlite.hpp"

namespace tarvo::stock {

// The fifteen columns that map_inventory_row reads, from cabinet_inventory ci joined with its
// product pc; callers append their WHERE and ORDER BY lines.
inline constexpr std::string_view INVENTORY_ITEM_SELECT
    = "SELECT ci.id, ci.cabinet_id, ci.sku, ci.door, ci.shelf, ci.position_range,\n"
      "ci.stock, ci.created_at, ci.updated_at,\n"
      "pc.name as product_name, pc.manufacturer, pc.category,\n"
      "pc.requires_tracking, pc.unit_type, pc.description\n"
      "FROM cabinet_inventory ci\n"
      "JOIN product_catalog pc ON ci.sku = pc.sku";

// Reads the current row of a statement over INVENTORY_ITEM_SELECT's columns as a list reads them;
// a NULL stock reads as the column's default 0, a NULL requires_tracking as false.
db::InventoryItem read_inventory_row(db::RowReader& row);
// The same for one row: an odd column fails it with a text that names the row.
Result<db::InventoryItem> map_inventory_row(db::Statement const& row);

// Places a new location after checking the stock, the SKU and that it overlaps no stored range
// of the same shelf; the texts are stored as received.
Result<db::InventoryItem> add_inventory_item(db::Database const& database, std::string const& cabinet_id,
    std::string const& sku, std::string const& door, std::string const& shelf, std::string const& position_range,
    std::int32_t initial_stock);

// Every location of the cabinet whose product is in the catalogue, by door, shelf and range as text.
Result<std::vector<db::InventoryItem>> get_cabinet_inventory(
    db::Database const& database, std::string const& cabinet_id);

} // namespace tarvo::stock
