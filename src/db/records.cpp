#include "db/records.hpp"

namespace tarvo::db {

namespace {

template <typename T>
Json or_null(std::optional<T> const& value)
{
    if (!value)
        return Json(nullptr);
    return Json(*value);
}

template <typename T>
Json list(std::vector<T> const& values)
{
    auto array = Json::array();
    for (auto const& value : values)
        array.push_back(Json(value));
    return array;
}

} // namespace

void to_json(Json& json, InventoryItem const& record)
{
    json = Json::object();
    json["id"] = record.id;
    json["cabinet_id"] = record.cabinet_id;
    json["sku"] = record.sku;
    json["door"] = record.door;
    json["shelf"] = record.shelf;
    json["position_range"] = record.position_range;
    json["stock"] = record.stock;
    json["created_at"] = record.created_at;
    json["updated_at"] = record.updated_at;
    json["product_name"] = record.product_name;
    json["manufacturer"] = or_null(record.manufacturer);
    json["category"] = or_null(record.category);
    json["requires_tracking"] = record.requires_tracking;
    json["unit_type"] = or_null(record.unit_type);
    json["description"] = or_null(record.description);
}

void to_json(Json& json, Product const& record)
{
    json = Json::object();
    json["sku"] = record.sku;
    json["name"] = record.name;
    json["manufacturer"] = or_null(record.manufacturer);
    json["category"] = or_null(record.category);
    json["requires_tracking"] = record.requires_tracking;
    json["unit_type"] = or_null(record.unit_type);
    json["description"] = or_null(record.description);
    json["created_at"] = record.created_at;
}

void to_json(Json& json, ProductSearchResult const& record)
{
    json = Json::object();
    json["sku"] = record.sku;
    json["name"] = record.name;
    json["manufacturer"] = or_null(record.manufacturer);
    json["category"] = or_null(record.category);
    json["requires_tracking"] = record.requires_tracking;
    json["unit_type"] = or_null(record.unit_type);
    json["description"] = or_null(record.description);
    json["total_stock"] = record.total_stock;
    json["locations_count"] = record.locations_count;
    json["locations"] = record.locations;
}

void to_json(Json& json, Patient const& record)
{
    json = Json::object();
    json["id"] = record.id;
    json["name"] = record.name;
    json["bed"] = or_null(record.bed);
    json["admission_date"] = or_null(record.admission_date);
    json["status"] = record.status;
    json["last_dispensation"] = or_null(record.last_dispensation);
    json["created_at"] = record.created_at;
}

void to_json(Json& json, Dispensation const& record)
{
    json = Json::object();
    json["id"] = record.id;
    json["event_id"] = record.event_id;
    json["inventory_id"] = record.inventory_id;
    json["product_name"] = record.product_name;
    json["quantity"] = record.quantity;
    json["available_quantity"] = record.available_quantity;
    json["timestamp"] = record.timestamp;
    json["door"] = record.door;
    json["shelf"] = record.shelf;
    json["position_range"] = record.position_range;
    json["requires_tracking"] = record.requires_tracking;
    json["batch_number"] = or_null(record.batch_number);
    json["expiry_date"] = or_null(record.expiry_date);
}

void to_json(Json& json, RecentTransaction const& record)
{
    json = Json::object();
    json["id"] = record.id;
    json["event_type"] = record.event_type;
    json["user_id"] = record.user_id;
    json["patient_id"] = or_null(record.patient_id);
    json["patient_name"] = or_null(record.patient_name);
    json["timestamp"] = record.timestamp;
    json["notes"] = or_null(record.notes);
    json["items"] = or_null(record.items);
    json["video_filename"] = or_null(record.video_filename);
}

void to_json(Json& json, DashboardAlert const& record)
{
    json = Json::object();
    json["id"] = record.id;
    json["alert_type"] = record.alert_type;
    json["message"] = record.message;
    json["severity"] = record.severity;
    json["timestamp"] = record.timestamp;
}

void to_json(Json& json, TopProduct const& record)
{
    json = Json::object();
    json["product_name"] = record.product_name;
    json["total_quantity"] = record.total_quantity;
    json["sku"] = record.sku;
}

void to_json(Json& json, DashboardSummary const& record)
{
    json = Json::object();
    json["inventory"] = list(record.inventory);
    json["recent_transactions"] = list(record.recent_transactions);
    json["alerts"] = list(record.alerts);
    json["top_dispensed"] = or_null(record.top_dispensed);
}

void to_json(Json& json, ActiveSession const& record)
{
    json = Json::object();
    json["session_id"] = record.session_id;
    json["user_id"] = record.user_id;
    json["user_name"] = record.user_name;
    json["is_supervisor"] = record.is_supervisor;
    json["login_at"] = record.login_at;
    json["user_data"] = record.user_data;
}

void to_json(Json& json, SceneNavigationEvent const& record)
{
    json = Json::object();
    json["scene"] = record.scene;
    json["timestamp"] = record.timestamp;
    json["user_data"] = or_null(record.user_data);
}

void to_json(Json& json, DoorSensorEvent const& record)
{
    json = Json::object();
    json["topic"] = record.topic;
    json["message"] = record.message;
    json["timestamp"] = record.timestamp;
    json["door_id"] = or_null(record.door_id);
}

void to_json(Json& json, FingerprintStateEvent const& record)
{
    json = Json::object();
    json["state"] = record.state;
    json["user"] = or_null(record.user);
    json["timestamp"] = record.timestamp;
}

void to_json(Json& json, FingerprintStatus const& record)
{
    json = Json::object();
    json["is_running"] = record.is_running;
    json["last_ping"] = or_null(record.last_ping);
    json["last_response"] = or_null(record.last_response);
    json["status"] = record.status;
}

void to_json(Json& json, FingerprintDeleteEvent const& record)
{
    json = Json::object();
    json["success"] = record.success;
    json["message"] = record.message;
    json["timestamp"] = record.timestamp;
}

void to_json(Json& json, WifiNetwork const& record)
{
    json = Json::object();
    json["ssid"] = record.ssid;
    json["bssid"] = record.bssid;
    json["signal_strength"] = record.signal_strength;
    json["security"] = record.security;
    json["channel"] = record.channel;
}

void to_json(Json& json, WifiConnection const& record)
{
    json = Json::object();
    json["sta_id"] = record.sta_id;
    json["ssid"] = record.ssid;
    json["bssid"] = record.bssid;
    json["signal_strength"] = record.signal_strength;
    json["ip_address"] = or_null(record.ip_address);
}

void to_json(Json& json, TeltonikaTokenData const& record)
{
    json = Json::object();
    json["username"] = record.username;
    json["token"] = record.token;
    json["expires"] = record.expires;
}

Result<TeltonikaTokenData> read_teltonika_token_data(Json const& json)
{
    json_read::Fields fields(json);
    TRY_VOID(fields.check_object("TeltonikaTokenData"));
    TeltonikaTokenData record;
    TRY_VOID(fields.required("username", record.username, json_read::text));
    TRY_VOID(fields.required("token", record.token, json_read::text));
    TRY_VOID(fields.required("expires", record.expires, json_read::int64));
    return record;
}

} // namespace tarvo::db
