#include "stock/inventory.hpp"

#include "stock/location_range.hpp"

namespace tarvo::stock {

Result<db::InventoryItem> map_inventory_row(db::Statement const& row)
{
    db::InventoryItem item;
    item.id = TRY(row.column_text(0));
    item.cabinet_id = TRY(row.column_text(1));
    item.sku = TRY(row.column_text(2));
    item.door = TRY(row.column_text(3));
    item.shelf = TRY(row.column_text(4));
    item.position_range = TRY(row.column_text(5));
    item.stock = TRY(row.column_int32(6));
    item.created_at = TRY(row.column_int64(7));
    item.updated_at = TRY(row.column_int64(8));
    item.product_name = TRY(row.column_text(9));
    item.manufacturer = TRY(row.column_optional_text(10));
    item.category = TRY(row.column_optional_text(11));
    item.requires_tracking = TRY(row.column_bool(12));
    item.unit_type = TRY(row.column_optional_text(13));
    item.description = TRY(row.column_optional_text(14));
    return item;
}

namespace {

Result<std::int64_t> count_products_with_sku(db::Connection& connection, std::string const& sku)
{
    auto statement = TRY(connection.prepare("SELECT COUNT(*) FROM product_catalog WHERE sku = ?1"));
    TRY_VOID(statement.bind_text(1, sku));
    if (!TRY(statement.step()))
        return fail_text("Query returned no rows");
    return statement.column_int64(0);
}

Result<std::int64_t> database_now(db::Connection& connection)
{
    auto statement = TRY(connection.prepare("SELECT unixepoch()"));
    if (!TRY(statement.step()))
        return fail_text("Query returned no rows");
    return statement.column_int64(0);
}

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
    if (initial_stock < 0)
        return fail("El stock inicial no puede ser negativo");

    auto guard = TRY(database.get_connection());
    auto& connection = guard.connection();

    auto count = count_products_with_sku(connection, sku);
    if (!count)
        return fail("Error al verificar SKU: {}", count.error());
    if (*count < 1)
        return fail("No existe producto con SKU '{}'", sku);

    TRY_VOID(validate_no_overlap(connection, cabinet_id, door, shelf, position_range));

    auto id = db::generate_uuid_v7();
    auto now = database_now(connection);
    if (!now)
        return fail("Error al obtener timestamp: {}", now.error());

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
    auto statement = guard->prepare(fmt::format(
        "{}\nWHERE ci.cabinet_id = ?1\nORDER BY ci.door, ci.shelf, ci.position_range", INVENTORY_ITEM_SELECT));
    if (!statement)
        return fail("Failed to prepare statement: {}", statement.error());
    if (auto bound = statement->bind_text(1, cabinet_id); !bound)
        return fail("Failed to query inventory: {}", bound.error());

    std::vector<db::InventoryItem> items;
    while (true) {
        auto row = statement->step();
        if (!row)
            return fail("Failed to collect inventory: {}", row.error());
        if (!*row)
            return items;
        auto item = map_inventory_row(*statement);
        if (!item)
            return fail("Failed to collect inventory: {}", item.error());
        items.push_back(std::move(*item));
    }
}

} // namespace tarvo::stock
