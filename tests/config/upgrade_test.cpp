/*
 * Checks the upgrade that adds keys new in the shipped default file to a user's config file. The
 * first tests run the merge on trees in memory; the others run the whole step on files of an
 * Installation, where the default file is written first, then the user file, and the upgrade is
 * called last. They compare the files byte for byte, because a user file with nothing to add must
 * not be rewritten at all. When something is added, the old text has to be found in the backup.
 * The last two tests also go through the loader, which runs the upgrade before it reads the
 * config.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "config/app_config.hpp"
#include "config/config_file.hpp"
#include "config/upgrade.hpp"
#include "config_fixture.hpp"

namespace tarvo::config {
namespace {

using tarvo::testing::read_file;
using testing::Installation;
using testing::LogCapture;

// The default file for most tests here. Its doors A and Q must not turn up in a user's existing
// cabinet section, and new_setting follows `doors` to show that the merge continues after the
// skipped key.
std::string const DEFAULTS = R"(system:
  sudo_password: ""
  dev_mode: false
cabinet:
  active_cabinet_id: CAB-001
  unlock_time_ms: 550
  doors:
    A: {board_id: 0, lock_number: 1}
    Q: {board_id: 0, lock_number: 17}
  new_setting: 5
http_server:
  enabled: true
  port: 8080
)";

// Turns a tree into text for comparison. A failed emission gives a marker text, so the mismatch
// shows up in the test's output.
std::string emitted(YAML::Node const& tree) { return emit_yaml(tree).value_or("<emit failed>"); }

// Key order is part of the expectation: the user's keys keep their places and missing ones are
// appended in the order of the defaults.
TEST(ConfigMerge, AppendsMissingKeysInTheDefaultsOrderAndNeverMergesDoors)
{
    struct MergeCase {
        char const* name;
        std::string user;
        std::string expected;
    };
    std::string const http_server = "http_server:\n  enabled: true\n  port: 8080\n";
    std::vector<MergeCase> const cases {
        { "new keys at every depth, after the user's own",
            "http_server: {port: 9000, extra: x}\nsystem: {sudo_password: s}\ncabinet: {active_cabinet_id: MINE, "
            "doors: {B: {board_id: 3}}}\n",
            "http_server: {port: 9000, extra: x, enabled: true}\nsystem: {sudo_password: s, dev_mode: false}\n"
            "cabinet: {active_cabinet_id: MINE, doors: {B: {board_id: 3}}, unlock_time_ms: 550, new_setting: "
            "5}\n" },
        { "a cabinet without doors gets no doors", "cabinet: {active_cabinet_id: X}\n",
            "cabinet: {active_cabinet_id: X, unlock_time_ms: 550, new_setting: 5}\n"
            "system:\n  sudo_password: \"\"\n  dev_mode: false\n"
                + http_server },
        { "a missing cabinet comes whole, doors included", "system: {sudo_password: s, dev_mode: true}\n",
            "system: {sudo_password: s, dev_mode: true}\ncabinet:\n  active_cabinet_id: CAB-001\n  unlock_time_ms: "
            "550\n"
            "  doors:\n    A: {board_id: 0, lock_number: 1}\n    Q: {board_id: 0, lock_number: 17}\n  new_setting: "
            "5\n"
                + http_server },
        { "another kind on the user's side stays", "system: off\ncabinet: [1]\n",
            "system: off\ncabinet: [1]\n" + http_server },
    };
    // Parsed once and used for all rows, so the merge must leave the defaults as they are. The
    // user tree is parsed anew for each row because the merge changes it in place.
    auto defaults = YAML::Load(DEFAULTS);
    for (auto const& entry : cases) {
        SCOPED_TRACE(entry.name);
        auto user = YAML::Load(entry.user);
        merge_missing_with_skip(user, defaults, {});
        // The expected text is parsed and emitted too, so both sides get the same spacing. Key
        // order and the choice between braces and indented blocks still count.
        EXPECT_EQ(emitted(user), emitted(YAML::Load(entry.expected)));
    }
}

// The exception is tied to the path cabinet.doors and not to the key name: `doors` under `other`
// is merged like any other key.
TEST(ConfigMerge, SkipsDoorsOnlyBelowCabinet)
{
    auto defaults = YAML::Load("other: {doors: {A: 1}}\ncabinet: {doors: {A: 1}}\n");
    auto user = YAML::Load("other: {}\ncabinet: {}\n");
    merge_missing_with_skip(user, defaults, {});
    EXPECT_EQ(emitted(user), "other: {doors: {A: 1}}\ncabinet: {}\n");
}

// GoogleTest builds a new fixture for each test, so each starts with its own Installation holding
// DEFAULTS as the resource file. The user file is left to the test to write.
class ConfigUpgrade : public ::testing::Test {
protected:
    void SetUp() override { m_installation.write(m_installation.resource_file(), DEFAULTS); }

    Installation m_installation;
};

TEST_F(ConfigUpgrade, AddsNewKeysKeepsValuesUnknownKeysAndQuotingAndBacksUp)
{
    // Mixes what a rewrite could damage: quoted texts that look like a boolean or a number, a
    // plain `yes`, keys unknown to the defaults, and a comment. Just two cabinet settings are
    // missing.
    std::string const user = "# my settings\n"
                             "system:\n  sudo_password: \"true\"\n  dev_mode: yes\n"
                             "cabinet:\n  active_cabinet_id: \"007\"\n  selected_camera: /dev/video2\n"
                             "  doors:\n    C: {board_id: 2, lock_number: 3}\n"
                             "http_server:\n  enabled: true\n  port: 8080\n"
                             "custom_section: {keep: \"0x10\"}\n";
    m_installation.write(m_installation.user_file(), user);
    {
        // The inner block ends this capture before the one for the second run begins.
        LogCapture log;
        ASSERT_TRUE(ensure_user_config_up_to_date(m_installation.handle()));
        EXPECT_NE(log.text().find("INFO  (CONFIG): Updated user config with new defaults: \""
                      + m_installation.user_file().string() + "\""),
            std::string::npos)
            << log.text();
        EXPECT_NE(log.text().find(
                      "DEBUG (CONFIG): Backed up user config to \"" + m_installation.backup_file().string() + "\""),
            std::string::npos);
    }
    // The backup is the exact old text, including the comment, which the rewritten file below no
    // longer has.
    EXPECT_EQ(read_file(m_installation.backup_file()), user);

    auto rewritten = read_file(m_installation.user_file());
    EXPECT_EQ(rewritten,
        "system:\n  sudo_password: \"true\"\n  dev_mode: yes\n"
        "cabinet:\n  active_cabinet_id: \"007\"\n  selected_camera: /dev/video2\n"
        "  doors:\n    C: {board_id: 2, lock_number: 3}\n"
        "  unlock_time_ms: 550\n  new_setting: 5\n"
        "http_server:\n  enabled: true\n  port: 8080\n"
        "custom_section: {keep: \"0x10\"}\n");
    struct stat info { };
    ASSERT_EQ(::stat(m_installation.user_file().c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions. 0600 lets the owner alone read
    // and write; the backup needs the same mode, since it holds the same password.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(m_installation.backup_file().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // The quoted values read back as the texts they were.
    auto tree = YAML::LoadFile(m_installation.user_file().string());
    // yaml-cpp gives quoted scalars the tag "!", so this proves the quotes survived. Without them
    // 007 would be read as the integer 7.
    EXPECT_EQ(tree["cabinet"]["active_cabinet_id"].Tag(), "!");
    EXPECT_EQ(tree["custom_section"]["keep"].Scalar(), "0x10");
    EXPECT_EQ(tree["custom_section"]["keep"].Tag(), "!");

    // The next run finds nothing to add and leaves the file and its backup alone.
    std::filesystem::remove(m_installation.backup_file());
    // The old backup was deleted just before, so one found after this run could only have been
    // written by it.
    LogCapture again;
    ASSERT_TRUE(ensure_user_config_up_to_date(m_installation.handle()));
    EXPECT_NE(again.text().find("DEBUG (CONFIG): User config already up to date"), std::string::npos);
    EXPECT_EQ(read_file(m_installation.user_file()), rewritten);
    EXPECT_FALSE(std::filesystem::exists(m_installation.backup_file()));
}

TEST_F(ConfigUpgrade, LeavesACompleteFileUntouchedWithItsComments)
{
    // Complete despite `doors: {}`, since doors are not compared with the defaults. Different
    // values, another key order and an extra key are no reason to rewrite either, and a rewrite
    // would lose the comments.
    std::string const user
        = "# kiosk 7\n"
          "system: {sudo_password: \"\", dev_mode: true}  # dev box\n"
          "cabinet:\n  active_cabinet_id: MINE\n  unlock_time_ms: 900\n  new_setting: 6\n  doors: {}\n"
          "http_server: {enabled: false, port: 1, mine: 2}\n";
    m_installation.write(m_installation.user_file(), user);
    ASSERT_TRUE(ensure_user_config_up_to_date(m_installation.handle()));
    EXPECT_EQ(read_file(m_installation.user_file()), user);
    EXPECT_FALSE(std::filesystem::exists(m_installation.backup_file()));
}

TEST_F(ConfigUpgrade, HandlesFilesThatAreNotAMapping)
{
    // `rewritten` tells whether the upgrade may touch the file. In all rows the call itself
    // succeeds, even for YAML that cannot be parsed.
    struct OddCase {
        char const* name;
        std::string user;
        bool rewritten;
    };
    std::vector<OddCase> const cases {
        { "broken YAML is replaced by the defaults", "cabinet: [unclosed\n", true },
        { "a list is left alone", "- a\n- b\n", false },
        { "a scalar is left alone", "just text\n", false },
        { "an empty file is left alone", "", false },
    };
    for (auto const& entry : cases) {
        SCOPED_TRACE(entry.name);
        // Clears what an earlier row left behind, or the check for a missing backup would fail.
        // remove() does not mind if there is no such file.
        std::filesystem::remove(m_installation.backup_file());
        m_installation.write(m_installation.user_file(), entry.user);
        ASSERT_TRUE(ensure_user_config_up_to_date(m_installation.handle()));
        if (entry.rewritten) {
            EXPECT_EQ(read_file(m_installation.backup_file()), entry.user);
            // The new file is the defaults parsed and emitted again, not a copy of their text. The
            // broken input is kept in the backup.
            EXPECT_EQ(read_file(m_installation.user_file()), emitted(YAML::Load(DEFAULTS)));
        } else {
            EXPECT_EQ(read_file(m_installation.user_file()), entry.user);
            EXPECT_FALSE(std::filesystem::exists(m_installation.backup_file()));
        }
    }
}

TEST_F(ConfigUpgrade, ReportsEachFailingStep)
{
    // No user file: nothing to do.
    EXPECT_TRUE(ensure_user_config_up_to_date(m_installation.handle()));

    // Parses well but lacks keys, so the upgrade cannot finish without the default file, which is
    // then made unreadable in two ways.
    m_installation.write(m_installation.user_file(), "system: {}\n");
    m_installation.write(m_installation.resource_file(), "a: [unclosed\n");
    auto parse = ensure_user_config_up_to_date(m_installation.handle());
    ASSERT_FALSE(parse);
    // Checks just the prefix that names the failing step; the rest is left to the YAML parser.
    EXPECT_TRUE(parse.error().starts_with("parse default.yaml: ")) << parse.error();

    std::filesystem::remove(m_installation.resource_file());
    auto read = ensure_user_config_up_to_date(m_installation.handle());
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "read default.yaml: No such file or directory");
    EXPECT_EQ(read_file(m_installation.user_file()), "system: {}\n");

    // The loader goes on with the file as it is.
    LogCapture log;
    // A failed upgrade is logged as a warning and does not stop the loader. The error returned
    // comes from the user file, whose empty system section lacks sudo_password.
    auto config = AppConfig::load_with_app_handle(&m_installation.handle());
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error(), "missing configuration field \"system.sudo_password\"");
    EXPECT_NE(
        log.text().find("WARN  (CONFIG): Failed to auto-update user config: read default.yaml: "), std::string::npos);
}

TEST_F(ConfigUpgrade, ShippedDefaultFileIsStableUnderTheUpgrade)
{
    // Uses the real default file from the source tree as both sides, so there is nothing to add
    // and the text must stay identical.
    auto shipped = read_file(std::filesystem::path(TARVO_SOURCE_DIR) / "config/default.yaml");
    m_installation.write(m_installation.resource_file(), shipped);
    m_installation.write(m_installation.user_file(), shipped);
    ASSERT_TRUE(ensure_user_config_up_to_date(m_installation.handle()));
    EXPECT_EQ(read_file(m_installation.user_file()), shipped);

    // A user file missing a whole section gets it; the result still loads.
    auto trimmed = shipped.substr(0, shipped.find("couchdb:"));
    m_installation.write(m_installation.user_file(), trimmed);
    auto config = AppConfig::load_with_app_handle(&m_installation.handle());
    ASSERT_TRUE(config) << config.error();
    // The port can only have come from the merged defaults, so the loader must have upgraded the
    // file before reading it. The backup checked below confirms the rewrite.
    EXPECT_EQ(config->couchdb.port, 5984);
    EXPECT_EQ(config->cabinet.active_cabinet_id, "CAB-001");
    EXPECT_EQ(read_file(m_installation.backup_file()), trimmed);
}

} // namespace
} // namespace tarvo::config
