/*
 * Holds the checks that stock movements share and the reports they make about doors and negative
 * stock. A movement reads its locations once with read_locations, and the resulting map then feeds
 * the traceability check, the limit on controlled lines, the door list and the stock warnings
 * without looking the locations up again. Other functions start from bare ids and run their own
 * query per distinct id. The checks fail with a message for the caller, while the stock reports at
 * the end only log or return text.
 */
#include "stock/checks.hpp"

#include <algorithm>

#include "db/odd_values.hpp"
#include "logging/log.hpp"

namespace tarvo::stock {

namespace {

// Shared so that validate_traceability_data, which works on locations already read, words a
// missing row just as the query in read_tracking_flag does.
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
    // No row can mean an unknown location id as well as a SKU without a catalogue row; the join
    // does not tell the two apart.
    if (!TRY(statement.step()))
        return fail_text(NO_ROWS);
    return statement.column_bool(0);
}

} // namespace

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
    // Two characters per value is one more than the list needs: three values give five characters
    // out of six reserved. A count of zero gives an empty string.
    list.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0)
            list += ',';
        list += '?';
    }
    return list;
}

// Looks up each distinct id, then that location's SKU in the catalogue unless an earlier location
// already answered for it. Unknown ids are reported at the end, while a failed query returns at
// once. An empty list succeeds with an empty map and prepares nothing.
Result<Locations> read_locations(db::Connection& connection, std::vector<std::string> const& ids, TrackingFlag flag)
{
    Locations locations;
    if (ids.empty())
        return locations;
    auto statement = connection.prepare_cached("SELECT rowid, sku, door FROM cabinet_inventory WHERE id = ?1");
    if (!statement)
        return fail("Failed to prepare inventory validation query: {}", statement.error());
    // Whether a product is tracked is read once per product, however many of its locations are named.
    auto products = connection.prepare_cached("SELECT requires_tracking, sku FROM product_catalog WHERE sku = ?1");
    if (!products)
        return fail("Failed to prepare tracking query: {}", products.error());
    std::unordered_map<std::string, std::optional<bool>> tracked_by_sku;
    for (auto const* id : distinct_in_order(ids)) {
        // SQLite refuses new bindings on a statement that has been stepped and not yet reset, so
        // the reset has to come before the bind.
        statement->reset();
        if (auto bound = statement->bind_text(1, *id, db::TextBinding::Borrowed); !bound)
            return fail("Failed to query inventory IDs: {}", bound.error());
        auto row = statement->step();
        if (!row)
            return fail("Failed to collect inventory IDs: {}", row.error());
        // An unknown id is passed over for now, so that the message at the end can name all of
        // them at once.
        if (!*row)
            continue;
        auto door = statement->column_text(2);
        if (!door)
            return fail("Failed to collect doors: {}", door.error());
        Location location { statement->column_int64(0).value_or(0), statement->column_text(1).value_or(""),
            std::move(*door), std::nullopt };
        // Three locations with two SKUs between them cost three location lookups but only two
        // catalogue lookups. A SKU without a catalogue row is remembered too, as an empty value,
        // and is not asked for again.
        auto known = tracked_by_sku.find(location.sku);
        if (known == tracked_by_sku.end()) {
            products->reset();
            if (auto bound = products->bind_text(1, location.sku, db::TextBinding::Borrowed); !bound)
                return fail("Failed to query tracking status: {}", bound.error());
            auto product = products->step();
            if (!product)
                return fail("Failed to query tracking status: {}", product.error());
            // Absent for a SKU without a catalogue row; false stands in for a flag not read.
            std::optional<bool> tracked;
            if (*product && flag == TrackingFlag::Unread) {
                tracked = false;
            } else if (*product) {
                // NULL is the column's default, false.
                auto read = db::read_row(*products, [](db::RowReader& product_row) {
                    return product_row.flag(0, { "product_catalog", 1 }, "requires_tracking", false);
                });
                if (!read)
                    return fail("Failed to parse tracking row: {}", read.error());
                tracked = *read;
            }
            known = tracked_by_sku.emplace(location.sku, tracked).first;
        }
        // The false that stands in for an unread flag goes no further than in_catalogue. Copying
        // it into `tracked` would make an unread product look like an untracked one.
        location.in_catalogue = known->second.has_value();
        if (flag == TrackingFlag::Read)
            location.tracked = known->second;
        locations.emplace(*id, std::move(location));
    }
    products->reset();
    statement->reset();
    std::string missing;
    // Walks the ids as requested and not the distinct list, which keeps their order and repeats:
    // if only x is unknown, the request x, a, x reports 'x', 'x'.
    for (auto const& id : ids) {
        if (locations.contains(id))
            continue;
        if (!missing.empty())
            missing += ", ";
        missing += fmt::format("'{}'", id);
    }
    if (missing.empty())
        return locations;
    return fail("The following inventory IDs do not exist: {}. Please check cabinet inventory.", missing);
}

Result<void> validate_inventory_ids(db::Connection& connection, std::vector<std::string> const& ids)
{
    // Only success or failure matters here; the map is thrown away.
    TRY_VOID(read_locations(connection, ids));
    return {};
}

// Needs locations read with TrackingFlag::Read. With the flag unread, `tracked` is empty and the
// first item fails as if its catalogue row were missing. That failure ends the check at once,
// while missing fields are gathered over all items and reported together.
Result<void> validate_traceability_data(Locations const& locations, std::vector<DispenseItem> const& items, bool skip)
{
    if (skip)
        return {};
    std::vector<std::string> lines;
    for (auto const& item : items) {
        auto found = locations.find(item.inventory_id);
        if (found == locations.end() || !found->second.tracked)
            return fail("Failed to check tracking requirement for inventory '{}': {}", item.inventory_id, NO_ROWS);
        if (!*found->second.tracked)
            continue;
        std::vector<std::string_view> missing;
        if (!item.batch_number)
            missing.push_back("batch_number");
        if (!item.expiry_date)
            missing.push_back("expiry_date");
        // Each incomplete item gets one line naming what it lacks, so an item without either value
        // ends in "missing: batch_number, expiry_date".
        if (!missing.empty())
            lines.push_back(fmt::format(
                "Inventory '{}' requires tracking but missing: {}", item.inventory_id, fmt::join(missing, ", ")));
    }
    if (lines.empty())
        return {};
    return fail("Traceability validation failed for controlled substances:\n  - {}", fmt::join(lines, "\n  - "));
}

Result<void> check_controlled_line_bound(Locations const& locations, std::vector<DispenseItem> const& items)
{
    for (std::size_t line = 0; line < items.size(); ++line) {
        auto const& item = items[line];
        // The bound itself is allowed: 1000 units pass, while 1001 are refused if the product is
        // controlled. Each line is judged alone, so two lines of 600 units for one location both
        // pass.
        if (item.quantity <= MAX_CONTROLLED_UNITS_PER_LINE)
            continue;
        // An absent location or an empty flag counts as not controlled, so the bound takes effect
        // only on locations read with TrackingFlag::Read. The line number in the message counts
        // from zero.
        auto found = locations.find(item.inventory_id);
        if (found != locations.end() && found->second.tracked.value_or(false))
            return fail("Invalid quantity {} for item {} (inventory_id: {}). Controlled products allow at most {} "
                        "units per line.",
                item.quantity, line, item.inventory_id, MAX_CONTROLLED_UNITS_PER_LINE);
    }
    return {};
}

// The result points into `ids`, so that vector must outlive it and stay unchanged while it is in
// use. For b, a, b it holds a pointer to a and one to b.
std::vector<std::string const*> distinct_in_order(std::vector<std::string> const& ids)
{
    std::vector<std::string const*> sorted;
    sorted.reserve(ids.size());
    for (auto const& id : ids)
        sorted.push_back(&id);
    // std::unique drops only neighbouring repeats, so the sort has to come first. Both comparisons
    // look through the pointers, since equal ids stored in different elements have different
    // addresses.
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
        // Unlike in read_locations, an id that names no location is skipped without an error.
        if (!*row)
            continue;
        auto door = statement->column_text(0);
        if (!door)
            return fail("Failed to collect doors: {}", door.error());
        // Searching the list built so far, instead of sorting it, keeps the doors in the order
        // they were first met: C, A, C gives C, A.
        if (std::find(doors.begin(), doors.end(), *door) == doors.end())
            doors.push_back(std::move(*door));
    }
    statement->reset();
    return doors;
}

std::vector<std::string> unique_doors(Locations const& locations)
{
    std::vector<std::string> doors;
    // The map iterates in id order, the same order in which get_unique_doors visits its ids, which
    // is why the two lists agree.
    for (auto const& [id, location] : locations) {
        if (std::find(doors.begin(), doors.end(), location.door) == doors.end())
            doors.push_back(location.door);
    }
    return doors;
}

void check_negative_stock(db::Connection& connection, std::vector<std::string> const& ids)
{
    if (ids.empty())
        return;
    // The stock condition is part of the query, so having no row is the normal case below. The
    // join also leaves out locations whose SKU has no catalogue row.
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
        // A failed step ends the walk without a message, but the statement is still reset on the
        // way out.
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

std::vector<std::string> negative_stock_warnings(db::Connection& connection, Locations const& locations)
{
    std::vector<std::string> warnings;
    // The id, the SKU and the catalogue row were read in this transaction; the stock is the one
    // column its rows changed. One statement walks the locations' rowids in the ids' order.
    std::vector<std::pair<std::string const*, Location const*>> checked;
    // Passing the rowids as one JSON array lets a single cached statement with one parameter serve
    // any number of locations. An entry's position in the array is also its position in `checked`,
    // so the two must grow together.
    std::string rowids = "[";
    for (auto const& [id, location] : locations) {
        if (!location.in_catalogue)
            continue;
        // The comma is left out while `checked` is still empty, so the text has to be added before
        // the entry.
        rowids += fmt::format("{}{}", checked.empty() ? "" : ",", location.rowid);
        checked.emplace_back(&id, &location);
    }
    rowids += ']';
    if (checked.empty())
        return warnings;
    // json_each returns the array index as `key`, and CROSS JOIN stops SQLite from reordering the
    // tables, so rows follow the array. For [12,7] with a stock of -2 at rowid 7, the only row is
    // key 1 and stock -2, and checked[1] gives the id and SKU.
    auto statement = connection.prepare_cached("SELECT j.key, ci.stock FROM json_each(?1) j\n"
                                               "CROSS JOIN cabinet_inventory ci ON ci.rowid = j.value\n"
                                               "WHERE ci.stock < 0");
    if (!statement) {
        logging::warn(LOG_TARGET, "Failed to prepare stock check query: {}", statement.error());
        return warnings;
    }
    if (auto bound = statement->bind_text(1, rowids, db::TextBinding::Borrowed); !bound) {
        logging::warn(LOG_TARGET, "Failed to query negative stock: {}", bound.error());
        return warnings;
    }
    // A failed step reads as false and ends the loop, so the warnings found up to then are still
    // returned.
    while (statement->step().value_or(false)) {
        auto at = statement->column_int64(0);
        auto stock = statement->column_int32(1);
        if (!at || !stock || *at < 0 || static_cast<std::size_t>(*at) >= checked.size())
            continue;
        auto [id, location] = checked[static_cast<std::size_t>(*at)];
        warnings.push_back(
            fmt::format("Inventory '{}' (SKU: {}) now has negative stock: {}", *id, location->sku, *stock));
    }
    statement->reset();
    return warnings;
}

} // namespace tarvo::stock
