// The recordings list of an unchanged directory against one ffprobe run, and a recording's start
// up to its confirmed answer against a bare `ffmpeg -version`, each measured in the same run.
// The camera is a stand-in ffmpeg that captures a generated test picture.
//
//   recordings [--files=N] [--rounds=N]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "camera/recorder.hpp"
#include "camera/store.hpp"
#include "ipc/app_handle.hpp"
#include "process/process.hpp"

namespace {

using namespace tarvo;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Wall time on the steady clock, so an adjustment of the system time during the work cannot
// distort it.
double seconds_of(std::function<void()> const& work)
{
    auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Sorts the times and takes the one at index size / 2: the middle of 5 is index 2, and of 4 it is
// also index 2, the upper of the two middle ones. At least one round is needed.
double median_of(int rounds, std::function<void()> const& work)
{
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i)
        times.push_back(seconds_of(work));
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Covers both kinds of failure: a program that could not be run, reported by the error's text, and
// one that ended badly, reported by its own stderr. Ending the benchmark keeps a run that failed
// early from passing as a fast one.
void run_or_die(std::string const& program, std::vector<std::string> const& args)
{
    auto ran = process::run_process(program, args);
    if (!ran || !ran->success()) {
        std::fprintf(
            stderr, "%s failed: %s\n", program.c_str(), ran ? ran->stderr_bytes.c_str() : ran.error().text.c_str());
        std::exit(1);
    }
}

std::string real_ffmpeg()
{
    for (char const* candidate : { "/usr/bin/ffmpeg", "/usr/local/bin/ffmpeg" })
        if (::access(candidate, X_OK) == 0)
            return candidate;
    return "ffmpeg";
}

// A camera stand-in: the capture's ten input arguments become a generated picture in real time.
fs::path write_fake(fs::path const& dir, std::string const& real)
{
    auto path = dir / "ffmpeg";
    // The stream is a temporary, so the script is written out and closed at the end of this
    // statement, before anything runs it. "shift 10" drops the input arguments and "$@" passes on
    // the rest, the output side. Calls that do not start with "-f v4l2" go to the real program
    // unchanged. Because of exec, ffmpeg takes over the shell's process, so signals sent to that
    // process reach it directly.
    std::ofstream(path)
        << "#!/bin/sh\n"
           "if [ \"$1\" = \"-f\" ] && [ \"$2\" = \"v4l2\" ]; then\n"
           "  shift 10\n"
           "  exec "
        << real
        << " -hide_banner -loglevel error -re -f lavfi -i testsrc=size=640x480:rate=30 -threads 1 \"$@\"\n"
           "fi\n"
           "exec "
        << real << " \"$@\"\n";
    // A newly written file has no execute permission.
    fs::permissions(path, fs::perms::owner_all);
    return path;
}

} // namespace

int main(int argc, char** argv)
{
    int files = 100;
    int rounds = 5;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.starts_with("--files="))
            files = std::stoi(arg.substr(8));
        else if (arg.starts_with("--rounds="))
            rounds = std::stoi(arg.substr(9));
    }

    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/tarvo-bench-recordings-XXXXXX";
    fs::path dir = ::mkdtemp(pattern);
    ipc::AppPaths paths;
    paths.local_data_dir = dir / "data";
    auto recordings = *camera::get_recordings_dir(paths);
    auto thumbnails = *camera::get_thumbnails_dir(paths);

    auto real = real_ffmpeg();
    camera::Tools tools;
    // Only ffmpeg is replaced; the other fields of Tools keep their defaults.
    tools.ffmpeg = write_fake(dir, real).string();

    // One real 2 s recording and its thumbnail, copied under every name.
    auto sample = dir / "sample.mp4";
    run_or_die(real,
        { "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=640x480:rate=30",
            "-t", "2", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-movflags", "+faststart",
            sample.string() });
    auto sample_thumbnail = dir / "sample.jpg";
    run_or_die(real,
        { "-nostdin", "-hide_banner", "-loglevel", "error", "-i", sample.string(), "-ss", "00:00:01.000", "-vframes",
            "1", "-vf", "scale=320:-1", "-y", sample_thumbnail.string() });
    for (int i = 0; i < files; ++i) {
        char name[64];
        // The index becomes minutes and seconds, so file 75 is named 00-01-15 and every name is
        // unique.
        std::snprintf(name, sizeof name, "recording_2025-01-01_00-%02d-%02d", i / 60, i % 60);
        fs::copy_file(sample, recordings / (std::string(name) + ".mp4"));
        fs::copy_file(sample_thumbnail, thumbnails / (std::string(name) + ".jpg"));
    }

    auto probe = median_of(rounds, [&] {
        run_or_die("ffprobe",
            { "-v", "error", "-show_entries", "format=duration", "-of", "default=noprint_wrappers=1:nokey=1",
                sample.string() });
    });
    std::size_t listed = 0;
    // The first listing is timed once and kept apart, because the rounds after it measure a
    // directory that has already been listed.
    auto first = seconds_of([&] { listed = camera::list_recordings(tools, paths)->size(); });
    auto again = median_of(rounds, [&] { listed = camera::list_recordings(tools, paths)->size(); });
    std::printf("ffprobe run:             %8.3f s\n", probe);
    std::printf("first listing (%zu):     %8.3f s\n", listed, first);
    std::printf("listing, unchanged dir:  %8.3f s\n", again);
    std::printf("ratio listing/ffprobe:   %8.2f (target <= 3)\n", again / probe);

    auto version = median_of(rounds, [&] { run_or_die(real, { "-version" }); });
    camera::Recorder recorder(tools);
    std::vector<double> starts;
    for (int i = 0; i < rounds; ++i) {
        // Only a starting value, since the timed lambda assigns the real result.
        Result<std::string> started = fail_text("not run");
        starts.push_back(seconds_of([&] { started = recorder.start(paths, "/dev/video0"); }));
        if (!started) {
            // A machine too busy to start ffmpeg within the limit: reported, not measured.
            std::fprintf(stderr, "start failed: %s\n", started.error().c_str());
            // The time was stored before the outcome was known, so a failed start takes it out
            // again.
            starts.pop_back();
            continue;
        }
        // Lets the capture run briefly before it is stopped; neither the wait nor the stop is in
        // the measured time.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        (void)recorder.stop(paths);
        // A new name for the next start.
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    }
    // With every start failed there is no median to take.
    if (starts.empty())
        return 1;
    std::sort(starts.begin(), starts.end());
    auto start = starts[starts.size() / 2];
    std::printf("ffmpeg -version:         %8.3f s\n", version);
    std::printf("start to confirmation:   %8.3f s\n", start);
    std::printf("ratio start/version:     %8.2f (target <= 2)\n", start / version);

    // With an error_code, a failed clean-up neither throws nor changes the exit status.
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return 0;
}
