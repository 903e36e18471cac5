/*
 * Checks the cabinet view built from an installation's config file, and the setter that rewrites
 * the restricted doors in that file. Each test builds an Installation around some YAML text, calls
 * get_cabinet_config or set_restricted_door_ids through its app handle, and compares the answer,
 * the file on disk, or both. The view is cached against the file's modification time, so the cache
 * test sets that time by hand instead of waiting for the clock. The start-up configuration is
 * passed as a pointer and answers only when the file cannot be used.
 */
#include <gtest/gtest.h>

#include "core/clock.hpp"
#include "doors/cabinet_view.hpp"
#include "doors_fixture.hpp"

namespace tarvo::doors {
namespace {

namespace fs = std::filesystem;
using testing::config_yaml;
using testing::ConfigOptions;
using testing::Installation;
using testing::make_config;

// Callers pass whole lines, indented by two spaces and ended with a newline, so that they nest
// under the cabinet section.
std::string with_cabinet_lines(std::string const& lines)
{
    return config_yaml(ConfigOptions { .cabinet_extra = lines });
}

// Passing a null start-up configuration removes the fallback, so an unusable file fails here
// instead of being hidden. EXPECT is used because ASSERT can only return from a void function;
// after a failure the null Json matches none of the expected lists.
Json restricted(ipc::AppHandle const& app)
{
    auto view = get_cabinet_config(app, nullptr);
    EXPECT_TRUE(view) << view.error();
    return view ? (*view)["restricted_door_ids"] : Json();
}

TEST(CabinetView, AnswersTheFileNotTheStartUpConfiguration)
{
    // The camera key is in the file but missing from the expected keys below: the view is a fixed
    // selection, not a copy of the section.
    Installation install(with_cabinet_lines("  restricted_door_ids: [B]\n  selected_camera: /dev/video2\n"));
    auto global = make_config();
    auto view = get_cabinet_config(install.app(), &global);
    ASSERT_TRUE(view) << view.error();
    std::vector<std::string> keys;
    for (auto const& item : view->items())
        keys.push_back(item.key());
    // Sorting makes the comparison independent of the order in which the view stores its keys.
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys,
        (std::vector<std::string> { "active_cabinet_id", "door_mode", "door_opening_modes", "door_timeout_ms", "doors",
            "restricted_door_ids", "unlock_time_ms" }));
    EXPECT_EQ((*view)["restricted_door_ids"], Json::parse(R"(["B"])"));
    EXPECT_EQ((*view)["doors"]["C"], Json::parse(R"({"board_id":2,"lock_number":7})"));
}

// The older single-door key is turned into a one-element list with its text untouched, so " c " is
// neither trimmed nor upper-cased. When both keys are present the list wins, and a number such as
// 3 gives an empty list, not an error.
TEST(CabinetView, LegacyRestrictedDoorBecomesTheList)
{
    struct Case {
        std::string lines;
        Json answer;
    };
    std::vector<Case> cases = {
        { "  restricted_door_id: C\n", Json::parse(R"(["C"])") },
        { "  restricted_door_id: \" c \"\n", Json::parse(R"([" c "])") },
        { "  restricted_door_id: C\n  restricted_door_ids: [A, B]\n", Json::parse(R"(["A","B"])") },
        { "  restricted_door_id: 3\n", Json::array() },
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.lines);
        Installation install(with_cabinet_lines(test.lines));
        EXPECT_EQ(restricted(install.app()), test.answer);
    }

    Installation install(with_cabinet_lines("  restricted_door_id: C\n"));
    // The colon matters in this search: "restricted_door_id:" does not match inside
    // "restricted_door_ids:", so only the old key is found. Saving a new list must remove it.
    EXPECT_NE(install.read_config().find("restricted_door_id:"), std::string::npos);
    ASSERT_TRUE(set_restricted_door_ids(install.app(), { "A" }));
    EXPECT_EQ(install.read_config().find("restricted_door_id:"), std::string::npos) << install.read_config();
    EXPECT_EQ(restricted(install.app()), Json::parse(R"(["A"])"));
}

TEST(CabinetView, CacheFollowsTheModificationTime)
{
    Installation install(with_cabinet_lines("  restricted_door_ids: [A]\n"));
    EXPECT_EQ(restricted(install.app()), Json::parse(R"(["A"])"));
    // The file has not changed since the view was read, so this is the same time the cache holds
    // for [A].
    auto cached_time = fs::last_write_time(install.config_file());

    // A file put back with a time not later than the cached one (a restored backup) is not re-read.
    install.write_config(with_cabinet_lines("  restricted_door_ids: [B]\n"));
    fs::last_write_time(install.config_file(), cached_time);
    EXPECT_EQ(restricted(install.app()), Json::parse(R"(["A"])"));

    // A whole second makes the time strictly later even on a file system that stores only full
    // seconds.
    fs::last_write_time(install.config_file(), cached_time + std::chrono::seconds(1));
    EXPECT_EQ(restricted(install.app()), Json::parse(R"(["B"])"));

    // The restricted-door setting is seen at once, whatever the clock.
    ASSERT_TRUE(set_restricted_door_ids(install.app(), { "D", "C" }));
    // The cached entry now belongs to the later time, so going back would hide the new list if
    // times alone decided. Seeing D, C proves that the setter itself replaces or drops the cached
    // view, and that the given order is kept.
    fs::last_write_time(install.config_file(), cached_time);
    EXPECT_EQ(restricted(install.app()), Json::parse(R"(["D","C"])"));
}

TEST(CabinetView, FallsBackToTheStartUpConfiguration)
{
    auto global = make_config();
    // Door D marks answers that come from the start-up configuration.
    global.cabinet.restricted_door_ids = { "D" };
    auto text = config_yaml();
    struct Case {
        std::string name;
        std::optional<std::string> file;
    };
    // The second case cuts the text just before the couchdb section. One missing part makes the
    // view give up the whole file, not just fill the gap.
    std::vector<Case> cases = {
        { "no file", std::nullopt },
        { "a required key missing", text.substr(0, text.find("couchdb:")) },
        { "not YAML", std::string("cabinet: [") },
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.name);
        Installation install(test.file.value_or(""));
        auto view = get_cabinet_config(install.app(), &global);
        ASSERT_TRUE(view) << view.error();
        EXPECT_EQ((*view)["restricted_door_ids"], Json::parse(R"(["D"])"));
        // Without a fallback the error speaks of the missing start-up configuration, not of what
        // was wrong with the file.
        auto unset = get_cabinet_config(install.app(), nullptr);
        ASSERT_FALSE(unset);
        EXPECT_EQ(unset.error(), "Global config not initialized");
    }
}

TEST(RestrictedDoors, WritesTheListKeepingOtherKeysAndABackup)
{
    Installation install(with_cabinet_lines("  selected_camera: /dev/video0\n"));
    auto before = install.read_config();
    // Duplicates are dropped at their second appearance and the order is kept, so B, A, B is
    // stored as B, A.
    auto answer = set_restricted_door_ids(install.app(), { "B", "A", "B" });
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "Puertas restringidas actualizadas: B, A");

    // The full configuration loader is used here, not the cached view, so this also proves that
    // the rewritten file is still a complete configuration.
    auto reloaded = config::AppConfig::from_file(install.config_file());
    ASSERT_TRUE(reloaded) << reloaded.error();
    EXPECT_EQ(reloaded->cabinet.restricted_door_ids, (std::vector<std::string> { "B", "A" }));
    EXPECT_EQ(reloaded->cabinet.active_cabinet_id, "CAB-TEST");
    EXPECT_NE(install.read_config().find("selected_camera: /dev/video0"), std::string::npos);

    // Backups are counted before the second write below, which may add one of its own.
    std::vector<fs::path> backups;
    for (auto const& entry : fs::directory_iterator(install.config_dir())) {
        if (entry.path().filename().string().starts_with("default.yaml.bak."))
            backups.push_back(entry.path());
    }
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(tarvo::testing::read_file(backups[0]), before);

    // An empty list is valid input: it clears the restriction and is reported as "ninguna".
    auto none = set_restricted_door_ids(install.app(), {});
    ASSERT_TRUE(none) << none.error();
    EXPECT_EQ(*none, "Puertas restringidas actualizadas: ninguna");
    EXPECT_TRUE(config::AppConfig::from_file(install.config_file())->cabinet.restricted_door_ids.empty());
}

TEST(RestrictedDoors, RefusesWithoutTouchingTheFile)
{
    struct Case {
        std::string name;
        std::optional<std::string> file;
        std::vector<std::string> ids;
        std::string error;
    };
    // Ids must match exactly, with no trimming or change of case, and one bad id refuses the whole
    // request even when "A" before it is good. A missing cabinet section and one that is not a map
    // give the same error.
    std::vector<Case> cases = {
        { "lower case", config_yaml(), { "A", "a" }, "Invalid door ID: a. Must be one of: A, B, C, D" },
        { "blank", config_yaml(), { " A" }, "Invalid door ID:  A. Must be one of: A, B, C, D" },
        { "door E", config_yaml(), { "E" }, "Invalid door ID: E. Must be one of: A, B, C, D" },
        { "two letters", config_yaml(), { "AB" }, "Invalid door ID: AB. Must be one of: A, B, C, D" },
        { "no file", std::nullopt, { "A" }, "Config file does not exist" },
        { "no cabinet", std::string("system:\n  dev_mode: false\n"), { "A" },
            "Config structure is invalid: 'cabinet' section not found" },
        { "cabinet not a map", std::string("cabinet: 3\n"), { "A" },
            "Config structure is invalid: 'cabinet' section not found" },
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.name);
        Installation install(test.file.value_or(""));
        std::optional<fs::file_time_type> time;
        if (test.file) {
            // Moving the time ten seconds back exposes a rewrite with identical content, which the
            // text comparison alone would miss.
            time = fs::last_write_time(install.config_file()) - std::chrono::seconds(10);
            fs::last_write_time(install.config_file(), *time);
        }
        auto answer = set_restricted_door_ids(install.app(), test.ids);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), test.error);
        if (test.file) {
            EXPECT_EQ(install.read_config(), *test.file);
            EXPECT_EQ(fs::last_write_time(install.config_file()), *time);
        }
    }

    // This case stands apart because the message ends in the parser's own text, so only its start
    // is compared.
    Installation broken(std::string("cabinet: [unclosed\n"));
    auto answer = set_restricted_door_ids(broken.app(), { "A" });
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with("Failed to parse config file: ")) << answer.error();
}

TEST(RestrictedDoors, FailedBackupIsAWarningNotAFailure)
{
    Installation install;
    // Directories where the backups would go make the copy fail for the next seconds.
    auto now = unsigned_unix_seconds_now();
    // The backup name ends in the Unix second of the write, which the test cannot know exactly, so
    // it blocks a range: with now at 100, the names for 100 to 104 are taken.
    for (std::uint64_t second = now; second < now + 5; ++second)
        fs::create_directories(install.config_dir() / fmt::format("default.yaml.bak.{}", second));
    auto answer = set_restricted_door_ids(install.app(), { "C" });
    ASSERT_TRUE(answer) << answer.error();
    // The warning follows the normal answer on a new line, and the check below shows that the new
    // list was saved all the same.
    EXPECT_TRUE(answer->starts_with("Puertas restringidas actualizadas: C\nWarning: Failed to create config backup: "))
        << *answer;
    EXPECT_EQ(config::AppConfig::from_file(install.config_file())->cabinet.restricted_door_ids,
        std::vector<std::string> { "C" });
}

} // namespace
} // namespace tarvo::doors
