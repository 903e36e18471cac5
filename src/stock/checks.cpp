#include "stock/checks.hpp"

#include <algorithm>

#include "logging/log.hpp"

namespace tarvo::stock {

namespace {

constexpr char const* NO_ROWS = "Query returned no rows";

// One row, or none for a location whose SKU has no catalogue row.
Result<db::Statement> prepare_tracking_query(db::Connection& connection)
{
    return connection.prepare_cached("SELECT pc.requires_tracking\n"
                                     "FROM cabinet_inventory ci\n"
                                     "JOIN product_catalog pc ON ci.sku = pc.sku\n"
                                     "WHERE ci.id = ?1");
}

Result<bool> read_tracking_flag(db::Connection& connection, std::string const& inventory_id)
{
    auto statement = TRY(prepare_tracking_query(connection));
    TRY_VOID(statement.bind_text(1, inventory_id, db::TextBinding::Borrowed));
    if (!TRY(statement.step()))
        return fail_text(NO_ROWS);
    return statement.column_bool(0);
}

} // namespace

Result<TrackingFlags> tracking_flags(db::Connection& connection, std::vector<std::string> const& ids)
{
    auto statement = prepare_tracking_query(connection);
    if (!statement)
        return fail("Failed to prepare tracking query: {}", statement.error());
    TrackingFlags flags;
    for (auto const* id : distinct_in_order(ids)) {
        statement->reset();
        if (auto bound = statement->bind_text(1, *id, db::TextBinding::Borrowed); !bound)
            return fail("Failed to query tracking status: {}", bound.error());
        auto row = statement->step();
        if (!row)
            return fail("Failed to query tracking status: {}", row.error());
        if (!*row)
            continue;
        auto tracked = statement->column_bool(0);
        if (!tracked)
            return fail("Failed to parse tracking row: {}", tracked.error());
        flags[*id] = *tracked;
    }
    statement->reset();
    return flags;
}

Result<bool> requires_tracking(db::Connection& connection, std::string const& inventory_id)
{
    auto tracked = read_tracking_flag(connection, inventory_id);
    if (!tracked)
        return fail("Failed to check tracking requirement for inventory '{}': {}", inventory_id, tracked.error());
    return tracked;
}

std::string placeholder_list(std::size_t count)
{
    std::string list;
    list.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0)
            list += ',';
        list += '?';
    }
    return list;
}

Result<void> validate_inventory_ids(db::Connection& connection, std::vector<std::string> const& ids)
{
    if (ids.empty())
        return {};
    auto statement = connection.prepare_cached("SELECT 1 FROM cabinet_inventory WHERE id = ?1");
    if (!statement)
        return fail("Failed to prepare inventory validation query: {}", statement.error());
    std::string missing;
    for (auto const& id : ids) {
        statement->reset();
        if (auto bound = statement->bind_text(1, id, db::TextBinding::Borrowed); !bound)
            return fail("Failed to query inventory IDs: {}", bound.error());
        auto row = statement->step();
        if (!row)
            return fail("Failed to collect inventory IDs: {}", row.error());
        if (*row)
            continue;
        if (!missing.empty())
            missing += ", ";
        missing += fmt::format("'{}'", id);
    }
    statement->reset();
    if (missing.empty())
        return {};
    return fail("The following inventory IDs do not exist: {}. Please check cabinet inventory.", missing);
}

Result<void> validate_traceability_data(db::Connection& connection, std::vector<DispenseItem> const& items, bool skip)
{
    if (skip)
        return {};
    std::vector<std::string> lines;
    for (auto const& item : items) {
        if (!TRY(requires_tracking(connection, item.inventory_id)))
            continue;
        std::vector<std::string_view> missing;
        if (!item.batch_number)
            missing.push_back("batch_number");
        if (!item.expiry_date)
            missing.push_back("expiry_date");
        if (!missing.empty())
            lines.push_back(fmt::format("Inventory '{}' requires tracking but missing: {}", item.inventory_id,
                fmt::join(missing, ", ")));
    }
    if (lines.empty())
        return {};
    return fail("Traceability validation failed for controlled substances:\n  - {}", fmt::join(lines, "\n  - "));
}

Result<void> check_controlled_line_bound(db::Connection& connection, std::vector<DispenseItem> const& items)
{
    std::vector<std::string> large;
    for (auto const& item : items) {
        if (item.quantity > MAX_CONTROLLED_UNITS_PER_LINE)
            large.push_back(item.inventory_id);
    }
    if (large.empty())
        return {};
    auto flags = TRY(tracking_flags(connection, large));
    for (std::size_t line = 0; line < items.size(); ++line) {
        auto const& item = items[line];
        if (item.quantity <= MAX_CONTROLLED_UNITS_PER_LINE)
            continue;
        auto found = flags.find(item.inventory_id);
        if (found != flags.end() && found->second)
            return fail("Invalid quantity {} for item {} (inventory_id: {}). Controlled products allow at most {} "
                        "units per line.",
                item.quantity, line, item.inventory_id, MAX_CONTROLLED_UNITS_PER_LINE);
    }
    return {};
}

std::vector<std::string const*> distinct_in_order(std::vector<std::string> const& ids)
{
    std::vector<std::string const*> sorted;
    sorted.reserve(ids.size());
    for (auto const& id : ids)
        sorted.push_back(&id);
    std::sort(sorted.begin(), sorted.end(), [](auto* left, auto* right) { return *left < *right; });
    sorted.erase(std::unique(sorted.begin(), sorted.end(), [](auto* left, auto* right) { return *left == *right; }),
        sorted.end());
    return sorted;
}

Result<std::vector<std::string>> get_unique_doors(db::Connection& connection, std::vector<std::string> const& ids)
{
    if (ids.empty())
        return std::vector<std::string> {};
    auto statement = connection.prepare_cached("SELECT door FROM cabinet_inventory WHERE id = ?1");
    if (!statement)
        return fail("Failed to prepare door query: {}", statement.error());
    std::vector<std::string> doors;
    for (auto const* id : distinct_in_order(ids)) {
        statement->reset();
        if (auto bound = statement->bind_text(1, *id, db::TextBinding::Borrowed); !bound)
            return fail("Failed to query doors: {}", bound.error());
        auto row = statement->step();
        if (!row)
            return fail("Failed to collect doors: {}", row.error());
        if (!*row)
            continue;
        auto door = statement->column_text(0);
        if (!door)
            return fail("Failed to collect doors: {}", door.error());
        if (std::find(doors.begin(), doors.end(), *door) == doors.end())
            doors.push_back(std::move(*door));
    }
    statement->reset();
    return doors;
}

void check_negative_stock(db::Connection& connection, std::vector<std::string> const& ids)
{
    if (ids.empty())
        return;
    auto statement = connection.prepare_cached(
        "SELECT cabinet_inventory.id, cabinet_inventory.stock, cabinet_inventory.sku FROM cabinet_inventory\n"
        "JOIN product_catalog ON cabinet_inventory.sku = product_catalog.sku\n"
        "WHERE cabinet_inventory.id = ?1 AND cabinet_inventory.stock < 0");
    if (!statement) {
        logging::warn(LOG_TARGET, "Failed to prepare stock check query: {}", statement.error());
        return;
    }
    for (auto const* wanted : distinct_in_order(ids)) {
        statement->reset();
        if (auto bound = statement->bind_text(1, *wanted, db::TextBinding::Borrowed); !bound) {
            logging::warn(LOG_TARGET, "Failed to query negative stock: {}", bound.error());
            return;
        }
        auto row = statement->step();
        if (!row)
            break;
        if (!*row)
            continue;
        auto id = statement->column_text(0);
        auto stock = statement->column_int32(1);
        auto sku = statement->column_text(2);
        if (!id || !stock || !sku)
            continue;
        logging::warn(LOG_TARGET, "Inventory '{}' (SKU: {}) now has negative stock: {}", *id, *sku, *stock);
    }
    statement->reset();
}

} // namespace tarvo::stock
