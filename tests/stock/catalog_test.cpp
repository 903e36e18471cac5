/*
 * Runs the product catalogue commands through the dispatcher against a seeded database and checks
 * the replies, the error texts and the stored rows. Replies are often compared as dumped text,
 * which also fixes the order of their fields. Refused commands are checked by dumping the table
 * before and after. Pushes to the remote server go to a local HTTP double; those started by a
 * command run in the background, so their outcome is polled from the database, while one test
 * calls the push directly and reads the outcome at once.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "catalog_fixture.hpp"
#include "stock/catalog.hpp"
#include "support/http_double.hpp"

using namespace tarvo;
using namespace tarvo::stock;
using tarvo::stock::testing::CatalogTest;
using tarvo::testing::HttpDouble;
using tarvo::testing::ScriptedResponse;

namespace {

class ProductCatalogTest : public CatalogTest {
protected:
    ProductCatalogTest()
    {
        // The rows carry the edge cases: a flag of 7 that must read as true, a lower-case name
        // that sorts last, a '%' inside a name and a '_' inside a SKU. Changing a name or SKU here
        // changes the expected search results below.
        exec("INSERT INTO product_catalog (sku, name, manufacturer, category, requires_tracking, unit_type, "
             "description, created_at) VALUES "
             "('PARA-500', 'paracetamol 500', 'Lab', 'Analgésicos', 0, 'tableta', 'Oral', 10), "
             "('IBU', 'Ibuprofeno', NULL, NULL, 0, NULL, NULL, 11), "
             "('MORF', 'Morfina', NULL, 'Opioides', 7, 'ampolla', NULL, 12), "
             "('CAFE', 'Café 100% puro', NULL, NULL, 0, NULL, NULL, 13), "
             "('X_1', 'Xilocaína', NULL, NULL, 0, NULL, NULL, 14), "
             "('NOLOC', 'Paracetamol jarabe', NULL, NULL, 0, NULL, NULL, 15)");
        // PARA-500 is placed in both cabinets, to show that stock is summed per cabinet, and NOLOC
        // only in CAB-2, so that a search in CAB-1 must not find it.
        exec("INSERT INTO cabinet_inventory (id, cabinet_id, sku, door, shelf, position_range, stock, created_at, "
             "updated_at) VALUES "
             "('p1', 'CAB-1', 'PARA-500', 'B', '2', '1:3', 7, 1, 1), "
             "('p2', 'CAB-1', 'PARA-500', 'C', '1', '4', 5, 1, 1), "
             "('p3', 'CAB-2', 'PARA-500', 'A', '1', '1', 100, 1, 1), "
             "('i1', 'CAB-1', 'IBU', 'A', '1', '1', 3, 1, 1), "
             "('m1', 'CAB-1', 'MORF', 'A', '2', '1', 2, 1, 1), "
             "('c1', 'CAB-1', 'CAFE', 'A', '3', '1', 1, 1, 1), "
             "('x1', 'CAB-1', 'X_1', 'A', '4', '1', 1, 1, 1), "
             "('n1', 'CAB-2', 'NOLOC', 'A', '2', '1', 1, 1, 1)");
    }

    // Keeps the order of the reply, so the lists compared with it check the sorting as well as the
    // matches.
    std::vector<std::string> found(std::string const& query, std::string const& cabinet = "CAB-1")
    {
        std::vector<std::string> skus;
        for (auto const& result : ok("search_products", { { "cabinetId", cabinet }, { "query", query } }))
            skus.push_back(result.at("sku").get<std::string>());
        return skus;
    }

    // Holds just the three keys that the creating tests need; the optional ones are left out. The
    // parameters are Json, so a caller can also pass a value of another type.
    static Json product_args(Json sku, Json name)
    {
        return Json { { "sku", sku }, { "name", name }, { "requiresTracking", false } };
    }
};

using Skus = std::vector<std::string>;

} // namespace

TEST_F(ProductCatalogTest, CatalogueIsOrderedByNameBytes)
{
    auto products = ok("get_product_catalog");
    std::vector<std::string> names;
    for (auto const& product : products)
        names.push_back(product.at("name").get<std::string>());
    // Upper-case letters sort before lower-case ones.
    EXPECT_EQ(names,
        (Skus { "Café 100% puro", "Ibuprofeno", "Morfina", "Paracetamol jarabe", "Xilocaína", "paracetamol 500" }));
    // Index 2 is Morfina in the order above. Its stored flag is 7 and the reply says true, so a
    // nonzero number counts as set.
    EXPECT_EQ(products[2].dump(),
        R"({"sku":"MORF","name":"Morfina","manufacturer":null,"category":"Opioides",)"
        R"("requires_tracking":true,"unit_type":"ampolla","description":null,"created_at":12})");
}

TEST_F(ProductCatalogTest, AnUnreadableProductIsLeftOutAndANullFlagReadsAsFalse)
{
    exec("UPDATE product_catalog SET requires_tracking = NULL WHERE sku = 'IBU'");
    auto catalogue = ok("get_product_catalog");
    // Answers null when the list has no IBU, which keeps "left out" apart from a flag that reads
    // as false.
    auto const flag_of_ibu = [&](Json const& list) {
        for (auto const& product : list)
            if (product.at("sku") == "IBU")
                return product.at("requires_tracking");
        return Json();
    };
    EXPECT_EQ(flag_of_ibu(catalogue), false) << catalogue.dump();
    EXPECT_EQ(ok("get_product_by_sku", { { "sku", "IBU" } }).at("requires_tracking"), false);

    // SQLite keeps this text as it is, so the row now holds a value that cannot be read as a flag.
    // The list and the search drop the row without failing, while the lookup by SKU has no other
    // row to give and reports the column and the value.
    exec("UPDATE product_catalog SET requires_tracking = 'sí' WHERE sku = 'IBU'");
    auto without = ok("get_product_catalog");
    EXPECT_EQ(without.size(), catalogue.size() - 1) << without.dump();
    EXPECT_TRUE(flag_of_ibu(without).is_null()) << without.dump();
    EXPECT_EQ(err("get_product_by_sku", { { "sku", "IBU" } }),
        "Error al buscar producto: product_catalog row 'IBU' holds 'sí' in requires_tracking, not a value of its "
        "column");
    EXPECT_EQ(ok("search_products", { { "cabinetId", "CAB-1" }, { "query", "ibu" } }).size(), 0u);
}

TEST_F(ProductCatalogTest, ProductBySkuMatchesExactly)
{
    EXPECT_EQ(ok("get_product_by_sku", { { "sku", "PARA-500" } }).at("name"), "paracetamol 500");
    // These differ from the stored SKU by letter case, by a blank or by a wildcard. The error
    // repeats the SKU just as it was given, so the lookup neither trims it nor treats '%' as a
    // pattern.
    for (auto const* sku : { "para-500", " PARA-500", "PARA-500 ", "PARA%", "" }) {
        SCOPED_TRACE(sku);
        EXPECT_EQ(
            err("get_product_by_sku", { { "sku", sku } }), fmt::format("No se encontró producto con SKU '{}'", sku));
    }
}

TEST_F(ProductCatalogTest, SearchGroupsLocationsPerSkuInOneCabinet)
{
    // The query also matches the name "Paracetamol jarabe", but that product has no location in
    // CAB-1, so one result is left.
    auto results = ok("search_products", { { "cabinetId", "CAB-1" }, { "query", "PARA" } });
    ASSERT_EQ(results.size(), 1u);
    auto const& hit = results[0];
    EXPECT_EQ(hit.at("sku"), "PARA-500");
    // 7 on door B plus 5 on door C.
    EXPECT_EQ(hit.at("total_stock"), 12); // the other cabinet's 100 is not counted
    EXPECT_EQ(hit.at("locations_count"), 2);
    auto locations = hit.at("locations").get<std::string>();
    // Either order of the joined locations is accepted. The field is then overwritten with "?" so
    // that the rest of the record can be compared as one text.
    EXPECT_TRUE(locations == "B-2-1:3, C-1-4" || locations == "C-1-4, B-2-1:3") << locations;
    // Every field of the record, in order.
    Json expected = hit;
    expected["locations"] = "?";
    EXPECT_EQ(expected.dump(),
        R"({"sku":"PARA-500","name":"paracetamol 500","manufacturer":"Lab",)"
        R"("category":"Analgésicos","requires_tracking":false,"unit_type":"tableta",)"
        R"("description":"Oral","total_stock":12,"locations_count":2,"locations":"?"})");
}

TEST_F(ProductCatalogTest, SearchMatchesNameOrSkuAndKeepsWildcardsLive)
{
    struct Case {
        char const* query;
        Skus skus;
    };
    // The length is tested on the trimmed query, but the pattern uses the query as typed. So " p "
    // is one byte and is not searched, while " pu" is searched with its blank and finds "100%
    // puro". A '%' or '_' in the query works as a wildcard: "0%" finds every located product with
    // a 0 in its name or SKU. The expected SKUs are in name order, which puts PARA-500 last.
    for (auto const& c : std::vector<Case> {
             { "", {} },
             { "   ", {} },
             { "p", {} }, // one byte after trimming: no search
             { " p ", {} },
             { "pa", { "PARA-500" } },
             { "MoRf", { "MORF" } }, // ASCII case is ignored
             { "ibu", { "IBU" } },
             { "ra-5", { "PARA-500" } }, // by SKU
             { "jarabe", {} }, // only located in another cabinet
             { "é", { "CAFE" } }, // two bytes: searched
             { " pu", { "CAFE" } }, // the leading blank is part of the pattern
             { " pa", {} },
             { "%", {} }, // one byte: no search, wildcard or not
             { "%%", { "CAFE", "IBU", "MORF", "X_1", "PARA-500" } }, // "%" matches anything
             { "0%", { "CAFE", "PARA-500" } },
             { "X_", { "X_1" } },
             { "_1", { "CAFE", "X_1" } }, // " 1" in "Café 100% puro" and "_1" in the SKU
             { "o_f", { "MORF" } }, // "_" matches one character
             { "'; DROP TABLE product_catalog; --", {} },
         }) {
        SCOPED_TRACE(std::string("query '") + c.query + "'");
        auto skus = found(c.query);
        EXPECT_EQ(skus, c.skus);
    }
    // All six products are still there after the query that contains a DROP TABLE statement: it
    // was treated as text to search for.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM product_catalog"), 6);
    EXPECT_EQ(found("jarabe", "CAB-2"), (Skus { "NOLOC" }));
    EXPECT_EQ(found("pa", "CAB-9"), Skus {});
}

TEST_F(ProductCatalogTest, ShortQueriesDoNotWaitForTheDatabase)
{
    // The connection is held here; a search that tried to take it would never answer.
    auto guard = m_database->get_connection();
    ASSERT_TRUE(guard);
    auto answer = std::async(std::launch::async, [&] {
        // U+3000 is a blank of three bytes in UTF-8. Only trimming that knows Unicode blanks
        // brings this query down to one byte and so to the early empty answer.
        return call("search_products", { { "cabinetId", "CAB-1" }, { "query", " x\u3000" } });
    });
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    auto reply = answer.get();
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.value, Json::array());
}

TEST_F(ProductCatalogTest, CreateProductStoresTrimmedTextsAndTheRestAsGiven)
{
    // The SKU and the name are surrounded by a no-break space, a tab and an ideographic space, all
    // of which must go. The category keeps its blanks, and the description is not sent at all,
    // which must be stored as null.
    Json args { { "sku", "\u00a0 NEW-1 \t" }, { "name", " Nuevo producto\u3000" }, { "manufacturer", "" },
        { "category", " Cat " }, { "requiresTracking", true }, { "unitType", nullptr } };
    auto product = ok("create_product", args);
    auto created = product.at("created_at").get<std::int64_t>();
    // The clock value cannot be known beforehand, so it only gets a lower bound here and is then
    // put into the expected text. Doubled braces in that text are how fmt writes a single one.
    EXPECT_GT(created, 1700000000);
    EXPECT_EQ(product.dump(),
        fmt::format(R"({{"sku":"NEW-1","name":"Nuevo producto","manufacturer":"","category":" Cat ",)"
                    R"("requires_tracking":true,"unit_type":null,"description":null,"created_at":{}}})",
            created));
    EXPECT_EQ(ok("get_product_by_sku", { { "sku", "NEW-1" } }), product);
    // No remote client: stored unsynced, no attempt counted.
    EXPECT_EQ(scalar("SELECT synced FROM product_catalog WHERE sku = 'NEW-1'"), 0);
    EXPECT_EQ(scalar("SELECT sync_attempts FROM product_catalog WHERE sku = 'NEW-1'"), 0);
    EXPECT_EQ(scalar("SELECT updated_at FROM product_catalog WHERE sku = 'NEW-1'"), created);

    // Letter case makes another product.
    EXPECT_EQ(ok("create_product", product_args("new-1", "otro")).at("sku"), "new-1");
}

TEST_F(ProductCatalogTest, BadProductsAreRefusedAndChangeNothing)
{
    // Each refusal below is compared with this dump, so a row that was written, changed or removed
    // on the way to the error would show.
    auto before = table_dump("product_catalog");
    struct Case {
        Json args;
        char const* error;
    };
    // The "  IBU " case shows that the SKU is trimmed before the search for a duplicate, and that
    // the message names the trimmed SKU.
    for (auto const& c : std::vector<Case> {
             { product_args("", "Nombre"), "El SKU no puede estar vacío" },
             { product_args(" \t\n", "Nombre"), "El SKU no puede estar vacío" },
             { product_args("\u2003\u00a0", "Nombre"), "El SKU no puede estar vacío" },
             { product_args("", ""), "El SKU no puede estar vacío" }, // the SKU is tested first
             { product_args("NEW", ""), "El nombre del producto no puede estar vacío" },
             { product_args("NEW", "\u3000 "), "El nombre del producto no puede estar vacío" },
             { product_args("IBU", "Otro"), "Ya existe un producto con SKU 'IBU'" },
             { product_args("  IBU ", "Otro"), "Ya existe un producto con SKU 'IBU'" },
         }) {
        SCOPED_TRACE(c.args.dump());
        EXPECT_EQ(err("create_product", c.args), c.error);
        EXPECT_EQ(table_dump("product_catalog"), before);
    }
    // A missing key and a value of the wrong type are refused with the "invalid args" text of the
    // dispatcher, not with one of the command's own messages.
    auto missing = product_args("NEW", "Nombre");
    missing.erase("requiresTracking");
    EXPECT_EQ(err("create_product", missing),
        "invalid args `requiresTracking` for command `create_product`: command "
        "create_product missing required key requiresTracking");
    auto mistyped = product_args("NEW", "Nombre");
    mistyped["manufacturer"] = 3;
    // rfind with position 0 tests whether the text starts with this prefix; the rest of the
    // message is left open.
    EXPECT_EQ(
        err("create_product", mistyped).rfind("invalid args `manufacturer` for command `create_product`: ", 0), 0u);
    EXPECT_EQ(table_dump("product_catalog"), before);
}

TEST_F(ProductCatalogTest, CreatedProductIsPushedAndTheOutcomeRecorded)
{
    HttpDouble server;
    // The test looks at the body that was sent, so " OK-1 " is accepted only because the SKU has
    // been trimmed before the push.
    server.set_handler([](tarvo::testing::RecordedRequest const& request) {
        // The double accepts products whose SKU starts with OK and refuses the others.
        if (request.body.find(R"("sku":"OK)") != std::string::npos)
            return ScriptedResponse::reply(200, R"({"data":{"processed":1}})");
        return ScriptedResponse::reply(500, "boom");
    });
    // The client has to be in place before the product is created; without one the command stores
    // the product and counts no attempt.
    use_api(server.url());

    auto product = ok("create_product",
        Json { { "sku", " OK-1 " }, { "name", "Bueno" }, { "manufacturer", "Lab" }, { "requiresTracking", true },
            { "description", "" } });
    // The command can answer before the push reaches the server, so the recorded request may be
    // read only after this wait.
    ASSERT_TRUE(server.wait_for_requests(1));
    auto created = product.at("created_at").get<std::int64_t>();
    auto request = server.requests().at(0);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/tarvo/tracking/config/catalog");
    EXPECT_EQ(request.header("x-api-key"), "test-key");
    // Fields without a value are left out of the body rather than sent as null: category and
    // unitType do not appear. {0} is used twice because a new product has the same creation and
    // update time.
    EXPECT_EQ(request.body,
        fmt::format(R"({{"items":[{{"sku":"OK-1","name":"Bueno","manufacturer":"Lab","requiresTracking":true,)"
                    R"("description":"","createdAt":{0},"updatedAt":{0}}}]}})",
            created));
    // The server sees the request before the outcome is stored, so the count is polled. The two
    // reads that follow do not wait, which relies on the flag and the time being stored no later
    // than the count.
    EXPECT_TRUE(
        eventually([&] { return scalar("SELECT sync_attempts FROM product_catalog WHERE sku = 'OK-1'") == 1; }));
    EXPECT_EQ(scalar("SELECT synced FROM product_catalog WHERE sku = 'OK-1'"), 1);
    EXPECT_GT(scalar("SELECT last_sync_attempt FROM product_catalog WHERE sku = 'OK-1'"), 0);

    // A refused push only counts the attempt; the product stays stored and unsynced.
    EXPECT_EQ(ok("create_product", product_args("BAD-1", "Malo")).at("sku"), "BAD-1");
    // The number is a running total: the first push was request one.
    ASSERT_TRUE(server.wait_for_requests(2));
    EXPECT_TRUE(
        eventually([&] { return scalar("SELECT sync_attempts FROM product_catalog WHERE sku = 'BAD-1'") == 1; }));
    EXPECT_EQ(scalar("SELECT synced FROM product_catalog WHERE sku = 'BAD-1'"), 0);
}

TEST_F(ProductCatalogTest, AnAnswerThatIsNotTheProcessedCountIsAFailedPush)
{
    HttpDouble server; // answers 200 with an empty body
    sync::ApiClient client = sync::ApiClient::create(server.url(), "", "CAB-1");
    // The push is called without create_product here, so the row on which it records its outcome
    // has to be inserted by hand.
    exec("INSERT INTO product_catalog (sku, name, created_at) VALUES ('P', 'P', 1)");
    // Runs on the thread of the test and returns when the outcome is stored, so the checks below
    // need no polling. The status 200 alone does not count as success: the attempt is counted, but
    // the product stays unsynced.
    push_created_product(client, *m_database, sync::ApiProduct { "P", "P", {}, {}, false, {}, {}, 1, 1 });
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_FALSE(server.requests()[0].header("x-api-key")); // no key, no header
    EXPECT_EQ(scalar("SELECT sync_attempts FROM product_catalog WHERE sku = 'P'"), 1);
    EXPECT_EQ(scalar("SELECT synced FROM product_catalog WHERE sku = 'P'"), 0);
}
