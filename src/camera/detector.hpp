#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "camera/tools.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace tarvo::ipc {
class AppHandle;
}

namespace tarvo::camera {

struct CameraInfo {
    std::string device_path;
    std::string name;
    bool available = true;

    Json to_json() const;
};

// The name in v4l2-ctl's "--info" output: the first line holding "Card name" or "Name" and a colon,
// taken up to the next colon and trimmed. Nothing when no line qualifies.
std::optional<std::string> camera_name_from_info(std::string_view output);

std::optional<std::string> get_camera_name_linux(Tools const& tools, std::string const& device_path);

// Every "video*" entry of the device directory, in directory order, named through v4l2-ctl.
Result<std::vector<CameraInfo>> list_cameras(Tools const& tools);
Result<CameraInfo> get_camera_info(Tools const& tools, std::string const& device_path);
Result<bool> test_camera(Tools const& tools, std::string const& device_path);

// cabinet.selected_camera of the user's configuration file.
Result<std::string> get_selected_camera(ipc::AppHandle const& app);
Result<void> set_selected_camera(ipc::AppHandle const& app, std::string const& device_path);

} // namespace tarvo::camera
