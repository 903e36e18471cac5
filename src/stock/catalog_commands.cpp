/*
 * Builds the table that ties command names to the catalogue, inventory, demo stock and patient
 * functions. Each entry pairs a function with descriptors for its arguments, taken either from
 * shared state or by name from the request, and the descriptors stand in the order of the
 * function's parameters. Two functions are reached through small lambdas that adapt the call; the
 * others are registered directly.
 */
#include "stock/catalog_commands.hpp"

#include "stock/catalog.hpp"
#include "stock/demo_doors_e_to_p.hpp"
#include "stock/inventory.hpp"
#include "stock/patients.hpp"

namespace tarvo::stock {

std::vector<ipc::CommandEntry> catalog_commands()
{
    using ipc::Runs;
    // Called anew for each entry, so that every command gets a descriptor of its own.
    auto db_arg = [] { return ipc::state<db::Database>("db"); };
    auto api_arg = [] { return ipc::state<sync::OptionalApiClient>("api"); };

    // Packs the separate request arguments into one NewProduct. They come as non-const references
    // so that the strings can be moved out, which means they are used up by one call. The
    // initialisers are positional and must follow the field order of NewProduct: swapping sku and
    // name would still compile.
    auto create
        = [](db::Database& database, sync::OptionalApiClient& client, std::string& sku, std::string& name,
              std::optional<std::string>& manufacturer, std::optional<std::string>& category, bool requires_tracking,
              std::optional<std::string>& unit_type, std::optional<std::string>& description) {
              return create_product(database, client,
                  NewProduct { std::move(sku), std::move(name), std::move(manufacturer), std::move(category),
                      requires_tracking, std::move(unit_type), std::move(description) });
          };
    auto create_patient = [](db::Database& database, sync::OptionalApiClient& client, std::string& descriptor) {
        return create_temporal_patient(database, client, descriptor);
    };

    std::vector<ipc::CommandEntry> entries;
    entries.push_back(ipc::command("get_product_catalog", Runs::Pool, get_product_catalog, db_arg()));
    entries.push_back(ipc::command("get_product_by_sku", Runs::Pool, get_product_by_sku, db_arg(), ipc::text("sku")));
    entries.push_back(ipc::command(
        "search_products", Runs::Pool, search_products, db_arg(), ipc::text("cabinetId"), ipc::text("query")));
    // The quoted names are the keys looked up in the request, in camel case where the C++ name is
    // not, as with requiresTracking. Changing one changes what callers have to send.
    entries.push_back(ipc::command("create_product", Runs::Pool, create, db_arg(), api_arg(), ipc::text("sku"),
        ipc::text("name"), ipc::optional_text("manufacturer"), ipc::optional_text("category"),
        ipc::boolean("requiresTracking"), ipc::optional_text("unitType"), ipc::optional_text("description")));
    entries.push_back(ipc::command("add_inventory_item", Runs::Pool, add_inventory_item, db_arg(),
        ipc::text("cabinetId"), ipc::text("sku"), ipc::text("door"), ipc::text("shelf"), ipc::text("positionRange"),
        ipc::int32("initialStock")));
    entries.push_back(
        ipc::command("get_cabinet_inventory", Runs::Pool, get_cabinet_inventory, db_arg(), ipc::text("cabinetId")));
    entries.push_back(
        ipc::command("load_demo_inventory_doors_efgh", Runs::Pool, load_demo_inventory_doors_efgh, db_arg()));
    entries.push_back(ipc::command("get_patients", Runs::Pool, get_patients, db_arg()));
    entries.push_back(ipc::command(
        "get_patient_dispensations", Runs::Pool, get_patient_dispensations, db_arg(), ipc::text("patientId")));
    entries.push_back(ipc::command(
        "create_temporal_patient", Runs::Pool, create_patient, db_arg(), api_arg(), ipc::text("descriptor")));
    return entries;
}

} // namespace tarvo::stock
