#include "stock/records.hpp"

namespace tarvo::stock {

namespace {

// Reads a record's fields, in declaration order, from its object form (by key) or its
// positional form (an array of exactly one value per field).
class RecordReader {
public:
    static Result<RecordReader> open(Json const& value, char const* record, std::size_t field_count)
    {
        if (value.is_object())
            return RecordReader(value);
        if (value.is_array()) {
            if (value.size() < field_count)
                return fail("invalid length {}, expected struct {} with {} elements", value.size(), record, field_count);
            if (value.size() > field_count)
                return fail("invalid length {}, expected fewer elements in array", value.size());
            return RecordReader(value);
        }
        return json_read::invalid_type(value, fmt::format("struct {}", record));
    }

    template <typename T, typename Reader>
    Result<void> required(char const* key, T& out, Reader reader)
    {
        auto const* value = next(key);
        if (!value)
            return fail("missing field `{}`", key);
        out = TRY(reader(*value));
        return {};
    }

    // Absent and null both mean none.
    template <typename T, typename Reader>
    Result<void> optional(char const* key, std::optional<T>& out, Reader reader)
    {
        auto const* value = next(key);
        if (!value || value->is_null()) {
            out.reset();
            return {};
        }
        out = TRY(reader(*value));
        return {};
    }

private:
    explicit RecordReader(Json const& value)
        : m_value(value)
    {
    }

    Json const* next(char const* key)
    {
        auto index = m_index++;
        if (m_value.is_array())
            return &m_value[index];
        auto it = m_value.find(key);
        return it == m_value.end() ? nullptr : &*it;
    }

    Json const& m_value;
    std::size_t m_index = 0;
};

// DispenseItem and LoadItem share their shape.
template <typename Item>
Result<Item> read_stock_item(Json const& json, char const* record)
{
    auto reader = TRY(RecordReader::open(json, record, 4));
    Item item;
    TRY_VOID(reader.required("inventory_id", item.inventory_id, json_read::text));
    TRY_VOID(reader.required("quantity", item.quantity, json_read::int32));
    TRY_VOID(reader.optional("batch_number", item.batch_number, json_read::text));
    TRY_VOID(reader.optional("expiry_date", item.expiry_date, json_read::int64));
    return item;
}

template <typename Response>
void write_movement(Json& json, Response const& response, char const* count_key, std::uint64_t count)
{
    json = Json::object();
    json["event_id"] = response.event_id;
    json[count_key] = count;
    json["doors_opened"] = response.doors_opened;
    json["doors_failed"] = response.doors_failed;
    json["timestamp"] = response.timestamp;
}

} // namespace

Result<DispenseItem> DispenseItem::from_json(Json const& json)
{
    return read_stock_item<DispenseItem>(json, "DispenseItem");
}

Result<LoadItem> LoadItem::from_json(Json const& json)
{
    return read_stock_item<LoadItem>(json, "LoadItem");
}

Result<ReturnItem> ReturnItem::from_json(Json const& json)
{
    auto reader = TRY(RecordReader::open(json, "ReturnItem", 5));
    ReturnItem item;
    TRY_VOID(reader.required("inventory_id", item.inventory_id, json_read::text));
    TRY_VOID(reader.required("quantity", item.quantity, json_read::int32));
    TRY_VOID(reader.optional("reason", item.reason, json_read::text));
    TRY_VOID(reader.optional("batch_number", item.batch_number, json_read::text));
    TRY_VOID(reader.optional("expiry_date", item.expiry_date, json_read::int64));
    return item;
}

Result<AdjustItem> AdjustItem::from_json(Json const& json)
{
    auto reader = TRY(RecordReader::open(json, "AdjustItem", 3));
    AdjustItem item;
    TRY_VOID(reader.required("inventory_id", item.inventory_id, json_read::text));
    TRY_VOID(reader.required("quantity_delta", item.quantity_delta, json_read::int32));
    TRY_VOID(reader.required("reason", item.reason, json_read::text));
    return item;
}

Result<TraceabilityItem> TraceabilityItem::from_json(Json const& json)
{
    auto reader = TRY(RecordReader::open(json, "TraceabilityItem", 3));
    TraceabilityItem item;
    TRY_VOID(reader.required("inventory_id", item.inventory_id, json_read::text));
    TRY_VOID(reader.required("batch_number", item.batch_number, json_read::text));
    TRY_VOID(reader.required("expiry_date", item.expiry_date, json_read::int64));
    return item;
}

Result<DispenseRequest> DispenseRequest::from_json(Json const& json)
{
    auto reader = TRY(RecordReader::open(json, "DispenseRequest", 4));
    DispenseRequest request;
    TRY_VOID(reader.required("user_id", request.user_id, json_read::text));
    TRY_VOID(reader.optional("patient_id", request.patient_id, json_read::text));
    TRY_VOID(reader.required("items", request.items, json_read::list_of<DispenseItem>));
    TRY_VOID(reader.optional("notes", request.notes, json_read::text));
    return request;
}

Result<ReturnRequest> ReturnRequest::from_json(Json const& json)
{
    auto reader = TRY(RecordReader::open(json, "ReturnRequest", 4));
    ReturnRequest request;
    TRY_VOID(reader.required("user_id", request.user_id, json_read::text));
    TRY_VOID(reader.required("patient_id", request.patient_id, json_read::text));
    TRY_VOID(reader.required("items", request.items, json_read::list_of<ReturnItem>));
    TRY_VOID(reader.optional("notes", request.notes, json_read::text));
    return request;
}

Result<LoadRequest> LoadRequest::from_json(Json const& json)
{
    auto reader = TRY(RecordReader::open(json, "LoadRequest", 3));
    LoadRequest request;
    TRY_VOID(reader.required("user_id", request.user_id, json_read::text));
    TRY_VOID(reader.required("items", request.items, json_read::list_of<LoadItem>));
    TRY_VOID(reader.optional("notes", request.notes, json_read::text));
    return request;
}

Result<AdjustInventoryRequest> AdjustInventoryRequest::from_json(Json const& json)
{
    auto reader = TRY(RecordReader::open(json, "AdjustInventoryRequest", 3));
    AdjustInventoryRequest request;
    TRY_VOID(reader.required("user_id", request.user_id, json_read::text));
    TRY_VOID(reader.required("items", request.items, json_read::list_of<AdjustItem>));
    TRY_VOID(reader.required("notes", request.notes, json_read::text));
    return request;
}

Result<UpdateTraceabilityRequest> UpdateTraceabilityRequest::from_json(Json const& json)
{
    auto reader = TRY(RecordReader::open(json, "UpdateTraceabilityRequest", 2));
    UpdateTraceabilityRequest request;
    TRY_VOID(reader.required("event_id", request.event_id, json_read::text));
    TRY_VOID(reader.required("items", request.items, json_read::list_of<TraceabilityItem>));
    return request;
}

void to_json(Json& json, DispenseResponse const& response)
{
    write_movement(json, response, "items_dispensed", response.items_dispensed);
}

void to_json(Json& json, ReturnResponse const& response)
{
    write_movement(json, response, "items_returned", response.items_returned);
}

void to_json(Json& json, LoadResponse const& response)
{
    write_movement(json, response, "items_loaded", response.items_loaded);
}

void to_json(Json& json, AdjustInventoryResponse const& response)
{
    write_movement(json, response, "items_adjusted", response.items_adjusted);
}

void to_json(Json& json, UpdateTraceabilityResponse const& response)
{
    json = Json::object();
    json["event_id"] = response.event_id;
    json["items_updated"] = response.items_updated;
    json["timestamp"] = response.timestamp;
}

} // namespace tarvo::stock
