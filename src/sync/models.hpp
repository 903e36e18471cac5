/*
 * Push records leave through the to_json overloads. Reply records enter through parse_reply, which
 * parses the body and hands it to the record's own from_json, so a caller gets a whole record or
 * an error. pull_and_apply writes PullChangesData to the local database, where a pulled record
 * that matches a local row competes with it by timestamp.
 */
#pragma once

// The records exchanged with the remote tracking server, with camelCase keys. Push records
// are written in field order and leave absent optional fields out (never null); reply
// records are read by key, skip unknown keys and refuse missing required keys, wrong types,
// null for a required field and repeated keys.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/record_fields.hpp"
#include "core/result.hpp"

namespace tarvo::sync {

// Push records.

struct ApiEventItem {
    std::string inventory_id;
    // Has no absent state: left unset, it goes out as 0.
    std::int64_t quantity = 0;
    std::optional<std::string> batch_number;
    std::optional<std::int64_t> expiry_date;
    std::optional<std::string> reason;
};

struct ApiEvent {
    std::optional<std::string> id;
    std::string type;
    std::string user_id;
    std::optional<std::string> patient_id;
    std::int64_t timestamp = 0;
    std::optional<std::string> notes;
    std::optional<std::string> video_filename;
    std::vector<ApiEventItem> items;
};

struct ApiPatient {
    std::optional<std::string> id;
    std::string name;
    std::optional<std::string> bed;
    std::optional<std::int64_t> admission_date;
    std::string status;
    std::optional<std::int64_t> updated_at;
};

struct ApiProduct {
    std::string sku;
    std::string name;
    std::optional<std::string> manufacturer;
    std::optional<std::string> category;
    bool requires_tracking = false;
    std::optional<std::string> unit_type;
    std::optional<std::string> description;
    std::int64_t created_at = 0;
    std::optional<std::int64_t> updated_at;
};

struct ApiInventoryItem {
    std::optional<std::string> id;
    std::string cabinet_id;
    std::string sku;
    std::string door;
    std::string shelf;
    std::string position_range;
    std::int64_t stock = 0;
    std::int64_t updated_at = 0;
};

// An unset count is left out, which differs from sending 0.
struct ApiCabinetConfig {
    std::optional<std::string> location;
    std::optional<std::int64_t> num_doors;
    std::optional<std::int64_t> num_shelves;
    std::optional<std::int64_t> num_positions_per_shelf;
    std::optional<std::int64_t> updated_at;
};

struct ProductSyncRequest {
    std::vector<ApiProduct> items;
};

struct InventorySyncRequest {
    std::vector<ApiInventoryItem> items;
};

void to_json(Json& json, ApiEventItem const& item);
void to_json(Json& json, ApiEvent const& event);
void to_json(Json& json, ApiPatient const& patient);
void to_json(Json& json, ApiProduct const& product);
void to_json(Json& json, ApiInventoryItem const& item);
void to_json(Json& json, ApiCabinetConfig const& config);
void to_json(Json& json, ProductSyncRequest const& request);
void to_json(Json& json, InventorySyncRequest const& request);

// Reply records.

struct ProductSyncResult {
    std::int64_t processed = 0;
    static Result<ProductSyncResult> from_json(Json const& json);
};

struct SyncResult {
    std::int64_t synced = 0;
    std::int64_t conflicts = 0;
    std::vector<std::string> skipped_ids;
    static Result<SyncResult> from_json(Json const& json);
};

// Applied to the one local row 'singleton', so id is not used, and cabinet_id is written only when
// that row is created. A timestamp tie counts as a conflict here; for the other pulled records it
// does nothing.
struct PullCabinetConfig {
    std::string id;
    std::string cabinet_id;
    std::optional<std::string> location;
    std::int64_t num_doors = 0;
    std::int64_t num_shelves = 0;
    std::int64_t num_positions_per_shelf = 0;
    std::int64_t created_at = 0;
    // When absent, created_at is compared instead: 100 beats a local 90 and loses to a local 120.
    std::optional<std::int64_t> updated_at;
    static Result<PullCabinetConfig> from_json(Json const& json);
};

// For an id already stored, a newer record changes only stock and the update time. The sku and
// place count only at insert, which evicts other ids from the same place and needs the sku in the
// catalogue.
struct PullInventoryItem {
    std::string id;
    std::string cabinet_id;
    std::string sku;
    std::string door;
    std::string shelf;
    std::string position_range;
    // Replaces the local stock: local 7 and a newer 5 give 5.
    std::int64_t stock = 0;
    std::int64_t created_at = 0;
    std::optional<std::int64_t> updated_at;
    static Result<PullInventoryItem> from_json(Json const& json);
};

struct PullPatient {
    std::string id;
    std::string name;
    // The update writes this column even when absent, so a newer record without a bed clears the
    // stored one.
    std::optional<std::string> bed;
    std::optional<std::int64_t> admission_date;
    std::string status;
    std::optional<std::int64_t> last_dispensation;
    std::int64_t created_at = 0;
    std::optional<std::int64_t> updated_at;
    static Result<PullPatient> from_json(Json const& json);
};

struct PullProduct {
    // Not used when applying: products are matched by sku.
    std::string id;
    std::string sku;
    std::string name;
    std::optional<std::string> manufacturer;
    std::optional<std::string> category;
    bool requires_tracking = false;
    std::optional<std::string> unit_type;
    std::optional<std::string> description;
    std::int64_t created_at = 0;
    std::optional<std::int64_t> updated_at;
    static Result<PullProduct> from_json(Json const& json);
};

// Products are applied before inventory, whose inserts look up the sku, and inventory deletions
// before product deletions.
struct PullChangesData {
    std::optional<PullCabinetConfig> config;
    std::vector<PullProduct> products;
    std::vector<PullInventoryItem> inventory;
    std::vector<PullPatient> patients;
    std::vector<std::string> deleted_inventory_ids;
    // One leading "cat-" is dropped to get the sku: "cat-A12" and "A12" both delete A12.
    std::vector<std::string> deleted_product_ids;
    // Stored as the next pull's since value only after the steps succeed; a failed step keeps the
    // old value, so the same changes come again.
    std::int64_t server_timestamp = 0;
    static Result<PullChangesData> from_json(Json const& json);
};

// The envelope {"data": ...} of the catalogue push's and the pull's replies.
template <typename T> struct ApiDataResponse {
    T data;

    static Result<ApiDataResponse> from_json(Json const& json)
    {
        // Sits in the function body because the class is still incomplete where a static member
        // would be initialised.
        static constexpr auto description
            = fields::describe<ApiDataResponse>("ApiDataResponse", fields::required("data", &ApiDataResponse::data));
        return description.read(json);
    }
};

// Parses a reply body and reads it as the record T.
template <typename T> Result<T> parse_reply(std::string_view body)
{
    // A body that does not parse returns here. The parsed value dies with this call, so T must own
    // its text.
    auto json = TRY(parse_reply_json(body));
    return T::from_json(json);
}

} // namespace tarvo::sync
