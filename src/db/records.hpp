#pragma once

// Records written to the front end, the portal and the kiosk-state cache. Each is written as
// a compact JSON object with every field present, in declaration order; an absent optional
// value is written as null.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tarvo::db {

// One inventory location joined with its product.
struct InventoryItem {
    std::string id;
    std::string cabinet_id;
    std::string sku;
    std::string door;
    std::string shelf;
    std::string position_range;
    std::int32_t stock = 0;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
    std::string product_name;
    std::optional<std::string> manufacturer;
    std::optional<std::string> category;
    bool requires_tracking = false;
    std::optional<std::string> unit_type;
    std::optional<std::string> description;
};

struct Product {
    std::string sku;
    std::string name;
    std::optional<std::string> manufacturer;
    std::optional<std::string> category;
    bool requires_tracking = false;
    std::optional<std::string> unit_type;
    std::optional<std::string> description;
    std::int64_t created_at = 0;
};

// A product with its stock in one cabinet.
struct ProductSearchResult {
    std::string sku;
    std::string name;
    std::optional<std::string> manufacturer;
    std::optional<std::string> category;
    bool requires_tracking = false;
    std::optional<std::string> unit_type;
    std::optional<std::string> description;
    std::int32_t total_stock = 0;
    std::int32_t locations_count = 0;
    std::string locations;
};

struct Patient {
    std::string id;
    std::string name;
    std::optional<std::string> bed;
    std::optional<std::int64_t> admission_date;
    std::string status;
    std::optional<std::int64_t> last_dispensation;
    std::int64_t created_at = 0;
};

// A dispensed line still open for a patient, with its location and traceability.
struct Dispensation {
    std::string id;
    std::string event_id;
    std::string inventory_id;
    std::string product_name;
    std::int64_t quantity = 0;
    std::int64_t available_quantity = 0;
    std::int64_t timestamp = 0;
    std::string door;
    std::string shelf;
    std::string position_range;
    bool requires_tracking = false;
    std::optional<std::string> batch_number;
    std::optional<std::int64_t> expiry_date;
};

// One row of the recent_activity view.
struct RecentTransaction {
    std::string id;
    std::string event_type;
    std::string user_id;
    std::optional<std::string> patient_id;
    std::optional<std::string> patient_name;
    std::int64_t timestamp = 0;
    std::optional<std::string> notes;
    std::optional<std::string> items;
    std::optional<std::string> video_filename;
};

struct DashboardAlert {
    std::string id;
    std::string alert_type;
    std::string message;
    std::string severity;
    std::int64_t timestamp = 0;
};

struct TopProduct {
    std::string product_name;
    std::int64_t total_quantity = 0;
    std::string sku;
};

struct DashboardSummary {
    std::vector<InventoryItem> inventory;
    std::vector<RecentTransaction> recent_transactions;
    std::vector<DashboardAlert> alerts;
    std::optional<TopProduct> top_dispensed;
};

// The active login session, from the kiosk-state table user_sessions.
struct ActiveSession {
    std::int64_t session_id = 0;
    std::string user_id;
    std::string user_name;
    bool is_supervisor = false;
    std::string login_at; // the stored SQLite text timestamp
    Json user_data; // the stored user document, parsed
};

struct SceneNavigationEvent {
    std::string scene;
    std::uint64_t timestamp = 0;
    std::optional<Json> user_data;
};

struct DoorSensorEvent {
    std::string topic;
    std::string message;
    std::uint64_t timestamp = 0;
    std::optional<std::string> door_id;
};

struct FingerprintStateEvent {
    std::string state;
    std::optional<Json> user;
    std::uint64_t timestamp = 0;
};

struct FingerprintStatus {
    bool is_running = false;
    std::optional<std::uint64_t> last_ping;
    std::optional<std::uint64_t> last_response;
    std::string status;
};

struct FingerprintDeleteEvent {
    bool success = false;
    std::string message;
    std::uint64_t timestamp = 0;
};

struct WifiNetwork {
    std::string ssid;
    std::string bssid;
    std::int32_t signal_strength = 0;
    std::string security;
    std::int32_t channel = 0;
};

struct WifiConnection {
    std::string sta_id;
    std::string ssid;
    std::string bssid;
    std::int32_t signal_strength = 0;
    std::optional<std::string> ip_address;
};

// The router's session token as its client keeps it in the expiring cache.
struct TeltonikaTokenData {
    std::string username;
    std::string token;
    std::int64_t expires = 0;
};

void to_json(Json& json, InventoryItem const& record);
void to_json(Json& json, Product const& record);
void to_json(Json& json, ProductSearchResult const& record);
void to_json(Json& json, Patient const& record);
void to_json(Json& json, Dispensation const& record);
void to_json(Json& json, RecentTransaction const& record);
void to_json(Json& json, DashboardAlert const& record);
void to_json(Json& json, TopProduct const& record);
void to_json(Json& json, DashboardSummary const& record);
void to_json(Json& json, ActiveSession const& record);
void to_json(Json& json, SceneNavigationEvent const& record);
void to_json(Json& json, DoorSensorEvent const& record);
void to_json(Json& json, FingerprintStateEvent const& record);
void to_json(Json& json, FingerprintStatus const& record);
void to_json(Json& json, FingerprintDeleteEvent const& record);
void to_json(Json& json, WifiNetwork const& record);
void to_json(Json& json, WifiConnection const& record);
void to_json(Json& json, TeltonikaTokenData const& record);

// The router client reads its cached token back; the fields are read strictly.
Result<TeltonikaTokenData> read_teltonika_token_data(Json const& json);

} // namespace tarvo::db
