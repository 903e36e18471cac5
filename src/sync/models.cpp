/*
 * Fixes the JSON form of the records exchanged with the remote tracking API, binding camelCase
 * keys to members in constexpr tables. Push records are only written, through the to_json
 * overloads; reply records are only read, through from_json functions that answer a Result.
 * ApiClient hands over and receives whole records, so key names are decided here and not in the
 * client. The word around each key (required, omissible or defaulted) sets how an absent value is
 * treated, and changing it alters what is sent or which replies are accepted.
 */
#include "sync/models.hpp"

#include "core/record_fields.hpp"

namespace tarvo::sync {

namespace {

using fields::defaulted;
using fields::describe;
using fields::omissible;
using fields::required;

// Push records.

constexpr auto api_event_item
    = describe<ApiEventItem>("ApiEventItem", required("inventoryId", &ApiEventItem::inventory_id),
        required("quantity", &ApiEventItem::quantity), omissible("batchNumber", &ApiEventItem::batch_number),
        omissible("expiryDate", &ApiEventItem::expiry_date), omissible("reason", &ApiEventItem::reason));

// The id, patient, notes and video name are omissible, so an event can be pushed without them. No
// key names the cabinet.
constexpr auto api_event
    = describe<ApiEvent>("ApiEvent", omissible("id", &ApiEvent::id), required("type", &ApiEvent::type),
        required("userId", &ApiEvent::user_id), omissible("patientId", &ApiEvent::patient_id),
        required("timestamp", &ApiEvent::timestamp), omissible("notes", &ApiEvent::notes),
        omissible("videoFilename", &ApiEvent::video_filename), required("items", &ApiEvent::items));

// Name and status are the two values a pushed patient must have. The id may be absent, in which
// case ApiClient logs the patient as "auto".
constexpr auto api_patient
    = describe<ApiPatient>("ApiPatient", omissible("id", &ApiPatient::id), required("name", &ApiPatient::name),
        omissible("bed", &ApiPatient::bed), omissible("admissionDate", &ApiPatient::admission_date),
        required("status", &ApiPatient::status), omissible("updatedAt", &ApiPatient::updated_at));

// A pushed product has no id key and is identified by its sku, whereas the pulled form requires
// both. This is also the one push record with a createdAt.
constexpr auto api_product = describe<ApiProduct>("ApiProduct", required("sku", &ApiProduct::sku),
    required("name", &ApiProduct::name), omissible("manufacturer", &ApiProduct::manufacturer),
    omissible("category", &ApiProduct::category), required("requiresTracking", &ApiProduct::requires_tracking),
    omissible("unitType", &ApiProduct::unit_type), omissible("description", &ApiProduct::description),
    required("createdAt", &ApiProduct::created_at), omissible("updatedAt", &ApiProduct::updated_at));

// The cabinet is repeated in each item because the enclosing request holds nothing but the list.
// Here updatedAt is required, while the patient, product and configuration records may omit it.
constexpr auto api_inventory_item = describe<ApiInventoryItem>("ApiInventoryItem",
    omissible("id", &ApiInventoryItem::id), required("cabinetId", &ApiInventoryItem::cabinet_id),
    required("sku", &ApiInventoryItem::sku), required("door", &ApiInventoryItem::door),
    required("shelf", &ApiInventoryItem::shelf), required("positionRange", &ApiInventoryItem::position_range),
    required("stock", &ApiInventoryItem::stock), required("updatedAt", &ApiInventoryItem::updated_at));

// Every key is omissible, so a configuration can be sent in part. The cabinet's id is not among
// them: sync_config puts it in the request path.
constexpr auto api_cabinet_config
    = describe<ApiCabinetConfig>("ApiCabinetConfig", omissible("location", &ApiCabinetConfig::location),
        omissible("numDoors", &ApiCabinetConfig::num_doors), omissible("numShelves", &ApiCabinetConfig::num_shelves),
        omissible("numPositionsPerShelf", &ApiCabinetConfig::num_positions_per_shelf),
        omissible("updatedAt", &ApiCabinetConfig::updated_at));

// Wraps the list in an object, so the body is {"items": [...]} and not a bare array. The inventory
// request below uses the same key.
constexpr auto product_sync_request
    = describe<ProductSyncRequest>("ProductSyncRequest", required("items", &ProductSyncRequest::items));

constexpr auto inventory_sync_request
    = describe<InventorySyncRequest>("InventorySyncRequest", required("items", &InventorySyncRequest::items));

// Reply records.

constexpr auto product_sync_result
    = describe<ProductSyncResult>("ProductSyncResult", required("processed", &ProductSyncResult::processed));

// Only the synced count has to be present: {"synced": 5} is accepted, and the other two take their
// defaults. A reply without it fails to parse even though the status was a success.
constexpr auto sync_result = describe<SyncResult>("SyncResult", required("synced", &SyncResult::synced),
    defaulted("conflicts", &SyncResult::conflicts), defaulted("skippedIds", &SyncResult::skipped_ids));

// Unlike the pushed configuration, this one must state all three sizes. The record's id and the
// cabinetId are separate keys, and both are required.
constexpr auto pull_cabinet_config
    = describe<PullCabinetConfig>("PullCabinetConfig", required("id", &PullCabinetConfig::id),
        required("cabinetId", &PullCabinetConfig::cabinet_id), omissible("location", &PullCabinetConfig::location),
        required("numDoors", &PullCabinetConfig::num_doors), required("numShelves", &PullCabinetConfig::num_shelves),
        required("numPositionsPerShelf", &PullCabinetConfig::num_positions_per_shelf),
        required("createdAt", &PullCabinetConfig::created_at), omissible("updatedAt", &PullCabinetConfig::updated_at));

// The two dates swap roles compared with the pushed item: createdAt is required and updatedAt may
// be missing, so code that reads these records can count only on createdAt. The id, omissible on
// push, is required here.
constexpr auto pull_inventory_item
    = describe<PullInventoryItem>("PullInventoryItem", required("id", &PullInventoryItem::id),
        required("cabinetId", &PullInventoryItem::cabinet_id), required("sku", &PullInventoryItem::sku),
        required("door", &PullInventoryItem::door), required("shelf", &PullInventoryItem::shelf),
        required("positionRange", &PullInventoryItem::position_range), required("stock", &PullInventoryItem::stock),
        required("createdAt", &PullInventoryItem::created_at), omissible("updatedAt", &PullInventoryItem::updated_at));

// The lastDispensation key exists only in this direction; a pushed patient has no such value.
constexpr auto pull_patient
    = describe<PullPatient>("PullPatient", required("id", &PullPatient::id), required("name", &PullPatient::name),
        omissible("bed", &PullPatient::bed), omissible("admissionDate", &PullPatient::admission_date),
        required("status", &PullPatient::status), omissible("lastDispensation", &PullPatient::last_dispensation),
        required("createdAt", &PullPatient::created_at), omissible("updatedAt", &PullPatient::updated_at));

// Has the keys of the pushed product plus a required id, so a key renamed on one side usually has
// to be renamed on the other too.
constexpr auto pull_product
    = describe<PullProduct>("PullProduct", required("id", &PullProduct::id), required("sku", &PullProduct::sku),
        required("name", &PullProduct::name), omissible("manufacturer", &PullProduct::manufacturer),
        omissible("category", &PullProduct::category), required("requiresTracking", &PullProduct::requires_tracking),
        omissible("unitType", &PullProduct::unit_type), omissible("description", &PullProduct::description),
        required("createdAt", &PullProduct::created_at), omissible("updatedAt", &PullProduct::updated_at));

// The three record lists must be present even when nothing changed:
// {"products":[],"inventory":[],"patients":[],"serverTimestamp":100} is a complete reply, with no
// configuration and default deletion lists. Deletions are listed for inventory and products; there
// is no such list for patients.
constexpr auto pull_changes_data = describe<PullChangesData>("PullChangesData",
    omissible("config", &PullChangesData::config), required("products", &PullChangesData::products),
    required("inventory", &PullChangesData::inventory), required("patients", &PullChangesData::patients),
    defaulted("deletedInventoryIds", &PullChangesData::deleted_inventory_ids),
    defaulted("deletedProductIds", &PullChangesData::deleted_product_ids),
    required("serverTimestamp", &PullChangesData::server_timestamp));

} // namespace

// The item overload is declared ahead of the event's because events contain items; both are in the
// records' namespace, where argument-dependent lookup finds them.
void to_json(Json& json, ApiEventItem const& item) { api_event_item.write(json, item); }
void to_json(Json& json, ApiEvent const& event) { api_event.write(json, event); }
void to_json(Json& json, ApiPatient const& patient) { api_patient.write(json, patient); }
void to_json(Json& json, ApiProduct const& product) { api_product.write(json, product); }
void to_json(Json& json, ApiInventoryItem const& item) { api_inventory_item.write(json, item); }
void to_json(Json& json, ApiCabinetConfig const& config) { api_cabinet_config.write(json, config); }
// The two wrappers exist just for the body of one request: ApiClient builds them in place around
// the caller's list.
void to_json(Json& json, ProductSyncRequest const& request) { product_sync_request.write(json, request); }
void to_json(Json& json, InventorySyncRequest const& request) { inventory_sync_request.write(json, request); }

// An error from these readers is a reply that arrived but does not fit its table; ApiClient puts
// "Failed to parse ..." in front of it, which sets it apart from a failed request.
Result<ProductSyncResult> ProductSyncResult::from_json(Json const& json) { return product_sync_result.read(json); }
Result<SyncResult> SyncResult::from_json(Json const& json) { return sync_result.read(json); }
Result<PullCabinetConfig> PullCabinetConfig::from_json(Json const& json) { return pull_cabinet_config.read(json); }
Result<PullInventoryItem> PullInventoryItem::from_json(Json const& json) { return pull_inventory_item.read(json); }
Result<PullPatient> PullPatient::from_json(Json const& json) { return pull_patient.read(json); }
Result<PullProduct> PullProduct::from_json(Json const& json) { return pull_product.read(json); }
// Reads the inner object only. The envelope around it is ApiDataResponse, which pull_changes
// parses and then drops.
Result<PullChangesData> PullChangesData::from_json(Json const& json) { return pull_changes_data.read(json); }

} // namespace tarvo::sync
