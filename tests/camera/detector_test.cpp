/*
 * Checks how cameras are found and named, and how the chosen one is kept in the YAML
 * configuration. The detection tests put plain files in a temporary device directory and let a
 * fake v4l2-ctl answer with a text file named after each device. That script finds its answers
 * through the environment, so a FakeEnv must exist before the detector is called wherever names
 * are expected from it. The selection tests work on a real file under a temporary configuration
 * directory and check its text, its backup and its parsed tree.
 */
#include <gtest/gtest.h>

#include <future>

#include "camera/detector.hpp"
#include "camera_fixture.hpp"
#include "config/config_file.hpp"
#include "doors/cabinet_view.hpp"
#include "ipc/app_handle.hpp"

using namespace tarvo;
using namespace tarvo::camera;
using tarvo::testing::CameraFakes;
using tarvo::testing::FakeEnv;
using tarvo::testing::read_file;
namespace fs = std::filesystem;

namespace {

// Neither "Driver name" nor "Card type" counts as a camera name, so a device with this answer ends
// up with the fallback name.
constexpr char const* DRIVER_ONLY = "Driver Info:\n\tDriver name      : "
                                    "uvcvideo\n\tCard type        : USB Cam\n"
                                    "\tBus info         : usb-0000:00:14.0-1\n";
// Only the last line gives a name. Its value has a colon of its own, and the name stops there:
// "USB Cam: USB Cam" becomes "USB Cam".
constexpr char const* WITH_ENTITY = "Driver Info:\n\tDriver name      : uvcvideo\n\tCard type        : USB "
                                    "Cam\n"
                                    "Media Driver Info:\n\tDriver name      : uvcvideo\n"
                                    "Entity Info:\n\tID               : 0x00000001 (1)\n"
                                    "\tName             : USB Cam: USB Cam\n";

struct DetectorFixture : ::testing::Test {
    CameraFakes fakes;

    // Without `info` no answer file is written, so the fake v4l2-ctl exits with 1 for this device,
    // as a failing tool would.
    void add_device(std::string const& name, std::optional<std::string> info = std::nullopt)
    {
        fakes.dir.write("dev/" + name, "");
        if (info)
            fakes.dir.write("v4l2/" + name + ".txt", *info);
    }

    // The video nodes in the order the directory lists them.
    std::vector<std::string> listed_order() const
    {
        // The order of a directory iterator is unspecified, so the expected order is read from the
        // same directory and not written down or sorted. The prefix is case-sensitive, which
        // leaves out "Video3".
        std::vector<std::string> names;
        for (auto const& entry : fs::directory_iterator(fakes.devices))
            if (entry.path().filename().string().starts_with("video"))
                names.push_back(entry.path().string());
        return names;
    }
};

// Only the paths are set. The configuration file is not created, so each test decides whether it
// exists.
std::shared_ptr<ipc::App> app_in(tarvo::testing::TempDir const& dir)
{
    auto app = std::make_shared<ipc::App>();
    app->paths = tarvo::testing::app_paths(dir);
    return app;
}

} // namespace

TEST(CameraName, FirstLineWithANameAndAColon)
{
    struct Case {
        std::string output;
        std::optional<std::string> name;
    };
    // An empty name is still an answer: in "Name :" followed by "Name : Later" the search ends at
    // the first line and gives "", not nothing. A line without a colon is passed over, while
    // "name" and "NAME" do not match at all. Blanks and the carriage return around a name are
    // trimmed. The byte FF is not valid UTF-8 and is replaced by U+FFFD, the three bytes EF BF BD.
    for (auto const& one : std::vector<Case> {
             { WITH_ENTITY, "USB Cam" },
             { DRIVER_ONLY, std::nullopt },
             { "\tCard name : Logitech  \r\n", "Logitech" },
             { "\tName :   \n\tName : Later\n", "" },
             { "Name without colon\n\tName: Second\n", "Second" },
             { "\tname : lower\n\tNAME : upper\n", std::nullopt },
             { "\tName : a:b:c\n", "a" },
             { "\tName : Cam\xFF\n", "Cam\xEF\xBF\xBD" },
             { "", std::nullopt },
         }) {
        SCOPED_TRACE(one.output);
        EXPECT_EQ(camera_name_from_info(one.output), one.name);
    }
}

TEST_F(DetectorFixture, ListsVideoNodesInDirectoryOrderWithTheirNames)
{
    // The six entries cover the ways a name can come out: an answer without a name, a full answer,
    // an empty name, no answer, and two entries that must not be listed.
    add_device("video0", DRIVER_ONLY);
    add_device("video1", WITH_ENTITY);
    add_device("video2", "\tName :  \n");
    add_device("video10");
    add_device("null");
    add_device("Video3", WITH_ENTITY);
    // video2 keeps its empty name; the fallback is only for a device whose name could not be read,
    // like video0 and video10.
    std::map<std::string, std::string> expected_names {
        { "video0", "Cámara " + (fakes.devices / "video0").string() },
        { "video1", "USB Cam" },
        { "video2", "" },
        { "video10", "Cámara " + (fakes.devices / "video10").string() },
    };
    // Stays in force to the end of the test, so the later single-camera calls read the same
    // answers.
    FakeEnv env(fakes);
    auto cameras = list_cameras(fakes.tools());
    ASSERT_TRUE(cameras) << cameras.error();
    std::vector<std::string> paths;
    for (auto const& camera : *cameras) {
        paths.push_back(camera.device_path);
        auto name = fs::path(camera.device_path).filename().string();
        EXPECT_EQ(camera.name, expected_names[name]) << name;
        EXPECT_TRUE(camera.available);
    }
    EXPECT_EQ(paths, listed_order());
    Json first { { "device_path", cameras->front().device_path }, { "name", cameras->front().name },
        { "available", true } };
    EXPECT_EQ(cameras->front().to_json().dump(), first.dump());

    // Without v4l2-ctl every camera gets its fallback name.
    auto tools = fakes.tools();
    tools.v4l2_ctl = "tarvo-no-such-v4l2-ctl";
    auto unnamed = list_cameras(tools);
    ASSERT_TRUE(unnamed);
    for (auto const& camera : *unnamed)
        EXPECT_EQ(camera.name, "Cámara " + camera.device_path);

    auto one = get_camera_info(fakes.tools(), (fakes.devices / "video1").string());
    ASSERT_TRUE(one) << one.error();
    EXPECT_EQ(one->name, "USB Cam");

    // A path must first exist and then be among the listed cameras, and each failure has its own
    // message. "null" exists but is no video node. The trailing slash makes video1 a missing path,
    // because a plain file cannot be used as a directory.
    struct Case {
        std::string path;
        Result<bool> answer;
    };
    auto video1 = (fakes.devices / "video1").string();
    auto null_node = (fakes.devices / "null").string();
    auto missing = (fakes.devices / "video7").string();
    for (auto const& test : std::vector<Case> {
             { video1, true },
             { null_node, fail("Cámara no encontrada: {}", null_node) },
             { video1 + "/", fail("Dispositivo no existe: {}", video1 + "/") },
             { missing, fail("Dispositivo no existe: {}", missing) },
             // stat() would stop at the NUL and find video1.
             { video1 + std::string(1, '\0'), fail("Dispositivo no existe: {}", video1 + std::string(1, '\0')) },
         }) {
        SCOPED_TRACE(test.path);
        EXPECT_EQ(test_camera(fakes.tools(), test.path), test.answer);
    }
}

TEST_F(DetectorFixture, AV4l2CtlThatHangsCostsTheNameAfterItsBound)
{
    using namespace std::chrono_literals;
    add_device("video0");
    auto tools = fakes.tools();
    // It prints a name first: only a run that ends in time names the camera.
    tools.v4l2_ctl = fakes.hanging("v4l2-ctl-hangs", WITH_ENTITY).string();
    // Shortens the bound so the test is quick; the fake would otherwise sleep for 30 s.
    tools.run_limits.camera_name = 300ms;
    auto begun = std::chrono::steady_clock::now();
    auto cameras = list_cameras(tools);
    auto took = std::chrono::steady_clock::now() - begun;
    ASSERT_TRUE(cameras) << cameras.error();
    ASSERT_EQ(cameras->size(), 1u);
    EXPECT_EQ(cameras->front().name, "Cámara " + (fakes.devices / "video0").string());
    // The lower limit shows that the detector waited out its bound, the upper one that it did not
    // wait for the sleep to end.
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 3s);
    // The script replaces itself with sleep through exec, so the noted pid is that of the hanging
    // process. A zombie would still accept signal 0, so the process must have been killed and also
    // reaped.
    auto pid = fakes.noted_pid();
    ASSERT_TRUE(pid);
    EXPECT_TRUE(tarvo::testing::process_gone(*pid));
}

TEST_F(DetectorFixture, NoVideoNodeIsAnError)
{
    // The directory is not empty, but nothing in it is a video node. With no camera listed, even
    // the existing "null" gets this error and not the one for an unknown camera.
    add_device("null");
    std::string const none = "No se encontraron cámaras USB en /dev/video*";
    EXPECT_EQ(list_cameras(fakes.tools()).error(), none);
    EXPECT_EQ(get_camera_info(fakes.tools(), "/dev/video0").error(), none);
    EXPECT_EQ(test_camera(fakes.tools(), (fakes.devices / "null").string()).error(), none);
    auto tools = fakes.tools();
    // A directory that cannot be read gives the same error as one without cameras, not an
    // exception.
    tools.device_dir = fakes.dir / "no-such-dir";
    EXPECT_EQ(list_cameras(tools).error(), none);
}

TEST(SelectedCamera, ReadsAndWritesTheFileKeepingOrderAndTypes)
{
    tarvo::testing::TempDir dir;
    auto app = app_in(dir);
    ipc::AppHandle handle(app);
    auto file = *app->paths.app_config_dir / "config" / "default.yaml";
    auto backup = file.parent_path() / "default.yaml.camera.bak";

    // With no file, reading and writing both fail, and the write must not create one.
    EXPECT_EQ(get_selected_camera(handle).error(), "Config file does not exist");
    EXPECT_EQ(set_selected_camera(handle, "/dev/video0").error(), "Config file does not exist");
    EXPECT_FALSE(fs::exists(file));

    std::string const original = "cabinet:\n  id: \"007\"\n  selected_camera: "
                                 "/dev/video0\n  door_mode: batch\nother: 1\n";
    dir.write("config/io.tarvo.tracking/config/default.yaml", original);
    EXPECT_EQ(*get_selected_camera(handle), "/dev/video0");
    ASSERT_TRUE(set_selected_camera(handle, "/dev/video2"));
    EXPECT_EQ(read_file(backup), original);
    EXPECT_EQ(*get_selected_camera(handle), "/dev/video2");
    auto tree = YAML::LoadFile(file.string());
    std::vector<std::string> keys;
    for (auto const& entry : tree["cabinet"])
        keys.push_back(entry.first.as<std::string>());
    EXPECT_EQ(keys, (std::vector<std::string> { "id", "selected_camera", "door_mode" }));
    // yaml-cpp gives a quoted scalar the tag "!" and a plain one "?". The tag shows that "007"
    // kept its quotes through the rewrite; without them it could be read as a number.
    EXPECT_EQ(tree["cabinet"]["id"].Tag(), "!");

    // Texts that look like other kinds stay texts.
    for (std::string value : { "", "true", "12", "null", "- x", "a: b", "'q\"" }) {
        SCOPED_TRACE(value);
        // The backup holds the text from just before the latest write, not the first original, so
        // it is compared afresh for each value.
        auto before = read_file(file);
        ASSERT_TRUE(set_selected_camera(handle, value));
        EXPECT_EQ(read_file(backup), before);
        EXPECT_EQ(get_selected_camera(handle), value);
    }

    // `read` is the answer before any write, and `write_error` is empty where the write must
    // succeed. A plain 3, a null or a list is not a selected camera, but `!!str 3` is explicitly a
    // text. Such values can still be overwritten; only a `cabinet` that is absent or not a map
    // stops the write.
    struct Case {
        std::string text;
        Result<std::string> read;
        std::optional<std::string> write_error;
    };
    for (auto const& one : std::vector<Case> {
             { "cabinet:\n  door_mode: batch\n", fail_text("No camera selected"), std::nullopt },
             { "cabinet:\n  selected_camera: 3\n", fail_text("No camera selected"), std::nullopt },
             { "cabinet:\n  selected_camera:\n", fail_text("No camera selected"), std::nullopt },
             { "cabinet:\n  selected_camera: [a]\n", fail_text("No camera selected"), std::nullopt },
             { "cabinet:\n  selected_camera: !!str 3\n", std::string("3"), std::nullopt },
             { "other: 1\n", fail_text("No camera selected"),
                 "Config structure is invalid: 'cabinet' section not found" },
             { "cabinet: [1]\n", fail_text("No camera selected"),
                 "Config structure is invalid: 'cabinet' section not found" },
         }) {
        SCOPED_TRACE(one.text);
        // Removes the backup of the previous case, so that finding none below shows that this
        // refused write made none.
        fs::remove(backup);
        dir.write("config/io.tarvo.tracking/config/default.yaml", one.text);
        EXPECT_EQ(get_selected_camera(handle), one.read);
        auto written = set_selected_camera(handle, "/dev/video5");
        if (one.write_error) {
            EXPECT_EQ(written.error(), *one.write_error);
            EXPECT_EQ(read_file(file), one.text);
            EXPECT_FALSE(fs::exists(backup));
        } else {
            ASSERT_TRUE(written) << written.error();
            EXPECT_EQ(*get_selected_camera(handle), "/dev/video5");
        }
    }
    // An unclosed list makes the whole file unreadable. Only the start of the message is compared,
    // since the parser's own text follows it.
    dir.write("config/io.tarvo.tracking/config/default.yaml", "cabinet: [\n");
    EXPECT_TRUE(get_selected_camera(handle).error().starts_with("Failed to parse config file: "));
    EXPECT_TRUE(set_selected_camera(handle, "x").error().starts_with("Failed to parse config file: "));
}

TEST(SelectedCamera, ANewKeyGoesLastAndAConcurrentWriterIsNotLost)
{
    tarvo::testing::TempDir dir;
    auto app = app_in(dir);
    ipc::AppHandle handle(app);
    dir.write("config/io.tarvo.tracking/config/default.yaml",
        "cabinet:\n  door_mode: batch\n  restricted_door_ids: []\nmqtt:\n  "
        "broker: x\n");
    // Only the other thread writes this, so the read and the store in its loop cannot interfere.
    // After a first failure the `||` skips the remaining door writes.
    std::atomic<bool> failed = false;
    // Both loops rewrite the same file, each changing its own key. If one wrote back a tree read
    // before the other's change, that change would vanish. Should an assertion below leave the
    // test early, the future's destructor waits for the thread, which still uses `handle` and
    // `failed`.
    auto doors = std::async(std::launch::async, [&] {
        for (int i = 0; i < 20; ++i)
            failed = failed || !doors::set_restricted_door_ids(handle, { "A", "C" });
    });
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(set_selected_camera(handle, "/dev/video" + std::to_string(i)));
    // Both writers must be done before the file is examined; whichever came last has to have kept
    // the other's final value.
    doors.get();
    EXPECT_FALSE(failed);
    auto tree = YAML::LoadFile((*app->paths.app_config_dir / "config" / "default.yaml").string());
    EXPECT_EQ(tree["cabinet"]["selected_camera"].as<std::string>(), "/dev/video19");
    EXPECT_EQ(tree["cabinet"]["restricted_door_ids"].size(), 2u);
    std::vector<std::string> keys;
    for (auto const& entry : tree["cabinet"])
        keys.push_back(entry.first.as<std::string>());
    // The file began without this key, so it is added behind `door_mode` and `restricted_door_ids`
    // and stays there through the later rewrites.
    EXPECT_EQ(keys.back(), "selected_camera");
}
