/*
 * Ties each record struct to its JSON keys through a constexpr table of key and member pointer
 * pairs, so no field is written by hand. A to_json call is chosen by the record's type and hands
 * the object to the matching table, which writes it. For the router token the same table also
 * reads, so what goes into the cache and what comes back out follow one description. The tables
 * are constants: they share no changing state and need no order of calls.
 */
#include "db/records.hpp"

#include "core/record_fields.hpp"

namespace tarvo::db {

namespace {

using fields::describe;
using fields::nullable;
using fields::required;

// In all these tables nullable goes with a std::optional member and required with a plain one. The
// entries follow the struct's own order, and that order is what readers of the JSON see. A member
// added to the struct stays out of the JSON until it is named here too.
constexpr auto inventory_item = describe<InventoryItem>("InventoryItem", required("id", &InventoryItem::id),
    required("cabinet_id", &InventoryItem::cabinet_id), required("sku", &InventoryItem::sku),
    required("door", &InventoryItem::door), required("shelf", &InventoryItem::shelf),
    required("position_range", &InventoryItem::position_range), required("stock", &InventoryItem::stock),
    required("created_at", &InventoryItem::created_at), required("updated_at", &InventoryItem::updated_at),
    required("product_name", &InventoryItem::product_name), nullable("manufacturer", &InventoryItem::manufacturer),
    nullable("category", &InventoryItem::category), required("requires_tracking", &InventoryItem::requires_tracking),
    nullable("unit_type", &InventoryItem::unit_type), nullable("description", &InventoryItem::description));

// The creation time comes last, as in the struct, while an inventory item has its two times before
// the product's fields.
constexpr auto product = describe<Product>("Product", required("sku", &Product::sku), required("name", &Product::name),
    nullable("manufacturer", &Product::manufacturer), nullable("category", &Product::category),
    required("requires_tracking", &Product::requires_tracking), nullable("unit_type", &Product::unit_type),
    nullable("description", &Product::description), required("created_at", &Product::created_at));

// The locations field is one text, not a list, so it goes out as a JSON string beside its count.
constexpr auto product_search_result = describe<ProductSearchResult>("ProductSearchResult",
    required("sku", &ProductSearchResult::sku), required("name", &ProductSearchResult::name),
    nullable("manufacturer", &ProductSearchResult::manufacturer), nullable("category", &ProductSearchResult::category),
    required("requires_tracking", &ProductSearchResult::requires_tracking),
    nullable("unit_type", &ProductSearchResult::unit_type), nullable("description", &ProductSearchResult::description),
    required("total_stock", &ProductSearchResult::total_stock),
    required("locations_count", &ProductSearchResult::locations_count),
    required("locations", &ProductSearchResult::locations));

// A patient without a bed, an admission or a dispensation gets null there, which a reader can tell
// from an empty text or from time 0.
constexpr auto patient = describe<Patient>("Patient", required("id", &Patient::id), required("name", &Patient::name),
    nullable("bed", &Patient::bed), nullable("admission_date", &Patient::admission_date),
    required("status", &Patient::status), nullable("last_dispensation", &Patient::last_dispensation),
    required("created_at", &Patient::created_at));

// Nothing here ties requires_tracking to the batch and expiry: a tracked line with neither is
// written with true and two nulls.
constexpr auto dispensation = describe<Dispensation>("Dispensation", required("id", &Dispensation::id),
    required("event_id", &Dispensation::event_id), required("inventory_id", &Dispensation::inventory_id),
    required("product_name", &Dispensation::product_name), required("quantity", &Dispensation::quantity),
    required("available_quantity", &Dispensation::available_quantity), required("timestamp", &Dispensation::timestamp),
    required("door", &Dispensation::door), required("shelf", &Dispensation::shelf),
    required("position_range", &Dispensation::position_range),
    required("requires_tracking", &Dispensation::requires_tracking),
    nullable("batch_number", &Dispensation::batch_number), nullable("expiry_date", &Dispensation::expiry_date));

// The items are an optional text and not nested records, so a row without any gives null rather
// than an empty list.
constexpr auto recent_transaction = describe<RecentTransaction>("RecentTransaction",
    required("id", &RecentTransaction::id), required("event_type", &RecentTransaction::event_type),
    required("user_id", &RecentTransaction::user_id), nullable("patient_id", &RecentTransaction::patient_id),
    nullable("patient_name", &RecentTransaction::patient_name), required("timestamp", &RecentTransaction::timestamp),
    nullable("notes", &RecentTransaction::notes), nullable("items", &RecentTransaction::items),
    nullable("video_filename", &RecentTransaction::video_filename));

// With no nullable field, an alert without a message carries an empty text, not null.
constexpr auto dashboard_alert = describe<DashboardAlert>("DashboardAlert", required("id", &DashboardAlert::id),
    required("alert_type", &DashboardAlert::alert_type), required("message", &DashboardAlert::message),
    required("severity", &DashboardAlert::severity), required("timestamp", &DashboardAlert::timestamp));

// The sku stands after the total, following the struct rather than the order used for products.
constexpr auto top_product = describe<TopProduct>("TopProduct", required("product_name", &TopProduct::product_name),
    required("total_quantity", &TopProduct::total_quantity), required("sku", &TopProduct::sku));

// The three lists are required, so one without entries is still present as a list; the top product
// alone can be null. Its members are records with tables of their own above.
constexpr auto dashboard_summary
    = describe<DashboardSummary>("DashboardSummary", required("inventory", &DashboardSummary::inventory),
        required("recent_transactions", &DashboardSummary::recent_transactions),
        required("alerts", &DashboardSummary::alerts), nullable("top_dispensed", &DashboardSummary::top_dispensed));

// The user document is already parsed, so it is nested as JSON and not as a quoted text. The login
// time stays a text, unlike the integer times of the other records.
constexpr auto active_session = describe<ActiveSession>("ActiveSession",
    required("session_id", &ActiveSession::session_id), required("user_id", &ActiveSession::user_id),
    required("user_name", &ActiveSession::user_name), required("is_supervisor", &ActiveSession::is_supervisor),
    required("login_at", &ActiveSession::login_at), required("user_data", &ActiveSession::user_data));

// Here the user document may be absent, while an active session must have one.
constexpr auto scene_navigation_event = describe<SceneNavigationEvent>("SceneNavigationEvent",
    required("scene", &SceneNavigationEvent::scene), required("timestamp", &SceneNavigationEvent::timestamp),
    nullable("user_data", &SceneNavigationEvent::user_data));

// The timestamp is unsigned in the event records, but signed in the records that carry stored
// times.
constexpr auto door_sensor_event = describe<DoorSensorEvent>("DoorSensorEvent",
    required("topic", &DoorSensorEvent::topic), required("message", &DoorSensorEvent::message),
    required("timestamp", &DoorSensorEvent::timestamp), nullable("door_id", &DoorSensorEvent::door_id));

// A state that concerns no user still has the user key, with null between the state and the time.
constexpr auto fingerprint_state_event
    = describe<FingerprintStateEvent>("FingerprintStateEvent", required("state", &FingerprintStateEvent::state),
        nullable("user", &FingerprintStateEvent::user), required("timestamp", &FingerprintStateEvent::timestamp));

// A null ping or response means there is no such time, which differs from a time of 0.
constexpr auto fingerprint_status = describe<FingerprintStatus>("FingerprintStatus",
    required("is_running", &FingerprintStatus::is_running), nullable("last_ping", &FingerprintStatus::last_ping),
    nullable("last_response", &FingerprintStatus::last_response), required("status", &FingerprintStatus::status));

// Success and failure have the same shape: the flag tells them apart and the message is present in
// both.
constexpr auto fingerprint_delete_event = describe<FingerprintDeleteEvent>("FingerprintDeleteEvent",
    required("success", &FingerprintDeleteEvent::success), required("message", &FingerprintDeleteEvent::message),
    required("timestamp", &FingerprintDeleteEvent::timestamp));

// Signal strength is a signed number, so negative readings go through unchanged.
constexpr auto wifi_network = describe<WifiNetwork>("WifiNetwork", required("ssid", &WifiNetwork::ssid),
    required("bssid", &WifiNetwork::bssid), required("signal_strength", &WifiNetwork::signal_strength),
    required("security", &WifiNetwork::security), required("channel", &WifiNetwork::channel));

// The address is the one field that can be missing: a connection without one is written with null.
constexpr auto wifi_connection = describe<WifiConnection>("WifiConnection", required("sta_id", &WifiConnection::sta_id),
    required("ssid", &WifiConnection::ssid), required("bssid", &WifiConnection::bssid),
    required("signal_strength", &WifiConnection::signal_strength), nullable("ip_address", &WifiConnection::ip_address));

// This table also reads, so a renamed key or a changed type here makes tokens already cached under
// the old shape unreadable.
constexpr auto teltonika_token_data
    = describe<TeltonikaTokenData>("TeltonikaTokenData", required("username", &TeltonikaTokenData::username),
        required("token", &TeltonikaTokenData::token), required("expires", &TeltonikaTokenData::expires));

} // namespace

// These overloads are the way in from outside, because the tables have internal linkage. They
// share the records' namespace, so an unqualified to_json call finds the right one by
// argument-dependent lookup. A new record needs a table, an overload here and its declaration in
// the header.
void to_json(Json& json, InventoryItem const& record) { inventory_item.write(json, record); }
void to_json(Json& json, Product const& record) { product.write(json, record); }
void to_json(Json& json, ProductSearchResult const& record) { product_search_result.write(json, record); }
void to_json(Json& json, Patient const& record) { patient.write(json, record); }
void to_json(Json& json, Dispensation const& record) { dispensation.write(json, record); }
void to_json(Json& json, RecentTransaction const& record) { recent_transaction.write(json, record); }
void to_json(Json& json, DashboardAlert const& record) { dashboard_alert.write(json, record); }
void to_json(Json& json, TopProduct const& record) { top_product.write(json, record); }
void to_json(Json& json, DashboardSummary const& record) { dashboard_summary.write(json, record); }
void to_json(Json& json, ActiveSession const& record) { active_session.write(json, record); }
void to_json(Json& json, SceneNavigationEvent const& record) { scene_navigation_event.write(json, record); }
void to_json(Json& json, DoorSensorEvent const& record) { door_sensor_event.write(json, record); }
void to_json(Json& json, FingerprintStateEvent const& record) { fingerprint_state_event.write(json, record); }
void to_json(Json& json, FingerprintStatus const& record) { fingerprint_status.write(json, record); }
void to_json(Json& json, FingerprintDeleteEvent const& record) { fingerprint_delete_event.write(json, record); }
void to_json(Json& json, WifiNetwork const& record) { wifi_network.write(json, record); }
void to_json(Json& json, WifiConnection const& record) { wifi_connection.write(json, record); }
void to_json(Json& json, TeltonikaTokenData const& record) { teltonika_token_data.write(json, record); }

// The table's result is passed on as it is, so a document that does not fit reaches the caller as
// an error and not as a token with default fields.
Result<TeltonikaTokenData> read_teltonika_token_data(Json const& json) { return teltonika_token_data.read(json); }

} // namespace tarvo::db
