#pragma once

// The recorder: one ffmpeg in the background from the start to the stop, capturing the camera into
// a Matroska file that the stop remuxes into the final MP4. One object owns the state and the
// running child under one mutex, never held across a wait.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "camera/tools.hpp"
#include "core/guarded.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "process/process.hpp"

namespace tarvo::ipc {
struct AppPaths;
}

namespace tarvo::camera {

using WallClock = std::chrono::system_clock;

// "recording_%Y-%m-%d_%H-%M-%S.mp4" in UTC.
std::string generate_recording_filename(WallClock::time_point now);

// The trailing ASCII digits of the path as a number; 0 without any or beyond 64 bits.
std::uint64_t camera_index_from_path(std::string_view device_path);

// The ffmpeg arguments of a capture; the device is one argument, whatever it holds.
std::vector<std::string> capture_args(std::string const& device, std::string const& capture_path);

struct RecorderTimings {
    std::chrono::milliseconds first_look { 100 };
    std::chrono::milliseconds look_every { 50 };
    std::chrono::milliseconds start_limit { 3000 };
    // Each step of ending a recorder that never confirmed: "q", SIGTERM, SIGKILL.
    std::chrono::milliseconds abandon_step { 1000 };
    std::chrono::milliseconds stop_look { 200 };
    std::chrono::milliseconds quit_limit { 10000 };
    std::chrono::milliseconds term_limit { 2000 };
    std::chrono::milliseconds kill_pause { 1000 };
};

class Recorder {
public:
    explicit Recorder(Tools tools = {}, RecorderTimings timings = {});

    // The kiosk's one recorder, with the default tools.
    static Recorder& instance();

    // Starts ffmpeg on the device and answers the final file name once ffmpeg runs and its capture
    // has reached the disk.
    Result<std::string> start(ipc::AppPaths const& paths, std::string const& device_path);
    // Ends ffmpeg and finalises the capture; answers the same final file name.
    Result<std::string> stop(ipc::AppPaths const& paths);
    Json status() const;

    Tools const& tools() const { return m_tools; }

private:
    enum class Phase { Idle, Starting, Recording, Stopping };
    struct State {
        Phase phase = Phase::Idle;
        std::optional<std::uint64_t> camera_index;
        std::optional<std::filesystem::path> output_path;
        std::optional<WallClock::time_point> start_time;
        std::optional<process::Child> child;
        // Final names whose stop is still working on their files.
        std::set<std::string> finalising;
    };

    Result<std::string> start_with_index(
        ipc::AppPaths const& paths, std::uint64_t index, std::string const& device_path);
    Result<std::string> confirm_start(process::Child child, std::filesystem::path const& final_path,
        std::filesystem::path const& capture_path, std::uint64_t index);
    void end_ffmpeg(process::Child& child);
    void abandon(process::Child& child);
    void remux(std::filesystem::path const& capture, std::filesystem::path const& final_path);
    void back_to_idle();

    Tools m_tools;
    RecorderTimings m_timings;
    mutable Guarded<State> m_state;
};

} // namespace tarvo::camera
