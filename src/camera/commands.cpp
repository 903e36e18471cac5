/*
 * Publishes the camera and recording operations as named commands for a dispatcher. The table at
 * the end ties a command name to a handler, a run mode and the arguments to extract. Most handlers
 * are thin: they take paths from the app handle or tools from the one shared Recorder, forward the
 * call, and turn structs into JSON where needed. Starting and stopping a recording add logging,
 * and starting also emits a notification. Failures travel back as the error side of a Result.
 */
#include "camera/commands.hpp"

#include <algorithm>

#include "camera/detector.hpp"
#include "camera/recorder.hpp"
#include "camera/store.hpp"
#include "db/database.hpp"
#include "ipc/app_handle.hpp"
#include "logging/log.hpp"

namespace tarvo::camera {
namespace {

using ipc::app_handle;
using ipc::AppHandle;
using ipc::Runs;
using ipc::text;
constexpr auto CAMERA_COMMANDS_TARGET = logging::APP_COMMANDS_TARGET;

// Start, stop and status must act on the same Recorder, so the handlers reach it through here
// instead of creating one.
Recorder& recorder() { return Recorder::instance(); }
Tools const& tools() { return recorder().tools(); }

Json cameras_json(std::vector<CameraInfo> const& cameras)
{
    // Starting from an explicit array makes an empty vector come out as [] and not as null.
    Json out = Json::array();
    for (auto const& camera : cameras)
        out.push_back(camera.to_json());
    return out;
}

// Shared by the full and the fast listing, so both give entries of the same shape.
Json recordings_json(std::vector<RecordingInfo> const& recordings)
{
    Json out = Json::array();
    for (auto const& recording : recordings)
        out.push_back(recording.to_json());
    return out;
}

// Returns the text that the recorder gives on success, logged as the filename. The camera lookup
// only supplies a display name for the notification; recorder().start alone decides success.
Result<std::string> start_recording(AppHandle& app, std::string const& device_path)
{
    logging::debug(CAMERA_COMMANDS_TARGET, "Iniciando grabacion desde device path: {}", device_path);
    auto cameras = list_cameras(tools());
    if (!cameras) {
        logging::warn(CAMERA_COMMANDS_TARGET,
            "No se pudo obtener informacion de camaras, continuando con "
            "device path: {}",
            device_path);
        // Replaces the failed Result with an empty list, so the search below can dereference it
        // and simply finds nothing.
        cameras = std::vector<CameraInfo> {};
    }
    // Paths are compared as exact text. With no match the recording still starts, and only the
    // notification shows the fallback name.
    auto found = std::find_if(
        cameras->begin(), cameras->end(), [&](CameraInfo const& camera) { return camera.device_path == device_path; });
    std::string camera_name = found != cameras->end() ? found->name : "Cámara desconocida";

    auto started = recorder().start(app.paths(), device_path);
    if (!started) {
        logging::error(CAMERA_COMMANDS_TARGET, "Error al iniciar grabacion: {}", started.error());
        return started;
    }
    logging::log_fields(logging::Level::Info, CAMERA_COMMANDS_TARGET,
        { { "filename", logging::DebugText { logging::debug_quoted(*started) } } }, "Grabacion iniciada exitosamente");
    // Emitted only after the start has succeeded. A failed emit is just a warning: the recording
    // is already running, and an error here would tell the caller otherwise.
    if (auto emitted = app.emit("camera-notification", Json(fmt::format("Grabando con: {}", camera_name))); !emitted)
        logging::warn(CAMERA_COMMANDS_TARGET, "Error enviando notificacion de camara: {}", emitted.error());
    return started;
}

// Logs the outcome and hands the recorder's Result back unchanged; unlike the start, it emits no
// event.
Result<std::string> stop_recording(AppHandle& app)
{
    logging::debug(CAMERA_COMMANDS_TARGET, "Deteniendo grabacion");
    auto stopped = recorder().stop(app.paths());
    if (!stopped) {
        logging::error(CAMERA_COMMANDS_TARGET, "Error al detener grabacion: {}", stopped.error());
        return stopped;
    }
    logging::log_fields(logging::Level::Info, CAMERA_COMMANDS_TARGET,
        { { "filename", logging::DebugText { logging::debug_quoted(*stopped) } } }, "Grabacion detenida exitosamente");
    return stopped;
}

Result<Json> get_recording_status() { return recorder().status(); }

// TRY passes a listing error straight on, so having no camera reaches the caller as an error, not
// as an empty array.
Result<Json> list_cameras_command()
{
    logging::debug(CAMERA_COMMANDS_TARGET, "Buscando camaras USB");
    return cameras_json(TRY(list_cameras(tools())));
}

Result<Json> get_camera_info_command(std::string const& device_path)
{
    logging::debug(CAMERA_COMMANDS_TARGET, "Obteniendo informacion de camara: {}", device_path);
    return TRY(get_camera_info(tools(), device_path)).to_json();
}

Result<bool> test_camera_command(std::string const& device_path) { return test_camera(tools(), device_path); }

Result<std::string> get_selected_camera_command(AppHandle& app) { return get_selected_camera(app); }

Result<void> set_selected_camera_command(AppHandle& app, std::string const& device_path)
{
    return set_selected_camera(app, device_path);
}

Result<Json> list_recordings_command(AppHandle& app)
{
    return recordings_json(TRY(list_recordings(tools(), app.paths())));
}

// Unlike list_recordings_command, this passes no tools to the store, only the paths.
Result<Json> list_recordings_fast_command(AppHandle& app)
{
    return recordings_json(TRY(list_recordings_fast(app.paths())));
}

Result<Json> get_recording_info_command(AppHandle& app, std::string const& filename)
{
    return TRY(get_recording_info(app.paths(), filename)).to_json();
}

Result<void> delete_recording_command(AppHandle& app, std::string const& filename)
{
    return delete_recording(app.paths(), filename);
}

Result<ipc::JsonText> read_video_file_command(AppHandle& app, std::string const& file_path)
{
    return read_video_file(app.paths(), file_path);
}

Result<ipc::JsonText> read_thumbnail_command(AppHandle& app, std::string const& thumbnail_path)
{
    return read_thumbnail(app.paths(), thumbnail_path);
}

Result<std::string> get_video_url_command(AppHandle& app, std::string const& file_path)
{
    return get_video_url(app.paths(), file_path);
}

} // namespace

std::vector<ipc::CommandEntry> commands()
{
    using ipc::command;
    // The extractors after each handler must follow its parameter order: start_recording takes the
    // app handle, then the "devicePath" text. The names and argument keys are what callers send,
    // so renaming one breaks them. Listing cameras runs an external program per device and can
    // take a while, so the commands that do it, start_recording included, use Runs::Pool.
    return {
        command("start_recording", Runs::Pool, start_recording, app_handle(), text("devicePath")),
        command("get_recording_status", Runs::Sync, get_recording_status),
        command("stop_recording", Runs::Pool, stop_recording, app_handle()),
        command("list_cameras", Runs::Pool, list_cameras_command),
        command("get_camera_info", Runs::Pool, get_camera_info_command, text("devicePath")),
        command("test_camera", Runs::Pool, test_camera_command, text("devicePath")),
        command("get_selected_camera", Runs::Sync, get_selected_camera_command, app_handle()),
        command("set_selected_camera", Runs::Sync, set_selected_camera_command, app_handle(), text("devicePath")),
        command("list_recordings", Runs::Sync, list_recordings_command, app_handle()),
        command("list_recordings_fast", Runs::Sync, list_recordings_fast_command, app_handle()),
        command("get_recording_info", Runs::Sync, get_recording_info_command, app_handle(), text("filename")),
        command("delete_recording", Runs::Sync, delete_recording_command, app_handle(), text("filename")),
        command("read_video_file", Runs::Pool, read_video_file_command, app_handle(), text("filePath")),
        command("read_thumbnail", Runs::Pool, read_thumbnail_command, app_handle(), text("thumbnailPath")),
        command("get_video_url", Runs::Pool, get_video_url_command, app_handle(), text("filePath")),
        command("associate_video_to_event", Runs::Pool, associate_video_to_event, ipc::state<db::Database>("db"),
            text("eventId"), text("videoFilename")),
    };
}

} // namespace tarvo::camera
