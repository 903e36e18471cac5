/*
 * Reads and writes single text values in the user_preferences table. A read has three outcomes: a
 * failure named after the step that broke, success without a value for an unknown key, and success
 * with the text. A write is a single statement, so it needs no explicit transaction.
 */
#include "users/preferences.hpp"

#include "logging/log.hpp"

namespace tarvo::users {
namespace {

constexpr std::string_view PREFERENCE_GET_SQL
    = "SELECT preference_value FROM user_preferences WHERE preference_key = ?";

// OR REPLACE deletes the row that conflicts on a unique key and inserts a new one, so a column not
// listed here would fall back to its default.
constexpr std::string_view PREFERENCE_SET_SQL = "INSERT OR REPLACE INTO user_preferences\n"
                                                "         (preference_key, preference_value, updated_at)\n"
                                                "         VALUES (?1, ?2, CURRENT_TIMESTAMP)";

} // namespace

Result<std::optional<std::string>> preference_get(std::string const& key)
{
    auto connection = TRY(db::open_kiosk_state());
    auto statement = connection.prepare(PREFERENCE_GET_SQL);
    if (!statement)
        return fail("Failed to prepare preference get statement: {}", statement.error());
    if (auto bound = statement->bind_text(1, key); !bound)
        return fail("Failed to execute preference get: {}", bound.error());
    auto has_row = statement->step();
    if (!has_row)
        return fail("Failed to get next row: {}", has_row.error());
    // A missing key is an answer, not an error; the empty optional keeps it distinct from a stored
    // empty text.
    if (!*has_row) {
        logging::debug(LOG_TARGET, "Preference not found: {}", key);
        return std::optional<std::string> {};
    }
    auto value = statement->column_text(0);
    if (!value)
        return fail("Failed to read preference value: {}", value.error());
    logging::debug(LOG_TARGET, "Preference retrieved: {} = {}", key, *value);
    return std::optional<std::string>(std::move(*value));
}

Result<void> preference_set(std::string const& key, std::string const& value)
{
    auto connection = TRY(db::open_kiosk_state());
    if (auto written = connection.execute(PREFERENCE_SET_SQL, key, value); !written)
        return fail("Failed to execute preference set: {}", written.error());
    logging::debug(LOG_TARGET, "Preference set: {} = {}", key, value);
    return {};
}

} // namespace tarvo::users
