#pragma once

// Stand-ins for the outside programs of the cameras code. The fake ffmpeg records its argv and, for
// a capture ("-f v4l2"), runs the real ffmpeg on a generated test picture in place of the camera;
// the mode comes from FAKE_FFMPEG_MODE. The fake v4l2-ctl prints, for a device, the fixture file
// named after the device in FAKE_V4L2_DIR. The capture encodes on one thread, which brings its
// first packet to disk well within the start's 3 s on a busy machine.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "camera/tools.hpp"
#include "ipc/app_handle.hpp"
#include "process/process.hpp"
#include "support/temp_dir.hpp"

namespace tarvo::testing {

inline constexpr char const* FAKE_FFMPEG = R"SH(#!/bin/sh
if [ -n "$FAKE_FFMPEG_LOG" ]; then
  { for arg in "$@"; do printf '%s\n' "$arg"; done; echo '<end>'; } >> "$FAKE_FFMPEG_LOG"
fi
real="${FAKE_REAL_FFMPEG:-/usr/bin/ffmpeg}"
last=""
for arg in "$@"; do last="$arg"; done
if [ "$1" = "-f" ] && [ "$2" = "v4l2" ]; then
  [ -n "$FAKE_PID_FILE" ] && echo $$ > "$FAKE_PID_FILE"
  shift 10
  source="testsrc=size=640x480:rate=30"
  case "$FAKE_FFMPEG_MODE" in
    exit) printf '%b' "$FAKE_FFMPEG_STDERR" >&2; exit "${FAKE_FFMPEG_CODE:-1}" ;;
    signal) kill -9 $$ ;;
    silent) : > "$last"; exec sleep 30 ;;
    ignore-q) exec "$real" -nostdin -hide_banner -loglevel error -re -f lavfi -i "$source" -threads 1 "$@" ;;
    ignore-term) trap '' TERM; head -c 4096 /dev/urandom > "$last"; while :; do sleep 0.1; done ;;
    self-end) exec "$real" -hide_banner -loglevel error -re -f lavfi -i "$source" -threads 1 -t 1.5 "$@" ;;
    junk) head -c "$FAKE_JUNK_BYTES" /dev/urandom > "$last"; read line; exit 0 ;;
    noise) exec "$real" -hide_banner -loglevel error -re -f lavfi -i "nullsrc=size=640x480:rate=30,geq=random(1)*255:128:128" -threads 1 "$@" ;;
  esac
  exec "$real" -hide_banner -loglevel error -re -f lavfi -i "$source" -threads 1 "$@"
fi
if [ "$1" = "-i" ] && [ "$3" = "-c" ] && [ -n "$FAKE_SLOW_REMUX" ]; then sleep "$FAKE_SLOW_REMUX"; fi
if [ "$1" = "-i" ] && [ "$3" = "-c" ] && [ -n "$FAKE_FAIL_REMUX" ]; then echo "remux: broken input" >&2; exit 1; fi
if [ "$1" = "-i" ] && [ "$3" = "-ss" ] && [ -n "$FAKE_FAIL_THUMBNAIL" ]; then echo "thumbnail: no frame" >&2; exit 1; fi
if [ "$1" = "-i" ] && [ "$3" = "-c:v" ] && [ -n "$FAKE_COMPRESSED_BYTES" ]; then
  head -c "$FAKE_COMPRESSED_BYTES" /dev/zero > "$last"; exit 0
fi
exec "$real" "$@"
)SH";

inline constexpr char const* FAKE_V4L2_CTL = R"SH(#!/bin/sh
fixture="$FAKE_V4L2_DIR/$(basename "$2").txt"
[ -f "$fixture" ] || exit 1
cat "$fixture"
)SH";

// The directory of PATH that holds `program`.
inline std::filesystem::path find_on_path(std::string const& program)
{
    std::stringstream path(std::getenv("PATH") ? std::getenv("PATH") : "");
    std::string dir;
    while (std::getline(path, dir, ':')) {
        auto candidate = std::filesystem::path(dir) / program;
        if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return "/usr/bin/" + program;
}

struct CameraFakes {
    TempDir dir;
    std::filesystem::path bin = dir / "bin";
    std::filesystem::path log = dir / "ffmpeg-calls.txt";
    std::filesystem::path fixtures = dir / "v4l2";
    std::filesystem::path devices = dir / "dev";
    std::filesystem::path pid_file = dir / "fake.pid";

    CameraFakes()
    {
        std::filesystem::create_directories(fixtures);
        std::filesystem::create_directories(devices);
        for (auto const& [name, text] :
            { std::pair { "ffmpeg", FAKE_FFMPEG }, std::pair { "v4l2-ctl", FAKE_V4L2_CTL } }) {
            auto path = dir.write(std::string("bin/") + name, text);
            std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        }
    }

    // A program that prints `output` (no single quotes in it), notes its pid in `pid_file` and then never ends.
    std::filesystem::path hanging(std::string const& name, std::string const& output = "") const
    {
        auto path = dir.write("bin/" + name,
            "#!/bin/sh\necho $$ > \"" + pid_file.string() + "\"\nprintf '%s' '" + output + "'\nexec sleep 30\n");
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path;
    }

    camera::Tools tools() const
    {
        camera::Tools tools;
        tools.ffmpeg = (bin / "ffmpeg").string();
        tools.v4l2_ctl = (bin / "v4l2-ctl").string();
        tools.device_dir = devices;
        return tools;
    }

    // The environment the fakes read, for a host process or for ScopedEnv.
    std::map<std::string, std::string> env() const
    {
        return { { "FAKE_FFMPEG_LOG", log.string() }, { "FAKE_REAL_FFMPEG", find_on_path("ffmpeg").string() },
            { "FAKE_V4L2_DIR", fixtures.string() }, { "FAKE_PID_FILE", pid_file.string() },
            { "PATH", bin.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin") } };
    }

    // Each recorded ffmpeg call's arguments.
    std::vector<std::vector<std::string>> calls() const
    {
        std::vector<std::vector<std::string>> all;
        std::stringstream text(std::filesystem::exists(log) ? read_file(log) : "");
        std::vector<std::string> one;
        std::string line;
        while (std::getline(text, line)) {
            if (line == "<end>") {
                all.push_back(std::move(one));
                one.clear();
            } else {
                one.push_back(line);
            }
        }
        return all;
    }

    // The pid the last fake noted.
    std::optional<pid_t> noted_pid() const
    {
        std::ifstream in(pid_file);
        pid_t pid = 0;
        if (in >> pid)
            return pid;
        return std::nullopt;
    }

    std::size_t capture_calls() const
    {
        std::size_t count = 0;
        for (auto const& call : calls())
            count += call.size() > 1 && call[0] == "-f" && call[1] == "v4l2";
        return count;
    }
};

inline bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Waits up to `limit` for the process to have exited, reaped or not (a zombie until its parent
// reaps it): a recorder that ends by itself ends when its input does, which a busy machine delays.
inline bool wait_until_ended(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Read through the stream, which turns a process that ends while it is read into a failed read.
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string stat;
        std::getline(in, stat);
        auto close = stat.rfind(") ");
        if (close == std::string::npos || stat[close + 2] == 'Z')
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Sets the fakes' environment in this test process for the scope.
class FakeEnv {
public:
    explicit FakeEnv(CameraFakes const& fakes, std::map<std::string, std::string> extra = {})
    {
        auto all = fakes.env();
        all.erase("PATH");
        for (auto& [key, value] : extra)
            all[key] = value;
        for (auto const& [key, value] : all)
            m_scoped.push_back(std::make_unique<ScopedEnv>(key, value.c_str()));
    }

private:
    std::vector<std::unique_ptr<ScopedEnv>> m_scoped;
};

// A real H.264 MP4 made by ffmpeg from a test picture.
inline void make_video(std::filesystem::path const& path, double seconds, std::string const& extra_filter = "")
{
    auto command = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
                   "testsrc=size=640x480:rate=30"
        + extra_filter + " -t " + std::to_string(seconds) + " -c:v libx264 -preset ultrafast -pix_fmt yuv420p '"
        + path.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// What ffprobe reports of a video: the first stream's width, -1 when it cannot tell.
inline int video_width(std::filesystem::path const& path)
{
    auto ran = process::run_process("ffprobe",
        { "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width", "-of", "csv=p=0", path.string() });
    return ran && ran->success() ? std::stoi(ran->stdout_bytes) : -1;
}

inline ipc::AppPaths app_paths(TempDir const& dir)
{
    ipc::AppPaths paths;
    paths.local_data_dir = dir / "data";
    paths.app_config_dir = dir / "config" / "io.tarvo.tracking";
    return paths;
}

} // namespace tarvo::testing
