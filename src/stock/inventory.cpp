/*
 * Adds a location to a cabinet and reads locations back joined with their product. Both ways end
 * in the same reader: the list applies read_inventory_row to its rows, and a new item is fetched
 * through map_inventory_row, so both return the same fifteen fields. Adding runs its checks in a
 * fixed order, from stock and SKU to overlap, and writes only when all have passed.
 */
#include "stock/inventory.hpp"

#include "stock/location_range.hpp"

namespace tarvo::stock {

namespace {

constexpr std::string_view INVENTORY_LOG_TARGET = "tarvo_tracking_lib::commands::inventory";
constexpr db::RowSource INVENTORY_LOCATION { "cabinet_inventory", 0 };
constexpr db::RowSource INVENTORY_PRODUCT { "product_catalog", 2 };

} // namespace

// The numbers are the column positions in INVENTORY_ITEM_SELECT, 0 to 8 from the location and 9 to
// 14 from the product, so a column moved or inserted there must be moved here too.
db::InventoryItem read_inventory_row(db::RowReader& row)
{
    db::InventoryItem item;
    item.id = row.text(0, INVENTORY_LOCATION, "id");
    item.cabinet_id = row.text(1, INVENTORY_LOCATION, "cabinet_id");
    item.sku = row.text(2, INVENTORY_LOCATION, "sku");
    item.door = row.text(3, INVENTORY_LOCATION, "door");
    item.shelf = row.text(4, INVENTORY_LOCATION, "shelf");
    item.position_range = row.text(5, INVENTORY_LOCATION, "position_range");
    item.stock = row.int32(6, INVENTORY_LOCATION, "stock", 0);
    item.created_at = row.int64(7, INVENTORY_LOCATION, "created_at");
    item.updated_at = row.int64(8, INVENTORY_LOCATION, "updated_at");
    item.product_name = row.text(9, INVENTORY_PRODUCT, "name");
    item.manufacturer = row.optional_text(10, INVENTORY_PRODUCT, "manufacturer");
    item.category = row.optional_text(11, INVENTORY_PRODUCT, "category");
    item.requires_tracking = row.flag(12, INVENTORY_PRODUCT, "requires_tracking", false);
    item.unit_type = row.optional_text(13, INVENTORY_PRODUCT, "unit_type");
    item.description = row.optional_text(14, INVENTORY_PRODUCT, "description");
    return item;
}

Result<db::InventoryItem> map_inventory_row(db::Statement const& row) { return db::read_row(row, read_inventory_row); }

namespace {

Result<std::int64_t> count_products_with_sku(db::Connection& connection, std::string const& sku)
{
    auto statement = TRY(connection.prepare("SELECT COUNT(*) FROM product_catalog WHERE sku = ?1"));
    TRY_VOID(statement.bind_text(1, sku));
    if (!TRY(statement.step()))
        return fail_text("Query returned no rows");
    return statement.column_int64(0);
}

// Takes the time from SQLite, in whole seconds since 1970, the same source the demo script uses.
Result<std::int64_t> database_now(db::Connection& connection)
{
    auto statement = TRY(connection.prepare("SELECT unixepoch()"));
    if (!TRY(statement.step()))
        return fail_text("Query returned no rows");
    return statement.column_int64(0);
}

// Reads the new row through the product join, since the inserted values do not include the name
// and the other catalogue columns.
Result<db::InventoryItem> read_item(db::Connection& connection, std::string const& id)
{
    auto statement = TRY(connection.prepare(fmt::format("{}\nWHERE ci.id = ?1", INVENTORY_ITEM_SELECT)));
    TRY_VOID(statement.bind_text(1, id));
    if (!TRY(statement.step()))
        return fail_text("Query returned no rows");
    return map_inventory_row(statement);
}

} // namespace

Result<db::InventoryItem> add_inventory_item(db::Database const& database, std::string const& cabinet_id,
    std::string const& sku, std::string const& door, std::string const& shelf, std::string const& position_range,
    std::int32_t initial_stock)
{
    // Checked before a connection is taken; 0 is accepted, so a location can be set up empty.
    if (initial_stock < 0)
        return fail("El stock inicial no puede ser negativo");

    auto guard = TRY(database.get_connection());
    auto& connection = guard.connection();

    auto count = count_products_with_sku(connection, sku);
    if (!count)
        return fail("Error al verificar SKU: {}", count.error());
    // Without a product the inner join in read_item would find no row, so the item would be stored
    // and yet neither returned nor listed.
    if (*count < 1)
        return fail("No existe producto con SKU '{}'", sku);

    // Must come before the insert, or the new row would be compared with itself. Its error is
    // passed on without a prefix.
    TRY_VOID(validate_no_overlap(connection, cabinet_id, door, shelf, position_range));

    auto id = db::generate_uuid_v7();
    auto now = database_now(connection);
    if (!now)
        return fail("Error al obtener timestamp: {}", now.error());

    // ?8 serves both timestamps, so a new row has equal created_at and updated_at.
    auto inserted = connection.execute("INSERT INTO cabinet_inventory (id, cabinet_id, sku, door, shelf, "
                                       "position_range, stock, created_at, updated_at)\n"
                                       "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8)",
        id, cabinet_id, sku, door, shelf, position_range, initial_stock, *now);
    if (!inserted)
        return fail("Error al agregar ítem al inventario: {}", inserted.error());

    auto item = read_item(connection, id);
    if (!item)
        return fail("Error al recuperar ítem creado: {}", item.error());
    return item;
}

Result<std::vector<db::InventoryItem>> get_cabinet_inventory(
    db::Database const& database, std::string const& cabinet_id)
{
    auto guard = TRY(database.get_connection());
    // The range is sorted as text, so position 10 comes before position 2; numeric order would
    // need the ranges parsed.
    auto statement = guard->prepare(fmt::format(
        "{}\nWHERE ci.cabinet_id = ?1\nORDER BY ci.door, ci.shelf, ci.position_range", INVENTORY_ITEM_SELECT));
    if (!statement)
        return fail("Failed to prepare statement: {}", statement.error());
    if (auto bound = statement->bind_text(1, cabinet_id); !bound)
        return fail("Failed to query inventory: {}", bound.error());

    return db::read_rows(*statement, read_inventory_row, "inventory", INVENTORY_LOG_TARGET);
}

} // namespace tarvo::stock
