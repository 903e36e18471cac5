/*
 * Maps the stock movement commands between JSON and their structs by means of constexpr tables. A
 * table pairs each key with a member pointer; the from_json functions pass incoming JSON to a
 * table's read, and the to_json functions pass a response to a table's write. The functions hold
 * no logic of their own, so a change of the wire format is made in the tables. The order of the
 * entries in a request table is part of that format, because positional requests are matched by
 * it.
 */
#include "stock/records.hpp"

#include "core/record_fields.hpp"

namespace tarvo::stock {

namespace {

using fields::describe;
using fields::nullable;
using fields::required;

// Given to every item and request table, which is what makes them accept an array as well as an
// object. The response tables leave it out, as they are used only for writing.
constexpr auto request = fields::Form::keyed_or_positional;

// DispenseItem and LoadItem share their shape.
template <typename Item> constexpr auto stock_item(char const* name)
{
    // The positional order is the order of these entries: ["A1", 2, null, null] gives inventory_id
    // "A1", quantity 2, and neither batch nor expiry date. Both item types must keep these four
    // member names, because the template takes their addresses.
    return describe<Item, request>(name, required("inventory_id", &Item::inventory_id),
        required("quantity", &Item::quantity), nullable("batch_number", &Item::batch_number),
        nullable("expiry_date", &Item::expiry_date));
}

constexpr auto dispense_item = stock_item<DispenseItem>("DispenseItem");
constexpr auto load_item = stock_item<LoadItem>("LoadItem");

// The reason comes before the batch number, so a positional return item cannot be read as a
// dispense item: the third value is the reason here and the batch number there.
constexpr auto return_item
    = describe<ReturnItem, request>("ReturnItem", required("inventory_id", &ReturnItem::inventory_id),
        required("quantity", &ReturnItem::quantity), nullable("reason", &ReturnItem::reason),
        nullable("batch_number", &ReturnItem::batch_number), nullable("expiry_date", &ReturnItem::expiry_date));

// The change is signed, so -3 decodes as well as 3. A reason is required here, while a return may
// come without one.
constexpr auto adjust_item
    = describe<AdjustItem, request>("AdjustItem", required("inventory_id", &AdjustItem::inventory_id),
        required("quantity_delta", &AdjustItem::quantity_delta), required("reason", &AdjustItem::reason));

// Batch number and expiry date are both required, so a request must give the two values even when
// just one of them differs from what is stored.
constexpr auto traceability_item = describe<TraceabilityItem, request>("TraceabilityItem",
    required("inventory_id", &TraceabilityItem::inventory_id),
    required("batch_number", &TraceabilityItem::batch_number), required("expiry_date", &TraceabilityItem::expiry_date));

// The patient may be absent here, whereas the return request below requires one.
constexpr auto dispense_request = describe<DispenseRequest, request>("DispenseRequest",
    required("user_id", &DispenseRequest::user_id), nullable("patient_id", &DispenseRequest::patient_id),
    required("items", &DispenseRequest::items), nullable("notes", &DispenseRequest::notes));

constexpr auto return_request = describe<ReturnRequest, request>("ReturnRequest",
    required("user_id", &ReturnRequest::user_id), required("patient_id", &ReturnRequest::patient_id),
    required("items", &ReturnRequest::items), nullable("notes", &ReturnRequest::notes));

constexpr auto load_request = describe<LoadRequest, request>("LoadRequest", required("user_id", &LoadRequest::user_id),
    required("items", &LoadRequest::items), nullable("notes", &LoadRequest::notes));

// The notes are required, unlike those of the dispense, return and load requests.
constexpr auto adjust_inventory_request = describe<AdjustInventoryRequest, request>("AdjustInventoryRequest",
    required("user_id", &AdjustInventoryRequest::user_id), required("items", &AdjustInventoryRequest::items),
    required("notes", &AdjustInventoryRequest::notes));

// The first positional value is the event, not the user as in the other requests, and there is no
// place for notes.
constexpr auto update_traceability_request = describe<UpdateTraceabilityRequest, request>("UpdateTraceabilityRequest",
    required("event_id", &UpdateTraceabilityRequest::event_id), required("items", &UpdateTraceabilityRequest::items));

// The four movements answer alike but for the key of their count.
template <typename Response>
constexpr auto movement_response(char const* name, std::string_view count_key, std::uint64_t Response::*count)
{
    // The key and the member of the count arrive as separate arguments, so nothing but the caller
    // keeps them in agreement. The pointer type also fixes the count as std::uint64_t: a response
    // with another integer type there does not compile.
    return describe<Response>(name, required("event_id", &Response::event_id), required(count_key, count),
        required("doors_opened", &Response::doors_opened), required("doors_failed", &Response::doors_failed),
        required("timestamp", &Response::timestamp));
}

// One door and two items give, for example,
// {"event_id":"e1","items_dispensed":2,"doors_opened":["A"],"doors_failed":false,"timestamp":100}.
constexpr auto dispense_response
    = movement_response<DispenseResponse>("DispenseResponse", "items_dispensed", &DispenseResponse::items_dispensed);
constexpr auto return_response
    = movement_response<ReturnResponse>("ReturnResponse", "items_returned", &ReturnResponse::items_returned);
constexpr auto load_response
    = movement_response<LoadResponse>("LoadResponse", "items_loaded", &LoadResponse::items_loaded);
constexpr auto adjust_inventory_response = movement_response<AdjustInventoryResponse>(
    "AdjustInventoryResponse", "items_adjusted", &AdjustInventoryResponse::items_adjusted);

// Described by hand because this response has no door members, which movement_response needs.
constexpr auto update_traceability_response = describe<UpdateTraceabilityResponse>("UpdateTraceabilityResponse",
    required("event_id", &UpdateTraceabilityResponse::event_id),
    required("items_updated", &UpdateTraceabilityResponse::items_updated),
    required("timestamp", &UpdateTraceabilityResponse::timestamp));

} // namespace

Result<DispenseItem> DispenseItem::from_json(Json const& json) { return dispense_item.read(json); }
Result<LoadItem> LoadItem::from_json(Json const& json) { return load_item.read(json); }
Result<ReturnItem> ReturnItem::from_json(Json const& json) { return return_item.read(json); }
Result<AdjustItem> AdjustItem::from_json(Json const& json) { return adjust_item.read(json); }
Result<TraceabilityItem> TraceabilityItem::from_json(Json const& json) { return traceability_item.read(json); }
Result<DispenseRequest> DispenseRequest::from_json(Json const& json) { return dispense_request.read(json); }
Result<ReturnRequest> ReturnRequest::from_json(Json const& json) { return return_request.read(json); }
Result<LoadRequest> LoadRequest::from_json(Json const& json) { return load_request.read(json); }

Result<AdjustInventoryRequest> AdjustInventoryRequest::from_json(Json const& json)
{
    return adjust_inventory_request.read(json);
}

Result<UpdateTraceabilityRequest> UpdateTraceabilityRequest::from_json(Json const& json)
{
    return update_traceability_request.read(json);
}

// These overloads sit in the namespace of the responses, so unqualified calls find them by
// argument-dependent lookup.
void to_json(Json& json, DispenseResponse const& response) { dispense_response.write(json, response); }
void to_json(Json& json, ReturnResponse const& response) { return_response.write(json, response); }
void to_json(Json& json, LoadResponse const& response) { load_response.write(json, response); }
void to_json(Json& json, AdjustInventoryResponse const& response) { adjust_inventory_response.write(json, response); }

void to_json(Json& json, UpdateTraceabilityResponse const& response)
{
    update_traceability_response.write(json, response);
}

} // namespace tarvo::stock
