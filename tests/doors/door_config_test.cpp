/*
 * Checks how the cabinet row in the database follows the configured doors and how the door map in
 * the YAML file is rewritten, using a real SQLite file. Fixture tests start from one row, CAB-001
 * with 8 doors, beside an installation whose configuration names CAB-TEST with 3 doors, so the row
 * read afterwards shows which source won. A test plants rows through exec, calls the function
 * under test and reads the tables back as flat text. The last test needs no database and works on
 * a configuration in memory.
 */
#include <gtest/gtest.h>

#include "config/app_config.hpp"
#include "db/sqlite.hpp"
#include "doors/door_config.hpp"
#include "doors_fixture.hpp"

namespace tarvo::doors {
namespace {

using testing::config_yaml;
using testing::ConfigOptions;
using testing::Installation;
using testing::LogCapture;
using testing::make_config;

class DoorConfigTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The file lies in the installation's own temporary root, so tests share no rows.
        // open_database gives null on failure, hence the assertion before the first exec
        // dereferences it.
        m_database = testing::open_database(m_install.root() / "tracking_cabinet.db");
        ASSERT_TRUE(m_database);
        exec("INSERT INTO product_catalog (sku, name, created_at) VALUES ('SKU-1', 'Gauze', 0)");
        // An UPDATE without a WHERE is enough because a freshly opened database already holds the
        // single cabinet row; the tests only give it known values.
        exec("UPDATE cabinet_config SET cabinet_id = 'CAB-001', num_doors = 8, location = NULL, num_shelves = 4, "
             "num_positions_per_shelf = 8");
    }

    // A failed ASSERT leaves only this function, not the calling test, so a bad statement is
    // recorded as a failure while the test runs on. The guard is local, so no connection is held
    // when the function under test asks for its own.
    void exec(std::string const& sql)
    {
        auto guard = m_database->get_connection();
        ASSERT_TRUE(guard) << guard.error();
        auto done = guard->connection().execute_batch(sql);
        ASSERT_TRUE(done) << sql << ": " << done.error();
    }

    void add_inventory(std::string const& id, std::string const& cabinet, std::string const& door)
    {
        // Sku, shelf and position are fixed, so two rows with the same cabinet and door share one
        // location. The failed-move test relies on that to provoke the UNIQUE error.
        exec(fmt::format(
            "INSERT INTO cabinet_inventory (id, cabinet_id, sku, door, shelf, position_range, stock, created_at, "
            "updated_at) VALUES ('{}', '{}', 'SKU-1', '{}', '1', '1', 5, 0, 0)",
            id, cabinet, door));
    }

    // Flattens a result into one string: columns are joined by "|" and a row ends in ";", so two
    // rows read as "i1|CAB-001;i2|CAB-TEST;" and an empty result as "". NULL is spelled out, which
    // keeps it apart from an empty text.
    std::string query(std::string const& sql)
    {
        auto guard = m_database->get_connection();
        EXPECT_TRUE(guard);
        auto statement = guard->connection().prepare(sql);
        EXPECT_TRUE(statement) << statement.error();
        std::string out;
        while (true) {
            // A step can fail, or succeed with false when the rows are used up. Both must end the
            // loop; testing just the inner value would dereference a failed result.
            auto row = statement->step();
            EXPECT_TRUE(row) << row.error();
            if (!row || !*row)
                break;
            for (int column = 0; column < statement->column_count(); ++column) {
                // Both readings are taken before the type is known, but only the one that fits the
                // column type is unwrapped below: once for the result, once for the optional.
                auto text = statement->column_optional_text(column);
                auto number = statement->column_optional_int64(column);
                out += column ? "|" : "";
                if (statement->column_type(column) == db::ColumnType::Null)
                    out += "NULL";
                else if (statement->column_type(column) == db::ColumnType::Integer)
                    out += std::to_string(**number);
                else
                    out += **text;
            }
            out += ";";
        }
        return out;
    }

    std::string cabinet_row() { return query("SELECT cabinet_id, num_doors FROM cabinet_config"); }
    std::string inventory() { return query("SELECT id, cabinet_id FROM cabinet_inventory ORDER BY id"); }

    // Members are destroyed in reverse order, so the database handle goes before the installation
    // that owns the directory its file lies in.
    Installation m_install;
    std::shared_ptr<db::Database> m_database;
};

TEST_F(DoorConfigTest, StartUpSyncRenamesTheCabinetAndMovesItsInventory)
{
    add_inventory("i1", "CAB-001", "A");
    add_inventory("i2", "CAB-001", "B");
    add_inventory("i3", "CAB-001", "C");
    // This row belongs to another cabinet and must stay there: only records under the old id move.
    add_inventory("i4", "OTHER", "A");
    auto config = make_config();
    LogCapture log;
    auto count = sync_cabinet_doors_sync(*m_database, &config);
    ASSERT_TRUE(count) << count.error();
    EXPECT_EQ(*count, 3);
    EXPECT_EQ(cabinet_row(), "CAB-TEST|3;");
    EXPECT_EQ(inventory(), "i1|CAB-TEST;i2|CAB-TEST;i3|CAB-TEST;i4|OTHER;");
    EXPECT_TRUE(log.contains("Migrated 3 inventory records from 'CAB-001' to 'CAB-TEST'")) << log.text();
}

TEST_F(DoorConfigTest, FailedInventoryMoveLeavesTheCabinetIdAsItWas)
{
    // The new id already holds the same location, so the move breaks the location's uniqueness.
    add_inventory("i1", "CAB-001", "A");
    add_inventory("i2", "CAB-TEST", "A");
    auto config = make_config();
    auto count = sync_cabinet_doors_sync(*m_database, &config);
    ASSERT_FALSE(count);
    EXPECT_TRUE(count.error().starts_with("Failed to update cabinet_id: UNIQUE constraint failed")) << count.error();
    // The count is still 8 although the configuration has 3 doors, so a failed move leaves neither
    // half of the change behind.
    EXPECT_EQ(cabinet_row(), "CAB-001|8;");
    EXPECT_EQ(inventory(), "i1|CAB-001;i2|CAB-TEST;");
}

TEST_F(DoorConfigTest, ReconciliationCases)
{
    struct Case {
        std::string name;
        std::string cabinet_id;
        std::int32_t doors;
        std::string row;
        bool renames;
    };
    // The cases run on one database, so a case starts from the row the one before it left. The
    // second lowers 8 to 0, which shows that zero is stored as a real count; the third keeps that
    // 0 and swaps the id for an empty one, taking the inventory record along.
    std::vector<Case> cases = {
        { "same id, same count", "CAB-001", 8, "CAB-001|8;", false },
        { "same id, fewer doors", "CAB-001", 0, "CAB-001|0;", false },
        { "empty id", "", 0, "|0;", true },
    };
    add_inventory("i1", "CAB-001", "A");
    for (auto const& test : cases) {
        SCOPED_TRACE(test.name);
        LogCapture log;
        // The lambda drops its guard before cabinet_row asks for a connection. It uses EXPECT
        // because ASSERT is allowed only in functions that return void.
        auto count = [&] {
            auto guard = m_database->get_connection();
            EXPECT_TRUE(guard);
            return reconcile_cabinet(guard->connection(), test.doors, test.cabinet_id);
        }();
        ASSERT_TRUE(count) << count.error();
        EXPECT_EQ(cabinet_row(), test.row);
        EXPECT_EQ(log.contains("Updating cabinet_id"), test.renames);
    }
    EXPECT_EQ(inventory(), "i1|;");
}

TEST_F(DoorConfigTest, NullDoorCountIsSetFromTheConfiguration)
{
    // In SQL a comparison with NULL is neither true nor false, so a plain "differs from 3" test
    // would pass this row over. The count must be set all the same.
    exec("UPDATE cabinet_config SET num_doors = NULL");
    auto config = make_config();
    auto count = sync_cabinet_doors_sync(*m_database, &config);
    ASSERT_TRUE(count) << count.error();
    EXPECT_EQ(cabinet_row(), "CAB-TEST|3;");
}

// The table's CHECK lets a NULL id through; the row is the cabinet's own all the same.
TEST_F(DoorConfigTest, ARowWithANullIdGetsItsIdBackAndIsReconciled)
{
    exec("UPDATE cabinet_config SET id = NULL, num_doors = NULL");
    auto config = make_config();
    auto count = sync_cabinet_doors_sync(*m_database, &config);
    ASSERT_TRUE(count) << count.error();
    EXPECT_EQ(query("SELECT id, cabinet_id, num_doors FROM cabinet_config"), "singleton|CAB-TEST|3;");
}

TEST_F(DoorConfigTest, SyncCommandTakesTheDoorCountFromTheFile)
{
    auto config = make_config();
    struct Case {
        std::string name;
        std::optional<std::string> file; // nothing: no file
        config::AppConfig const* global;
        std::string row;
    };
    // The sources are tried in order: a readable file, then the given configuration, then built-in
    // values. An empty map counts as 0 doors and does not fall through to the configuration's 3.
    // The last case finds CAB-TEST|3 left by the case before it, so CAB-001|8 is written by the
    // call and not merely left over from SetUp.
    std::vector<Case> cases = {
        { "file with two doors",
            config_yaml(ConfigOptions {
                .doors = "{ A: { board_id: 1, lock_number: 1 }, Q: { board_id: 1, lock_number: 2 } }" }),
            &config, "CAB-TEST|2;" },
        { "empty door map", config_yaml(ConfigOptions { .doors = "{}" }), &config, "CAB-TEST|0;" },
        { "no file", std::nullopt, &config, "CAB-TEST|3;" },
        { "unparsable file", std::string("cabinet: [unclosed"), &config, "CAB-TEST|3;" },
        { "no file, no configuration", std::nullopt, nullptr, "CAB-001|8;" },
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.name);
        if (test.file)
            m_install.write_config(*test.file);
        else
            std::filesystem::remove(m_install.config_file());
        auto count = sync_cabinet_doors(m_install.app(), *m_database, test.global);
        ASSERT_TRUE(count) << count.error();
        EXPECT_EQ(cabinet_row(), test.row);
    }
}

TEST_F(DoorConfigTest, DoorMapRewriteKeepsTheRestOfTheFile)
{
    // The id 007 looks like a number and must keep its zeros through the rewrite. The extra line
    // stands right after the door map, where a careless cut would take it along.
    m_install.write_config(
        config_yaml(ConfigOptions { .cabinet_id = "007", .cabinet_extra = "  selected_camera: /dev/video0\n" }));
    // Six entries give three doors: the second A is a repeat, while X1 and the empty text are not
    // single letters. The lock number is the letter's distance from 'A' plus one, so A gives 1, C
    // gives 3 and b gives 98 - 65 + 1 = 34; the board is 0.
    auto answer = update_door_configurations(m_install.app(), { "C", "A", "A", "X1", "b", "" }, *m_database);
    ASSERT_TRUE(answer) << answer.error();
    // Skipped and repeated entries are not doors.
    EXPECT_EQ(*answer, "Configuración actualizada. 3 puertas habilitadas.");
    // Only the count reaches the database here. The id stays CAB-001 although the file says 007.
    EXPECT_EQ(cabinet_row(), "CAB-001|3;");

    auto reloaded = config::AppConfig::from_file(m_install.config_file());
    ASSERT_TRUE(reloaded) << reloaded.error();
    EXPECT_EQ(reloaded->cabinet.active_cabinet_id, "007");
    EXPECT_EQ(Json(reloaded->cabinet)["doors"],
        Json::parse(
            R"({"A":{"board_id":0,"lock_number":1},"C":{"board_id":0,"lock_number":3},"b":{"board_id":0,"lock_number":34}})"));
    auto text = m_install.read_config();
    EXPECT_NE(text.find("selected_camera: /dev/video0"), std::string::npos) << text;
    // Doors are written in character order, not in the order given, so capitals come before small
    // letters.
    EXPECT_LT(text.find("A:"), text.find("C:"));
    EXPECT_LT(text.find("C:"), text.find("b:"));
    EXPECT_LT(text.find("doors:"), text.find("selected_camera"));
}

TEST_F(DoorConfigTest, DoorMapRewriteWithNoDoors)
{
    auto answer = update_door_configurations(m_install.app(), {}, *m_database);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "Configuración actualizada. 0 puertas habilitadas.");
    EXPECT_EQ(cabinet_row(), "CAB-001|0;");
    auto reloaded = config::AppConfig::from_file(m_install.config_file());
    ASSERT_TRUE(reloaded) << reloaded.error();
    EXPECT_TRUE(reloaded->cabinet.doors.empty());
}

TEST_F(DoorConfigTest, DoorMapRewriteRefusesAFileWithoutDoorMap)
{
    auto text = config_yaml();
    auto doors_line = text.find("  doors: ");
    // Cuts the whole line: the + 1 takes its line break too. This works because the door map is
    // written on one line.
    text.erase(doors_line, text.find('\n', doors_line) + 1 - doors_line);
    m_install.write_config(text);
    auto answer = update_door_configurations(m_install.app(), { "A" }, *m_database);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Failed to find cabinet.doors section in YAML");
    // A refused rewrite must leave both the file and the row as they were.
    EXPECT_EQ(m_install.read_config(), text);
    EXPECT_EQ(cabinet_row(), "CAB-001|8;");

    std::filesystem::remove(m_install.config_file());
    auto missing = update_door_configurations(m_install.app(), { "A" }, *m_database);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), fmt::format("Config file not found at: \"{}\"", m_install.config_file().string()));
}

TEST_F(DoorConfigTest, CabinetRowAsTheFrontEndReadsIt)
{
    auto row = get_cabinet_db_config(*m_database);
    ASSERT_TRUE(row) << row.error();
    // Comparing the dumped text also fixes the key order and shows that a NULL location is sent as
    // null, not left out.
    EXPECT_EQ(Json(*row).dump(),
        R"({"cabinet_id":"CAB-001","location":null,"num_doors":8,"num_shelves":4,"num_positions_per_shelf":8})");

    exec("UPDATE cabinet_config SET location = 'Ward 3'");
    EXPECT_EQ(Json(*get_cabinet_db_config(*m_database))["location"], "Ward 3");

    exec("DELETE FROM cabinet_config");
    auto missing = get_cabinet_db_config(*m_database);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Failed to get cabinet config: Query returned no rows");
}

TEST(DoorConfigurations, ListsTheLettersAToZ)
{
    // AA and a are configured but are not capitals from A to Z, so the listing passes them over
    // and still has 26 entries.
    auto config = make_config(ConfigOptions { .doors = "{ A: { board_id: 1, lock_number: 5 }, AA: { board_id: 2, "
                                                       "lock_number: 2 }, a: { board_id: 3, lock_number: 3 } }" });
    auto doors = get_door_configurations(&config);
    ASSERT_TRUE(doors) << doors.error();
    ASSERT_EQ(doors->size(), 26u);
    EXPECT_EQ(Json((*doors)[0]).dump(), R"({"door_id":"A","enabled":true,"board_id":1,"lock_number":5})");
    // B to Z are absent from this door map. They are listed as disabled with zeros, not with
    // nulls.
    for (std::size_t index = 1; index < 26; ++index) {
        EXPECT_EQ(Json((*doors)[index]),
            Json({ { "door_id", std::string(1, static_cast<char>('A' + index)) }, { "enabled", false },
                { "board_id", 0 }, { "lock_number", 0 } }));
    }

    auto unset = get_door_configurations(nullptr);
    ASSERT_FALSE(unset);
    EXPECT_EQ(unset.error(), "Global config not initialized");
    EXPECT_EQ(get_active_cabinet_id(nullptr).error(), "Global config not initialized");
    EXPECT_EQ(*get_active_cabinet_id(&config), "CAB-TEST");
}

} // namespace
} // namespace tarvo::doors
