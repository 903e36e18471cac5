/*
 * Pins down how JSON turns into stock records and back, including the exact wording of the errors.
 * Table-driven tests run JSON through from_json, with decode_error reducing each result to a
 * single text that the row predicts. Other tests read the decoded members, the serialised
 * responses and the text helpers. The last one goes through the command dispatcher and shows how
 * decoding messages are wrapped for the caller, and that missing application state is reported
 * before a bad request.
 */
#include <gtest/gtest.h>

#include <tuple>

#include "stock/records.hpp"
#include "stock/text.hpp"
#include "stock_fixture.hpp"

using namespace tarvo;
using namespace tarvo::stock;

namespace {

// Reduces from_json to one string, which gives the instances for all record types the same
// signature, so a table can hold them as plain function pointers. The text must be valid JSON: a
// syntax error would throw in Json::parse and never become a message.
template <typename Record> std::string decode_error(char const* json)
{
    auto decoded = Record::from_json(Json::parse(json));
    if (decoded)
        return "decoded";
    return decoded.error();
}

} // namespace

// A record may also be given as an array with its values in field order. That form has to carry
// each field: an optional value may be null but not dropped, so three values for the four fields
// of DispenseRequest fail with length 3.
TEST(StockRecords, RequestDecodingRules)
{
    struct Case {
        char const* name;
        std::string (*decode)(char const*);
        char const* json;
        char const* outcome; // "decoded" or the reader's message
    };
    // An optional field may be null or left out of an object, while a required one fails as
    // missing when left out and as an invalid type when null. Numbers must be written as integers,
    // so 2.0 is refused although its value is whole, and they must fit: 2147483648 is one above
    // the i32 maximum and 9223372036854775808 one above that of i64. The sign is not judged at
    // this stage, so a quantity of -5 decodes.
    std::vector<Case> cases {
        { "empty items decode", decode_error<DispenseRequest>, R"({"user_id":"u","items":[]})", "decoded" },
        { "null patient is none", decode_error<DispenseRequest>, R"({"user_id":"u","patient_id":null,"items":[]})",
            "decoded" },
        { "missing items", decode_error<DispenseRequest>, R"({"user_id":"u"})", "missing field `items`" },
        { "missing user", decode_error<LoadRequest>, R"({"items":[]})", "missing field `user_id`" },
        { "return needs patient", decode_error<ReturnRequest>, R"({"user_id":"u","items":[]})",
            "missing field `patient_id`" },
        { "return refuses null patient", decode_error<ReturnRequest>, R"({"user_id":"u","patient_id":null,"items":[]})",
            "invalid type: null, expected a string" },
        { "adjust needs notes", decode_error<AdjustInventoryRequest>, R"({"user_id":"u","items":[]})",
            "missing field `notes`" },
        { "load without notes", decode_error<LoadRequest>, R"({"user_id":"u","items":[]})", "decoded" },
        { "quantity 2.0", decode_error<DispenseItem>, R"({"inventory_id":"i","quantity":2.0})",
            "invalid type: floating point `2.0`, expected i32" },
        { "quantity \"2\"", decode_error<DispenseItem>, R"({"inventory_id":"i","quantity":"2"})",
            "invalid type: string \"2\", expected i32" },
        { "quantity null", decode_error<DispenseItem>, R"({"inventory_id":"i","quantity":null})",
            "invalid type: null, expected i32" },
        { "quantity too wide", decode_error<DispenseItem>, R"({"inventory_id":"i","quantity":2147483648})",
            "invalid value: integer `2147483648`, expected i32" },
        { "negative quantity decodes", decode_error<LoadItem>, R"({"inventory_id":"i","quantity":-5})", "decoded" },
        { "negative expiry decodes", decode_error<LoadItem>,
            R"({"inventory_id":"i","quantity":1,"expiry_date":-86400})", "decoded" },
        { "fractional expiry", decode_error<LoadItem>, R"({"inventory_id":"i","quantity":1,"expiry_date":86400.5})",
            "invalid type: floating point `86400.5`, expected i64" },
        { "expiry beyond i64", decode_error<ReturnItem>,
            R"({"inventory_id":"i","quantity":1,"expiry_date":9223372036854775808})",
            "invalid value: integer `9223372036854775808`, expected i64" },
        { "extra key ignored", decode_error<DispenseItem>, R"({"inventory_id":"i","quantity":1,"door":"A"})",
            "decoded" },
        { "traceability needs expiry", decode_error<TraceabilityItem>, R"({"inventory_id":"i","batch_number":"b"})",
            "missing field `expiry_date`" },
        { "traceability refuses null batch", decode_error<TraceabilityItem>,
            R"({"inventory_id":"i","batch_number":null,"expiry_date":1})", "invalid type: null, expected a string" },
        { "return reason optional", decode_error<ReturnItem>, R"({"inventory_id":"i","quantity":1})", "decoded" },
        { "adjust reason required", decode_error<AdjustItem>, R"({"inventory_id":"i","quantity_delta":1})",
            "missing field `reason`" },
        { "camelCase keys are not ours", decode_error<DispenseItem>, R"({"inventoryId":"i","quantity":1})",
            "missing field `inventory_id`" },
        { "items not a list", decode_error<DispenseRequest>, R"({"user_id":"u","items":{}})",
            "invalid type: map, expected a sequence" },
        { "bad item inside list", decode_error<UpdateTraceabilityRequest>, R"({"event_id":"e","items":[5]})",
            "invalid type: integer `5`, expected struct TraceabilityItem" },
        { "not a record", decode_error<DispenseRequest>, R"("dispense")",
            "invalid type: string \"dispense\", expected struct DispenseRequest" },
        { "positional form", decode_error<DispenseRequest>, R"(["u", null, [["inv-1", 2, null, null]], "n"])",
            "decoded" },
        { "positional too short", decode_error<DispenseRequest>, R"(["u", null, []])",
            "invalid length 3, expected struct DispenseRequest with 4 elements" },
        { "positional too long", decode_error<AdjustItem>, R"(["i", 1, "r", 4])",
            "invalid length 4, expected fewer elements in array" },
        { "positional required null", decode_error<AdjustItem>, R"(["i", 1, null])",
            "invalid type: null, expected a string" },
    };
    for (auto const& one : cases) {
        SCOPED_TRACE(one.name);
        EXPECT_EQ(one.decode(one.json), one.outcome);
    }
}

// The type name and field count are part of the messages, so adding a field to a record changes
// the text expected here: ReturnItem, with its reason, asks for 5 elements where DispenseItem asks
// for 4.
TEST(StockRecords, EachRequestNamesItselfAndCountsItsFields)
{
    struct Case {
        std::string (*decode)(char const*);
        char const* json;
        char const* outcome;
    };
    // A short array is refused for its length before its values are judged: [1, 2] for
    // TraceabilityItem is reported as length 2, although 1 is no string. For an empty object, the
    // first required field is the one named. An error inside a list comes out unchanged, so a
    // DispenseRequest whose item lacks quantity says only that quantity is missing, with no hint
    // of which item.
    for (auto const& one : std::vector<Case> {
             { decode_error<DispenseItem>, "5", "invalid type: integer `5`, expected struct DispenseItem" },
             { decode_error<DispenseItem>, "[]", "invalid length 0, expected struct DispenseItem with 4 elements" },
             { decode_error<DispenseItem>, "{}", "missing field `inventory_id`" },
             { decode_error<DispenseItem>, R"({"inventory_id":"i"})", "missing field `quantity`" },
             { decode_error<DispenseItem>, R"({"inventory_id":"i","quantity":1,"batch_number":5})",
                 "invalid type: integer `5`, expected a string" },
             { decode_error<LoadItem>, "true", "invalid type: boolean `true`, expected struct LoadItem" },
             { decode_error<LoadItem>, R"(["i"])", "invalid length 1, expected struct LoadItem with 4 elements" },
             { decode_error<LoadItem>, R"({"quantity":1})", "missing field `inventory_id`" },
             { decode_error<ReturnItem>, "null", "invalid type: null, expected struct ReturnItem" },
             { decode_error<ReturnItem>, R"(["i", 1, null, null])",
                 "invalid length 4, expected struct ReturnItem with 5 elements" },
             { decode_error<ReturnItem>, R"({"inventory_id":"i","quantity":1,"reason":false})",
                 "invalid type: boolean `false`, expected a string" },
             { decode_error<ReturnItem>, R"(["i", 1, "r", "b", 3, 4])",
                 "invalid length 6, expected fewer elements in array" },
             { decode_error<AdjustItem>, R"("x")", "invalid type: string \"x\", expected struct AdjustItem" },
             { decode_error<AdjustItem>, R"(["i"])", "invalid length 1, expected struct AdjustItem with 3 elements" },
             { decode_error<AdjustItem>, R"({"inventory_id":"i","reason":"r"})", "missing field `quantity_delta`" },
             { decode_error<TraceabilityItem>, "{}", "missing field `inventory_id`" },
             { decode_error<TraceabilityItem>, "[1, 2]",
                 "invalid length 2, expected struct TraceabilityItem with 3 elements" },
             { decode_error<TraceabilityItem>, "7", "invalid type: integer `7`, expected struct TraceabilityItem" },
             { decode_error<DispenseRequest>, "[]",
                 "invalid length 0, expected struct DispenseRequest with 4 elements" },
             { decode_error<DispenseRequest>, R"({"items":[]})", "missing field `user_id`" },
             { decode_error<DispenseRequest>, R"({"user_id":"u","items":[{"inventory_id":"i"}]})",
                 "missing field `quantity`" },
             { decode_error<ReturnRequest>, "5", "invalid type: integer `5`, expected struct ReturnRequest" },
             { decode_error<ReturnRequest>, "[]", "invalid length 0, expected struct ReturnRequest with 4 elements" },
             { decode_error<ReturnRequest>, R"({"user_id":"u","patient_id":"p"})", "missing field `items`" },
             { decode_error<ReturnRequest>, R"({"user_id":"u","patient_id":"p","items":[],"notes":1})",
                 "invalid type: integer `1`, expected a string" },
             { decode_error<LoadRequest>, "5", "invalid type: integer `5`, expected struct LoadRequest" },
             { decode_error<LoadRequest>, "[]", "invalid length 0, expected struct LoadRequest with 3 elements" },
             { decode_error<LoadRequest>, R"({"user_id":"u","items":[7]})",
                 "invalid type: integer `7`, expected struct LoadItem" },
             { decode_error<AdjustInventoryRequest>, "5",
                 "invalid type: integer `5`, expected struct AdjustInventoryRequest" },
             { decode_error<AdjustInventoryRequest>, "[]",
                 "invalid length 0, expected struct AdjustInventoryRequest with 3 elements" },
             { decode_error<AdjustInventoryRequest>, R"({"user_id":"u","notes":"n"})", "missing field `items`" },
             { decode_error<AdjustInventoryRequest>, R"({"user_id":"u","items":[{}],"notes":"n"})",
                 "missing field `inventory_id`" },
             { decode_error<UpdateTraceabilityRequest>, "[]",
                 "invalid length 0, expected struct UpdateTraceabilityRequest with 2 elements" },
             { decode_error<UpdateTraceabilityRequest>, R"({"items":[]})", "missing field `event_id`" },
             { decode_error<UpdateTraceabilityRequest>, R"({"event_id":"e"})", "missing field `items`" },
         }) {
        // These rows have no name, so the JSON itself marks the failing one. "[]" occurs for
        // several types, and there the type in the message tells them apart.
        SCOPED_TRACE(one.json);
        EXPECT_EQ(one.decode(one.json), one.outcome);
    }
}

// Neighbouring fields of the same type get different values, so two swapped members would fail the
// comparison. Each result is asserted before use because a failed one has no record to read.
TEST(StockRecords, EveryRequestFieldLandsInItsMember)
{
    auto dispense = DispenseRequest::from_json(Json::parse(
        R"({"user_id":"u","patient_id":"p","items":[{"inventory_id":"i","quantity":2,"batch_number":"b","expiry_date":9}],"notes":"n"})"));
    ASSERT_TRUE(dispense) << dispense.error();
    // make_tuple keeps "u" as a char pointer, and the tied std::string compares with it by
    // content. The optionals are spelled out so that presence is compared along with the value.
    EXPECT_EQ(std::tie(dispense->user_id, dispense->patient_id, dispense->notes),
        std::make_tuple("u", std::optional<std::string>("p"), std::optional<std::string>("n")));
    ASSERT_EQ(dispense->items.size(), 1u);
    auto const& dispensed = dispense->items[0];
    EXPECT_EQ(std::tie(dispensed.inventory_id, dispensed.quantity, dispensed.batch_number, dispensed.expiry_date),
        std::make_tuple("i", 2, std::optional<std::string>("b"), std::optional<std::int64_t>(9)));

    // Array and object forms may be mixed: the request is an array, its first item an array and
    // its second an object. The reason comes third in an item, ahead of batch number and expiry,
    // so "roto", "b" and 8 go to those three members in turn.
    auto give_back = ReturnRequest::from_json(
        Json::parse(R"(["u", "p", [["i", 3, "roto", "b", 8], {"inventory_id":"j","quantity":1}], null])"));
    ASSERT_TRUE(give_back) << give_back.error();
    EXPECT_EQ(std::tie(give_back->user_id, give_back->patient_id, give_back->notes),
        std::make_tuple("u", "p", std::optional<std::string>()));
    ASSERT_EQ(give_back->items.size(), 2u);
    auto const& returned = give_back->items[0];
    EXPECT_EQ(std::tie(returned.inventory_id, returned.quantity, returned.reason, returned.batch_number,
                  returned.expiry_date),
        std::make_tuple("i", 3, std::optional<std::string>("roto"), std::optional<std::string>("b"),
            std::optional<std::int64_t>(8)));
    EXPECT_FALSE(give_back->items[1].reason);

    // A load has no patient, so the items come second here, not third as in the array forms of
    // dispense and return.
    auto load = LoadRequest::from_json(Json::parse(R"(["u", [["i", 4, "b", 7]], "n"])"));
    ASSERT_TRUE(load) << load.error();
    EXPECT_EQ(std::tie(load->user_id, load->notes), std::make_tuple("u", std::optional<std::string>("n")));
    ASSERT_EQ(load->items.size(), 1u);
    EXPECT_EQ(std::tie(load->items[0].inventory_id, load->items[0].quantity, load->items[0].batch_number,
                  load->items[0].expiry_date),
        std::make_tuple("i", 4, std::optional<std::string>("b"), std::optional<std::int64_t>(7)));

    auto adjust = AdjustInventoryRequest::from_json(
        Json::parse(R"({"user_id":"u","items":[{"inventory_id":"i","quantity_delta":-2,"reason":"r"}],"notes":"n"})"));
    ASSERT_TRUE(adjust) << adjust.error();
    EXPECT_EQ(std::tie(adjust->user_id, adjust->notes), std::make_tuple("u", "n"));
    ASSERT_EQ(adjust->items.size(), 1u);
    EXPECT_EQ(std::tie(adjust->items[0].inventory_id, adjust->items[0].quantity_delta, adjust->items[0].reason),
        std::make_tuple("i", -2, "r"));

    // The outer brackets are the request, the next pair its item list and the inner pair one item,
    // so this is one event with one item. An expiry of -5 passes unchanged.
    auto trace = UpdateTraceabilityRequest::from_json(Json::parse(R"(["e", [["i", "b", -5]]])"));
    ASSERT_TRUE(trace) << trace.error();
    EXPECT_EQ(trace->event_id, "e");
    ASSERT_EQ(trace->items.size(), 1u);
    EXPECT_EQ(std::tie(trace->items[0].inventory_id, trace->items[0].batch_number, trace->items[0].expiry_date),
        std::make_tuple("i", "b", -5));
}

TEST(StockRecords, DecodedValues)
{
    // The empty string and null are kept apart: "" in the third place of the item is a batch
    // number that is present, whereas the null tested further down gives none.
    auto positional = DispenseRequest::from_json(Json::parse(R"(["u", "p", [["inv-1", 2, "", 86400]], null])"));
    ASSERT_TRUE(positional) << positional.error();
    EXPECT_EQ(positional->user_id, "u");
    // An empty optional does not equal any value, so this checks presence too.
    EXPECT_EQ(positional->patient_id, "p");
    EXPECT_FALSE(positional->notes);
    ASSERT_EQ(positional->items.size(), 1u);
    EXPECT_EQ(positional->items[0].quantity, 2);
    EXPECT_EQ(positional->items[0].batch_number, "") << "an empty batch number is present";
    EXPECT_EQ(positional->items[0].expiry_date, 86400);

    auto absent = DispenseItem::from_json(Json::parse(R"({"inventory_id":"i","quantity":1,"batch_number":null})"));
    ASSERT_TRUE(absent);
    EXPECT_FALSE(absent->batch_number);
}

// Compares the whole serialised text, so a renamed, reordered or extra key fails the test. The
// braces fill the members in declaration order, so these literals also depend on that order.
TEST(StockRecords, ResponsesKeepTheirKeysAndOrder)
{
    EXPECT_EQ(dump_json(Json(DispenseResponse { "e", 2, {}, false, 7 })),
        R"({"event_id":"e","items_dispensed":2,"doors_opened":[],"doors_failed":false,"timestamp":7})");
    EXPECT_EQ(dump_json(Json(ReturnResponse { "e", 1, { "A", "C" }, false, 7 })),
        R"({"event_id":"e","items_returned":1,"doors_opened":["A","C"],"doors_failed":false,"timestamp":7})");
    // Opened doors and a failure can be reported together: the list still names B while
    // doors_failed is true.
    EXPECT_EQ(dump_json(Json(LoadResponse { "e", 3, { "B" }, true, 7 })),
        R"({"event_id":"e","items_loaded":3,"doors_opened":["B"],"doors_failed":true,"timestamp":7})");
    EXPECT_EQ(dump_json(Json(AdjustInventoryResponse { "e", 1, {}, false, -1 })),
        R"({"event_id":"e","items_adjusted":1,"doors_opened":[],"doors_failed":false,"timestamp":-1})");
    EXPECT_EQ(dump_json(Json(UpdateTraceabilityResponse { "e", 4, 9 })),
        R"({"event_id":"e","items_updated":4,"timestamp":9})");
}

TEST(StockText, TrimsUnicodeWhiteSpaceOnly)
{
    struct Case {
        std::string in;
        std::string out;
    };
    for (auto const& one : std::vector<Case> {
             { "  abc  ", "abc" },
             { "\t\n\r\v\f x \x0b", "x" },
             { "\u00a0\u3000lote\u2028\u202f", "lote" },
             { "\u0085a b\u205f", "a b" },
             { "\u200b x \u200b", "\u200b x \u200b" }, // zero-width space is not white space
             { "\u00e9", "\u00e9" },
             { "   ", "" },
             { "", "" },
             { std::string("\xff "), std::string("\xff") },
         }) {
        SCOPED_TRACE(one.in);
        EXPECT_EQ(trim_unicode(one.in), one.out);
    }
    // Unlike the door list in the JSON responses, this text has a space after the comma.
    EXPECT_EQ(door_list_text({ "A", "C" }), R"(["A", "C"])");
    EXPECT_EQ(door_list_text({}), "[]");
}

using tarvo::stock::testing::StockTest;

// The shell puts the argument and command name in front, and the decoder's own message follows
// unchanged after the colon, even for an error deep inside an item.
TEST_F(StockTest, TheShellRefusesUndecodableRequestsAndMissingState)
{
    EXPECT_EQ(err("dispense", Json::parse(R"({"request": {"user_id": "u"}})")),
        "invalid args `request` for command `dispense`: missing field `items`");
    EXPECT_EQ(err("dispense", Json::object()),
        "invalid args `request` for command `dispense`: command dispense missing required key request");
    EXPECT_EQ(err("update_dispense_traceability", Json::parse(R"({"request": {"event_id": "e", "items": [{}]}})")),
        "invalid args `request` for command `update_dispense_traceability`: missing field `inventory_id`");

    // The MQTT client is the first argument of the four movements.
    auto bare = std::make_shared<ipc::App>();
    bare->state.manage<db::Database>(m_database);
    ipc::Dispatcher dispatcher(ipc::AppHandle(bare), m_runtime);
    dispatcher.add(commands());
    // The request 5 cannot be decoded either, so getting the state message proves that the client
    // is looked up first.
    for (auto const* name : { "dispense", "return_items", "load_inventory", "adjust_inventory" }) {
        SCOPED_TRACE(name);
        // A promise can be fulfilled only once, so each command gets a new one; get() blocks until
        // the callback has delivered the answer.
        std::promise<ipc::Answer> answered;
        dispatcher.handle(ipc::Call { name, Json::parse(R"({"request": 5})"),
            [&](ipc::Answer answer) { answered.set_value(std::move(answer)); } });
        auto answer = answered.get_future().get();
        EXPECT_FALSE(answer.ok);
        // A failed answer carries its message as a JSON string; parsing takes off the quotes and
        // escapes before the comparison.
        EXPECT_EQ(Json::parse(answer.json).get<std::string>(),
            fmt::format("state not managed for field `mqttClient` on command `{}`. You must call `.manage()` before "
                        "using this command",
                name));
    }
    // This command does not ask for the MQTT client, so on the same bare application the bad
    // request gets as far as the decoder.
    std::promise<ipc::Answer> answered;
    dispatcher.handle(ipc::Call { "update_dispense_traceability", Json::parse(R"({"request": 5})"),
        [&](ipc::Answer answer) { answered.set_value(std::move(answer)); } });
    EXPECT_EQ(Json::parse(answered.get_future().get().json).get<std::string>(),
        "invalid args `request` for command `update_dispense_traceability`: invalid type: integer `5`, expected struct "
        "UpdateTraceabilityRequest");
}
