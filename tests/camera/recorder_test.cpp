/*
 * Exercises Recorder from start to stop against fake and real ffmpeg programs, and the naming
 * helpers on their own. A test sets up FakeEnv first, then builds a Recorder with the fakes'
 * tools, so the environment outlasts the recorder that launches programs under it. A start yields
 * the final .mp4 name while an .mkv grows in the recordings directory; the stop ends the process,
 * turns the capture into the final file and tries a thumbnail. Results are judged by the returned
 * name or error, the status, the directory contents and whether the noted process is gone. Large
 * recordings are also followed through the compression that goes on after the stop has answered.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <future>
#include <thread>

#include "camera/recorder.hpp"
#include "camera/store.hpp"
#include "camera_fixture.hpp"
#include "support/log_capture.hpp"

using namespace tarvo;
using namespace tarvo::camera;
using namespace std::chrono_literals;
using tarvo::testing::CameraFakes;
using tarvo::testing::FakeEnv;
namespace fs = std::filesystem;

namespace {

// The stop's waits shortened. The start waits longer than the kiosk's 3 s for a real encoder on a
// busy machine; the time-out case keeps the kiosk's limit.
RecorderTimings quick_stop()
{
    RecorderTimings timings;
    timings.start_limit = 20000ms;
    // The four waits set from here on add up to 1900 ms, a small part of the 20 s that the stop
    // test allows for everything.
    timings.quit_limit = 1000ms;
    timings.term_limit = 500ms;
    timings.kill_pause = 100ms;
    timings.abandon_step = 300ms;
    return timings;
}

struct RecorderFixture : ::testing::Test {
    CameraFakes fakes;
    // Depends on fakes being initialised before it, and the two directories below depend on it in
    // turn; keep the members in this order.
    ipc::AppPaths paths = tarvo::testing::app_paths(fakes.dir);
    fs::path recordings = *paths.local_data_dir / "io.tarvo.ui" / "recordings";
    fs::path thumbnails = *paths.local_data_dir / "io.tarvo.ui" / "thumbnails";

    // A directory that does not exist gives an empty list, the same as an empty one, because the
    // error code turns the iterator into the end. Tests that delete the directories rely on this.
    // The names are sorted since the order of directory entries is unspecified.
    std::vector<std::string> files_in(fs::path const& dir) const
    {
        std::vector<std::string> names;
        std::error_code ignored;
        for (auto const& entry : fs::directory_iterator(dir, ignored))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

} // namespace

TEST(RecorderNaming, NamesIndexAndCaptureArguments)
{
    // 2025-03-14 09:05:07 UTC.
    EXPECT_EQ(generate_recording_filename(WallClock::from_time_t(1741943107)), "recording_2025-03-14_09-05-07.mp4");

    struct Case {
        std::string path;
        std::uint64_t index;
    };
    // Only the digits at the very end count: "/dev/v4l/by-id/index1" gives 1 and the 4 in the
    // middle is passed over. No digits give 0. The largest 64-bit value, 18446744073709551615, is
    // still accepted, while the row of nines exceeds it and falls back to 0.
    for (auto const& one : std::vector<Case> { { "/dev/video2", 2 }, { "/dev/video", 0 }, { "/dev/video10", 10 },
             { "/dev/v4l/by-id/index1", 1 }, { "", 0 }, { "/dev/video99999999999999999999", 0 },
             { "/dev/video18446744073709551615", 18446744073709551615ull } }) {
        SCOPED_TRACE(one.path);
        EXPECT_EQ(camera_index_from_path(one.path), one.index);
    }

    // The device name holds a dash, a space and both kinds of quote, and must reach ffmpeg as one
    // unaltered argument, with no shell quoting added. "-flush_packets 1" has ffmpeg write packets
    // out as they come instead of holding them in a buffer.
    std::vector<std::string> expected { "-f", "v4l2", "-input_format", "mjpeg", "-video_size", "640x480", "-framerate",
        "30", "-i", "-x 'odd\" dev", "-c:v", "libx264", "-preset", "ultrafast", "-crf", "23", "-pix_fmt", "yuv420p",
        "-flush_packets", "1", "-y", "/r/recording.mkv" };
    EXPECT_EQ(capture_args("-x 'odd\" dev", "/r/recording.mkv"), expected);
}

TEST_F(RecorderFixture, FailedStartsLeaveNothingRunningAndStayIdle)
{
    struct Case {
        std::string name;
        std::map<std::string, std::string> env;
        std::string ffmpeg; // empty: the fake
        std::string device;
        // Only the beginning is compared, because the text that follows for the dead camera comes
        // from the installed ffmpeg.
        std::string error_prefix;
    };
    // The first row prints two lines and expects just the last one, without its line ending. A
    // process killed by a signal has no exit code, so its message says None where an ordinary exit
    // says Some(3); an empty stderr is replaced by a fixed phrase.
    for (auto const& one : std::vector<Case> {
             { "exit code with its last line",
                 { { "FAKE_FFMPEG_MODE", "exit" }, { "FAKE_FFMPEG_CODE", "3" },
                     { "FAKE_FFMPEG_STDERR", "first line\\nCannot open /dev/video9\\r\\n" } },
                 "", "/dev/video9",
                 "ffmpeg terminó prematuramente (código: Some(3)). Stderr: Cannot "
                 "open /dev/video9" },
             { "killed by a signal, silent", { { "FAKE_FFMPEG_MODE", "signal" } }, "", "/dev/video0",
                 "ffmpeg terminó prematuramente (código: None). Stderr: sin "
                 "información" },
             { "no ffmpeg", {}, "tarvo-no-such-ffmpeg", "/dev/video0",
                 "Error iniciando ffmpeg: No such file or directory. Asegúrate de "
                 "que ffmpeg esté instalado (brew "
                 "install ffmpeg)." },
             // The real program on a camera that is not there: it ends a few hundred ms after the
             // launch.
             { "dead camera", {}, "ffmpeg", (fakes.dir / "no-camera").string(),
                 "ffmpeg terminó prematuramente (código: Some(1)). Stderr: " },
             { "nothing written within 3 s", { { "FAKE_FFMPEG_MODE", "silent" } }, "", "/dev/video0",
                 "Timeout esperando inicio de ffmpeg (3s)" },
         }) {
        SCOPED_TRACE(one.name);
        // A row whose program notes no pid would otherwise pick up the one left by the row before.
        fs::remove(fakes.pid_file);
        FakeEnv env(fakes, one.env);
        auto tools = fakes.tools();
        if (!one.ffmpeg.empty())
            tools.ffmpeg = one.ffmpeg;
        auto timings = quick_stop();
        // Puts back the default limit, which the time-out message states as 3 s; with the 20 s of
        // quick_stop the silent row would also miss the 6 s bound below.
        timings.start_limit = RecorderTimings {}.start_limit;
        Recorder recorder(tools, timings);
        auto started_at = std::chrono::steady_clock::now();
        auto started = recorder.start(paths, one.device);
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error().substr(0, one.error_prefix.size()), one.error_prefix) << started.error();
        // Twice the start limit, leaving about 3 s to end the process and clean up.
        EXPECT_LT(std::chrono::steady_clock::now() - started_at, 6s);
        EXPECT_EQ(
            recorder.status(), Json::parse(R"({"is_recording":false,"elapsed_seconds":0,"output_filename":null})"));
        // A failed start must also leave no capture file behind, not even a partly written one.
        EXPECT_EQ(files_in(recordings), std::vector<std::string> {});
        // Not every row notes a pid: one of them names a program that does not exist.
        if (auto pid = fakes.noted_pid()) {
            EXPECT_TRUE(tarvo::testing::process_gone(*pid));
        }
        // The refused stop shows that the failure put the recorder back to idle, not merely that
        // the status looks idle.
        auto stopped = recorder.stop(paths);
        ASSERT_FALSE(stopped);
        EXPECT_EQ(stopped.error(), "No hay grabación en curso");
    }
}

TEST_F(RecorderFixture, TwoStartsTogetherLaunchOneRecorder)
{
    FakeEnv env(fakes);
    Recorder recorder(fakes.tools(), quick_stop());
    // The async policy forces a separate thread for each start; with the default policy both could
    // be deferred and run one after the other inside get.
    auto first = std::async(std::launch::async, [&] { return recorder.start(paths, "/dev/video0"); });
    auto second = std::async(std::launch::async, [&] { return recorder.start(paths, "/dev/video0"); });
    auto a = first.get();
    auto b = second.get();
    // Either call may win the race, so the check is only that exactly one of them did.
    ASSERT_NE(a.has_value(), b.has_value());
    // Picks the result that failed: when a holds a name, b is the refused one, and the reverse.
    EXPECT_EQ((a ? b : a).error(), "Ya hay una grabación en curso");
    // The refused start must be turned away before it launches anything, so one capture is logged
    // for two calls.
    EXPECT_EQ(fakes.capture_calls(), 1u);
    EXPECT_EQ(recorder.status()["is_recording"], true);

    // While recording, a third start is refused as well and changes nothing.
    auto third = recorder.start(paths, "/dev/video0");
    ASSERT_FALSE(third);
    EXPECT_EQ(third.error(), "Ya hay una grabación en curso");
    EXPECT_EQ(fakes.capture_calls(), 1u);
    auto stopped = recorder.stop(paths);
    ASSERT_TRUE(stopped) << stopped.error();
    // The name comes from the winning start, so neither refused call has overwritten the state of
    // the running recording.
    EXPECT_EQ(*stopped, a ? *a : *b);
}

TEST_F(RecorderFixture, StopEndsEveryKindOfRecorderAndKeepsWhatItCan)
{
    struct Case {
        std::string name;
        std::map<std::string, std::string> env;
        std::chrono::milliseconds record_for; // zero: until it has ended by itself
        bool final_file; // a final file exists after the stop
        std::optional<std::uintmax_t> final_size; // when it is the moved capture
        // Expected only where the video reaches the one-second mark from which the frame is taken;
        // the 3000 ms rows do, junk does not.
        bool thumbnail;
    };
    // The two junk rows mark the boundary: a capture of 1024 bytes is dropped and leaves no file,
    // while one of 1025 bytes is kept. When the remux fails on a real capture, the file is still
    // playable under its final name, so that row expects a thumbnail.
    for (auto const& one : std::vector<Case> {
             { "quits on q", {}, 3000ms, true, std::nullopt, true },
             { "ignores q", { { "FAKE_FFMPEG_MODE", "ignore-q" } }, 3000ms, true, std::nullopt, true },
             { "ignores q and SIGTERM", { { "FAKE_FFMPEG_MODE", "ignore-term" } }, 300ms, true, 4096, false },
             { "ended by itself", { { "FAKE_FFMPEG_MODE", "self-end" } }, 0ms, true, std::nullopt, true },
             { "1024 bytes hold no video", { { "FAKE_FFMPEG_MODE", "junk" }, { "FAKE_JUNK_BYTES", "1024" } }, 300ms,
                 false, std::nullopt, false },
             // Junk does not remux: the capture is kept under the final name.
             { "1025 bytes are kept", { { "FAKE_FFMPEG_MODE", "junk" }, { "FAKE_JUNK_BYTES", "1025" } }, 300ms, true,
                 1025, false },
             { "failed remux", { { "FAKE_FAIL_REMUX", "1" } }, 3000ms, true, std::nullopt, true },
         }) {
        SCOPED_TRACE(one.name);
        // Both directories start empty for each row, because the checks below compare the whole
        // contents of recordings with a single name.
        fs::remove_all(recordings);
        fs::remove_all(thumbnails);
        FakeEnv env(fakes, one.env);
        Recorder recorder(fakes.tools(), quick_stop());
        auto started = recorder.start(paths, "/dev/video0");
        ASSERT_TRUE(started) << started.error();
        // During the recording the capture is the only file; nothing exists yet under the name
        // that start returned.
        EXPECT_EQ(
            files_in(recordings), std::vector<std::string> { fs::path(*started).replace_extension("mkv").string() });
        auto pid = fakes.noted_pid();
        // The process must have ended before the stop, otherwise this row would test the same path
        // as the first.
        if (one.record_for == 0ms) {
            ASSERT_TRUE(pid);
            ASSERT_TRUE(tarvo::testing::wait_until_ended(*pid));
        } else {
            std::this_thread::sleep_for(one.record_for);
        }

        auto begun = std::chrono::steady_clock::now();
        auto stopped = recorder.stop(paths);
        ASSERT_TRUE(stopped) << stopped.error();
        EXPECT_EQ(*stopped, *started);
        // Bounded by the shortened waits plus the remux and the thumbnail, also on a busy machine.
        EXPECT_LT(std::chrono::steady_clock::now() - begun, 20s);
        EXPECT_EQ(
            recorder.status(), Json::parse(R"({"is_recording":false,"elapsed_seconds":0,"output_filename":null})"));
        ASSERT_TRUE(pid);
        EXPECT_TRUE(tarvo::testing::process_gone(*pid));

        auto final_path = recordings / *started;
        // Comparing the full list also proves that the .mkv is gone, whether it was remuxed, moved
        // or dropped.
        EXPECT_EQ(
            files_in(recordings), one.final_file ? std::vector<std::string> { *started } : std::vector<std::string> {});
        if (one.final_size) {
            EXPECT_EQ(fs::file_size(final_path), *one.final_size);
        }
        EXPECT_EQ(fs::exists(thumbnails / fs::path(*started).replace_extension("jpg")), one.thumbnail);
    }
}

TEST_F(RecorderFixture, AStartWaitsForTheNameOfARecordingStillBeingFinalised)
{
    // The slowed remux opens a window in which a second start can succeed before the first stop
    // has returned.
    FakeEnv env(fakes, { { "FAKE_SLOW_REMUX", "1.5" } });
    Recorder recorder(fakes.tools(), quick_stop());
    auto first = recorder.start(paths, "/dev/video0");
    ASSERT_TRUE(first) << first.error();
    std::this_thread::sleep_for(1500ms);
    // A start is accepted once the stop has ended ffmpeg, while the remux still runs; within the
    // same second it would take the name being remuxed, so it waits for the next one.
    auto stopping = std::async(std::launch::async, [&] { return recorder.stop(paths); });
    // Begins as a failure so that the assertion after the loop has an error to show if no attempt
    // was made.
    Result<std::string> second = fail_text("not started");
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        second = recorder.start(paths, "/dev/video0");
        if (second)
            break;
        // Until the stop has ended ffmpeg, the ordinary refusal is the one acceptable error; any
        // other is a failure.
        EXPECT_EQ(second.error(), "Ya hay una grabación en curso");
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(second) << second.error();
    // Names carry whole seconds, so two starts within the same second would get equal ones.
    EXPECT_NE(*second, *first);
    // The first stop is collected before the second is called, so the two do not overlap.
    auto stopped = stopping.get();
    ASSERT_TRUE(stopped);
    EXPECT_TRUE(fs::exists(recordings / *first));
    ASSERT_TRUE(recorder.stop(paths));
    EXPECT_TRUE(fs::exists(recordings / *second));
}

// A recording of 5 MiB or more is compressed after the stop on a thread of its own; the result takes
// its place only when it is not empty and smaller. Noise keeps the capture large.
TEST_F(RecorderFixture, ALargeRecordingIsCompressedInTheBackground)
{
    struct Case {
        char const* name;
        std::map<std::string, std::string> env;
        bool replaced;
    };
    // Gives 0 for a missing file instead of throwing, because it is polled before the capture
    // exists and while files are being renamed.
    auto size_of = [](fs::path const& path) {
        std::error_code error;
        auto size = fs::file_size(path, error);
        return error ? 0 : size;
    };
    for (auto const& one : std::vector<Case> {
             { "the real encoder makes it smaller", { { "FAKE_FFMPEG_MODE", "noise" } }, true },
             { "an empty result keeps the recording",
                 { { "FAKE_FFMPEG_MODE", "noise" }, { "FAKE_COMPRESSED_BYTES", "0" } }, false },
         }) {
        SCOPED_TRACE(one.name);
        fs::remove_all(recordings);
        // Clears the log of calls, so that the encoder count below covers this row alone.
        fs::remove(fakes.log);
        FakeEnv env(fakes, one.env);
        Recorder recorder(fakes.tools(), quick_stop());
        std::string name;
        fs::path video;
        std::uintmax_t stopped_size = 0;
        // A function and not a value, since name is still empty here. It turns "recording_x.mp4"
        // into "recording_x.compressed.mp4".
        auto compressed_path = [&] { return recordings / fs::path(name).replace_extension("compressed.mp4"); };
        // An ASSERT inside this lambda leaves only the lambda. The checks after it still run, and
        // stopped_size, still 0 in that case, then fails the first of them.
        auto log = tarvo::testing::captured_log_of("tarvo_tracking_lib=debug", [&] {
            auto started = recorder.start(paths, "/dev/video0");
            ASSERT_TRUE(started) << started.error();
            name = *started;
            auto capture = recordings / fs::path(name).replace_extension("mkv");
            auto deadline = std::chrono::steady_clock::now() + 30s;
            // Waits for 5.5 MiB, half a MiB over the limit, because remuxing into another
            // container can change the size a little.
            while (size_of(capture) < 5 * 1024 * 1024 + 512 * 1024 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(100ms);
            ASSERT_TRUE(recorder.stop(paths));
            video = recordings / name;
            stopped_size = size_of(video);
            // The stop has answered; the compression runs on: it ends with the rename, or with its
            // temporary file gone.
            deadline = std::chrono::steady_clock::now() + 240s;
            // The compression begins with "-i", the input and "-c:v"; captures and thumbnails have
            // other arguments in third place.
            auto encoder_ran = [&] {
                for (auto const& call : fakes.calls())
                    if (call.size() > 2 && call[2] == "-c:v")
                        return true;
                return false;
            };
            // A replaced video shows by its changed size. Otherwise the missing temporary file
            // proves nothing by itself, as it is missing before the encoder starts too; hence the
            // check that the encoder ran.
            auto done = [&] {
                return one.replaced ? size_of(video) != stopped_size : encoder_ran() && !fs::exists(compressed_path());
            };
            while (!done() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(200ms);
            // Its last log line follows the rename.
            std::this_thread::sleep_for(500ms);
        });
        ASSERT_GE(stopped_size, 5u * 1024 * 1024);
        std::vector<std::string> encoder { "-i", video.string(), "-c:v", "libx264", "-preset", "slow", "-crf", "28",
            "-pix_fmt", "yuv420p", "-movflags", "+faststart", "-y", compressed_path().string() };
        auto calls = fakes.calls();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), encoder), 1);
        EXPECT_FALSE(fs::exists(compressed_path()));
        EXPECT_EQ(files_in(recordings), std::vector<std::string> { name });
        if (one.replaced) {
            auto after = size_of(video);
            EXPECT_LT(after, stopped_size);
            // The percentage is an integer division that rounds down: going from 6000000 to
            // 4000000 bytes would be logged as 33%.
            EXPECT_NE(log.find(fmt::format("Video comprimido: {} -> {} bytes ({}% reduccion)", stopped_size, after,
                          (stopped_size - after) * 100 / stopped_size)),
                std::string::npos)
                << log;
            // The width of the capture, 640, must survive, which also shows that the smaller file
            // is a readable video.
            EXPECT_EQ(tarvo::testing::video_width(video), 640);
        } else {
            EXPECT_NE(log.find("Compresion no mejoro el tamano, manteniendo original"), std::string::npos) << log;
            EXPECT_EQ(size_of(video), stopped_size);
        }
    }
}
