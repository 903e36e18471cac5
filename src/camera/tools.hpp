#pragma once

// The outside programs and the device directory the cameras code works with. The kiosk uses the
// defaults (programs found through PATH); tests give fakes or a temporary directory.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace tarvo::camera {

// Every outside run is bounded; a time-out is that step's failure.
namespace limits {
inline constexpr std::chrono::seconds CAMERA_NAME { 5 };
inline constexpr std::chrono::seconds PROBE { 10 };
inline constexpr std::chrono::seconds THUMBNAIL { 60 };
inline constexpr std::chrono::minutes REMUX { 10 };
inline constexpr std::chrono::hours COMPRESSION { 2 };
} // namespace limits

// The bounds of the runs: the kiosk's limits, shorter where a test makes a program hang.
struct RunLimits {
    std::chrono::milliseconds camera_name = limits::CAMERA_NAME;
    std::chrono::milliseconds probe = limits::PROBE;
    std::chrono::milliseconds thumbnail = limits::THUMBNAIL;
    std::chrono::milliseconds remux = limits::REMUX;
    std::chrono::milliseconds compression = limits::COMPRESSION;
};

struct Tools {
    std::string ffmpeg = "ffmpeg";
    std::string ffprobe = "ffprobe";
    std::string v4l2_ctl = "v4l2-ctl";
    std::filesystem::path device_dir = "/dev";
    RunLimits run_limits;
};

inline constexpr std::string_view RECORDER_LOG_TARGET = "tarvo_tracking_lib::camera::recorder";
inline constexpr std::string_view DETECTOR_LOG_TARGET = "tarvo_tracking_lib::camera::detector";

} // namespace tarvo::camera
