#pragma once

// The recordings store: the recordings and thumbnails directories below the local data directory,
// their listings, the media readers for the front end, the thumbnail and the background compression
// of a finished recording, and the link of a video to its event.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "camera/tools.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "ipc/command.hpp"

namespace tarvo::db {
class Database;
}

namespace tarvo::camera {

struct RecordingInfo {
    std::string filename;
    std::string file_path;
    std::uint64_t file_size = 0;
    std::uint64_t timestamp = 0;
    std::optional<double> duration;
    std::optional<std::string> session_id;
    std::optional<std::string> thumbnail_path;

    Json to_json() const;
};

Result<std::filesystem::path> get_recordings_dir(ipc::AppPaths const& paths);
Result<std::filesystem::path> get_thumbnails_dir(ipc::AppPaths const& paths);

// The video's name without every trailing ".mp4", then every trailing ".webm", plus ".jpg".
std::string thumbnail_name(std::string const& video_filename);

Result<std::filesystem::path> generate_video_thumbnail(Tools const& tools, ipc::AppPaths const& paths,
    std::filesystem::path const& video, std::string const& video_filename);

Result<void> compress_recording(Tools const& tools, std::filesystem::path const& video);

// The last line of a program's output, decoded with invalid bytes replaced; empty without one.
std::string last_output_line(std::string_view bytes);

// The duration ffprobe reports, kept by path, size and modification time.
std::optional<double> probe_duration(Tools const& tools, std::filesystem::path const& video);

Result<std::vector<RecordingInfo>> list_recordings(Tools const& tools, ipc::AppPaths const& paths);
Result<std::vector<RecordingInfo>> list_recordings_fast(ipc::AppPaths const& paths);
Result<RecordingInfo> get_recording_info(ipc::AppPaths const& paths, std::string const& filename);
Result<void> delete_recording(ipc::AppPaths const& paths, std::string const& filename);

Result<std::filesystem::path> resolve_video_path(ipc::AppPaths const& paths, std::string const& file_path);
Result<ipc::JsonText> read_video_file(ipc::AppPaths const& paths, std::string const& file_path);
Result<ipc::JsonText> read_thumbnail(ipc::AppPaths const& paths, std::string const& thumbnail_path);
Result<std::string> get_video_url(ipc::AppPaths const& paths, std::string const& file_path);

Result<void> associate_video_to_event(
    db::Database& database, std::string const& event_id, std::string const& video_filename);

} // namespace tarvo::camera
