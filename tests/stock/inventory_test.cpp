/*
 * Tests adding a location, listing a cabinet and loading the demonstration inventory, mostly
 * through the dispatcher and against the real schema. Each test starts from a few products,
 * because a location needs a catalogue row for its SKU. Refusals are checked by their exact text
 * or its fixed beginning, and by a table that has not changed. Rows that the commands would not
 * create themselves, such as unreadable values or locations of unknown products, are written with
 * SQL. The demonstration loader is called directly where a test chooses the cabinet or expects an
 * error.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "catalog_fixture.hpp"
#include "config/app_config.hpp"
#include "stock/demo_doors_e_to_p.hpp"
#include "stock/inventory.hpp"

using namespace tarvo;
using namespace tarvo::stock;
using tarvo::stock::testing::CatalogTest;

namespace {

class InventoryTest : public CatalogTest {
protected:
    InventoryTest()
    {
        // PARA is untracked and has a manufacturer; MORF is tracked and has none. The tests use
        // the pair to tell the joined product fields apart.
        exec("INSERT INTO product_catalog (sku, name, manufacturer, category, requires_tracking, unit_type, "
             "description, created_at) VALUES "
             "('PARA', 'Paracetamol', 'Lab', 'Analgésico', 0, 'tableta', NULL, 1), "
             "('MORF', 'Morfina', NULL, NULL, 1, NULL, 'Controlado', 1)");
    }

    // The keys are those the command expects from the page. The stock is Json rather than a number
    // so that values of the wrong type can be sent too.
    static Json add_args(char const* sku, char const* door, char const* shelf, char const* range, Json stock = 5)
    {
        return Json { { "cabinetId", "CAB-1" }, { "sku", sku }, { "door", door }, { "shelf", shelf },
            { "positionRange", range }, { "initialStock", stock } };
    }
};

} // namespace

TEST_F(InventoryTest, AddInventoryItemAnswersTheStoredLocationWithItsProduct)
{
    auto item = ok("add_inventory_item", add_args("PARA", "A", "1", "1:3", 0));
    ASSERT_TRUE(item.is_object());
    auto id = item.at("id").get<std::string>();
    // The pattern asks for a version 7 UUID: the third group starts with 7 and the fourth with 8,
    // 9, a or b.
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << id;
    auto created = item.at("created_at").get<std::int64_t>();
    EXPECT_GT(created, 1700000000);
    // Filled key by key because the dumps are compared as text and the insertion order is the
    // order expected in the reply. The id and the time are taken from the reply, as they differ
    // from run to run.
    Json expected = Json::object();
    expected["id"] = id;
    expected["cabinet_id"] = "CAB-1";
    expected["sku"] = "PARA";
    expected["door"] = "A";
    expected["shelf"] = "1";
    expected["position_range"] = "1:3";
    expected["stock"] = 0;
    expected["created_at"] = created;
    expected["updated_at"] = created;
    expected["product_name"] = "Paracetamol";
    expected["manufacturer"] = "Lab";
    expected["category"] = "Analgésico";
    expected["requires_tracking"] = false;
    expected["unit_type"] = "tableta";
    expected["description"] = nullptr;
    EXPECT_EQ(item.dump(), expected.dump()); // key order too

    // Stored unsynced, as the list shows it.
    EXPECT_EQ(scalar("SELECT synced FROM cabinet_inventory WHERE id = '" + id + "'"), 0);
    // The list must give the same record as the reply to the insert, joined product fields
    // included.
    auto listed = ok("get_cabinet_inventory", { { "cabinetId", "CAB-1" } });
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0], expected);
}

TEST_F(InventoryTest, BadPlacementsAreRefusedAndChangeNothing)
{
    // Occupies A-1-4 for the overlap cases below; the dump is taken after it.
    ok("add_inventory_item", add_args("PARA", "A", "1", "4"));
    auto before = table_dump("cabinet_inventory");
    struct Case {
        Json args;
        std::string error;
    };
    auto overlap = "Cannot assign to A-1-1:8: overlaps with 'Paracetamol' at A-1-4";
    auto insert_refused = "Error al agregar ítem al inventario: CHECK constraint failed: ";
    // The cases follow the order of the checks: first the stock, then the product, then the range
    // and its overlaps, and last the constraints of the schema. The range 1:8 is refused because
    // it contains the occupied 4. The SKU is compared exactly, so lower case or a leading blank
    // names no product.
    for (auto const& c : std::vector<Case> {
             { add_args("PARA", "B", "1", "1", -1), "El stock inicial no puede ser negativo" },
             // The stock is tested before anything else, even an SKU that does not exist.
             { add_args("NOPE", "B", "1", "1", -1), "El stock inicial no puede ser negativo" },
             { add_args("NOPE", "B", "1", "1"), "No existe producto con SKU 'NOPE'" },
             { add_args("para", "B", "1", "1"), "No existe producto con SKU 'para'" },
             { add_args(" PARA", "B", "1", "1"), "No existe producto con SKU ' PARA'" },
             { add_args("", "B", "1", "1"), "No existe producto con SKU ''" },
             { add_args("PARA", "A", "1", "1:8"), overlap },
             { add_args("PARA", "A", "1", "4"), "Cannot assign to A-1-4: overlaps with 'Paracetamol' at A-1-4" },
             { add_args("PARA", "A", "1", "x"), "Invalid position 'x': must be a positive number" },
             { add_args("PARA", "A", "1", "3:1"),
                 "Invalid range '3:1': start must be less than end (use '3' for single position)" },
             { add_args("PARA", "A", "1", ""), "Position range cannot be empty" },
             // These pass both checks; the schema refuses them at the insert.
             { add_args("PARA", "a", "1", "1"), std::string(insert_refused) + "door GLOB '[A-Z]'" },
             { add_args("PARA", "AB", "1", "1"), std::string(insert_refused) + "door GLOB '[A-Z]'" },
             { add_args("PARA", "B", "0", "1"),
                 std::string(insert_refused) + "shelf GLOB '[1-9]' OR shelf GLOB '[1-9][0-9]'" },
             { add_args("PARA", "B", "01", "1"),
                 std::string(insert_refused) + "shelf GLOB '[1-9]' OR shelf GLOB '[1-9][0-9]'" },
             { add_args("PARA", "B", "100", "1"),
                 std::string(insert_refused) + "shelf GLOB '[1-9]' OR shelf GLOB '[1-9][0-9]'" },
         }) {
        SCOPED_TRACE(c.args.dump());
        EXPECT_EQ(err("add_inventory_item", c.args), c.error);
        EXPECT_EQ(table_dump("cabinet_inventory"), before);
    }
    // Range texts outside the schema's patterns fail at the insert with the range check.
    for (auto const* range : { "100", " 3 ", "03", "1:100" }) {
        SCOPED_TRACE(range);
        // Reaching the insert shows that the command's own range check accepts these texts. Only
        // the start of the message is compared, as the constraint's text goes on after it.
        auto error = err("add_inventory_item", add_args("PARA", "B", "1", range));
        EXPECT_EQ(
            error.rfind("Error al agregar ítem al inventario: CHECK constraint failed: position_range GLOB", 0), 0u)
            << error;
        EXPECT_EQ(table_dump("cabinet_inventory"), before);
    }
}

TEST_F(InventoryTest, ArgumentsAreDecodedStrictlyByTheShell)
{
    auto args = add_args("PARA", "B", "1", "1");
    args.erase("initialStock");
    EXPECT_EQ(err("add_inventory_item", args),
        "invalid args `initialStock` for command `add_inventory_item`: command add_inventory_item missing required key "
        "initialStock");
    // A fraction, a text, a boolean and null are all refused, with no conversion to a number.
    // 3000000000 is a whole number but lies above 2147483647, the largest 32-bit signed value.
    for (auto const& stock : { Json(2.5), Json("3"), Json(true), Json(3000000000LL), Json(nullptr) }) {
        SCOPED_TRACE(stock.dump());
        auto error = err("add_inventory_item", add_args("PARA", "B", "1", "1", stock));
        EXPECT_EQ(error.rfind("invalid args `initialStock` for command `add_inventory_item`: ", 0), 0u) << error;
    }
    // No decoding failure may get as far as writing a row.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM cabinet_inventory"), 0);
}

TEST_F(InventoryTest, CabinetInventoryOrdersAsTextAndLeavesOutOtherCabinetsAndUnknownProducts)
{
    // All columns sort as text. Shelf '10' therefore comes before '2', which puts b ahead of a. On
    // A-1 the ranges run '1', '10', '1:3', '2', since '0' sorts before ':'; that gives f, e, d, c.
    exec("INSERT INTO cabinet_inventory (id, cabinet_id, sku, door, shelf, position_range, stock, created_at, "
         "updated_at) VALUES "
         "('a', 'CAB-1', 'PARA', 'B', '2', '1', 1, 1, 2), "
         "('b', 'CAB-1', 'PARA', 'B', '10', '1', 1, 1, 2), "
         "('c', 'CAB-1', 'MORF', 'A', '1', '2', 1, 1, 2), "
         "('d', 'CAB-1', 'MORF', 'A', '1', '1:3', 1, 1, 2), "
         "('e', 'CAB-1', 'MORF', 'A', '1', '10', 1, 1, 2), "
         "('f', 'CAB-1', 'MORF', 'A', '1', '1', 1, 1, 2), "
         "('g', 'CAB-2', 'PARA', 'A', '1', '1', 1, 1, 2)");
    // Its product is not in the catalogue, so this location has to be absent from the list
    // although it belongs to CAB-1.
    exec_without_foreign_keys("INSERT INTO cabinet_inventory (id, cabinet_id, sku, door, shelf, position_range, "
                              "stock, created_at, updated_at) VALUES ('h', 'CAB-1', 'GONE', 'A', '1', '5', 1, 1, 2)");
    auto listed = ok("get_cabinet_inventory", { { "cabinetId", "CAB-1" } });
    std::vector<std::string> ids;
    for (auto const& item : listed)
        ids.push_back(item.at("id").get<std::string>());
    EXPECT_EQ(ids, (std::vector<std::string> { "f", "e", "d", "c", "b", "a" }));
    EXPECT_EQ(listed[0].at("product_name"), "Morfina");
    EXPECT_EQ(listed[0].at("requires_tracking"), true);
    EXPECT_TRUE(listed[0].at("manufacturer").is_null());

    EXPECT_EQ(ok("get_cabinet_inventory", { { "cabinetId", "CAB-9" } }), Json::array());
    // The cabinet id is compared as plain text: '%' would find every row if it were used as a
    // pattern.
    EXPECT_EQ(ok("get_cabinet_inventory", { { "cabinetId", "%" } }), Json::array());
}

TEST_F(InventoryTest, AnUnreadableRowIsLeftOutAndAnAllowedNullReadsAsTheColumnDefault)
{
    exec("INSERT INTO cabinet_inventory (id, cabinet_id, sku, door, shelf, position_range, stock, created_at, "
         "updated_at) VALUES ('a', 'CAB-1', 'PARA', 'A', '1', '1', 1, 1, 1)");
    // Each case damages one value, states how row 'a' must then read, and undoes the damage so
    // that the next case starts from the same state.
    struct Case {
        char const* breakage;
        char const* repair;
        Json row_a; // null: left out
    };
    auto const row_a = [](Json stock, bool tracked) {
        return Json { { "stock", stock }, { "requires_tracking", tracked } };
    };
    // NULL reads as the default, 0 for the stock and false for the flag. A text '1' and a 7.0
    // still give the value they stand for. A flag of 0.5, a stock of 3000000000, which does not
    // fit 32 bits, and a text that is no number make the row unreadable, and it is left out.
    for (auto const& c : std::vector<Case> {
             { "UPDATE product_catalog SET requires_tracking = NULL WHERE sku = 'PARA'",
                 "UPDATE product_catalog SET requires_tracking = 0 WHERE sku = 'PARA'", row_a(1, false) },
             { "UPDATE product_catalog SET requires_tracking = '1' WHERE sku = 'PARA'",
                 "UPDATE product_catalog SET requires_tracking = 0 WHERE sku = 'PARA'", row_a(1, true) },
             { "UPDATE product_catalog SET requires_tracking = 0.5 WHERE sku = 'PARA'",
                 "UPDATE product_catalog SET requires_tracking = 0 WHERE sku = 'PARA'", nullptr },
             { "UPDATE cabinet_inventory SET stock = 3000000000 WHERE id = 'a'",
                 "UPDATE cabinet_inventory SET stock = 1 WHERE id = 'a'", nullptr },
             { "UPDATE cabinet_inventory SET stock = NULL WHERE id = 'a'",
                 "UPDATE cabinet_inventory SET stock = 1 WHERE id = 'a'", row_a(0, false) },
             { "UPDATE cabinet_inventory SET stock = 7.0 WHERE id = 'a'",
                 "UPDATE cabinet_inventory SET stock = 1 WHERE id = 'a'", row_a(7, false) },
             { "UPDATE cabinet_inventory SET stock = 'siete' WHERE id = 'a'",
                 "UPDATE cabinet_inventory SET stock = 1 WHERE id = 'a'", nullptr },
         }) {
        SCOPED_TRACE(c.breakage);
        // This row sorts after 'a' and belongs to the other product. Finding it in the list shows
        // that an unreadable row is skipped and does not cut the list short.
        exec("INSERT INTO cabinet_inventory (id, cabinet_id, sku, door, shelf, position_range, stock, created_at, "
             "updated_at) VALUES ('z', 'CAB-1', 'MORF', 'Z', '1', '1', 1, 1, 1)");
        exec(c.breakage);
        auto list = ok("get_cabinet_inventory", { { "cabinetId", "CAB-1" } });
        // Stays empty when row 'a' is not in the list, which is what the cases with a null row
        // expect.
        std::optional<Json> a;
        bool z = false;
        for (auto const& row : list) {
            if (row.at("id") == "a")
                a = Json { { "stock", row.at("stock") }, { "requires_tracking", row.at("requires_tracking") } };
            z = z || row.at("id") == "z";
        }
        EXPECT_TRUE(z) << list.dump();
        if (c.row_a.is_null())
            EXPECT_FALSE(a) << list.dump();
        else
            EXPECT_EQ(a.value_or(nullptr), c.row_a) << list.dump();
        exec(c.repair);
        exec("DELETE FROM cabinet_inventory WHERE id = 'z'");
        // One row means that 'a' can be read again after the repair and that 'z' is gone.
        EXPECT_EQ(ok("get_cabinet_inventory", { { "cabinetId", "CAB-1" } }).size(), 1u);
    }
}

TEST_F(InventoryTest, CommandsWithoutTheDatabaseAreRefusedByTheShell)
{
    auto app = std::make_shared<ipc::App>();
    // Only the remote client is registered as shared state. The command needs the database as
    // well, so it is refused by name before it can run.
    app->state.manage<sync::OptionalApiClient>(m_api);
    ipc::Dispatcher bare(ipc::AppHandle(app), m_runtime);
    bare.add(catalog_commands());
    EXPECT_EQ(bare.size(), 10u);
    // The answer arrives through a callback, possibly on another thread. The promise carries it
    // over, and waiting on its future keeps the promise alive until the callback has set it.
    std::promise<ipc::Answer> promise;
    bare.handle(ipc::Call { "get_cabinet_inventory", Json { { "cabinetId", "CAB-1" } },
        [&](ipc::Answer answer) { promise.set_value(std::move(answer)); } });
    auto answer = promise.get_future().get();
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(Json::parse(answer.json),
        "state not managed for field `db` on command `get_cabinet_inventory`. You must "
        "call `.manage()` before using this command");
}

// The demonstration catalogue's SKUs, as the quick reset loads them.
namespace {

// The 47 products that the demonstration script refers to. The loader does not create them, so
// each must be in the catalogue before it runs or a foreign key fails.
constexpr char const* DEMO_SKUS[] = { "ADRE", "AMIO", "AMOX-ACID-CLAV", "ATRA", "BUDE", "BUPI", "CEFA", "CEFT", "CIPR",
    "CLON", "CLOR", "DEXA", "DIAZ", "DICL", "ENOX", "FENI", "FENT", "FURO", "GENT", "HALO", "HEPA-SODI", "HIDR", "IBUP",
    "INSU-CRIS", "INSU-NPH", "IPRA", "KETO", "LEVE", "LIDO", "LORA", "MERO", "METO", "METR", "MIDA", "MORF", "NORA",
    "OMEP", "ONDA", "PARA", "PIPE-TAZO", "PRED", "PROP", "RANI", "ROCU", "SALB", "TRAM", "VANC" };

class DemoInventoryTest : public CatalogTest {
protected:
    // Leaves out the SKUs named in 'except', so that a test can make the script fail at a chosen
    // product. A SKU that is already in the catalogue keeps its row.
    void seed_demo_catalogue(std::set<std::string> const& except = {})
    {
        for (auto const* sku : DEMO_SKUS) {
            if (!except.contains(sku))
                exec(fmt::format("INSERT OR IGNORE INTO product_catalog (sku, name, created_at) VALUES ('{}', "
                                 "'Demo {}', 1)",
                    sku, sku));
        }
    }

    // Calls the loader without the command, which lets a test pass the cabinet id and see the
    // error. The connection is given back on return, so the queries that follow can take it.
    Result<std::string> load(std::string_view cabinet_id)
    {
        auto guard = TRY(m_database->get_connection());
        return load_demo_inventory(guard.connection(), cabinet_id);
    }

    // The count is the number of locations in the table after the run, for all cabinets, not the
    // number added.
    static std::string message(int count)
    {
        return fmt::format("✅ Demo inventory loaded successfully. {} items in doors E-P", count);
    }
};

} // namespace

TEST_F(DemoInventoryTest, PlacesTheFixedLocationsOnceAndCountsThemAgainOnASecondRun)
{
    seed_demo_catalogue();
    auto first = load("CAB-7");
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*first, message(132));
    // Twelve doors from E to P with 11 locations each make 132.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM cabinet_inventory WHERE cabinet_id = 'CAB-7'"), 132);
    EXPECT_EQ(scalar("SELECT SUM(stock) FROM cabinet_inventory"), 2555);
    EXPECT_EQ(scalar("SELECT COUNT(DISTINCT sku) FROM cabinet_inventory"), 47);
    // Door, shelf and range joined are different in every row, so no place is used twice.
    EXPECT_EQ(scalar("SELECT COUNT(DISTINCT door || shelf || position_range) FROM cabinet_inventory"), 132);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM cabinet_inventory WHERE synced = 0 AND created_at = updated_at"), 132);
    for (char door = 'E'; door <= 'P'; ++door) {
        SCOPED_TRACE(door);
        EXPECT_EQ(scalar(fmt::format("SELECT COUNT(*) FROM cabinet_inventory WHERE door = '{}'", door)), 11);
    }
    // A few rows of the script as the demonstration lists them.
    struct Row {
        char const* location;
        char const* sku;
        int stock;
    };
    for (auto const& row : std::vector<Row> { { "E-1-1", "DIAZ", 20 }, { "F-4-1", "HEPA-SODI", 18 },
             { "K-4-1", "VANC", 9 }, { "M-1-1", "PARA", 48 }, { "M-2-3", "FENT", 6 }, { "N-1-3", "AMOX-ACID-CLAV", 26 },
             { "N-3-2", "CEFT", 12 }, { "P-4-2", "DEXA", 16 } }) {
        SCOPED_TRACE(row.location);
        // A row that is missing or holds another SKU reads as -1 and so fails against the positive
        // stock.
        EXPECT_EQ(scalar(fmt::format("SELECT stock FROM cabinet_inventory WHERE door || '-' || shelf || '-' || "
                                     "position_range = '{}' AND sku = '{}'",
                      row.location, row.sku)),
            row.stock);
    }
    // Fixed ids in script order: the third group counts from 701d (E-1-1) to 70a0 (P-4-2).
    EXPECT_EQ(
        scalar("SELECT COUNT(*) FROM cabinet_inventory WHERE id LIKE '019a5970-ce6a-%' AND length(id) = 36"), 132);
    // The third group counts in hexadecimal: from 701d to 70a0 is 83, or 131 in decimal, which
    // gives 132 ids with both ends included.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM cabinet_inventory WHERE id LIKE '019a5970-ce6a-701d-%' AND door = 'E' AND "
                     "shelf = '1' AND position_range = '1'"),
        1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM cabinet_inventory WHERE id LIKE '019a5970-ce6a-70a0-%' AND door = 'P' AND "
                     "shelf = '4' AND position_range = '2'"),
        1);

    // Changes stock that the first run wrote. If the second run replaced rows instead of keeping
    // them, the dumps would differ.
    exec("UPDATE cabinet_inventory SET stock = 1 WHERE door = 'E'");
    auto before = table_dump("cabinet_inventory");
    auto second = load("CAB-7");
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(*second, message(132));
    EXPECT_EQ(table_dump("cabinet_inventory"), before);

    // Another cabinet id adds nothing either: every fixed id is already there.
    auto other = load("CAB-8");
    ASSERT_TRUE(other) << other.error();
    EXPECT_EQ(*other, message(132));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM cabinet_inventory WHERE cabinet_id = 'CAB-8'"), 0);
}

TEST_F(DemoInventoryTest, KeepsOccupiedLocationsAndCountsEveryCabinet)
{
    seed_demo_catalogue();
    // Whether a place is taken is decided by the exact range text within one cabinet. So 'mine'
    // keeps the script's row out of E-1-1, while 'wide' does not block E-2-1 or E-2-2, and 'far'
    // does not block G-1-1 of CAB-7.
    exec("INSERT INTO cabinet_inventory (id, cabinet_id, sku, door, shelf, position_range, stock, created_at, "
         "updated_at) VALUES "
         "('mine', 'CAB-7', 'PARA', 'E', '1', '1', 3, 1, 1), " // the script's E-1-1 of this cabinet
         "('wide', 'CAB-7', 'PARA', 'E', '2', '1:3', 3, 1, 1), " // overlaps E-2-1 and E-2-2, but another text
         "('far', 'CAB-9', 'PARA', 'G', '1', '1', 3, 1, 1)");
    auto loaded = load("CAB-7");
    ASSERT_TRUE(loaded) << loaded.error();
    // The script adds 131 of its 132 rows, and the three inserted above bring the table to 134.
    EXPECT_EQ(*loaded, message(134));
    EXPECT_EQ(scalar("SELECT stock FROM cabinet_inventory WHERE id = 'mine'"), 3);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM cabinet_inventory WHERE sku = 'DIAZ'"), 1); // only L-1-1
    // The inserted 'wide' and the script's own E-2-1 and E-2-2.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM cabinet_inventory WHERE door = 'E' AND shelf = '2'"), 3);
}

TEST_F(DemoInventoryTest, ACabinetIdWithQuotesStaysOneTextValue)
{
    seed_demo_catalogue();
    // Ends the text and adds a statement if it is pasted into the SQL unquoted. All 132 rows must
    // instead carry it as their cabinet id; the doubled quotes in the query below stand for single
    // ones.
    auto loaded = load("O'Brien'); DROP TABLE patients; --");
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(
        scalar("SELECT COUNT(*) FROM cabinet_inventory WHERE cabinet_id = 'O''Brien''); DROP TABLE patients; --'"),
        132);
    // The count is 0 and not -1, so the table still exists and could be read.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM patients"), 0);
}

TEST_F(DemoInventoryTest, AMissingProductStopsTheBatchAtItsDoor)
{
    // The catalogue is still empty here, so the very first door fails and nothing is stored.
    auto failed = load("CAB-7");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Failed to load demo inventory for doors E-P: FOREIGN KEY constraint failed");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM cabinet_inventory"), 0);

    // INSU-CRIS first appears in door F: door E stays loaded, the rest does not run.
    seed_demo_catalogue({ "INSU-CRIS" });
    failed = load("CAB-7");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Failed to load demo inventory for doors E-P: FOREIGN KEY constraint failed");
    // The doors are stored one after the other, and an error does not undo those already done: a
    // failed load can leave part of the inventory behind.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM cabinet_inventory"), 11);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM cabinet_inventory WHERE door = 'E'"), 11);
}

TEST_F(DemoInventoryTest, TheCommandUsesTheConfiguredCabinetOrTheDefault)
{
    seed_demo_catalogue();
    // The configuration belongs to the whole process, so whether it is set depends on what ran
    // before. The test accepts both states and expects "CAB-001" only when there is none.
    auto const* config = config::AppConfig::global();
    std::string expected = config ? config->cabinet.active_cabinet_id : "CAB-001";
    // Despite its name, the command fills doors E to P, as the message says.
    EXPECT_EQ(ok("load_demo_inventory_doors_efgh"), message(132));
    EXPECT_EQ(scalar(fmt::format("SELECT COUNT(*) FROM cabinet_inventory WHERE cabinet_id = '{}'", expected)), 132);
}

TEST_F(DemoInventoryTest, TheCommandFollowsTheProcessWideConfiguration)
{
    // An existing configuration is left alone. One that is set here stays for the tests that run
    // later in the same process, so they must not count on the default cabinet.
    if (!config::AppConfig::global()) {
        config::AppConfig config;
        config.cabinet.active_cabinet_id = "CAB-CFG-7";
        config::AppConfig::set_global(std::move(config));
    }
    seed_demo_catalogue();
    EXPECT_EQ(ok("load_demo_inventory_doors_efgh"), message(132));
    // Reads the cabinet from the configuration in force, which may not be the one built above.
    EXPECT_EQ(scalar(fmt::format("SELECT COUNT(*) FROM cabinet_inventory WHERE cabinet_id = '{}'",
                  config::AppConfig::global()->cabinet.active_cabinet_id)),
        132);
}
