#include "sync/models.hpp"

#include <set>

namespace tarvo::sync {

namespace {

template <typename T>
void put_optional(Json& json, char const* key, std::optional<T> const& value)
{
    if (value)
        json[key] = *value;
}

// A field with a default: absent gives the default, null is refused like a wrong type.
template <typename T, typename Reader>
Result<void> with_default(json_read::Fields const& fields, char const* key, T& out, Reader reader)
{
    auto const* value = fields.find(key);
    if (!value)
        return {};
    out = TRY(reader(*value));
    return {};
}

} // namespace

void to_json(Json& json, ApiEventItem const& item)
{
    json = Json::object();
    json["inventoryId"] = item.inventory_id;
    json["quantity"] = item.quantity;
    put_optional(json, "batchNumber", item.batch_number);
    put_optional(json, "expiryDate", item.expiry_date);
    put_optional(json, "reason", item.reason);
}

void to_json(Json& json, ApiEvent const& event)
{
    json = Json::object();
    put_optional(json, "id", event.id);
    json["type"] = event.type;
    json["userId"] = event.user_id;
    put_optional(json, "patientId", event.patient_id);
    json["timestamp"] = event.timestamp;
    put_optional(json, "notes", event.notes);
    put_optional(json, "videoFilename", event.video_filename);
    json["items"] = event.items;
}

void to_json(Json& json, ApiPatient const& patient)
{
    json = Json::object();
    put_optional(json, "id", patient.id);
    json["name"] = patient.name;
    put_optional(json, "bed", patient.bed);
    put_optional(json, "admissionDate", patient.admission_date);
    json["status"] = patient.status;
    put_optional(json, "updatedAt", patient.updated_at);
}

void to_json(Json& json, ApiProduct const& product)
{
    json = Json::object();
    json["sku"] = product.sku;
    json["name"] = product.name;
    put_optional(json, "manufacturer", product.manufacturer);
    put_optional(json, "category", product.category);
    json["requiresTracking"] = product.requires_tracking;
    put_optional(json, "unitType", product.unit_type);
    put_optional(json, "description", product.description);
    json["createdAt"] = product.created_at;
    put_optional(json, "updatedAt", product.updated_at);
}

void to_json(Json& json, ApiInventoryItem const& item)
{
    json = Json::object();
    put_optional(json, "id", item.id);
    json["cabinetId"] = item.cabinet_id;
    json["sku"] = item.sku;
    json["door"] = item.door;
    json["shelf"] = item.shelf;
    json["positionRange"] = item.position_range;
    json["stock"] = item.stock;
    json["updatedAt"] = item.updated_at;
}

void to_json(Json& json, ApiCabinetConfig const& config)
{
    json = Json::object();
    put_optional(json, "location", config.location);
    put_optional(json, "numDoors", config.num_doors);
    put_optional(json, "numShelves", config.num_shelves);
    put_optional(json, "numPositionsPerShelf", config.num_positions_per_shelf);
    put_optional(json, "updatedAt", config.updated_at);
}

void to_json(Json& json, ProductSyncRequest const& request)
{
    json = Json::object();
    json["items"] = Json::array();
    for (auto const& item : request.items)
        json["items"].push_back(item);
}

void to_json(Json& json, InventorySyncRequest const& request)
{
    json = Json::object();
    json["items"] = Json::array();
    for (auto const& item : request.items)
        json["items"].push_back(item);
}

Result<ProductSyncResult> ProductSyncResult::from_json(Json const& json)
{
    json_read::Fields fields(json);
    TRY_VOID(fields.check_object("ProductSyncResult"));
    ProductSyncResult result;
    TRY_VOID(fields.required("processed", result.processed, json_read::int64));
    return result;
}

Result<SyncResult> SyncResult::from_json(Json const& json)
{
    json_read::Fields fields(json);
    TRY_VOID(fields.check_object("SyncResult"));
    SyncResult result;
    TRY_VOID(fields.required("synced", result.synced, json_read::int64));
    TRY_VOID(with_default(fields, "conflicts", result.conflicts, json_read::int64));
    TRY_VOID(with_default(fields, "skippedIds", result.skipped_ids, json_read::text_list));
    return result;
}

Result<PullCabinetConfig> PullCabinetConfig::from_json(Json const& json)
{
    json_read::Fields fields(json);
    TRY_VOID(fields.check_object("PullCabinetConfig"));
    PullCabinetConfig config;
    TRY_VOID(fields.required("id", config.id, json_read::text));
    TRY_VOID(fields.required("cabinetId", config.cabinet_id, json_read::text));
    TRY_VOID(fields.optional("location", config.location, json_read::text));
    TRY_VOID(fields.required("numDoors", config.num_doors, json_read::int64));
    TRY_VOID(fields.required("numShelves", config.num_shelves, json_read::int64));
    TRY_VOID(fields.required("numPositionsPerShelf", config.num_positions_per_shelf, json_read::int64));
    TRY_VOID(fields.required("createdAt", config.created_at, json_read::int64));
    TRY_VOID(fields.optional("updatedAt", config.updated_at, json_read::int64));
    return config;
}

Result<PullInventoryItem> PullInventoryItem::from_json(Json const& json)
{
    json_read::Fields fields(json);
    TRY_VOID(fields.check_object("PullInventoryItem"));
    PullInventoryItem item;
    TRY_VOID(fields.required("id", item.id, json_read::text));
    TRY_VOID(fields.required("cabinetId", item.cabinet_id, json_read::text));
    TRY_VOID(fields.required("sku", item.sku, json_read::text));
    TRY_VOID(fields.required("door", item.door, json_read::text));
    TRY_VOID(fields.required("shelf", item.shelf, json_read::text));
    TRY_VOID(fields.required("positionRange", item.position_range, json_read::text));
    TRY_VOID(fields.required("stock", item.stock, json_read::int64));
    TRY_VOID(fields.required("createdAt", item.created_at, json_read::int64));
    TRY_VOID(fields.optional("updatedAt", item.updated_at, json_read::int64));
    return item;
}

Result<PullPatient> PullPatient::from_json(Json const& json)
{
    json_read::Fields fields(json);
    TRY_VOID(fields.check_object("PullPatient"));
    PullPatient patient;
    TRY_VOID(fields.required("id", patient.id, json_read::text));
    TRY_VOID(fields.required("name", patient.name, json_read::text));
    TRY_VOID(fields.optional("bed", patient.bed, json_read::text));
    TRY_VOID(fields.optional("admissionDate", patient.admission_date, json_read::int64));
    TRY_VOID(fields.required("status", patient.status, json_read::text));
    TRY_VOID(fields.optional("lastDispensation", patient.last_dispensation, json_read::int64));
    TRY_VOID(fields.required("createdAt", patient.created_at, json_read::int64));
    TRY_VOID(fields.optional("updatedAt", patient.updated_at, json_read::int64));
    return patient;
}

Result<PullProduct> PullProduct::from_json(Json const& json)
{
    json_read::Fields fields(json);
    TRY_VOID(fields.check_object("PullProduct"));
    PullProduct product;
    TRY_VOID(fields.required("id", product.id, json_read::text));
    TRY_VOID(fields.required("sku", product.sku, json_read::text));
    TRY_VOID(fields.required("name", product.name, json_read::text));
    TRY_VOID(fields.optional("manufacturer", product.manufacturer, json_read::text));
    TRY_VOID(fields.optional("category", product.category, json_read::text));
    TRY_VOID(fields.required("requiresTracking", product.requires_tracking, json_read::boolean));
    TRY_VOID(fields.optional("unitType", product.unit_type, json_read::text));
    TRY_VOID(fields.optional("description", product.description, json_read::text));
    TRY_VOID(fields.required("createdAt", product.created_at, json_read::int64));
    TRY_VOID(fields.optional("updatedAt", product.updated_at, json_read::int64));
    return product;
}

Result<PullChangesData> PullChangesData::from_json(Json const& json)
{
    json_read::Fields fields(json);
    TRY_VOID(fields.check_object("PullChangesData"));
    PullChangesData data;
    TRY_VOID(fields.optional("config", data.config, PullCabinetConfig::from_json));
    TRY_VOID(fields.required("products", data.products, json_read::list_of<PullProduct>));
    TRY_VOID(fields.required("inventory", data.inventory, json_read::list_of<PullInventoryItem>));
    TRY_VOID(fields.required("patients", data.patients, json_read::list_of<PullPatient>));
    TRY_VOID(with_default(fields, "deletedInventoryIds", data.deleted_inventory_ids, json_read::text_list));
    TRY_VOID(with_default(fields, "deletedProductIds", data.deleted_product_ids, json_read::text_list));
    TRY_VOID(fields.required("serverTimestamp", data.server_timestamp, json_read::int64));
    return data;
}

} // namespace tarvo::sync
