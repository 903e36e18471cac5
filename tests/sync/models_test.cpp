#include <gtest/gtest.h>

#include "sync/models.hpp"

using namespace tarvo;
using namespace tarvo::sync;

TEST(ApiRecords, PushRecordsLeaveAbsentKeysOutAndKeepTheirOrder)
{
    ApiEvent dispense { "e-1", "dispense", "u-1", std::nullopt, 1700000000, std::nullopt, std::nullopt,
        { { "inv-1", 1, std::nullopt, std::nullopt, std::nullopt } } };
    EXPECT_EQ(dump_json(Json(dispense)),
        R"({"id":"e-1","type":"dispense","userId":"u-1","timestamp":1700000000,"items":[{"inventoryId":"inv-1","quantity":1}]})");

    ApiEvent full { "e-2", "return", "u-1", "p-1", -5, "n", "v.mp4",
        { { "inv-2", -3, "B1", 86400, "roto" } } };
    EXPECT_EQ(dump_json(Json(full)),
        R"({"id":"e-2","type":"return","userId":"u-1","patientId":"p-1","timestamp":-5,"notes":"n","videoFilename":"v.mp4","items":[{"inventoryId":"inv-2","quantity":-3,"batchNumber":"B1","expiryDate":86400,"reason":"roto"}]})");

    ApiEvent no_id { std::nullopt, "load", "u", std::nullopt, 1, std::nullopt, std::nullopt, {} };
    EXPECT_EQ(dump_json(Json(no_id)), R"({"type":"load","userId":"u","timestamp":1,"items":[]})");

    EXPECT_EQ(dump_json(Json(ApiCabinetConfig {})), "{}");
    ApiCabinetConfig doors_only;
    doors_only.num_doors = 12;
    EXPECT_EQ(dump_json(Json(doors_only)), R"({"numDoors":12})");

    ApiPatient patient { "p-1", "Ana", std::nullopt, std::nullopt, "active", 99 };
    EXPECT_EQ(dump_json(Json(patient)), R"({"id":"p-1","name":"Ana","status":"active","updatedAt":99})");

    ApiProduct product { "SKU", "Name", std::nullopt, "cat", true, std::nullopt, std::nullopt, 5, std::nullopt };
    EXPECT_EQ(dump_json(Json(ProductSyncRequest { { product } })),
        R"({"items":[{"sku":"SKU","name":"Name","category":"cat","requiresTracking":true,"createdAt":5}]})");
    EXPECT_EQ(dump_json(Json(InventorySyncRequest {})), R"({"items":[]})");

    ApiInventoryItem item { std::nullopt, "CAB", "SKU", "A", "1", "1:3", -2, 7 };
    EXPECT_EQ(dump_json(Json(item)),
        R"({"cabinetId":"CAB","sku":"SKU","door":"A","shelf":"1","positionRange":"1:3","stock":-2,"updatedAt":7})");
}

TEST(ApiRecords, SyncResultDefaults)
{
    auto only_synced = parse_reply<SyncResult>(R"({"synced": 4, "extra": [1, {"x": null}]})");
    ASSERT_TRUE(only_synced) << only_synced.error();
    EXPECT_EQ(only_synced->synced, 4);
    EXPECT_EQ(only_synced->conflicts, 0);
    EXPECT_TRUE(only_synced->skipped_ids.empty());

    auto full = parse_reply<SyncResult>(R"({"skippedIds": ["a", "b"], "conflicts": 2, "synced": 1})");
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(full->conflicts, 2);
    EXPECT_EQ(full->skipped_ids, (std::vector<std::string> { "a", "b" }));
}

TEST(ApiRecords, RepliesThatDoNotParse)
{
    struct Case {
        char const* body;
        char const* error;
    };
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
        if (*one.error) {
            EXPECT_EQ(result.error(), one.error);
        }
        EXPECT_EQ(result.error().find("json.exception"), std::string::npos) << result.error();
    }
}

namespace {

std::string pull_reply(std::string const& data_fields)
{
    return R"({"success": true, "data": {)" + data_fields + "}}";
}

constexpr char const* PRODUCT
    = R"({"id":"p","sku":"S","name":"N","requiresTracking":true,"createdAt":1,"manufacturer":null})";
constexpr char const* ITEM
    = R"({"id":"i","cabinetId":"C","sku":"S","door":"A","shelf":"3","positionRange":"1:2","stock":4,"createdAt":1})";
constexpr char const* PATIENT = R"({"id":"pa","name":"Ana","status":"active","createdAt":2,"lastDispensation":9})";

} // namespace

TEST(ApiRecords, PullChanges)
{
    auto full = parse_reply<ApiDataResponse<PullChangesData>>(pull_reply(std::string(R"("products":[)") + PRODUCT
        + R"(],"inventory":[)" + ITEM + R"(],"patients":[)" + PATIENT
        + R"(],"deletedProductIds":["x"],"serverTimestamp":1234,"config":{"id":"singleton","cabinetId":"C","numDoors":8,"numShelves":4,"numPositionsPerShelf":8,"createdAt":1,"updatedAt":null})"));
    ASSERT_TRUE(full) << full.error();
    auto const& data = full->data;
    ASSERT_TRUE(data.config);
    EXPECT_EQ(data.config->num_doors, 8);
    EXPECT_FALSE(data.config->updated_at);
    ASSERT_EQ(data.products.size(), 1u);
    EXPECT_TRUE(data.products[0].requires_tracking);
    EXPECT_FALSE(data.products[0].manufacturer);
    EXPECT_EQ(data.inventory.at(0).shelf, "3");
    EXPECT_EQ(data.patients.at(0).last_dispensation, 9);
    EXPECT_EQ(data.deleted_product_ids, (std::vector<std::string> { "x" }));
    EXPECT_TRUE(data.deleted_inventory_ids.empty());
    EXPECT_EQ(data.server_timestamp, 1234);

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
    std::string const lists = R"("products":[],"inventory":[],"patients":[])";
    for (auto const& one : std::vector<Case> {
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
    auto no_data = parse_reply<ApiDataResponse<PullChangesData>>(R"({"result": {}})");
    ASSERT_FALSE(no_data);
    EXPECT_EQ(no_data.error(), "missing field `data`");
}
