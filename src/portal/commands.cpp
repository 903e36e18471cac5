/*
 * Offers the dashboard queries as IPC commands run on the pool. User activity and top products
 * borrow a connection, query it and return records on each call. The summary goes through the
 * database's answer cache instead and returns JSON text that is already encoded.
 */
#include "portal/commands.hpp"

#include "core/clock.hpp"
#include "db/database.hpp"
#include "portal/answer_cache.hpp"
#include "portal/dashboard.hpp"

namespace tarvo::portal {
namespace {

// 30 × 86,400 seconds: at 1,700,000,000 the default window starts at 1,697,408,000.
constexpr std::int64_t THIRTY_DAYS_SECONDS = 2'592'000;

// Each command keeps the shared connection from its first statement to its
// last.
template <typename Query>
auto with_connection(db::Database& database, Query query) -> decltype(query(std::declval<db::Connection&>()))
{
    // The guard lives until the query has returned, so the result must not refer to the
    // connection.
    auto guard = database.get_connection();
    if (!guard)
        return fail("Failed to get database connection: {}", guard.error());
    return query(guard->connection());
}

// The database handle itself, which names its answer cache.
struct DatabaseHandleArg {
    using Stored = std::shared_ptr<db::Database>;
    Result<Stored> decode(ipc::CallContext const& call) const { return ipc::state<db::Database>("db").decode(call); }
    static Stored& pass(Stored& stored) { return stored; }
};

// The summary's answer as the dispatcher writes a record, kept in the database's answer cache
// until the data changes.
Result<ipc::JsonText> cached_summary(
    std::shared_ptr<db::Database> const& database, std::string const& cabinet_id, std::uint32_t limit)
{
    // The length marks where the id ends, whatever it contains: id "a 5" with limit 15 gives "ipc
    // summary 3:a 5 15". The prefix sets these keys apart in the shared cache.
    auto key = fmt::format("ipc summary {}:{} {}", cabinet_id.size(), cabinet_id, limit);
    // Runs only on a miss, so a hit borrows no connection for the query.
    auto bytes = TRY(AnswerCache::of(database)->through(key, [&]() -> Result<std::string> {
        auto summary = TRY(with_connection(*database,
            [&](db::Connection& connection) { return query_dashboard_summary(connection, cabinet_id, limit); }));
        // An exception becomes a failed Result, which is returned to the caller and not cached.
        try {
            return dump_json(Json(summary));
        } catch (std::exception const& error) {
            return fail("Failed to serialize response: {}", error.what());
        }
    }));
    return ipc::JsonText { *bytes };
}

} // namespace

std::vector<ipc::CommandEntry> commands()
{
    using ipc::Runs;
    auto db_arg = [] { return ipc::state<db::Database>("db"); };

    // The default is applied before the key is built, so an omitted limit and an explicit 15 share
    // one entry.
    auto summary
        = [](std::shared_ptr<db::Database> const& database, std::string const& cabinet_id,
              std::optional<std::uint32_t> limit) { return cached_summary(database, cabinet_id, limit.value_or(15)); };
    auto activity = [](db::Database& database, std::string const& user_id, std::optional<std::int64_t> since,
                        std::optional<std::uint32_t> limit) {
        return with_connection(database, [&](db::Connection& connection) {
            return query_user_activity(
                connection, user_id, since.value_or(unix_seconds_now() - THIRTY_DAYS_SECONDS), limit.value_or(50));
        });
    };
    auto top = [](db::Database& database, std::optional<std::uint32_t> limit) {
        return with_connection(
            database, [&](db::Connection& connection) { return query_top_dispensed(connection, limit.value_or(5)); });
    };

    // Argument readers follow the order of each handler's parameters. The summary takes the owning
    // handle because the cache is found by ownership; the others need only the database.
    return {
        ipc::command("get_dashboard_summary", Runs::Pool, summary, DatabaseHandleArg {}, ipc::text("cabinetId"),
            ipc::optional_uint32("limit")),
        ipc::command("get_user_activity", Runs::Pool, activity, db_arg(), ipc::text("userId"),
            ipc::optional_int64("since"), ipc::optional_uint32("limit")),
        ipc::command("get_top_dispensed", Runs::Pool, top, db_arg(), ipc::optional_uint32("limit")),
    };
}

} // namespace tarvo::portal
