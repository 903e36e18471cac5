/*
 * Builds the table that ties each maintenance command name to its function, the pool it runs on
 * and the sources of its arguments. The sources stand in the order of the function's parameters.
 * Where a function starts with the configuration, a wrapper supplies it, so the row lists only
 * what follows.
 */
#include "maintenance/commands.hpp"

#include "maintenance/demo_inventory_generator.hpp"
#include "maintenance/demo_patients.hpp"
#include "maintenance/maintenance.hpp"
#include "maintenance/quick_reset.hpp"

namespace tarvo::maintenance {

namespace {

// A body whose first parameter is the configuration, called with the process-wide one.
template <typename Body> auto with_global_config(Body body)
{
    // The configuration is looked up at each call, not when the table is built, so the body gets
    // whatever is in force at that moment. The other arguments pass through by reference.
    return [body](auto&... args) { return body(config::AppConfig::global(), args...); };
}

} // namespace

std::vector<ipc::CommandEntry> commands()
{
    using ipc::Runs;
    using sync::OptionalApiClient;
    auto db_arg = [] { return ipc::state<db::Database>("db"); };
    auto api_arg = [] { return ipc::state<OptionalApiClient>("api"); };

    return {
        ipc::command("clean_database", Runs::Pool, with_global_config(clean_database), db_arg(), api_arg()),
        ipc::command("create_demo_inventory", Runs::Pool, with_global_config(create_demo_inventory), db_arg(),
            ipc::text_list("selectedDoors")),
        ipc::command("create_demo_patients", Runs::Pool, create_demo_patients, db_arg(), ipc::uint32("numPatients")),
        ipc::command("delete_all_events", Runs::Pool, with_global_config(delete_all_events), db_arg()),
        ipc::command("delete_all_inventory", Runs::Pool, with_global_config(delete_all_inventory), db_arg()),
        ipc::command("delete_all_patients", Runs::Pool, with_global_config(delete_all_patients), db_arg()),
        ipc::command("get_event_items_count", Runs::Pool, get_event_items_count, db_arg()),
        ipc::command("get_events_count", Runs::Pool, get_events_count, db_arg()),
        ipc::command("quick_reset_database", Runs::Pool, with_global_config(quick_reset_database), db_arg(), api_arg()),
    };
}

} // namespace tarvo::maintenance
