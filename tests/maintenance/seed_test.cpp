/*
 * Checks the SQL script that fills the product catalogue: first its text line by line, then its
 * effect on an empty catalogue, on one that already holds a product, and when run twice. The last
 * test runs the stock subsystem's door script on top of it, which ties the products of the two
 * scripts together. The expected counts and names are written out here, so a change to either
 * script needs a matching change in these tests.
 */
#include <map>
#include <set>

#include "maintenance/catalog_seed.hpp"
#include "maintenance_fixture.hpp"
#include "stock/demo_doors_e_to_p.hpp"

namespace tarvo::maintenance::testing {
namespace {

class CatalogSeed : public MaintenanceTest {
protected:
    void run_seed() { exec(std::string(catalog_seed_script())); }
};

TEST_F(CatalogSeed, ScriptIsThreeCommentsThenFortyNineTwoLineInserts)
{
    std::string_view script = catalog_seed_script();
    std::vector<std::string_view> lines;
    // The final newline is cut off before splitting, so the loop ends with the last statement,
    // while the empty line after the header is kept as an entry.
    ASSERT_EQ(script.back(), '\n');
    for (std::string_view rest = script.substr(0, script.size() - 1); !rest.empty();) {
        auto end = rest.find('\n');
        lines.push_back(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    // Four header lines, the last of them empty, and two per product make 102. The test must stop
    // here on a mismatch, because the loop below reads lines[i + 1] and relies on complete pairs.
    ASSERT_EQ(lines.size(), 4u + 2 * 49);
    EXPECT_EQ(lines[0], "-- Product Catalog Seed Data");
    EXPECT_EQ(lines[1], "-- Only loaded when explicitly requested (quick reset, demo inventory)");
    EXPECT_EQ(lines[2], "-- Uses INSERT OR IGNORE to avoid conflicts with existing products");
    EXPECT_EQ(lines[3], "");
    for (std::size_t i = 4; i < lines.size(); i += 2) {
        SCOPED_TRACE(lines[i + 1]);
        EXPECT_EQ(lines[i],
            "INSERT OR IGNORE INTO product_catalog (sku, name, manufacturer, category, requires_tracking, unit_type, "
            "description, created_at)");
        EXPECT_TRUE(lines[i + 1].starts_with("VALUES (")) << lines[i + 1];
        EXPECT_TRUE(lines[i + 1].ends_with(", unixepoch());")) << lines[i + 1];
    }
}

TEST_F(CatalogSeed, EmptyCatalogueGetsTheFortyNineProducts)
{
    run_seed();
    EXPECT_EQ(count("product_catalog"), 49);
    EXPECT_EQ(rows("SELECT sku FROM product_catalog WHERE requires_tracking = 1 ORDER BY sku"),
        (std::vector<std::string> {
            "CLON", "DIAZ", "FENT", "HEPA-SODI", "INSU-CRIS", "INSU-NPH", "MIDA", "MORF", "TRAM" }));
    // The six groups add up to 49, so no product has another unit type.
    EXPECT_EQ(rows("SELECT unit_type, COUNT(*) FROM product_catalog GROUP BY unit_type ORDER BY unit_type"),
        (std::vector<std::string> { "Ampolla|25", "Bolsa|2", "Frasco|2", "Inhalador|2", "Unidad|8", "Vial|10" }));
    // Sorting by rowid gives the order of insertion, so this also pins the relative order of these
    // six products in the script.
    EXPECT_EQ(rows("SELECT sku, name, category, requires_tracking, unit_type, description FROM product_catalog WHERE "
                   "sku IN ('PARA', 'MORF', 'AMOX-ACID-CLAV', 'LIDO', 'ENOX', 'INSU-CRIS') ORDER BY rowid"),
        (std::vector<std::string> {
            "PARA|Paracetamol|Analgésico|0|Unidad|500 mg - Tabletas",
            "MORF|Morfina|Analgésico opioide|1|Ampolla|10 mg/1 ml - Ampolla",
            "AMOX-ACID-CLAV|Amoxicilina + Ácido Clavulánico|Antibiótico|0|Vial|1,2 g - Vial",
            "LIDO|Lidocaína|Anestésico local|0|Ampolla|2% - Ampolla",
            "ENOX|Enoxaparina|Anticoagulante|0|Unidad|40 mg/0.4 ml - Jeringa prellenada",
            "INSU-CRIS|Insulina cristalina|Antidiabético|1|Frasco|100 UI/ml - Frasco",
        }));

    // The check goes one way: a seeded category missing from this set fails, but a name here that
    // no product uses goes unnoticed.
    std::set<std::string> const categories { "Analgésico", "Analgésico inyectable", "Antiinflamatorio",
        "Analgésico opioide", "Antibiótico", "Cardiovascular", "Diurético", "Antiarrítmico", "Sedante", "Anestésico",
        "Anestésico local", "Bloqueador neuromuscular", "Gastrointestinal", "Antiemético", "Corticoide", "Antialérgico",
        "Respiratorio", "Anticoagulante", "Hemostático", "Antidiabético", "Antiepiléptico", "Antipsicótico" };
    for (auto const& row : rows("SELECT category, manufacturer, instr(description, ' - ') > 0, updated_at IS NULL, "
                                "synced, sync_attempts, last_sync_attempt IS NULL FROM product_catalog")) {
        SCOPED_TRACE(row);
        // The category is the first column and holds no '|', so the columns after it can be
        // compared as one text: same supplier, a " - " in the description, no update time, not
        // synced and no sync attempt.
        auto category = row.substr(0, row.find('|'));
        EXPECT_TRUE(categories.contains(category));
        EXPECT_EQ(row.substr(category.size()), "|Hospital Supplier|1|1|0|0|1");
    }
    // The database's binary order, as the placing commands read the list.
    auto skus = rows("SELECT sku FROM product_catalog ORDER BY sku");
    EXPECT_EQ(std::vector<std::string>(skus.begin(), skus.begin() + 5),
        (std::vector<std::string> { "ACID-TRAN", "ADRE", "AMIO", "AMOX-ACID-CLAV", "ATRA" }));
    EXPECT_EQ(
        std::vector<std::string>(skus.end() - 3, skus.end()), (std::vector<std::string> { "TRAM", "VANC", "VITA-K" }));
}

TEST_F(CatalogSeed, SecondRunAndExistingProductsAreLeftAlone)
{
    // PARA is also in the script. INSERT OR IGNORE skips it on the conflict, so 48 rows are added
    // and the house product keeps its name, its time and its NULL manufacturer.
    exec("INSERT INTO product_catalog (sku, name, created_at) VALUES ('PARA', 'Paracetamol de la casa', 3)");
    run_seed();
    EXPECT_EQ(count("product_catalog"), 49);
    EXPECT_EQ(rows("SELECT name, created_at, manufacturer FROM product_catalog WHERE sku = 'PARA'"),
        (std::vector<std::string> { "Paracetamol de la casa|3|NULL" }));

    // Two runs within one second would write the same unixepoch() value and hide a rewrite; a
    // fixed old time makes it visible.
    exec("UPDATE product_catalog SET created_at = 5 WHERE sku <> 'PARA'");
    auto before = rows("SELECT * FROM product_catalog ORDER BY sku");
    run_seed();
    EXPECT_EQ(rows("SELECT * FROM product_catalog ORDER BY sku"), before);
}

// The stock subsystem's fixed doors E to P place only products of this catalogue.
TEST_F(CatalogSeed, DemoDoorScriptFindsEveryProductItPlaces)
{
    // The catalogue has to be filled first, since the door script places its products.
    run_seed();
    exec(stock::demo_inventory_script_for("CAB-001"));
    // A door with no rows forms no group and would slip through here; the twelve distinct doors
    // counted below rule that out. Twelve doors with 11 products each make the 132 rows.
    EXPECT_EQ(rows("SELECT door, COUNT(*) FROM cabinet_inventory GROUP BY door HAVING COUNT(*) <> 11"),
        std::vector<std::string> {});
    EXPECT_EQ(rows("SELECT COUNT(*), SUM(stock), COUNT(DISTINCT door), MIN(cabinet_id), MAX(cabinet_id) FROM "
                   "cabinet_inventory"),
        (std::vector<std::string> { "132|2555|12|CAB-001|CAB-001" }));
}

} // namespace
} // namespace tarvo::maintenance::testing
