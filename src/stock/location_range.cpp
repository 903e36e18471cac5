/*
 * Turns the text of a shelf position into numbers and refuses a new one that collides with a
 * stored one. from_string accepts a single position or start:end and is used for both sides of the
 * comparison, so wanted and stored texts follow the same rules. validate_no_overlap parses the
 * wanted range first, then walks the rows of the same cabinet, door and shelf until one overlaps
 * or none is left.
 */
#include "stock/location_range.hpp"

#include <optional>
#include <vector>

#include "logging/log.hpp"
#include "stock/text.hpp"

namespace tarvo::stock {

namespace {

constexpr std::string_view VALIDATION_LOG_TARGET = "tarvo_tracking_lib::validation";

// An optional "+" and decimal digits only, 1 to 4294967295.
std::optional<std::uint32_t> read_position(std::string_view text)
{
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Tested after each digit, so value is at most 4294967295 before the next multiplication
        // and the 64-bit arithmetic cannot wrap. 4294967296 is refused at its last digit, while
        // 007 reads as 7.
        if (value > UINT32_MAX)
            return std::nullopt;
    }
    if (value == 0)
        return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

// Keeps empty pieces: 5: gives 5 and an empty piece, and 1:2:3 gives three, so from_string can
// tell a missing number from a surplus colon. The pieces are views into the argument.
std::vector<std::string_view> split_at_colons(std::string_view text)
{
    std::vector<std::string_view> pieces;
    while (true) {
        auto colon = text.find(':');
        pieces.push_back(text.substr(0, colon));
        if (colon == std::string_view::npos)
            return pieces;
        text.remove_prefix(colon + 1);
    }
}

} // namespace

Result<LocationRange> LocationRange::from_string(std::string_view door, std::string_view shelf, std::string_view range)
{
    auto trimmed = trim_unicode(range);
    if (trimmed.empty())
        return fail("Position range cannot be empty");

    LocationRange location { std::string(door), std::string(shelf), 0, 0 };
    if (trimmed.find(':') == std::string_view::npos) {
        auto position = read_position(trimmed);
        if (!position)
            return fail("Invalid position '{}': must be a positive number", range);
        // A single position becomes a range with equal ends, so later comparisons deal with one
        // form.
        location.start = location.end = *position;
        return location;
    }

    auto pieces = split_at_colons(trimmed);
    if (pieces.size() != 2)
        return fail("Invalid range format '{}': expected 'start:end'", range);
    auto start = read_position(trim_unicode(pieces[0]));
    if (!start)
        return fail("Invalid start position '{}': must be a positive number", pieces[0]);
    auto end = read_position(trim_unicode(pieces[1]));
    if (!end)
        return fail("Invalid end position '{}': must be a positive number", pieces[1]);
    // Equal ends are refused as well: 5:5 has to be written as 5, which the message suggests.
    if (*start >= *end)
        return fail("Invalid range '{}': start must be less than end (use '{}' for single position)", range, *start);
    location.start = *start;
    location.end = *end;
    return location;
}

Result<void> validate_no_overlap(db::Connection& connection, std::string_view cabinet_id, std::string_view door,
    std::string_view shelf, std::string_view range)
{
    auto wanted = TRY(LocationRange::from_string(door, shelf, range));

    auto database_error = [](std::string const& error) { return fail("Database error: {}", error); };
    // LEFT JOIN keeps locations whose SKU has no product; they occupy the shelf all the same, and
    // an inner join would hide them from the check.
    auto statement = connection.prepare("SELECT ci.position_range, ci.sku, pc.name\n"
                                        "FROM cabinet_inventory ci\n"
                                        "LEFT JOIN product_catalog pc ON ci.sku = pc.sku\n"
                                        "WHERE ci.cabinet_id = ?1 AND ci.door = ?2 AND ci.shelf = ?3");
    if (!statement)
        return database_error(statement.error());
    if (auto bound = statement->bind_all(cabinet_id, door, shelf); !bound)
        return database_error(bound.error());

    while (true) {
        auto row = statement->step();
        if (!row)
            return database_error(row.error());
        // The rows are used up with no overlap found; an empty shelf ends here on the first step.
        if (!*row)
            return {};
        auto stored_range = statement->column_text(0);
        if (!stored_range)
            return database_error(stored_range.error());
        auto sku = statement->column_text(1);
        if (!sku)
            return database_error(sku.error());
        auto name = statement->column_optional_text(2);
        if (!name)
            return database_error(name.error());

        auto existing = LocationRange::from_string(door, shelf, *stored_range);
        if (!existing) {
            // A row written by other means; it cannot be compared, so it does not block.
            logging::warn(
                VALIDATION_LOG_TARGET, "Failed to parse existing range '{}': {}", *stored_range, existing.error());
            continue;
        }
        if (wanted.overlaps(*existing)) {
            // The name is NULL when the SKU has no product, so the message then shows the SKU
            // instead.
            auto label = *name ? **name : fmt::format("SKU {}", *sku);
            return fail("Cannot assign to {}-{}-{}: overlaps with '{}' at {}-{}-{}", door, shelf, range, label, door,
                shelf, *stored_range);
        }
    }
}

} // namespace tarvo::stock
