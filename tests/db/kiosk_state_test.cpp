/*
 * Checks where the kiosk's state file goes, what init_database creates in it and who may read it.
 * The location comes from APPDATA, HOME or the working directory, so the tests redirect these for
 * their own scope before they call init_database, and the file then lands in a temporary
 * directory. Table creation is also run alone, through create_all_tables on an in-memory
 * connection that already holds a table.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "db/kiosk_state.hpp"
#include "db_fixture.hpp"
#include "logging/log.hpp"
#include "support/temp_dir.hpp"

namespace tarvo::db {
namespace {

using tarvo::testing::ScopedEnv;
using tarvo::testing::TempDir;
using testing::count_of;

// Moves the whole process into another directory and back again when the scope ends, also when a
// failed assertion leaves the test early.
class ScopedWorkingDirectory {
public:
    // The initializer saves the old directory before the body changes it. If the change throws, no
    // object exists and no destructor runs, which is right because nothing was changed.
    explicit ScopedWorkingDirectory(std::filesystem::path const& path)
        : m_previous(std::filesystem::current_path())
    {
        std::filesystem::current_path(path);
    }
    ~ScopedWorkingDirectory() { std::filesystem::current_path(m_previous); }

private:
    std::filesystem::path m_previous;
};

TEST(KioskStatePath, FollowsAppdataThenHomeThenTheWorkingDirectory)
{
    struct Case {
        char const* name;
        char const* appdata;
        char const* home;
        char const* expected;
    };
    // The path is joined as plain text: "/data/app/" keeps its slash and yields two, and an empty
    // APPDATA yields a path from the root. Set but empty therefore differs from unset, which is
    // nullptr here.
    Case cases[] = {
        { "APPDATA wins over HOME", "/data/app", "/home/kiosk", "/data/app/io.tarvo.ui/connectivity.db" },
        { "HOME with .config", nullptr, "/home/kiosk", "/home/kiosk/.config/io.tarvo.ui/connectivity.db" },
        { "neither", nullptr, nullptr, "./io.tarvo.ui/connectivity.db" },
        { "trailing slash kept", "/data/app/", nullptr, "/data/app//io.tarvo.ui/connectivity.db" },
        { "empty APPDATA counts as set", "", "/home/kiosk", "/io.tarvo.ui/connectivity.db" },
        { "empty HOME counts as set", nullptr, "", "/.config/io.tarvo.ui/connectivity.db" },
        { "APPDATA not UTF-8 counts as unset", "/data/\xff", "/home/kiosk",
            "/home/kiosk/.config/io.tarvo.ui/connectivity.db" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Both variables are set in every case, since a value from the surrounding environment
        // would otherwise choose the path.
        ScopedEnv appdata("APPDATA", c.appdata);
        ScopedEnv home("HOME", c.home);
        EXPECT_EQ(kiosk_state_path().string(), c.expected);
    }
}

std::set<std::string> names_of(Connection& connection, std::string const& type)
{
    std::set<std::string> names;
    // The filter leaves out SQLite's own entries, such as sqlite_sequence and the automatic
    // indexes behind UNIQUE columns, so the exact comparisons see just the names the schema gives.
    auto statement = connection.prepare("SELECT name FROM sqlite_master WHERE type = ?1 AND name NOT LIKE 'sqlite_%'");
    EXPECT_TRUE(statement);
    EXPECT_TRUE(statement->bind_text(1, type));
    while (*statement->step())
        names.insert(*statement->column_text(0));
    return names;
}

TEST(KioskStateDatabase, CreatesItsDirectoryAndEveryTableOnEachOpen)
{
    TempDir dir;
    ScopedEnv appdata("APPDATA", dir.path().c_str());
    auto file = dir / "io.tarvo.ui" / "connectivity.db";

    // The second round finds the directory but no file, so the schema must be created again and
    // not remembered from the first.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first open" : "after the file was deleted");
        auto connection = init_database();
        ASSERT_TRUE(connection) << connection.error();
        EXPECT_TRUE(std::filesystem::exists(file));
        EXPECT_EQ(names_of(*connection, "table"),
            (std::set<std::string> { "user_preferences", "cache_status", "user_sessions", "wifi_networks",
                "connectivity_cache", "update_log" }));
        EXPECT_EQ(names_of(*connection, "index"),
            (std::set<std::string> { "idx_user_preferences_key", "idx_cache_type_key", "idx_cache_expires",
                "idx_user_sessions_user_id", "idx_user_sessions_active", "idx_user_sessions_login_at",
                "idx_wifi_networks_ssid", "idx_wifi_networks_last_seen", "idx_wifi_networks_current" }));
        // The default rollback journal, not WAL.
        EXPECT_EQ(*testing::query_text(*connection, "PRAGMA journal_mode"), std::optional<std::string>("delete"));
        // Assigning an error destroys the connection held in the result, which closes the file
        // before it is removed.
        connection = fail_text("closed");
        std::filesystem::remove(file);
    }
}

TEST(KioskStateDatabase, UsesTheWorkingDirectoryWithoutAppdataOrHome)
{
    TempDir dir;
    // Declared after the TempDir and so destroyed before it: the process has left the directory by
    // the time it is cleaned up.
    ScopedWorkingDirectory cwd(dir.path());
    ScopedEnv appdata("APPDATA", nullptr);
    ScopedEnv home("HOME", nullptr);
    auto connection = init_database();
    ASSERT_TRUE(connection) << connection.error();
    EXPECT_TRUE(std::filesystem::exists(dir / "io.tarvo.ui" / "connectivity.db"));
}

TEST(KioskStateDatabase, KeysOfTheTables)
{
    TempDir dir;
    ScopedEnv appdata("APPDATA", dir.path().c_str());
    auto connection = init_database();
    ASSERT_TRUE(connection) << connection.error();

    struct Case {
        char const* name;
        char const* sql;
        bool accepted;
    };
    // Each of the first three inserts two rows with the same key in one statement, so acceptance
    // shows whether that key is unique. The last leaves out the columns whose defaults are read
    // below.
    Case cases[] = {
        { "cache entries may repeat",
            "INSERT INTO cache_status (cache_type, cache_key, cache_value, expires_at) "
            "VALUES ('t', 'k', 'v', 1), ('t', 'k', 'w', 2)",
            true },
        { "wifi network once per ssid and bssid",
            "INSERT INTO wifi_networks (ssid, bssid, signal_strength, security, "
            "channel) VALUES ('n', 'b', 1, 'wpa2', 6), ('n', 'b', 2, 'wpa2', 6)",
            false },
        { "preference once per key",
            "INSERT INTO user_preferences (preference_key, preference_value) VALUES ('k', "
            "'1'), ('k', '2')",
            false },
        { "session defaults", "INSERT INTO user_sessions (user_id, user_name, login_method) VALUES ('u', 'Ana', 'id')",
            true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(connection->execute_batch(c.sql).has_value(), c.accepted);
    }
    auto session = connection->prepare("SELECT is_supervisor, is_active, logout_at IS NULL, ended_at IS NULL, "
                                       "length(login_at) FROM user_sessions");
    ASSERT_TRUE(session);
    ASSERT_TRUE(*session->step());
    // Column 0 is is_supervisor, which defaults to 0. The next three are is_active and the two IS
    // NULL tests, each expected to be 1.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(*session->column_int64(i), i == 0 ? 0 : 1) << i;
    EXPECT_EQ(*session->column_int64(4), 19); // YYYY-MM-DD HH:MM:SS
}

TEST(KioskStateDatabase, FailuresCarryTheStepAndTheDatabaseText)
{
    TempDir dir;
    {
        SCOPED_TRACE("not a database");
        // The two failures use separate subdirectories, so the garbage file of one cannot affect
        // the other.
        dir.write("bad/io.tarvo.ui/connectivity.db", std::string(2048, 'x'));
        ScopedEnv appdata("APPDATA", (dir / "bad").c_str());
        auto connection = init_database();
        ASSERT_FALSE(connection);
        // The open itself passes, because SQLite reads the header only when a statement needs it;
        // the first table is the first step to notice.
        EXPECT_EQ(connection.error(), "Failed to create user_preferences table: file is not a database");
    }
    {
        SCOPED_TRACE("a file where the directory should be");
        dir.write("blocked/io.tarvo.ui", "x");
        ScopedEnv appdata("APPDATA", (dir / "blocked").c_str());
        auto connection = init_database();
        ASSERT_FALSE(connection);
        auto path = (dir / "blocked").string() + "/io.tarvo.ui/connectivity.db";
        // The directory cannot be made because a file has its name, yet the error reported is that
        // of the open, with the full path in quotes.
        EXPECT_EQ(connection.error(), "Failed to open database at \"" + path + "\": unable to open database file");
    }
}

TEST(KioskStateTables, AnExistingTableWithOtherColumnsStaysAsItIs)
{
    struct Case {
        char const* name;
        char const* existing;
        char const* error; // nullptr: succeeds
    };
    // An existing table is kept as found. The second one lacks cache_type, so its table step
    // passes and the failure comes from the index on that column.
    Case cases[] = {
        { "indexed columns present", "CREATE TABLE update_log (id INTEGER, note TEXT)", nullptr },
        { "indexed column missing", "CREATE TABLE cache_status (id INTEGER, something TEXT)",
            "Failed to create index for cache_status: no such column: cache_type" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto connection = Connection::open(":memory:");
        ASSERT_TRUE(connection);
        ASSERT_TRUE(connection->execute_batch(c.existing));
        auto created = create_all_tables(*connection);
        if (c.error) {
            ASSERT_FALSE(created);
            EXPECT_EQ(created.error(), c.error);
        } else {
            ASSERT_TRUE(created) << created.error();
            // Two columns, id and note, mean that the table was neither replaced nor extended.
            EXPECT_EQ(count_of(*connection, "SELECT COUNT(*) FROM pragma_table_info('update_log')"), 2);
        }
    }
}

TEST(KioskStateTables, LogEachTableThenTheSummary)
{
    TempDir dir;
    ScopedEnv appdata("APPDATA", dir.path().c_str());
    ScopedEnv colour("NO_COLOR", "1");
    ScopedEnv filter("TARVO_LOG", nullptr);
    // Installed after the variables are set, so that the logger takes them up: no colour codes in
    // the text, and the default filter in place of an inherited one.
    logging::install();
    ::testing::internal::CaptureStdout();
    auto connection = init_database();
    // The capture ends before any assertion can leave the test; otherwise the output of later
    // tests would be swallowed.
    auto output = ::testing::internal::GetCapturedStdout();
    {
        // Installs the logger once more with logging off, so this test's setting does not reach
        // the tests after it.
        ScopedEnv quiet("TARVO_LOG", "off");
        logging::install();
    }
    ASSERT_TRUE(connection) << connection.error();

    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        // Cuts everything up to the first "] ", which removes the varying header and leaves level,
        // tag and message. A line without it is kept whole, so unexpected output fails the
        // comparison.
        auto header_end = line.find("] ");
        lines.push_back(header_end == std::string::npos ? line : line.substr(header_end + 2));
    }
    EXPECT_EQ(lines,
        (std::vector<std::string> {
            "DEBUG (MODELS): Created table: user_preferences",
            "DEBUG (MODELS): Created table: cache_status",
            "DEBUG (MODELS): Created table: user_sessions",
            "DEBUG (MODELS): Created table: wifi_networks",
            "DEBUG (MODELS): Created table: connectivity_cache",
            "DEBUG (MODELS): Created table: update_log",
            "INFO  (MODELS): All database tables and indexes created successfully",
            "DEBUG (APP_COMMANDS): SQLite database initialized using model-based schema",
        }));
}

} // namespace
} // namespace tarvo::db

// The file holds the router's bearer token: only its owner may read it.
TEST(KioskStateDatabase, FileIsReadableByItsOwnerOnly)
{
    tarvo::testing::TempDir dir;
    tarvo::testing::ScopedEnv appdata("APPDATA", dir.path().c_str());
    // Masks out the file type bits of st_mode and keeps the permissions. It uses EXPECT because a
    // lambda that returns a value cannot contain ASSERT.
    auto mode = [&] {
        struct stat info { };
        EXPECT_EQ(::stat(tarvo::db::kiosk_state_path().c_str(), &info), 0);
        return info.st_mode & 0777;
    };
    ASSERT_TRUE(tarvo::db::init_database());
    EXPECT_EQ(mode(), 0600u);

    // Widens the permissions of the existing file, so the next open has to narrow them again and
    // not only set them at creation.
    ASSERT_EQ(::chmod(tarvo::db::kiosk_state_path().c_str(), 0644), 0);
    auto connection = tarvo::db::init_database();
    ASSERT_TRUE(connection) << connection.error();
    EXPECT_EQ(mode(), 0600u);
    // The log exists only while a connection is open in WAL mode, so this connection must stay
    // alive until the stat below.
    ASSERT_TRUE(
        connection->execute_batch("PRAGMA journal_mode=WAL; CREATE TABLE probe (x); INSERT INTO probe VALUES (1)"));
    auto wal = tarvo::db::kiosk_state_path().string() + "-wal";
    struct stat info { };
    ASSERT_EQ(::stat(wal.c_str(), &info), 0);
    // SQLite gives the log the permissions of the database file, so the rows waiting in it are as
    // private as the file.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}
