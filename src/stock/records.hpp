/*
 * Holds the plain value types that the stock movement commands take and answer. A request decodes
 * itself through its static from_json, which answers a Result, and owns its items by value; a
 * response is filled in as an ordinary struct and encoded by a to_json overload. The types enforce
 * no stock rules of their own. The members of a request and the entries of its table in the source
 * file must stay in the same order, or the positional form stops matching the declaration.
 */
#pragma once

// The requests and responses of the stock movement commands. Requests carry snake_case keys
// (as the touch interface sends them) and are also accepted in positional form: an array with
// one value per field in declaration order, null for an absent optional. Decoding is strict
// (no fractions, no out-of-range integers, no strings for numbers); keys not listed are
// ignored. Responses are written with every key, in declaration order.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tarvo::stock {

struct DispenseItem {
    std::string inventory_id;
    // Limits one item to the 32-bit range: 2147483647 decodes, while 2147483648 and 1.5 are
    // refused.
    std::int32_t quantity = 0;
    std::optional<std::string> batch_number;
    // Independent of batch_number: either of the two may be present without the other.
    std::optional<std::int64_t> expiry_date;
    static Result<DispenseItem> from_json(Json const& json);
};

// Shares its member names with DispenseItem so that one template can describe both; renaming a
// member in just one of them breaks the build.
struct LoadItem {
    std::string inventory_id;
    std::int32_t quantity = 0;
    std::optional<std::string> batch_number;
    std::optional<std::int64_t> expiry_date;
    static Result<LoadItem> from_json(Json const& json);
};

struct ReturnItem {
    std::string inventory_id;
    std::int32_t quantity = 0;
    // Third in the positional form, ahead of the batch number.
    std::optional<std::string> reason;
    std::optional<std::string> batch_number;
    std::optional<std::int64_t> expiry_date;
    static Result<ReturnItem> from_json(Json const& json);
};

struct AdjustItem {
    std::string inventory_id;
    // A signed change, not a resulting amount.
    std::int32_t quantity_delta = 0;
    std::string reason;
    static Result<AdjustItem> from_json(Json const& json);
};

// The batch and expiry date are plain values, not optionals as in the other items, because both
// must be sent.
struct TraceabilityItem {
    std::string inventory_id;
    std::string batch_number;
    std::int64_t expiry_date = 0;
    static Result<TraceabilityItem> from_json(Json const& json);
};

struct DispenseRequest {
    std::string user_id;
    // Empty when the dispensation names no patient.
    std::optional<std::string> patient_id;
    std::vector<DispenseItem> items;
    std::optional<std::string> notes;
    static Result<DispenseRequest> from_json(Json const& json);
};

struct ReturnRequest {
    std::string user_id;
    std::string patient_id;
    std::vector<ReturnItem> items;
    std::optional<std::string> notes;
    static Result<ReturnRequest> from_json(Json const& json);
};

struct LoadRequest {
    std::string user_id;
    std::vector<LoadItem> items;
    std::optional<std::string> notes;
    static Result<LoadRequest> from_json(Json const& json);
};

struct AdjustInventoryRequest {
    std::string user_id;
    std::vector<AdjustItem> items;
    // A plain string because an adjustment must come with notes; the other requests with notes
    // hold them as optional.
    std::string notes;
    static Result<AdjustInventoryRequest> from_json(Json const& json);
};

struct UpdateTraceabilityRequest {
    std::string event_id;
    std::vector<TraceabilityItem> items;
    static Result<UpdateTraceabilityRequest> from_json(Json const& json);
};

struct DispenseResponse {
    std::string event_id;
    // The count has this same type in all four movement responses, as their common table template
    // takes a pointer to a std::uint64_t member.
    std::uint64_t items_dispensed = 0;
    std::vector<std::string> doors_opened;
    // One flag for the whole movement: it does not tell which door failed.
    bool doors_failed = false;
    std::int64_t timestamp = 0;
};

struct ReturnResponse {
    std::string event_id;
    std::uint64_t items_returned = 0;
    std::vector<std::string> doors_opened;
    bool doors_failed = false;
    std::int64_t timestamp = 0;
};

struct LoadResponse {
    std::string event_id;
    std::uint64_t items_loaded = 0;
    std::vector<std::string> doors_opened;
    bool doors_failed = false;
    std::int64_t timestamp = 0;
};

struct AdjustInventoryResponse {
    std::string event_id;
    std::uint64_t items_adjusted = 0;
    std::vector<std::string> doors_opened;
    bool doors_failed = false;
    std::int64_t timestamp = 0;
};

// Carries no door members, so it cannot share the table template of the movements.
struct UpdateTraceabilityResponse {
    std::string event_id;
    std::uint64_t items_updated = 0;
    std::int64_t timestamp = 0;
};

void to_json(Json& json, DispenseResponse const& response);
void to_json(Json& json, ReturnResponse const& response);
void to_json(Json& json, LoadResponse const& response);
void to_json(Json& json, AdjustInventoryResponse const& response);
void to_json(Json& json, UpdateTraceabilityResponse const& response);

} // namespace tarvo::stock
