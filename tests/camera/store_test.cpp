/*
 * Checks the functions that keep recordings on disk: thumbnails, compression, listings, duration
 * probing, information, deletion and the media readers. StoreFixture supplies a temporary layout,
 * and tests fill it with real short videos, four-byte junk files, symbolic links and directories.
 * FakeEnv and the fakes' tools stand in for ffmpeg, and their call log shows whether a program was
 * run or an earlier result was reused. Failures come back as error texts, which are compared word
 * for word or by their beginning, so a changed message breaks these tests.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>

#include "camera/store.hpp"
#include "camera_fixture.hpp"
#include "process/process.hpp"
#include "support/log_capture.hpp"

using namespace tarvo;
using namespace tarvo::camera;
using namespace std::chrono_literals;
using tarvo::testing::CameraFakes;
using tarvo::testing::FakeEnv;
using tarvo::testing::make_video;
namespace fs = std::filesystem;

namespace {

struct StoreFixture : ::testing::Test {
    CameraFakes fakes;
    // The recordings and thumbnails paths below are derived from this one, and this one from
    // fakes, so the order of the members matters.
    ipc::AppPaths paths = tarvo::testing::app_paths(fakes.dir);
    fs::path recordings = *get_recordings_dir(paths);
    fs::path thumbnails = *get_thumbnails_dir(paths);

    // The stream is a temporary that closes at the end of its statement, so the file is complete
    // when the path is returned. The default content is four bytes that no tool can read as a
    // video.
    fs::path put(fs::path const& dir, std::string const& name, std::string const& content = "junk")
    {
        std::ofstream(dir / name, std::ios::binary) << content;
        return dir / name;
    }

    // Sets access and modification time alike. With flags of 0 a symbolic link would be followed
    // and its target changed. The function returns void because ASSERT_EQ needs that.
    static void set_time(fs::path const& path, int seconds_after_epoch)
    {
        timespec times[2] = { { seconds_after_epoch, 0 }, { seconds_after_epoch, 0 } };
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }

    std::vector<std::string> names(std::vector<RecordingInfo> const& list) const
    {
        std::vector<std::string> out;
        for (auto const& one : list)
            out.push_back(one.filename);
        return out;
    }
};

} // namespace

TEST(ThumbnailNames, StripEveryTrailingMp4ThenWebm)
{
    // The order of the two steps shows in the mixed names. "a.webm.mp4" loses .mp4, then .webm,
    // and becomes "a.jpg". "a.mp4.webm" has no .mp4 at its end in the first step and loses just
    // .webm in the second, which leaves "a.mp4.jpg".
    for (auto const& [video, thumbnail] : std::vector<std::pair<std::string, std::string>> {
             { "recording_2025-03-14_09-05-07.mp4", "recording_2025-03-14_09-05-07.jpg" }, { "clip.webm", "clip.jpg" },
             { "clip.avi", "clip.avi.jpg" }, { "a.mp4.mp4", "a.jpg" }, { "a.webm", "a.jpg" }, { "a.webm.mp4", "a.jpg" },
             { "a.mp4.webm", "a.mp4.jpg" }, { "", ".jpg" } }) {
        SCOPED_TRACE(video);
        EXPECT_EQ(thumbnail_name(video), thumbnail);
    }
}

TEST_F(StoreFixture, ThumbnailIsMadeOnceAt320PixelsAndAShortVideoFails)
{
    auto video = recordings / "clip.mp4";
    make_video(video, 2);
    FakeEnv env(fakes);
    auto made = generate_video_thumbnail(fakes.tools(), paths, video, "clip.mp4");
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(*made, thumbnails / "clip.jpg");
    EXPECT_EQ(tarvo::testing::video_width(*made), 320);
    auto calls = fakes.calls().size();
    // The frame is taken one second into the video. A width of 320 with a height of -1 lets ffmpeg
    // work out the height from the aspect ratio.
    std::vector<std::string> expected { "-i", video.string(), "-ss", "00:00:01.000", "-vframes", "1", "-vf",
        "scale=320:-1", "-y", (thumbnails / "clip.jpg").string() };
    EXPECT_EQ(fakes.calls().back(), expected);

    // An existing thumbnail is returned as it is, without running ffmpeg.
    auto again = generate_video_thumbnail(fakes.tools(), paths, video, "clip.mp4");
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *made);
    // An unchanged count proves the reuse; the returned path alone would be the same after a
    // second run.
    EXPECT_EQ(fakes.calls().size(), calls);

    auto short_video = recordings / "short.mp4";
    // Half a second of video has no frame at the one-second mark, so ffmpeg leaves no picture.
    make_video(short_video, 0.5);
    auto failed = generate_video_thumbnail(fakes.tools(), paths, short_video, "short.mp4");
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("Error generando thumbnail: ")) << failed.error();

    auto tools = fakes.tools();
    tools.ffmpeg = "tarvo-no-such-ffmpeg";
    // Uses a name without a thumbnail, since an existing one would be returned before the missing
    // program was noticed. A program that cannot be launched has a message different from one that
    // runs and fails.
    auto missing = generate_video_thumbnail(tools, paths, short_video, "short2.mp4");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Error ejecutando ffmpeg: No such file or directory");
}

TEST_F(StoreFixture, CompressionReplacesTheVideoOnlyWithASmallerResult)
{
    struct Case {
        std::uintmax_t size;
        std::optional<std::string> compressed; // the fake encoder's output size;
                                               // none: the real one (fails on junk)
        std::uintmax_t after;
        // Whether ffmpeg is launched at all; a video below the size limit must not cost a run.
        bool runs;
        std::string error_prefix;
        std::string logged; // a line of the log
    };
    std::string const kept = "Compresion no mejoro el tamano, manteniendo original";
    // The limit is 5 * 1024 * 1024 = 5242880 bytes: one byte less is skipped and the exact value
    // is compressed. Percentages round down, so saving 1 byte of 6000000 is logged as 0% and still
    // replaces the file. An equal, larger or empty result leaves the original in place, and that
    // counts as success, not as an error.
    for (auto const& one : std::vector<Case> {
             { 5242879, "1", 5242879, false, "", "Archivo pequeno (5242879 bytes), omitiendo compresion" },
             { 5242880, "100", 100, true, "", "Video comprimido: 5242880 -> 100 bytes (99% reduccion)" },
             { 10000000, "4000000", 4000000, true, "", "Video comprimido: 10000000 -> 4000000 bytes (60% reduccion)" },
             { 6000000, "5999999", 5999999, true, "", "Video comprimido: 6000000 -> 5999999 bytes (0% reduccion)" },
             { 6000000, "6000000", 6000000, true, "", kept },
             { 6000000, "7000000", 6000000, true, "", kept },
             { 6000000, "0", 6000000, true, "", kept },
             { 6000000, std::nullopt, 6000000, true, "Error en compresión: ", "Comprimiendo video: " },
         }) {
        SCOPED_TRACE(one.size);
        auto video = recordings / "recording_x.mp4";
        {
            // The inner block closes the stream before the file is resized. Truncating first
            // removes what the previous row left.
            std::ofstream(video, std::ios::binary | std::ios::trunc) << "junk";
        }
        // Growing the file fills it with zero bytes, which gives the exact size without writing
        // megabytes of content.
        fs::resize_file(video, one.size);
        std::map<std::string, std::string> extra;
        if (one.compressed)
            extra["FAKE_COMPRESSED_BYTES"] = *one.compressed;
        FakeEnv env(fakes, extra);
        // The log keeps growing from row to row, so each row counts the difference.
        auto before = fakes.calls().size();
        Result<void> done;
        auto log = tarvo::testing::captured_log_of(
            "tarvo_tracking_lib=debug", [&] { done = compress_recording(fakes.tools(), video); });
        EXPECT_NE(log.find(one.logged), std::string::npos) << log;
        // The error is read only when the result holds one, which is why the failing branch tests
        // !done first.
        if (one.error_prefix.empty())
            EXPECT_TRUE(done) << done.error();
        else
            EXPECT_TRUE(!done && done.error().starts_with(one.error_prefix)) << (done ? "" : done.error());
        EXPECT_EQ(fs::file_size(video), one.after);
        // The temporary file must be gone in every row, whether it was renamed, rejected or never
        // made.
        EXPECT_FALSE(fs::exists(recordings / "recording_x.compressed.mp4"));
        EXPECT_EQ(fakes.calls().size() - before, one.runs ? 1u : 0u);
    }
    // A missing video is an error of its own, unlike a small one, which is skipped with success.
    auto gone = compress_recording(fakes.tools(), recordings / "nothing.mp4");
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), "Archivo de video no existe: \"" + (recordings / "nothing.mp4").string() + "\"");
}

TEST_F(StoreFixture, ListingsFilterSortAndReportThumbnails)
{
    // The entries probe the filter: an upper-case extension, an .mkv, a name that is nothing but
    // ".mp4", and a directory called x.mp4 must all stay out. The .webm appears in the fast
    // listing but not in the full one.
    put(recordings, "b.mp4");
    put(recordings, "c.webm");
    put(recordings, "a.mp4");
    put(recordings, "D.MP4");
    put(recordings, "y.mkv");
    put(recordings, ".mp4");
    fs::create_directories(recordings / "x.mp4");
    fs::create_symlink(recordings / "a.mp4", recordings / "link.mp4");
    set_time(recordings / "b.mp4", 2000);
    set_time(recordings / "a.mp4", 2000);
    set_time(recordings / "c.webm", 3000);
    // Gives the excluded D.MP4 the newest time among the dated files, so letting it through would
    // visibly disturb the order.
    set_time(recordings / "D.MP4", 4000);
    put(thumbnails, "b.jpg", "jpeg");
    // Equal times keep the directory's order.
    std::vector<std::string> order;
    // The expected order is read from the directory itself, because it depends on the file system;
    // the sort by time must leave equal entries as they were.
    for (auto const& entry : fs::directory_iterator(recordings)) {
        auto name = entry.path().filename().string();
        if (name == "a.mp4" || name == "b.mp4" || name == "link.mp4")
            order.push_back(name);
    }

    FakeEnv env(fakes);
    auto full = list_recordings(fakes.tools(), paths);
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(names(*full), order);
    for (auto const& one : *full) {
        SCOPED_TRACE(one.filename);
        // The link reports the size and time of a.mp4 here, as the full listing follows it: four
        // bytes and 2000 s.
        EXPECT_EQ(one.file_size, 4u);
        EXPECT_EQ(one.timestamp, 2000u);
        EXPECT_FALSE(one.duration);
        EXPECT_EQ(one.file_path, (recordings / one.filename).string());
        // Junk makes no thumbnail; the one already there is reported.
        EXPECT_EQ(one.thumbnail_path,
            one.filename == "b.mp4" ? std::optional((thumbnails / "b.jpg").string()) : std::nullopt);
    }
    // A failed thumbnail is not tried again while the file is unchanged.
    auto calls = fakes.calls().size();
    ASSERT_TRUE(list_recordings(fakes.tools(), paths));
    // The count stays the same for the junk files, which have no thumbnail, as well as for b.mp4,
    // which has one.
    EXPECT_EQ(fakes.calls().size(), calls);

    auto fast = list_recordings_fast(paths);
    ASSERT_TRUE(fast) << fast.error();
    // The link's own status: made now, so it is the newest.
    std::vector<std::string> fast_names { "link.mp4", "c.webm" };
    for (auto const& name : order)
        if (name != "link.mp4")
            fast_names.push_back(name);
    EXPECT_EQ(names(*fast), fast_names);
    // Doubled braces are fmt's escape for single ones. The path goes through Json so that it is
    // quoted and escaped the same way as in the answer.
    EXPECT_EQ((*fast)[1].to_json(),
        Json::parse(fmt::format(
            R"({{"filename":"c.webm","file_path":{},"file_size":4,"timestamp":3000,
            "duration":null,"session_id":null,"thumbnail_path":null}})",
            Json((recordings / "c.webm").string()).dump())));
    // The size of a symbolic link is the length of the path stored in it, which here is the full
    // path of a.mp4.
    EXPECT_EQ((*fast)[0].file_size, (recordings / "a.mp4").string().size());

    // A recordings directory that has been deleted gives an empty listing, not an error.
    fs::remove_all(recordings);
    EXPECT_EQ(list_recordings_fast(paths)->size(), 0u);
    EXPECT_EQ(list_recordings(fakes.tools(), paths)->size(), 0u);
}

TEST_F(StoreFixture, AChangedFileIsProbedAgain)
{
    auto video = recordings / "clip.mp4";
    make_video(video, 2);
    auto first = probe_duration(fakes.tools(), video);
    ASSERT_TRUE(first);
    EXPECT_NEAR(*first, 2.0, 0.1);
    // Writes a different video under the same path; an answer remembered by path alone would still
    // be 2 s.
    make_video(video, 1);
    auto second = probe_duration(fakes.tools(), video);
    ASSERT_TRUE(second);
    EXPECT_NEAR(*second, 1.0, 0.1);

    auto tools = fakes.tools();
    tools.ffprobe = "tarvo-no-such-ffprobe";
    // Another file name is used, so a duration already found for clip.mp4 cannot answer in place
    // of the missing program.
    EXPECT_FALSE(probe_duration(tools, recordings / "other.mp4"));
}

TEST_F(StoreFixture, AnFfprobeThatHangsGivesNoDurationAfterItsBound)
{
    auto video = recordings / "clip.mp4";
    make_video(video, 1);
    auto tools = fakes.tools();
    // The text given to the fake is a valid duration, so the empty result shows that output from a
    // run cut off at its limit is not used.
    tools.ffprobe = fakes.hanging("ffprobe-hangs", "1.000000\n").string();
    tools.run_limits.probe = 300ms;
    auto begun = std::chrono::steady_clock::now();
    EXPECT_EQ(probe_duration(tools, video), std::nullopt);
    auto took = std::chrono::steady_clock::now() - begun;
    // The lower bound shows that the program really was waited for and did not simply fail to
    // launch; the upper one leaves room for a busy machine while proving that the wait ends.
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 3s);
    auto pid = fakes.noted_pid();
    ASSERT_TRUE(pid);
    EXPECT_TRUE(tarvo::testing::process_gone(*pid));
}

TEST_F(StoreFixture, InformationAndDeletionStayInsideTheRecordings)
{
    put(recordings, "a.mp4");
    // Lies three levels above the recordings, exactly where "../../../outside.mp4" leads.
    put(fakes.dir.path(), "outside.mp4");
    fs::create_symlink(fakes.dir / "outside.mp4", recordings / "escape.mp4");
    fs::create_directories(recordings / "sub");
    put(thumbnails, "a.jpg", "jpeg");

    auto info = get_recording_info(paths, "a.mp4");
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->filename, "a.mp4");
    EXPECT_EQ(info->thumbnail_path, (thumbnails / "a.jpg").string());
    EXPECT_FALSE(info->duration);

    struct Case {
        std::string name;
        std::string info_error;
        std::string delete_error;
    };
    auto outside = (fakes.dir / "outside.mp4").string();
    // A target that exists outside the recordings is refused, whether reached by dots, an absolute
    // path or a link. One that does not exist is reported as not found, even when its path leads
    // outside. The empty name and "." resolve to the recordings directory itself, which deletion
    // must not remove. The byte 0xFF is not valid UTF-8 and has to come back in the message
    // unchanged.
    for (auto const& one : std::vector<Case> {
             { "../../../outside.mp4", "Acceso denegado", "Acceso denegado" },
             { outside, "Acceso denegado", "Acceso denegado" },
             { "escape.mp4", "Acceso denegado", "Acceso denegado" },
             { "nothing.mp4", "Grabación no encontrada: nothing.mp4", "Archivo no encontrado: nothing.mp4" },
             { "../nothing.mp4", "Grabación no encontrada: ../nothing.mp4", "Archivo no encontrado: ../nothing.mp4" },
             { "sub", "Grabación no encontrada: sub", "Error eliminando archivo: Is a directory" },
             { "", "Grabación no encontrada: ", "Error eliminando archivo: Is a directory" },
             { ".", "Grabación no encontrada: .", "Error eliminando archivo: Is a directory" },
             { "bad\xFF.mp4", "Grabación no encontrada: bad\xFF.mp4", "Archivo no encontrado: bad\xFF.mp4" },
         }) {
        SCOPED_TRACE(one.name);
        auto got = get_recording_info(paths, one.name);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), one.info_error);
        auto deleted = delete_recording(paths, one.name);
        ASSERT_FALSE(deleted);
        EXPECT_EQ(deleted.error(), one.delete_error);
    }
    // The refused deletions must have had no effect either: the target of the link and the
    // subdirectory are still there.
    EXPECT_TRUE(fs::exists(fakes.dir / "outside.mp4"));
    EXPECT_TRUE(fs::is_directory(recordings / "sub"));

    ASSERT_TRUE(delete_recording(paths, "a.mp4"));
    EXPECT_FALSE(fs::exists(recordings / "a.mp4"));
    // Deleting a recording leaves its thumbnail on disk.
    EXPECT_TRUE(fs::exists(thumbnails / "a.jpg"));
}

TEST_F(StoreFixture, MediaReadersOnlyReadTheirOwnDirectory)
{
    // The length is given explicitly because the content begins with a zero byte, at which a plain
    // literal would end.
    put(recordings, "a.mp4", std::string("\x00\x01\xff", 3));
    put(thumbnails, "a.jpg", "J");
    put(fakes.dir.path(), "secret.txt", "secret");
    fs::create_symlink(fakes.dir / "secret.txt", recordings / "escape.mp4");
    fs::create_symlink(fakes.dir / "secret.txt", thumbnails / "escape.jpg");
    // Points "~" at the temporary directory, so the home paths below lead to files made by this
    // test.
    tarvo::testing::ScopedEnv home("HOME", fakes.dir.path().c_str());

    auto bytes = read_video_file(paths, (recordings / "a.mp4").string());
    ASSERT_TRUE(bytes) << bytes.error();
    // The content is returned as the text of a JSON array of unsigned numbers, so the byte 0xff
    // reads 255 and not -1.
    EXPECT_EQ(bytes->text, "[0,1,255]");
    // A relative path is taken from the recordings directory, not from the working directory.
    EXPECT_EQ(read_video_file(paths, "a.mp4")->text, "[0,1,255]");
    EXPECT_EQ(read_video_file(paths, "~/data/io.tarvo.ui/recordings/a.mp4")->text, "[0,1,255]");
    EXPECT_EQ(read_thumbnail(paths, (thumbnails / "a.jpg").string())->text, "[74]");

    struct Case {
        std::string path;
        std::string error;
    };
    auto missing = (recordings / "none.mp4").string();
    // A missing file inside the recordings is reported as not found, but one outside is refused
    // without saying whether it exists. The empty path resolves to the directory itself, which
    // passes the location check and fails when it is read.
    for (auto const& one : std::vector<Case> {
             { (fakes.dir / "secret.txt").string(), "Acceso denegado" },
             { "~/secret.txt", "Acceso denegado" },
             { "../../../secret.txt", "Acceso denegado" },
             { "escape.mp4", "Acceso denegado" },
             { "/etc/passwd", "Acceso denegado" },
             { (fakes.dir / "nowhere" / "x.mp4").string(), "Acceso denegado" },
             { "none.mp4", "File not found: \"" + missing + "\"" },
             { "", "Failed to read video file: Is a directory" },
         }) {
        SCOPED_TRACE(one.path);
        auto read = read_video_file(paths, one.path);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error(), one.error);
    }
    // Each reader accepts its own directory alone, so a valid recording is refused here. A quote
    // in a missing name is shown with a backslash in the message, because the path is printed in
    // quoted form.
    for (auto const& one : std::vector<Case> {
             { (fakes.dir / "secret.txt").string(), "Acceso denegado" },
             { (thumbnails / "escape.jpg").string(), "Acceso denegado" },
             { (thumbnails / ".." / ".." / ".." / "secret.txt").string(), "Acceso denegado" },
             { "a.jpg", "Acceso denegado" }, // relative to the working directory
             { (recordings / "a.mp4").string(), "Acceso denegado" },
             { (thumbnails / "q\"x.jpg").string(),
                 "Thumbnail not found: \"" + (thumbnails / "q\\\"x.jpg").string() + "\"" },
             { thumbnails.string(), "Failed to read thumbnail: Is a directory" },
         }) {
        SCOPED_TRACE(one.path);
        auto read = read_thumbnail(paths, one.path);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error(), one.error);
    }

    // The URL is only the resolved path, for files that do not exist too.
    EXPECT_EQ(*get_video_url(paths, "none.mp4"), missing);
    EXPECT_EQ(*get_video_url(paths, "~/x.mp4"), (fakes.dir / "x.mp4").string());
    EXPECT_EQ(*get_video_url(paths, "/elsewhere/x.mp4"), "/elsewhere/x.mp4");
}
