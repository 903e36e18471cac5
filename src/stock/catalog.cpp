/*
 * Serves the product catalogue from SQLite: it lists products, looks one up by SKU, searches a
 * cabinet's stock and stores new products. Each database function takes its own connection guard,
 * and the product SELECTs list their columns in the order in which the row readers pick them by
 * index. A new product is checked, stamped and inserted under one guard; once that guard is gone,
 * a background job pushes it through the API client, if there is one. The caller gets the stored
 * product without waiting for that job, so the answer says nothing about whether the push worked.
 */
#include "stock/catalog.hpp"

#include "core/runtime.hpp"
#include "db/odd_values.hpp"
#include "logging/log.hpp"
#include "stock/text.hpp"
#include "sync/pushers.hpp"

namespace tarvo::stock {

namespace {

// Handed to the row reading, the job's edge and the push alike, so that what they log carries one
// target.
constexpr std::string_view CATALOG_LOG_TARGET = "tarvo_tracking_lib::commands::catalog";

// Columns 0 to 7 are the indexes read_product_row uses, so the two must change together. There is
// no FROM here: each query appends its own after a newline, which keeps it apart from the last
// column name.
constexpr std::string_view PRODUCT_COLUMNS
    = "SELECT sku, name, manufacturer, category, requires_tracking, unit_type, description, created_at";

constexpr db::RowSource CATALOG_PRODUCT { "product_catalog", 0 };

// A NULL requires_tracking reads as the column's default, false.
db::Product read_product_row(db::RowReader& row)
{
    db::Product product;
    product.sku = row.text(0, CATALOG_PRODUCT, "sku");
    product.name = row.text(1, CATALOG_PRODUCT, "name");
    product.manufacturer = row.optional_text(2, CATALOG_PRODUCT, "manufacturer");
    product.category = row.optional_text(3, CATALOG_PRODUCT, "category");
    product.requires_tracking = row.flag(4, CATALOG_PRODUCT, "requires_tracking", false);
    product.unit_type = row.optional_text(5, CATALOG_PRODUCT, "unit_type");
    product.description = row.optional_text(6, CATALOG_PRODUCT, "description");
    product.created_at = row.int64(7, CATALOG_PRODUCT, "created_at");
    return product;
}

// The totals are sums and counts over the product's locations in the cabinet.
db::ProductSearchResult read_product_search_row(db::RowReader& row)
{
    // The indexes follow the SELECT in search_products, where 0 to 6 are plain columns and 7 to 9
    // are the aggregates. A column inserted there shifts what is read here.
    db::ProductSearchResult result;
    result.sku = row.text(0, CATALOG_PRODUCT, "sku");
    result.name = row.text(1, CATALOG_PRODUCT, "name");
    result.manufacturer = row.optional_text(2, CATALOG_PRODUCT, "manufacturer");
    result.category = row.optional_text(3, CATALOG_PRODUCT, "category");
    result.requires_tracking = row.flag(4, CATALOG_PRODUCT, "requires_tracking", false);
    result.unit_type = row.optional_text(5, CATALOG_PRODUCT, "unit_type");
    result.description = row.optional_text(6, CATALOG_PRODUCT, "description");
    result.total_stock = row.int32(7, CATALOG_PRODUCT, "total_stock", 0);
    result.locations_count = row.int32(8, CATALOG_PRODUCT, "locations_count");
    result.locations = row.text(9, CATALOG_PRODUCT, "locations");
    return result;
}

// A missing SKU is not an error at this level: `found` turns false and an empty Product comes
// back, which leaves the caller to word that case itself.
Result<db::Product> find_product(db::Connection& connection, std::string const& sku, bool& found)
{
    auto statement = TRY(connection.prepare(fmt::format("{}\nFROM product_catalog WHERE sku = ?1", PRODUCT_COLUMNS)));
    TRY_VOID(statement.bind_text(1, sku));
    found = TRY(statement.step());
    if (!found)
        return db::Product {};
    return map_product_row(statement);
}

// Steps once and takes the first column, for queries that give exactly one row, such as COUNT(*)
// or unixepoch(). If no row comes back, that is an error and is not read as 0.
Result<std::int64_t> single_integer(db::Statement& statement)
{
    if (!TRY(statement.step()))
        return fail_text("Query returned no rows");
    return statement.column_int64(0);
}

} // namespace

Result<db::Product> map_product_row(db::Statement const& row) { return db::read_row(row, read_product_row); }

Result<db::ProductSearchResult> map_product_search_row(db::Statement const& row)
{
    return db::read_row(row, read_product_search_row);
}

Result<std::vector<db::Product>> get_product_catalog(db::Database const& database)
{
    auto guard = TRY(database.get_connection());
    auto statement = guard->prepare(fmt::format("{}\nFROM product_catalog\nORDER BY name", PRODUCT_COLUMNS));
    if (!statement)
        return fail("Failed to prepare statement: {}", statement.error());
    return db::read_rows(*statement, read_product_row, "products", CATALOG_LOG_TARGET);
}

Result<db::Product> get_product_by_sku(db::Database const& database, std::string const& sku)
{
    auto guard = TRY(database.get_connection());
    bool found = false;
    auto product = find_product(guard.connection(), sku, found);
    if (!product)
        return fail("Error al buscar producto: {}", product.error());
    // Looked at only after the error case is gone, because a query that failed before its step
    // also leaves `found` false and would otherwise be reported as an unknown SKU.
    if (!found)
        return fail("No se encontró producto con SKU '{}'", sku);
    return product;
}

Result<std::vector<db::ProductSearchResult>> search_products(
    db::Database const& database, std::string const& cabinet_id, std::string const& query)
{
    // The trimmed text only decides whether to search; the pattern is the query as typed.
    if (trim_unicode(query).size() < 2)
        return std::vector<db::ProductSearchResult> {};

    auto guard = TRY(database.get_connection());
    // The inner join leaves out locations whose SKU has no catalogue row, and the grouping folds
    // the rest into one row per product. If a SKU has 4 units at A-1-3 and 6 at B-2-1, its row has
    // total_stock 10, locations_count 2 and both places joined by a comma in locations.
    auto statement = guard->prepare("SELECT\n"
                                    "ci.sku,\npc.name,\npc.manufacturer,\npc.category,\npc.requires_tracking,\n"
                                    "pc.unit_type,\npc.description,\n"
                                    "SUM(ci.stock) as total_stock,\n"
                                    "COUNT(*) as locations_count,\n"
                                    "GROUP_CONCAT(ci.door || '-' || ci.shelf || '-' || ci.position_range, ', ') as "
                                    "locations\n"
                                    "FROM cabinet_inventory ci\n"
                                    "JOIN product_catalog pc ON ci.sku = pc.sku\n"
                                    "WHERE ci.cabinet_id = ?1\n"
                                    "AND (LOWER(pc.name) LIKE LOWER('%' || ?2 || '%')\n"
                                    "OR LOWER(ci.sku) LIKE LOWER('%' || ?2 || '%'))\n"
                                    "GROUP BY ci.sku, pc.name, pc.manufacturer, pc.category,\n"
                                    "pc.requires_tracking, pc.unit_type, pc.description\n"
                                    "ORDER BY pc.name");
    if (!statement)
        return fail("Failed to prepare statement: {}", statement.error());
    // Two values are enough although the pattern is used twice: ?2 is one numbered parameter and
    // serves both the name and the SKU comparison.
    if (auto bound = statement->bind_all(cabinet_id, query); !bound)
        return fail("Failed to query products: {}", bound.error());

    return db::read_rows(*statement, read_product_search_row, "products", CATALOG_LOG_TARGET);
}

Result<db::Product> create_product(db::Database const& database, sync::OptionalApiClient const& api, NewProduct product)
{
    // Trimming comes first so that a SKU made of blanks counts as empty, and so that the duplicate
    // check, the insert and the push all work on the same text.
    product.sku = std::string(trim_unicode(product.sku));
    product.name = std::string(trim_unicode(product.name));
    if (product.sku.empty())
        return fail("El SKU no puede estar vacío");
    if (product.name.empty())
        return fail("El nombre del producto no puede estar vacío");

    // Declared outside the block because the returned record and the push still need it after the
    // guard is gone.
    std::int64_t now = 0;
    {
        // Held from the duplicate check through the insert, then dropped at the closing brace
        // before the push job is queued, since that job works on the same database.
        auto guard = TRY(database.get_connection());
        auto& connection = guard.connection();

        // The lambda gives TRY something of its own to return from, so a failure in prepare, bind
        // or step reaches the one message below instead of leaving create_product unworded.
        auto existing = [&]() -> Result<std::int64_t> {
            auto statement = TRY(connection.prepare("SELECT COUNT(*) FROM product_catalog WHERE sku = ?1"));
            TRY_VOID(statement.bind_text(1, product.sku));
            return single_integer(statement);
        }();
        if (!existing)
            return fail("Error al verificar SKU: {}", existing.error());
        if (*existing > 0)
            return fail("Ya existe un producto con SKU '{}'", product.sku);

        // SQLite's unixepoch() gives whole seconds. One reading serves both created_at and
        // updated_at, in the row and in the push, so the two are equal for a new product.
        auto time = [&]() -> Result<std::int64_t> {
            auto statement = TRY(connection.prepare("SELECT unixepoch()"));
            return single_integer(statement);
        }();
        if (!time)
            return fail("Error al obtener timestamp: {}", time.error());
        now = *time;

        auto inserted = connection.execute("INSERT INTO product_catalog (sku, name, manufacturer, category, "
                                           "requires_tracking, unit_type, description, created_at, updated_at)\n"
                                           "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
            product.sku, product.name, product.manufacturer, product.category, product.requires_tracking,
            product.unit_type, product.description, now, now);
        if (!inserted)
            return fail("Error al crear producto: {}", inserted.error());
    }

    db::Product stored { product.sku, product.name, product.manufacturer, product.category, product.requires_tracking,
        product.unit_type, product.description, now };

    if (api) {
        sync::ApiProduct push { stored.sku, stored.name, stored.manufacturer, stored.category, stored.requires_tracking,
            stored.unit_type, stored.description, now, now };
        // The job can outlive this call, so it owns its client, its database object and the
        // product to push instead of referring to locals. `mutable` is what allows the product to
        // be moved on into the push.
        Runtime::instance().spawn_blocking(
            [client = *api.client, database = database, push = std::move(push)]() mutable {
                logging::run_at_edge(CATALOG_LOG_TARGET, "API sync: product push",
                    [&] { push_created_product(client, database, std::move(push)); });
            });
    }
    return stored;
}

void push_created_product(sync::ApiClient const& client, db::Database const& database, sync::ApiProduct product)
{
    sync::push_product(client, database, std::move(product), CATALOG_LOG_TARGET);
}

} // namespace tarvo::stock
