/*
 * Deletes and counts the stock data on behalf of the commands. The deleting commands share one
 * path: pass the development-mode gate, take a connection, run the deletes, report the change
 * counts. Those that empty several tables wrap the deletes in a transaction, and an early return
 * before the commit undoes them. The two counts skip the gate because they only read.
 */
#include "maintenance/maintenance.hpp"

#include "logging/log.hpp"

namespace tarvo::maintenance {

namespace {

// An unconditional delete of one table; its change count, or the failure named by `what`.
Result<std::int64_t> delete_all(db::Connection& connection, std::string_view sql, std::string_view what)
{
    auto deleted = connection.execute(sql);
    if (!deleted)
        return fail("Failed to delete {}: {}", what, deleted.error());
    return *deleted;
}

// A failure to get a connection is returned as it is; a failure of the query itself gets the
// "Failed to get ... count" prefix.
Result<std::uint32_t> count_rows(db::Database const& database, std::string_view sql, std::string_view what)
{
    auto guard = TRY(database.get_connection());
    // The lambda gives TRY a nearer place to return to, so errors from prepare, step and the
    // column read all meet at the one check below. It also ends the statement's life before the
    // connection guard goes.
    auto counted = [&]() -> Result<std::uint32_t> {
        auto statement = TRY(guard->prepare(sql));
        if (!TRY(statement.step()))
            return fail_text("Query returned no rows");
        return statement.column_uint32(0);
    }();
    if (!counted)
        return fail("Failed to get {} count: {}", what, counted.error());
    return counted;
}

} // namespace

Result<void> require_dev_mode(config::AppConfig const* config)
{
    // The null test must come first; a configuration that is absent counts as development mode
    // being off.
    if (!config || !config->system.dev_mode)
        return fail_text(std::string(DEV_MODE_REFUSAL));
    return {};
}

void trigger_api_resync(sync::OptionalApiClient const& api)
{
    if (!api)
        return;
    logging::info(DATABASE_LOG_TARGET, "API: database reset detected — initial sync will run on next startup");
}

// The items go first because they refer to events and to inventory rows, which could otherwise
// refuse to be deleted. The first failure ends the run with earlier deletes already done, so
// undoing them is left to the caller's transaction.
Result<DeletedRows> delete_stock_data(db::Connection& connection)
{
    DeletedRows deleted;
    deleted.event_items = TRY(delete_all(connection, "DELETE FROM event_items", "event_items"));
    deleted.events = TRY(delete_all(connection, "DELETE FROM events", "events"));
    deleted.patients = TRY(delete_all(connection, "DELETE FROM patients", "patients"));
    deleted.inventory = TRY(delete_all(connection, "DELETE FROM cabinet_inventory", "inventory"));
    return deleted;
}

// Hands the open transaction to the caller, who must keep it alive until commit_transaction;
// letting it go out of scope earlier rolls the work back.
Result<db::Transaction> begin_transaction(db::Connection& connection)
{
    auto transaction = db::Transaction::begin(connection);
    if (!transaction)
        return fail("Failed to start transaction: {}", transaction.error());
    return transaction;
}

Result<void> commit_transaction(db::Transaction& transaction)
{
    // The transaction rolls back whatever a failed COMMIT left open.
    if (auto committed = transaction.commit(); !committed)
        return fail("Failed to commit transaction: {}", committed.error());
    return {};
}

Result<std::string> clean_database(
    config::AppConfig const* config, db::Database const& database, sync::OptionalApiClient const& api)
{
    TRY_VOID(require_dev_mode(config));
    auto guard = TRY(database.get_connection());
    // Declared after the guard, so on an early return the transaction is destroyed first and rolls
    // back while the connection is still held.
    auto transaction = TRY(begin_transaction(*guard));
    auto deleted = TRY(delete_stock_data(*guard));
    TRY_VOID(commit_transaction(transaction));
    // Comes after the commit, so the log does not announce a reset that was rolled back.
    trigger_api_resync(api);
    return fmt::format("Database cleaned successfully. Deleted: {} event_items, {} events, {} patients, {} inventory "
                       "items. Products preserved.",
        deleted.event_items, deleted.events, deleted.patients, deleted.inventory);
}

Result<std::string> delete_all_events(config::AppConfig const* config, db::Database const& database)
{
    TRY_VOID(require_dev_mode(config));
    auto guard = TRY(database.get_connection());
    // One transaction, so a failing second delete cannot leave events without their items.
    auto transaction = TRY(begin_transaction(*guard));
    TRY_VOID(delete_all(*guard, "DELETE FROM event_items", "event_items"));
    // Only this count is reported; the number of deleted items is dropped.
    auto events = TRY(delete_all(*guard, "DELETE FROM events", "events"));
    TRY_VOID(commit_transaction(transaction));
    return fmt::format("Deleted {} events", events);
}

Result<std::string> delete_all_patients(config::AppConfig const* config, db::Database const& database)
{
    TRY_VOID(require_dev_mode(config));
    auto guard = TRY(database.get_connection());
    // A single DELETE takes effect as a whole or not at all, so no explicit transaction is opened.
    auto patients = TRY(delete_all(*guard, "DELETE FROM patients", "patients"));
    return fmt::format("Deleted {} patients", patients);
}

Result<std::string> delete_all_inventory(config::AppConfig const* config, db::Database const& database)
{
    TRY_VOID(require_dev_mode(config));
    auto guard = TRY(database.get_connection());
    // One statement covers every cabinet and door, not just the active cabinet, and the catalogue
    // is left as it is.
    auto inventory = TRY(delete_all(*guard, "DELETE FROM cabinet_inventory", "inventory"));
    return fmt::format("Deleted {} inventory items", inventory);
}

Result<std::uint32_t> get_events_count(db::Database const& database)
{
    return count_rows(database, "SELECT COUNT(*) FROM events", "events");
}

Result<std::uint32_t> get_event_items_count(db::Database const& database)
{
    return count_rows(database, "SELECT COUNT(*) FROM event_items", "event_items");
}

} // namespace tarvo::maintenance
