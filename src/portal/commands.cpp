#include "portal/commands.hpp"

#include <chrono>

#include "db/database.hpp"
#include "portal/dashboard.hpp"

namespace tarvo::portal {
namespace {

constexpr std::int64_t THIRTY_DAYS_SECONDS = 2'592'000;

// Each command keeps the shared connection from its first statement to its
// last.
template <typename Query>
auto with_connection(db::Database& database, Query query) -> decltype(query(std::declval<db::Connection&>()))
{
    auto guard = database.get_connection();
    if (!guard)
        return fail("Failed to get database connection: {}", guard.error());
    return query(guard->connection());
}

std::int64_t now_seconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

std::vector<ipc::CommandEntry> commands()
{
    using ipc::Runs;
    auto db_arg = [] { return ipc::state<db::Database>("db"); };

    auto summary = [](db::Database& database, std::string const& cabinet_id, std::optional<std::uint32_t> limit) {
        return with_connection(database, [&](db::Connection& connection) {
            return query_dashboard_summary(connection, cabinet_id, limit.value_or(15));
        });
    };
    auto activity = [](db::Database& database, std::string const& user_id, std::optional<std::int64_t> since,
                        std::optional<std::uint32_t> limit) {
        return with_connection(database, [&](db::Connection& connection) {
            return query_user_activity(
                connection, user_id, since.value_or(now_seconds() - THIRTY_DAYS_SECONDS), limit.value_or(50));
        });
    };
    auto top = [](db::Database& database, std::optional<std::uint32_t> limit) {
        return with_connection(
            database, [&](db::Connection& connection) { return query_top_dispensed(connection, limit.value_or(5)); });
    };

    return {
        ipc::command("get_dashboard_summary", Runs::Pool, summary, db_arg(), ipc::text("cabinetId"),
            ipc::optional_uint32("limit")),
        ipc::command("get_user_activity", Runs::Pool, activity, db_arg(), ipc::text("userId"),
            ipc::optional_int64("since"), ipc::optional_uint32("limit")),
        ipc::command("get_top_dispensed", Runs::Pool, top, db_arg(), ipc::optional_uint32("limit")),
    };
}

} // namespace tarvo::portal
