/*
 * Checks, against real files in a temporary directory, how the user configuration is opened,
 * edited, saved, upgraded and provided for the first time. An edit goes through one ConfigFile
 * object: open_user, then parse, then changes to the YAML tree, then save. A failed open carries
 * the step that stopped it. Each test builds its own Installation and hands its handle to the code
 * under test, then judges the outcome by file text, permission bits, reported step or captured log
 * lines.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "config/app_config.hpp"
#include "config/config_file.hpp"
#include "config/upgrade.hpp"
#include "config_fixture.hpp"

namespace tarvo::config {
namespace {

using tarvo::testing::read_file;
using testing::Installation;
using testing::LogCapture;

// Yields 0 when stat fails, so a missing file shows up as a mode mismatch in the calling test. The
// mask drops the file type bits: a regular file with st_mode 0100600 gives 0600.
unsigned file_mode(std::filesystem::path const& path)
{
    struct stat info { };
    if (::stat(path.c_str(), &info) != 0)
        return 0;
    return info.st_mode & 0777;
}

TEST(ConfigFile, EditKeepsUnknownKeysOrderAndQuotedTypes)
{
    // The sample mixes quoted and plain scalars that look alike ("007" and 007) with a top-level
    // key the test leaves alone, so lost quoting or dropped content changes the text compared
    // below.
    Installation installation;
    installation.write(installation.user_file(),
        "cabinet:\n  active_cabinet_id: \"007\"\n  flag: \"true\"\n  plain: 007\n  selected_camera: /dev/video0\n"
        "  restricted_door_id: B\nzzz: [1, \"2\"]\n");
    ::chmod(installation.user_file().c_str(), 0644);
    {
        auto file = ConfigFile::open_user(installation.handle());
        ASSERT_TRUE(file);
        auto tree = file->parse();
        ASSERT_TRUE(tree);
        (*tree)["cabinet"]["selected_camera"] = quoted_text("/dev/video1");
        (*tree)["cabinet"]["new_id"] = quoted_text("0012");
        ASSERT_TRUE(file->save(*tree));
    }
    // The edited value gains quotes, the new key lands at the end of its own map, before zzz, and
    // the other lines come back exactly as written.
    EXPECT_EQ(read_file(installation.user_file()),
        "cabinet:\n  active_cabinet_id: \"007\"\n  flag: \"true\"\n  plain: 007\n  selected_camera: "
        "\"/dev/video1\"\n"
        "  restricted_door_id: B\n  new_id: \"0012\"\nzzz: [1, \"2\"]\n");
    // The file was set to 0644 before the edit, so 0600 here is the result of the save.
    EXPECT_EQ(file_mode(installation.user_file()), 0600u);
    auto reread = YAML::LoadFile(installation.user_file().string());
    // yaml-cpp gives a quoted scalar without an explicit tag the tag "!", which makes it
    // distinguishable from a plain true or 2.
    EXPECT_EQ(reread["cabinet"]["flag"].Tag(), "!");
    EXPECT_EQ(reread["zzz"][1].Tag(), "!");
}

TEST(ConfigFile, OpenReportsTheFailedStep)
{
    Installation installation;
    auto missing = ConfigFile::open_user(installation.handle());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().step, ConfigFile::Step::Missing);

    // A directory at the file's own path exists but has no readable content, which separates
    // Step::Read from Step::Missing.
    std::filesystem::create_directories(installation.user_file());
    auto unreadable = ConfigFile::open_user(installation.handle());
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().step, ConfigFile::Step::Read);

    // This App gets no resolved paths, unlike the one built by Installation, so opening stops
    // before any file is looked for.
    auto app = std::make_shared<ipc::App>();
    ipc::AppHandle no_dirs(app);
    auto no_dir = ConfigFile::open_user(no_dirs);
    ASSERT_FALSE(no_dir);
    EXPECT_EQ(no_dir.error().step, ConfigFile::Step::ConfigDir);
}

TEST(ConfigFile, ConcurrentEditsDoNotUndoEachOther)
{
    Installation installation;
    installation.write(installation.user_file(), "a: 0\nb: 0\n");
    auto handle = installation.handle();
    // Each round opens, parses and saves with a fresh ConfigFile that is destroyed at the end of
    // the loop body. ASSERT_TRUE leaves just this lambda, so a failed round ends its own thread's
    // work while the other carries on.
    auto bump = [&handle](char const* key) {
        for (int i = 0; i < 50; ++i) {
            auto file = ConfigFile::open_user(handle);
            ASSERT_TRUE(file);
            auto tree = file->parse();
            ASSERT_TRUE(tree);
            (*tree)[key] = (*tree)[key].as<int>() + 1;
            ASSERT_TRUE(file->save(*tree));
        }
    };
    std::thread first(bump, "a");
    std::thread second(bump, "b");
    first.join();
    second.join();
    // If one thread could save a tree parsed before the other's last save, it would write back an
    // old count and a key would end below 50.
    EXPECT_EQ(read_file(installation.user_file()), "a: 50\nb: 50\n");
}

TEST(ConfigFile, CrashBetweenWriteAndRenameLeavesTheOldFileWhole)
{
    Installation installation;
    // The defaults hold a section that the user file lacks, which gives the upgrade something to
    // write.
    std::string const defaults = testing::BASE_CONFIG + "http_server:\n  port: 8080\n";
    installation.write(installation.resource_file(), defaults);
    installation.write(installation.user_file(), testing::BASE_CONFIG);

    // The statement runs in a child process, so the hook is not set in the parent, while the files
    // on disk are shared by both. _Exit runs no destructors, so the child does not clean up the
    // temporary directory the parent still reads. Code 7 shows that the hook was reached.
    EXPECT_EXIT(
        {
            test_hooks::set_before_rename_hook([](std::filesystem::path const&) { std::_Exit(7); });
            (void)ensure_user_config_up_to_date(installation.handle());
        },
        ::testing::ExitedWithCode(7), "");

    EXPECT_EQ(read_file(installation.user_file()), testing::BASE_CONFIG);
    auto config = AppConfig::load_with_app_handle(&installation.handle());
    ASSERT_TRUE(config) << config.error();
    // The load above ran the upgrade again, this time to the end.
    EXPECT_EQ(read_file(installation.backup_file()), testing::BASE_CONFIG);
    EXPECT_NE(read_file(installation.user_file()).find("http_server:\n  port: 8080\n"), std::string::npos);
}

TEST(ConfigFile, ProvidesTheUserFileOnceWithPrivateMode)
{
    Installation installation;
    installation.write(installation.resource_file(), "shipped: 1\n");
    {
        // The inner scope ends this capture before the second one starts, because googletest
        // allows one stderr capture at a time.
        LogCapture log;
        provide_user_config(installation.handle());
        EXPECT_NE(log.text().find("INFO  (TARVO_TRACKING_LIB): Config file copied to: \""
                      + installation.user_file().string() + "\""),
            std::string::npos)
            << log.text();
    }
    EXPECT_EQ(read_file(installation.user_file()), "shipped: 1\n");
    EXPECT_EQ(file_mode(installation.user_file()), 0600u);

    // Different text makes an overwrite by the second call visible: the file must keep "mine: 2",
    // and the log must stay empty.
    installation.write(installation.user_file(), "mine: 2\n");
    LogCapture log;
    provide_user_config(installation.handle());
    EXPECT_EQ(read_file(installation.user_file()), "mine: 2\n");
    EXPECT_EQ(log.text(), "");
}

TEST(ConfigFile, ProvideReportsAConfigDirectoryThatCannotBeMade)
{
    Installation installation;
    installation.write(installation.resource_file(), "shipped: 1\n");
    // A file where the configuration directory should be.
    installation.write(installation.root() / "xdg/io.tarvo.tracking", "not a directory");
    LogCapture log;
    // The resource file exists, so the blocked directory is what stops the copy, and the test
    // looks for the failure in the log.
    provide_user_config(installation.handle());
    EXPECT_NE(log.text().find("ERROR (TARVO_TRACKING_LIB): Failed to create config directory: "), std::string::npos)
        << log.text();
}

} // namespace
} // namespace tarvo::config
