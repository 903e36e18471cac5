/*
 * Pins the JSON form of the sync records in both directions. Push records are built in C++ and
 * compared as exact text, while reply records are read from JSON and checked by their fields or by
 * the exact error. Replies take two routes: `from_json` reads a value that is already parsed, and
 * `parse_reply` starts from raw text, so it also meets broken syntax and repeated keys. The push
 * records are filled by position, so reordering the fields of a record changes what these tests
 * build.
 */
#include <gtest/gtest.h>

#include <tuple>

#include "sync/models.hpp"

using namespace tarvo;
using namespace tarvo::sync;

// Comparing the text and not a parsed value is what pins the key order, and it also shows a key
// written as null where it should be left out.
TEST(ApiRecords, PushRecordsLeaveAbsentKeysOutAndKeepTheirOrder)
{
    // The patient, the notes and the video name are unset, and so are the item's batch, expiry and
    // reason. None of these six keys may appear, not even as null.
    ApiEvent dispense { "e-1", "dispense", "u-1", std::nullopt, 1700000000, std::nullopt, std::nullopt,
        { { "inv-1", 1, std::nullopt, std::nullopt, std::nullopt } } };
    EXPECT_EQ(dump_json(Json(dispense)),
        R"({"id":"e-1","type":"dispense","userId":"u-1","timestamp":1700000000,"items":[{"inventoryId":"inv-1","quantity":1}]})");

    // Everything is set, which fixes the place of the optional keys: `patientId` comes before the
    // timestamp, the notes and the video name after it. The negative timestamp -5 and quantity -3
    // must pass through unchanged.
    ApiEvent full { "e-2", "return", "u-1", "p-1", -5, "n", "v.mp4", { { "inv-2", -3, "B1", 86400, "roto" } } };
    EXPECT_EQ(dump_json(Json(full)),
        R"({"id":"e-2","type":"return","userId":"u-1","patientId":"p-1","timestamp":-5,"notes":"n","videoFilename":"v.mp4","items":[{"inventoryId":"inv-2","quantity":-3,"batchNumber":"B1","expiryDate":86400,"reason":"roto"}]})");

    // Without an id the object starts at `type`. The item list is not optional, so an empty one is
    // still written as `[]`.
    ApiEvent no_id { std::nullopt, "load", "u", std::nullopt, 1, std::nullopt, std::nullopt, {} };
    EXPECT_EQ(dump_json(Json(no_id)), R"({"type":"load","userId":"u","timestamp":1,"items":[]})");

    // The whole configuration is optional, so an untouched one is an empty object, and setting one
    // field writes just that key. A zero or null for the others would tell the server something
    // different from "not given".
    EXPECT_EQ(dump_json(Json(ApiCabinetConfig {})), "{}");
    ApiCabinetConfig doors_only;
    doors_only.num_doors = 12;
    EXPECT_EQ(dump_json(Json(doors_only)), R"({"numDoors":12})");

    // The bed and the admission date are skipped, so `status` follows the name directly.
    ApiPatient patient { "p-1", "Ana", std::nullopt, std::nullopt, "active", 99 };
    EXPECT_EQ(dump_json(Json(patient)), R"({"id":"p-1","name":"Ana","status":"active","updatedAt":99})");

    // Of the optional fields just the category is set, and it keeps its place between the name and
    // the tracking flag. The request wraps the records in `items`.
    ApiProduct product { "SKU", "Name", std::nullopt, "cat", true, std::nullopt, std::nullopt, 5, std::nullopt };
    EXPECT_EQ(dump_json(Json(ProductSyncRequest { { product } })),
        R"({"items":[{"sku":"SKU","name":"Name","category":"cat","requiresTracking":true,"createdAt":5}]})");
    EXPECT_EQ(dump_json(Json(InventorySyncRequest {})), R"({"items":[]})");

    // An item without an id is still sent, and a negative stock of -2 is neither clamped nor
    // rejected.
    ApiInventoryItem item { std::nullopt, "CAB", "SKU", "A", "1", "1:3", -2, 7 };
    EXPECT_EQ(dump_json(Json(item)),
        R"({"cabinetId":"CAB","sku":"SKU","door":"A","shelf":"1","positionRange":"1:3","stock":-2,"updatedAt":7})");
}

// Goes through the record types one by one, with the optional fields filled and left empty, so a
// key missing from one type's writer shows up under that type's name.
TEST(ApiRecords, PushRecordsWithEveryOptionalFieldSetAndAbsent)
{
    struct Case {
        char const* name;
        // Already serialized when the table is built, so the loop compares plain strings and the
        // rows can hold different record types.
        std::string json;
        char const* expected;
    };
    // The tracking flag is false on purpose: false is a value and must be written, unlike an
    // optional field that is unset. Both product records are used again in the list request below.
    ApiProduct product_set { "SKU", "Name", "Acme", "cat", false, "box", "d", 5, 6 };
    ApiProduct product_absent { "SKU", "Name", std::nullopt, std::nullopt, false, std::nullopt, std::nullopt, 5,
        std::nullopt };
    ApiInventoryItem item_set { "inv-1", "CAB", "SKU", "A", "1", "1:3", 4, 7 };
    // Long expectations are split into adjacent raw strings, which the compiler joins, so the
    // breaks are not part of the text. Spaces or line breaks inside the raw parts would be, and
    // would fail the comparison.
    Case cases[] = {
        { "ApiEventItem set", dump_json(Json(ApiEventItem { "inv-1", 2, "B1", -1, "roto" })),
            R"({"inventoryId":"inv-1","quantity":2,"batchNumber":"B1","expiryDate":-1,"reason":"roto"})" },
        { "ApiEventItem absent", dump_json(Json(ApiEventItem { "inv-1", 2, std::nullopt, std::nullopt, std::nullopt })),
            R"({"inventoryId":"inv-1","quantity":2})" },
        { "ApiEvent absent",
            dump_json(Json(ApiEvent { std::nullopt, "adjust", "u", std::nullopt, 0, std::nullopt, std::nullopt,
                { { "inv-1", 1, std::nullopt, std::nullopt, "count" }, { "inv-2", -1, "L", 3, std::nullopt } } })),
            R"({"type":"adjust","userId":"u","timestamp":0,"items":[{"inventoryId":"inv-1","quantity":1,)"
            R"("reason":"count"},{"inventoryId":"inv-2","quantity":-1,"batchNumber":"L","expiryDate":3}]})" },
        { "ApiPatient set", dump_json(Json(ApiPatient { "p-1", "Ana", "12B", 1700000000, "discharged", 99 })),
            R"({"id":"p-1","name":"Ana","bed":"12B","admissionDate":1700000000,"status":"discharged",)"
            R"("updatedAt":99})" },
        { "ApiPatient absent",
            dump_json(Json(ApiPatient { std::nullopt, "Ana", std::nullopt, std::nullopt, "active", std::nullopt })),
            R"({"name":"Ana","status":"active"})" },
        { "ApiProduct set", dump_json(Json(product_set)),
            R"({"sku":"SKU","name":"Name","manufacturer":"Acme","category":"cat","requiresTracking":false,)"
            R"("unitType":"box","description":"d","createdAt":5,"updatedAt":6})" },
        { "ApiProduct absent", dump_json(Json(product_absent)),
            R"({"sku":"SKU","name":"Name","requiresTracking":false,"createdAt":5})" },
        { "ApiInventoryItem set", dump_json(Json(item_set)),
            R"({"id":"inv-1","cabinetId":"CAB","sku":"SKU","door":"A","shelf":"1","positionRange":"1:3",)"
            R"("stock":4,"updatedAt":7})" },
        { "ApiCabinetConfig set", dump_json(Json(ApiCabinetConfig { "Ward 3", 8, 4, 6, 10 })),
            R"({"location":"Ward 3","numDoors":8,"numShelves":4,"numPositionsPerShelf":6,"updatedAt":10})" },
        { "ProductSyncRequest", dump_json(Json(ProductSyncRequest { { product_set, product_absent } })),
            R"({"items":[{"sku":"SKU","name":"Name","manufacturer":"Acme","category":"cat","requiresTracking":false,)"
            R"("unitType":"box","description":"d","createdAt":5,"updatedAt":6},{"sku":"SKU","name":"Name",)"
            R"("requiresTracking":false,"createdAt":5}]})" },
        { "ProductSyncRequest empty", dump_json(Json(ProductSyncRequest {})), R"({"items":[]})" },
        { "InventorySyncRequest", dump_json(Json(InventorySyncRequest { { item_set } })),
            R"({"items":[{"id":"inv-1","cabinetId":"CAB","sku":"SKU","door":"A","shelf":"1","positionRange":"1:3",)"
            R"("stock":4,"updatedAt":7}]})" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.json, c.expected);
    }
}

// The numbers within a record mostly differ, so a reader that took a value from the wrong key
// would be noticed.
TEST(ApiRecords, ReplyRecordsReadEveryField)
{
    // Doors, shelves and positions are 8, 4 and 6: three different counts of the same type, which
    // a mix-up of keys could not pass.
    auto config = PullCabinetConfig::from_json(
        Json::parse(R"({"id":"singleton","cabinetId":"C","location":"Ward 3","numDoors":8,"numShelves":4,)"
                    R"("numPositionsPerShelf":6,"createdAt":1,"updatedAt":2})"));
    ASSERT_TRUE(config) << config.error();
    // The whole record is compared in one step. Both tuples must list the fields in the same
    // order, and a field added to the record must be added to both.
    EXPECT_EQ(std::tie(config->id, config->cabinet_id, config->location, config->num_doors, config->num_shelves,
                  config->num_positions_per_shelf, config->created_at, config->updated_at),
        std::make_tuple(
            "singleton", "C", std::optional<std::string>("Ward 3"), 8, 4, 6, 1, std::optional<std::int64_t>(2)));

    // The position range "1:2" stays text and is not split, and a stock of -4 is accepted as it
    // is.
    auto item = PullInventoryItem::from_json(
        Json::parse(R"({"id":"i","cabinetId":"C","sku":"S","door":"A","shelf":"3","positionRange":"1:2","stock":-4,)"
                    R"("createdAt":1,"updatedAt":5})"));
    ASSERT_TRUE(item) << item.error();
    EXPECT_EQ(std::tie(item->id, item->cabinet_id, item->sku, item->door, item->shelf, item->position_range,
                  item->stock, item->created_at, item->updated_at),
        std::make_tuple("i", "C", "S", "A", "3", "1:2", -4, 1, std::optional<std::int64_t>(5)));

    // Four times with four different values, 3, 9, 2 and 10, tell the admission, the last
    // dispensation, the creation and the update apart.
    auto patient = PullPatient::from_json(
        Json::parse(R"({"id":"pa","name":"Ana","bed":"12B","admissionDate":3,"status":"active","lastDispensation":9,)"
                    R"("createdAt":2,"updatedAt":10})"));
    ASSERT_TRUE(patient) << patient.error();
    EXPECT_EQ(std::tie(patient->id, patient->name, patient->bed, patient->admission_date, patient->status,
                  patient->last_dispensation, patient->created_at, patient->updated_at),
        std::make_tuple("pa", "Ana", std::optional<std::string>("12B"), std::optional<std::int64_t>(3), "active",
            std::optional<std::int64_t>(9), 2, std::optional<std::int64_t>(10)));

    auto product = PullProduct::from_json(
        Json::parse(R"({"id":"p","sku":"S","name":"N","manufacturer":"M","category":"C","requiresTracking":true,)"
                    R"("unitType":"box","description":"d","createdAt":1,"updatedAt":2})"));
    ASSERT_TRUE(product) << product.error();
    EXPECT_EQ(std::tie(product->id, product->sku, product->name, product->manufacturer, product->category,
                  product->requires_tracking, product->unit_type, product->description, product->created_at,
                  product->updated_at),
        std::make_tuple("p", "S", "N", std::optional<std::string>("M"), std::optional<std::string>("C"), true,
            std::optional<std::string>("box"), std::optional<std::string>("d"), 1, std::optional<std::int64_t>(2)));

    // Read without the `data` wrapper here; the wrapper is a type of its own, `ApiDataResponse`.
    auto processed = ProductSyncResult::from_json(Json::parse(R"({"processed":3})"));
    ASSERT_TRUE(processed) << processed.error();
    EXPECT_EQ(processed->processed, 3);

    // One deletion list is given and the other is left out: a missing list reads as empty and is
    // not an error. The missing `config` is accepted too.
    auto deletions = PullChangesData::from_json(Json::parse(
        R"({"products":[],"inventory":[],"patients":[],"deletedInventoryIds":["i1","i2"],"serverTimestamp":5})"));
    ASSERT_TRUE(deletions) << deletions.error();
    EXPECT_EQ(deletions->deleted_inventory_ids, (std::vector<std::string> { "i1", "i2" }));
    EXPECT_TRUE(deletions->deleted_product_ids.empty());

    // Absent and null optional fields are both none.
    auto bare = PullPatient::from_json(
        Json::parse(R"({"id":"pa","name":"Ana","bed":null,"status":"active","createdAt":2,"updatedAt":null})"));
    ASSERT_TRUE(bare) << bare.error();
    // The bed and the update time are null in the JSON, while the admission date and the last
    // dispensation are missing from it.
    EXPECT_FALSE(bare->bed);
    EXPECT_FALSE(bare->admission_date);
    EXPECT_FALSE(bare->last_dispensation);
    EXPECT_FALSE(bare->updated_at);
}

// Each row carries a single defect, so the expected message does not depend on the order in which
// the fields are read.
TEST(ApiRecords, ReplyRecordErrors)
{
    struct Case {
        // A plain function pointer, which the lambdas below convert to because they capture
        // nothing.
        Result<void> (*read)(Json const&);
        char const* json;
        char const* error;
    };
    // Mapping to void throws the record away and keeps the error, which gives the different record
    // types one common signature.
    auto const config = [](Json const& json) { return PullCabinetConfig::from_json(json).map([](auto&&) {}); };
    auto const item = [](Json const& json) { return PullInventoryItem::from_json(json).map([](auto&&) {}); };
    auto const patient = [](Json const& json) { return PullPatient::from_json(json).map([](auto&&) {}); };
    auto const product = [](Json const& json) { return PullProduct::from_json(json).map([](auto&&) {}); };
    auto const changes = [](Json const& json) { return PullChangesData::from_json(json).map([](auto&&) {}); };
    auto const processed = [](Json const& json) { return ProductSyncResult::from_json(json).map([](auto&&) {}); };
    auto const envelope
        = [](Json const& json) { return ApiDataResponse<ProductSyncResult>::from_json(json).map([](auto&&) {}); };
    // Three kinds of message are covered. A wrong top-level type names the record that was
    // expected, a missing key is given by its JSON name, and a wrong value names what was found
    // and what was wanted. Numbers are not converted: 8.5 is refused as an integer, and so is
    // -1.0, although it is whole. A null in a required field such as `door` is a type error.
    // Nested errors carry no path: a 3 among the patients reports just the integer and
    // `PullPatient`.
    for (auto const& one :
        std::vector<Case> {
            { config, "5", "invalid type: integer `5`, expected struct PullCabinetConfig" },
            { config, R"({"cabinetId":"C","numDoors":8,"numShelves":4,"numPositionsPerShelf":6,"createdAt":1})",
                "missing field `id`" },
            { config, R"({"id":"s","numDoors":8,"numShelves":4,"numPositionsPerShelf":6,"createdAt":1})",
                "missing field `cabinetId`" },
            { config, R"({"id":"s","cabinetId":"C","numShelves":4,"numPositionsPerShelf":6,"createdAt":1})",
                "missing field `numDoors`" },
            { config, R"({"id":"s","cabinetId":"C","numDoors":8,"numPositionsPerShelf":6,"createdAt":1})",
                "missing field `numShelves`" },
            { config, R"({"id":"s","cabinetId":"C","numDoors":8,"numShelves":4,"createdAt":1})",
                "missing field `numPositionsPerShelf`" },
            { config, R"({"id":"s","cabinetId":"C","numDoors":8,"numShelves":4,"numPositionsPerShelf":6})",
                "missing field `createdAt`" },
            { config,
                R"({"id":"s","cabinetId":"C","location":3,"numDoors":8,"numShelves":4,"numPositionsPerShelf":6,"createdAt":1})",
                "invalid type: integer `3`, expected a string" },
            { config,
                R"({"id":"s","cabinetId":"C","numDoors":8.5,"numShelves":4,"numPositionsPerShelf":6,"createdAt":1})",
                "invalid type: floating point `8.5`, expected i64" },
            { config,
                R"({"id":"s","cabinetId":"C","numDoors":8,"numShelves":4,"numPositionsPerShelf":6,"createdAt":1,"updatedAt":"x"})",
                "invalid type: string \"x\", expected i64" },
            { item, "[]", "invalid type: sequence, expected struct PullInventoryItem" },
            { item, R"({"id":"i","cabinetId":"C","sku":"S","door":"A","shelf":"3","positionRange":"1","createdAt":1})",
                "missing field `stock`" },
            { item, R"({"id":"i","cabinetId":"C","sku":"S","door":"A","shelf":"3","stock":1,"createdAt":1})",
                "missing field `positionRange`" },
            { item,
                R"({"id":"i","cabinetId":"C","sku":"S","door":null,"shelf":"3","positionRange":"1","stock":1,"createdAt":1})",
                "invalid type: null, expected a string" },
            { patient, "null", "invalid type: null, expected struct PullPatient" },
            { patient, R"({"id":"pa","status":"active","createdAt":2})", "missing field `name`" },
            { patient, R"({"id":"pa","name":"Ana","createdAt":2})", "missing field `status`" },
            { patient, R"({"id":"pa","name":"Ana","status":"active","createdAt":2,"admissionDate":true})",
                "invalid type: boolean `true`, expected i64" },
            { product, R"("p")", "invalid type: string \"p\", expected struct PullProduct" },
            { product, R"({"id":"p","sku":"S","name":"N","createdAt":1})", "missing field `requiresTracking`" },
            { product, R"({"id":"p","name":"N","requiresTracking":true,"createdAt":1})", "missing field `sku`" },
            { product, R"({"id":"p","sku":"S","name":"N","requiresTracking":true,"createdAt":1,"unitType":[]})",
                "invalid type: sequence, expected a string" },
            { changes, "1.5", "invalid type: floating point `1.5`, expected struct PullChangesData" },
            { changes, R"({"inventory":[],"patients":[],"serverTimestamp":1})", "missing field `products`" },
            { changes, R"({"products":[],"patients":[],"serverTimestamp":1})", "missing field `inventory`" },
            { changes, R"({"products":{},"inventory":[],"patients":[],"serverTimestamp":1})",
                "invalid type: map, expected a sequence" },
            { changes, R"({"config":5,"products":[],"inventory":[],"patients":[],"serverTimestamp":1})",
                "invalid type: integer `5`, expected struct PullCabinetConfig" },
            { changes, R"({"products":[],"inventory":[],"patients":[],"deletedProductIds":[1],"serverTimestamp":1})",
                "invalid type: integer `1`, expected a string" },
            { changes, R"({"products":[],"inventory":[],"patients":[3],"serverTimestamp":1})",
                "invalid type: integer `3`, expected struct PullPatient" },
            { processed, "{}", "missing field `processed`" },
            { processed, R"({"processed":-1.0})", "invalid type: floating point `-1.0`, expected i64" },
            { processed, "true", "invalid type: boolean `true`, expected struct ProductSyncResult" },
            { envelope, "[]", "invalid type: sequence, expected struct ApiDataResponse" },
            { envelope, R"({"data":{}})", "missing field `processed`" },
        }) {
        SCOPED_TRACE(one.json);
        // The rows are all well-formed JSON, so a failure comes from reading the record and not
        // from parsing the text.
        auto result = one.read(Json::parse(one.json));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), one.error);
    }
}

// Only `synced` is required; the conflicts and the skipped ids fall back to zero and an empty
// list. The unknown key `extra` is passed over together with the nested values in it, so a server
// may add fields.
TEST(ApiRecords, SyncResultDefaults)
{
    auto only_synced = parse_reply<SyncResult>(R"({"synced": 4, "extra": [1, {"x": null}]})");
    ASSERT_TRUE(only_synced) << only_synced.error();
    EXPECT_EQ(only_synced->synced, 4);
    EXPECT_EQ(only_synced->conflicts, 0);
    EXPECT_TRUE(only_synced->skipped_ids.empty());

    // The keys come in another order than in the first reply's style, with `synced` last, which
    // must make no difference.
    auto full = parse_reply<SyncResult>(R"({"skippedIds": ["a", "b"], "conflicts": 2, "synced": 1})");
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(full->conflicts, 2);
    EXPECT_EQ(full->skipped_ids, (std::vector<std::string> { "a", "b" }));
}

TEST(ApiRecords, RepliesThatDoNotParse)
{
    struct Case {
        char const* body;
        // An empty text means that the reply must fail but the wording is left open, as it is for
        // broken syntax.
        char const* error;
    };
    // A default covers a missing key and not a null one: `conflicts` may be left out, yet null in
    // it is an error. The repeated `synced` can be caught because the raw text is read; in a
    // parsed object, just one of the two values would remain. Text after the closing brace and an
    // empty body are failures as well.
    for (auto const& one : std::vector<Case> {
             { R"({"conflicts": 1})", "missing field `synced`" },
             { R"({"synced": null})", "invalid type: null, expected i64" },
             { R"({"synced": 1.5})", "invalid type: floating point `1.5`, expected i64" },
             { R"({"synced": "1"})", "invalid type: string \"1\", expected i64" },
             { R"({"synced": 1, "conflicts": null})", "invalid type: null, expected i64" },
             { R"({"synced": 1, "skippedIds": [1]})", "invalid type: integer `1`, expected a string" },
             { R"({"synced": 1, "synced": 2})", "duplicate field `synced`" },
             { R"({"synced": 1} x)", "" },
             { "", "" },
             { "[]", "invalid type: sequence, expected struct SyncResult" },
         }) {
        SCOPED_TRACE(one.body);
        auto result = parse_reply<SyncResult>(one.body);
        ASSERT_FALSE(result);
        // True when the expected text is not empty.
        if (*one.error) {
            EXPECT_EQ(result.error(), one.error);
        }
        // Checked for all rows, including those with open wording: the JSON library's own
        // exception tag must not leak into the message.
        EXPECT_EQ(result.error().find("json.exception"), std::string::npos) << result.error();
    }
}

namespace {

// Takes the members of `data` without their braces: `"products":[]` becomes `{"success": true,
// "data": {"products":[]}}`. The `success` key is one the readers must pass over.
std::string pull_reply(std::string const& data_fields) { return R"({"success": true, "data": {)" + data_fields + "}}"; }

// Holds both forms of an unset field: the manufacturer is null, while the category and others are
// missing.
constexpr char const* PRODUCT
    = R"({"id":"p","sku":"S","name":"N","requiresTracking":true,"createdAt":1,"manufacturer":null})";
constexpr char const* ITEM
    = R"({"id":"i","cabinetId":"C","sku":"S","door":"A","shelf":"3","positionRange":"1:2","stock":4,"createdAt":1})";
// The last dispensation is set and the bed is missing, so both states of an optional field pass
// through the nested reader.
constexpr char const* PATIENT = R"({"id":"pa","name":"Ana","status":"active","createdAt":2,"lastDispensation":9})";

} // namespace

TEST(ApiRecords, PullChanges)
{
    // The pieces join into one reply with a single record in each list. The configuration comes
    // last, after the timestamp, since the order of the keys must not matter.
    auto full = parse_reply<ApiDataResponse<PullChangesData>>(pull_reply(std::string(R"("products":[)") + PRODUCT
        + R"(],"inventory":[)" + ITEM + R"(],"patients":[)" + PATIENT
        + R"(],"deletedProductIds":["x"],"serverTimestamp":1234,"config":{"id":"singleton","cabinetId":"C","numDoors":8,"numShelves":4,"numPositionsPerShelf":8,"createdAt":1,"updatedAt":null})"));
    ASSERT_TRUE(full) << full.error();
    auto const& data = full->data;
    // Stops the test here if the configuration was not read, because the next lines dereference
    // it.
    ASSERT_TRUE(data.config);
    EXPECT_EQ(data.config->num_doors, 8);
    EXPECT_FALSE(data.config->updated_at);
    // Guards the index below. The inventory and the patients use `at(0)` instead, which throws on
    // an empty list.
    ASSERT_EQ(data.products.size(), 1u);
    EXPECT_TRUE(data.products[0].requires_tracking);
    EXPECT_FALSE(data.products[0].manufacturer);
    EXPECT_EQ(data.inventory.at(0).shelf, "3");
    EXPECT_EQ(data.patients.at(0).last_dispensation, 9);
    EXPECT_EQ(data.deleted_product_ids, (std::vector<std::string> { "x" }));
    EXPECT_TRUE(data.deleted_inventory_ids.empty());
    EXPECT_EQ(data.server_timestamp, 1234);

    // A missing and a null configuration must both read as none. The second prefix brings its own
    // comma, so the joined text is valid JSON in both rounds.
    for (auto const* config : { "", R"("config":null,)" }) {
        auto reply = parse_reply<ApiDataResponse<PullChangesData>>(
            pull_reply(std::string(config) + R"("products":[],"inventory":[],"patients":[],"serverTimestamp":1)"));
        ASSERT_TRUE(reply) << reply.error();
        EXPECT_FALSE(reply->data.config);
    }

    struct Case {
        std::string fields;
        char const* error;
    };
    // The three required lists without the timestamp: used alone it provokes the missing-field
    // error, and with a timestamp added it lets the last row fail on its null list alone.
    std::string const lists = R"("products":[],"inventory":[],"patients":[])";
    // Errors deep inside a list make the whole reply fail, so no partial set of changes comes
    // back. Values are not coerced: a 1 is not taken for true, and the shelf 3 is not turned into
    // text. A null deletion list is refused, although a missing one reads as empty.
    for (auto const& one :
        std::vector<Case> {
            { lists, "missing field `serverTimestamp`" },
            { R"("products":[],"inventory":[],"serverTimestamp":1)", "missing field `patients`" },
            { R"("products":[{"id":"p","sku":"S","name":"N","requiresTracking":1,"createdAt":1}],"inventory":[],"patients":[],"serverTimestamp":1)",
                "invalid type: integer `1`, expected a boolean" },
            { R"("products":[],"inventory":[{"id":"i","cabinetId":"C","sku":"S","door":"A","shelf":3,"positionRange":"1","stock":4,"createdAt":1}],"patients":[],"serverTimestamp":1)",
                "invalid type: integer `3`, expected a string" },
            { lists + R"(,"serverTimestamp":1,"deletedInventoryIds":null)", "invalid type: null, expected a sequence" },
        }) {
        SCOPED_TRACE(one.fields);
        auto reply = parse_reply<ApiDataResponse<PullChangesData>>(pull_reply(one.fields));
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error(), one.error);
    }
    // The unknown key `result` is passed over, so the error is about the absent `data`.
    auto no_data = parse_reply<ApiDataResponse<PullChangesData>>(R"({"result": {}})");
    ASSERT_FALSE(no_data);
    EXPECT_EQ(no_data.error(), "missing field `data`");
}
