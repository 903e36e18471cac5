/*
 * Drives a kiosk host through command calls and checks its answers against what it leaves behind:
 * files on disk, database rows, stderr text and the fakes' log of ffmpeg calls. Each test builds a
 * HostFixture, which prepares a temporary directory and starts the host with the fakes'
 * environment. The name returned by the start call is the key to the rest, since the capture, the
 * video and the thumbnail share its stem and differ in extension and directory.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <thread>

#include "app/kiosk_host.hpp"
#include "camera_fixture.hpp"
#include "db/sqlite.hpp"
#include "process/process.hpp"

using namespace tarvo;
using namespace std::chrono_literals;
using tarvo::testing::CameraFakes;
using tarvo::testing::HostProcess;
namespace fs = std::filesystem;

namespace {

// The kiosk without a window, with the fakes first on PATH and every directory temporary.
struct HostFixture {
    // Must stay the first member: the two paths below are initialised from its directory. Members
    // are destroyed in reverse order, so the host also goes before the directory it works in.
    CameraFakes fakes;
    // Optional because the host can be built only once the constructor body has written the
    // configuration and completed the options.
    std::optional<HostProcess> host;
    fs::path recordings = fakes.dir / "data" / "io.tarvo.ui" / "recordings";
    fs::path thumbnails = fakes.dir / "data" / "io.tarvo.ui" / "thumbnails";

    explicit HostFixture(std::map<std::string, std::string> extra = {})
    {
        fakes.dir.write(
            "resources/config/default.yaml", tarvo::testing::read_file(TARVO_SOURCE_DIR "/config/default.yaml"));
        // Port 1 on loopback refuses at once: these tests need no broker.
        auto options = tarvo::testing::kiosk_host_options(fakes.dir, 1);
        for (auto const& [key, value] : fakes.env())
            options.env[key] = value;
        // Applied after the fakes' own variables, so a test's entry wins when both set the same
        // key.
        for (auto const& [key, value] : extra)
            options.env[key] = value;
        host.emplace(options);
    }

    // Works on the tracking database through a connection of its own, beside the running host.
    // Errors come back as text rather than as a test failure, so the caller's comparison fails and
    // shows the reason.
    std::string query(std::string const& sql)
    {
        auto connection = db::Connection::open((fakes.dir / "data/io.tarvo.tracking/tracking_cabinet.db").string());
        if (!connection)
            return "open failed: " + connection.error();
        // The test is case-sensitive. Text that does not begin with upper-case SELECT runs as a
        // batch and yields an empty string on success.
        if (!sql.starts_with("SELECT")) {
            auto done = connection->execute_batch(sql);
            return done ? "" : done.error();
        }
        auto statement = connection->prepare(sql);
        if (!statement)
            return "prepare failed: " + statement.error();
        std::string rows;
        // Only the first column is read, and rows are joined without a separator, so this suits
        // queries with one result. A NULL becomes the text "null"; a failing step ends the loop
        // just as the last row does.
        while (statement->step().value_or(false))
            rows += statement->column_optional_text(0).value_or(std::nullopt).value_or("null");
        return rows;
    }
};

// A missing "ok" is recorded as a failure but does not end the test; the caller then goes on with
// an empty string.
std::string ok_text(Json const& answer)
{
    EXPECT_TRUE(answer.contains("ok")) << answer.dump();
    return answer.contains("ok") && answer["ok"].is_string() ? answer["ok"].get<std::string>() : "";
}

// The options make ffprobe print the bare number of seconds, which stod can parse. A run that
// fails gives -1, which lies outside the range the caller accepts.
double duration_of(fs::path const& path)
{
    auto ran = process::run_process("ffprobe",
        { "-v", "error", "-show_entries", "format=duration", "-of", "default=noprint_wrappers=1:nokey=1",
            path.string() });
    return ran && ran->success() ? std::stod(ran->stdout_bytes) : -1;
}

} // namespace

TEST(RecordingThroughTheHost, StartStopListReadAndAttach)
{
    HostFixture kiosk;
    auto& host = *kiosk.host;
    auto name = ok_text(host.call("start_recording", { { "devicePath", "/dev/video0" } }));
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(recording_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.mp4)"))) << name;
    // While recording, the data goes to an .mkv of the same stem; the .mp4 name already returned
    // exists on disk only after the stop.
    auto capture = kiosk.recordings / fs::path(name).replace_extension("mkv");
    EXPECT_TRUE(fs::exists(capture));
    auto notice = host.wait_event("camera-notification", 5s);
    ASSERT_TRUE(notice);
    EXPECT_EQ((*notice)["payload"], "Grabando con: Cámara desconocida");
    auto status = host.call("get_recording_status");
    EXPECT_EQ(status["ok"]["is_recording"], true);
    EXPECT_EQ(status["ok"]["output_filename"], name);

    std::this_thread::sleep_for(3s);
    auto stopped = host.call("stop_recording");
    EXPECT_EQ(ok_text(stopped), name);
    EXPECT_EQ(host.call("get_recording_status")["ok"],
        Json::parse(R"({"is_recording":false,"elapsed_seconds":0,"output_filename":null})"));
    EXPECT_FALSE(fs::exists(capture));
    auto video = kiosk.recordings / name;
    ASSERT_TRUE(fs::exists(video));
    auto bytes = tarvo::testing::read_file(video);
    // "+faststart": the index comes before the media data.
    EXPECT_LT(bytes.find("moov"), bytes.find("mdat"));
    // The sleep only approximates the recorded length, hence a whole second of tolerance.
    EXPECT_NEAR(duration_of(video), 3.0, 1.0);
    auto thumbnail = kiosk.thumbnails / fs::path(name).replace_extension("jpg");
    EXPECT_EQ(tarvo::testing::video_width(thumbnail), 320);

    auto listed = host.call("list_recordings_fast");
    ASSERT_TRUE(listed["ok"].is_array()) << listed.dump();
    ASSERT_EQ(listed["ok"].size(), 1u);
    EXPECT_EQ(listed["ok"][0]["filename"], name);
    EXPECT_EQ(listed["ok"][0]["thumbnail_path"], thumbnail.string());
    EXPECT_EQ(listed["ok"][0]["duration"], nullptr);

    auto read = host.call("read_video_file", { { "filePath", listed["ok"][0]["file_path"] } });
    ASSERT_TRUE(read["ok"].is_array()) << read.dump().substr(0, 200);
    ASSERT_EQ(read["ok"].size(), bytes.size());
    // The cast matters for bytes of 0x80 and above: where char is signed they would compare as
    // negative numbers, while the answer holds 0 to 255.
    EXPECT_EQ(read["ok"][4], static_cast<unsigned char>(bytes[4]));
    EXPECT_EQ(host.call("read_video_file", { { "filePath", "/etc/passwd" } })["err"], "Acceso denegado");

    EXPECT_EQ(kiosk.query("INSERT INTO events (id, type, user_id, timestamp) "
                          "VALUES ('ev-1', 'dispense', 'u', 1)"),
        "");
    EXPECT_EQ(
        host.call("associate_video_to_event", { { "eventId", "ev-1" }, { "videoFilename", name } })["ok"], nullptr);
    EXPECT_EQ(kiosk.query("SELECT video_filename FROM events WHERE id = 'ev-1'"), name);
    // An unknown event gets the same null answer as a known one, so only the query above proves
    // that a row was changed.
    EXPECT_EQ(
        host.call("associate_video_to_event", { { "eventId", "nope" }, { "videoFilename", "x" } })["ok"], nullptr);
    EXPECT_EQ(host.call("stop_recording")["err"], "No hay grabación en curso");
}

TEST(RecordingThroughTheHost, ARecorderThatEndedByItselfIsStillFinalised)
{
    HostFixture kiosk(std::map<std::string, std::string> { { "FAKE_FFMPEG_MODE", "self-end" } });
    auto& host = *kiosk.host;
    auto name = ok_text(host.call("start_recording", { { "devicePath", "/dev/video0" } }));
    auto pid = kiosk.fakes.noted_pid();
    ASSERT_TRUE(pid);
    // The stop must come after the recorder's end, or the test would exercise the ordinary stop
    // instead.
    ASSERT_TRUE(tarvo::testing::wait_until_ended(*pid));
    // The "q" goes to a recorder that has gone: the kiosk must live through the write.
    EXPECT_EQ(ok_text(host.call("stop_recording")), name);
    EXPECT_EQ(host.call("get_recording_status")["ok"]["is_recording"], false);
    EXPECT_TRUE(fs::exists(kiosk.recordings / name));
    // Writing to a pipe without a reader raises SIGPIPE, which by default ends the process; a host
    // still running after 100 ms has survived it.
    EXPECT_FALSE(host.wait_exit(100ms));
}

// The stop and the full listing both try the thumbnail; a failure is listed as no thumbnail and
// not tried again until the file changes.
TEST(RecordingThroughTheHost, AFailedThumbnailIsListedWithoutOne)
{
    HostFixture kiosk(std::map<std::string, std::string> { { "FAKE_FAIL_THUMBNAIL", "1" } });
    auto& host = *kiosk.host;
    auto name = ok_text(host.call("start_recording", { { "devicePath", "/dev/video0" } }));
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(ok_text(host.call("stop_recording")), name);
    auto video = kiosk.recordings / name;
    ASSERT_TRUE(fs::exists(video));
    EXPECT_FALSE(fs::exists(kiosk.thumbnails / fs::path(name).replace_extension("jpg")));
    // Thumbnail runs are recognised by their third argument: they begin with "-i", the video and
    // "-ss", whereas a capture has "-input_format" in that place.
    auto thumbnail_runs = [&] {
        auto calls = kiosk.fakes.calls();
        return std::count_if(
            calls.begin(), calls.end(), [](auto const& call) { return call.size() > 2 && call[2] == "-ss"; });
    };
    EXPECT_EQ(thumbnail_runs(), 1);

    // The stop made run 1 and the first listing makes run 2. The second listing must leave the
    // count at 2, because the failure is remembered for the unchanged file.
    for (int listing = 0; listing < 2; ++listing) {
        SCOPED_TRACE(listing);
        auto listed = host.call("list_recordings");
        ASSERT_TRUE(listed["ok"].is_array()) << listed.dump();
        ASSERT_EQ(listed["ok"].size(), 1u);
        EXPECT_EQ(listed["ok"][0]["filename"], name);
        EXPECT_EQ(listed["ok"][0]["thumbnail_path"], nullptr);
        // The duration is found independently of the thumbnail, so it is present even though the
        // image failed.
        EXPECT_TRUE(listed["ok"][0]["duration"].is_number()) << listed.dump();
        EXPECT_EQ(thumbnail_runs(), 2);
    }
    EXPECT_EQ(host.call("list_recordings_fast")["ok"][0]["thumbnail_path"], nullptr);

    // An older modification time counts as a change just as a newer one would, so the next listing
    // makes run 3.
    fs::last_write_time(video, fs::last_write_time(video) - 1h);
    EXPECT_EQ(host.call("list_recordings")["ok"][0]["thumbnail_path"], nullptr);
    EXPECT_EQ(thumbnail_runs(), 3);
    EXPECT_NE(host.stderr_text().find("Error generando thumbnail: thumbnail: no frame"), std::string::npos);
}
