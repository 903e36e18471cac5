/*
 * Finds video devices, reads their names and keeps the chosen camera in the user's YAML
 * configuration. list_cameras scans the device directory and asks an external tool for each name;
 * get_camera_info and test_camera build on that listing, so each call probes the devices afresh
 * and nothing is cached. The choice is stored as selected_camera under cabinet:
 * get_selected_camera reads it, and set_selected_camera opens, parses, changes, backs up and saves
 * the file. Neither of these two checks that the device is present.
 */
#include "camera/detector.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "config/config_file.hpp"
#include "config/yaml_tree.hpp"
#include "core/path_text.hpp"
#include "core/utf8.hpp"
#include "ipc/app_handle.hpp"
#include "logging/log.hpp"
#include "process/process.hpp"

namespace tarvo::camera {
namespace {

namespace fs = std::filesystem;
constexpr auto DETECTOR_TARGET = DETECTOR_LOG_TARGET;
constexpr auto DETECTOR_COMMANDS_TARGET = logging::APP_COMMANDS_TARGET;

logging::Field path_field(fs::path const& path)
{
    return { "path", logging::DebugText { logging::debug_quoted(path.string()) } };
}

} // namespace

Json CameraInfo::to_json() const
{
    return Json { { "device_path", device_path }, { "name", name }, { "available", available } };
}

// Scans the tool's output line by line and returns the value of the first line that has both a
// matching label and a colon. The label match is case-sensitive, so "Driver name" does not count
// as "Name". Returns nullopt when no line qualifies.
std::optional<std::string> camera_name_from_info(std::string_view output)
{
    auto text = utf8_lossy(output);
    // rest and line are views into text, so text has to outlive the loop; the result is copied
    // into its own string before returning.
    std::string_view rest = text;
    while (!rest.empty()) {
        auto end = rest.find('\n');
        auto line = rest.substr(0, end);
        // Without a final newline, end is npos: the substr above has taken the whole remainder,
        // and clearing rest ends the loop.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.find("Card name") == std::string_view::npos && line.find("Name") == std::string_view::npos)
            continue;
        auto colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        auto after = line.substr(colon + 1);
        // Keeps what lies between the first and second colon, or up to the line's end if there is
        // no second. "Card name : HD Cam: HD Cam" gives "HD Cam".
        return std::string(trim_whitespace(after.substr(0, after.find(':'))));
    }
    return std::nullopt;
}

std::optional<std::string> get_camera_name_linux(Tools const& tools, std::string const& device_path)
{
    process::ProcessOptions options;
    // The limit applies to one device, and list_cameras asks the devices one after another, so a
    // listing may wait this long for each unresponsive one.
    options.timeout = tools.run_limits.camera_name;
    auto ran = process::run_process(tools.v4l2_ctl, { "--device", device_path, "--info" }, options);
    if (!ran)
        return std::nullopt;
    return camera_name_from_info(ran->stdout_bytes);
}

// On success the list holds at least one camera, in directory iteration order, which is not
// sorted. Both a directory that cannot be opened and one without matches end in the same error.
Result<std::vector<CameraInfo>> list_cameras(Tools const& tools)
{
    std::vector<CameraInfo> cameras;
    std::error_code error;
    fs::directory_iterator entries(tools.device_dir, error);
    if (!error) {
        // If advancing fails, the scan stops and the cameras gathered so far are still returned.
        for (auto it = entries; it != fs::directory_iterator(); it.increment(error)) {
            if (error)
                break;
            auto name = it->path().filename().string();
            // The name later goes into JSON and the configuration as text, so one that is not
            // valid UTF-8 is skipped. The prefix is the only other test: "video0" and "video10"
            // both pass.
            if (!is_valid_utf8(name) || !name.starts_with("video"))
                continue;
            auto device_path = (tools.device_dir / name).string();
            auto camera_name = get_camera_name_linux(tools, device_path);
            // A device whose name cannot be read is still listed, under a label made from its
            // path, such as "Cámara /dev/video0".
            cameras.push_back(
                { device_path, camera_name ? *camera_name : fmt::format("Cámara {}", device_path), true });
        }
    }
    if (cameras.empty())
        return fail_text("No se encontraron cámaras USB en /dev/video*");
    return cameras;
}

// Lists all cameras again and picks one by exact path text, so another path to the same device,
// such as a symlink, is not found.
Result<CameraInfo> get_camera_info(Tools const& tools, std::string const& device_path)
{
    auto cameras = TRY(list_cameras(tools));
    auto found = std::find_if(
        cameras.begin(), cameras.end(), [&](CameraInfo const& camera) { return camera.device_path == device_path; });
    if (found == cameras.end())
        return fail("Cámara no encontrada: {}", device_path);
    return *found;
}

// Checks that the path exists before the slower listing, which runs the external tool. A missing
// or unlisted device comes back as an error, not as false.
Result<bool> test_camera(Tools const& tools, std::string const& device_path)
{
    logging::debug(DETECTOR_COMMANDS_TARGET, "Probando acceso a camara: {}", device_path);
    auto path = path_from_text(device_path);
    std::error_code error;
    // The order matters: path is tested before it is dereferenced, and error is read only after
    // status has set it.
    if (!path || !fs::exists(fs::status(*path, error)) || error)
        return fail("Dispositivo no existe: {}", device_path);
    auto camera = TRY(get_camera_info(tools, device_path));
    return camera.available;
}

// Succeeds only when the configuration holds a text value. A missing section, a missing key and a
// value of another type all end in "No camera selected", while an unreadable or unparsable file
// has its own error.
Result<std::string> get_selected_camera(ipc::AppHandle const& app)
{
    logging::debug(DETECTOR_COMMANDS_TARGET, "Leyendo camara seleccionada");
    auto path = config::user_config_path(app.paths());
    if (!path) {
        std::string text = "application configuration directory unknown";
        logging::error(DETECTOR_COMMANDS_TARGET, "Error obteniendo directorio de configuracion: {}", text);
        return fail("Failed to get app config dir: {}", text);
    }
    logging::log_fields(
        logging::Level::Debug, DETECTOR_COMMANDS_TARGET, { path_field(*path) }, "Leyendo configuracion desde archivo");
    std::error_code error;
    if (!fs::exists(*path, error)) {
        logging::log_fields(logging::Level::Warn, DETECTOR_COMMANDS_TARGET, { path_field(*path) },
            "Archivo de configuracion no existe");
        return fail_text("Config file does not exist");
    }
    auto text = config::read_text_file(*path);
    if (!text || !is_valid_utf8(*text)) {
        auto reason = text ? std::string("stream did not contain valid UTF-8") : text.error();
        logging::error(DETECTOR_COMMANDS_TARGET, "Error leyendo archivo de configuracion: {}", reason);
        return fail("Failed to read config file: {}", reason);
    }
    auto tree = config::parse_yaml(*text);
    if (!tree) {
        logging::error(DETECTOR_COMMANDS_TARGET, "Error parseando YAML: {}", tree.error());
        return fail("Failed to parse config file: {}", tree.error());
    }
    // A root that is not a map is replaced by a null node, which fails the IsMap test below and so
    // ends like a missing section.
    auto cabinet = tree->IsMap() ? config::yaml::find_entry(*tree, "cabinet") : YAML::Node();
    if (!cabinet.IsDefined() || !cabinet.IsMap()) {
        logging::warn(DETECTOR_COMMANDS_TARGET, "Seccion 'cabinet' no encontrada en configuracion");
    } else if (auto selected = config::yaml::find_entry(cabinet, "selected_camera"); !selected.IsDefined()) {
        logging::debug(DETECTOR_COMMANDS_TARGET, "selected_camera no encontrada en cabinet");
    } else if (selected.IsScalar() || selected.IsNull()) {
        auto value = config::yaml::resolve_scalar(selected);
        // A null or a scalar that resolves to another kind is logged and falls through to the
        // common failure, so callers never receive it as a device path.
        if (value.kind == config::yaml::ScalarValue::Kind::Text && !selected.IsNull()) {
            logging::debug(DETECTOR_COMMANDS_TARGET, "Camara encontrada: {}", value.text);
            return value.text;
        }
        logging::warn(DETECTOR_COMMANDS_TARGET, "selected_camera no es string: {}", value.text);
    } else {
        logging::warn(DETECTOR_COMMANDS_TARGET, "selected_camera no es string: {}",
            selected.IsSequence() ? "Sequence" : "Mapping");
    }
    logging::debug(DETECTOR_COMMANDS_TARGET, "No hay camara seleccionada");
    return fail_text("No camera selected");
}

// Changes one key and writes the whole document back. Every failure before save_text returns
// without a save having been tried.
Result<void> set_selected_camera(ipc::AppHandle const& app, std::string const& device_path)
{
    using Step = config::ConfigFile::Step;
    logging::debug(DETECTOR_COMMANDS_TARGET, "Guardando camara seleccionada: {}", device_path);

    // Turns the step at which ConfigFile failed into this command's error text. ConfigDir and
    // Missing return without logging here; the Missing case is logged by the caller below. Write
    // and Rename share the message after the switch.
    auto failed = [&](config::ConfigFile::Failure const& failure) -> Unexpected {
        switch (failure.step) {
        case Step::ConfigDir:
            return fail("Failed to get app config dir: {}", failure.text);
        case Step::Missing:
            return fail_text("Config file does not exist");
        case Step::Read:
            logging::error(DETECTOR_COMMANDS_TARGET, "Error leyendo archivo de configuracion: {}", failure.text);
            return fail("Failed to read config file: {}", failure.text);
        case Step::Serialize:
            logging::error(DETECTOR_COMMANDS_TARGET, "Error serializando YAML: {}", failure.text);
            return fail("Failed to serialize config: {}", failure.text);
        case Step::Open:
            logging::error(DETECTOR_COMMANDS_TARGET, "Error creando archivo de configuracion: {}", failure.text);
            return fail("Failed to open config file for writing: {}", failure.text);
        case Step::Sync:
            logging::error(DETECTOR_COMMANDS_TARGET, "Error sincronizando archivo de configuracion: {}", failure.text);
            return fail("Failed to sync config file: {}", failure.text);
        case Step::Write:
        case Step::Rename:
            break;
        }
        logging::error(DETECTOR_COMMANDS_TARGET, "Error escribiendo archivo de configuracion: {}", failure.text);
        return fail("Failed to write config file: {}", failure.text);
    };

    // This lookup only feeds the debug line. A missing path is ignored here because open_user
    // reports its own failure next.
    if (auto path = config::user_config_path(app.paths()))
        logging::log_fields(logging::Level::Debug, DETECTOR_COMMANDS_TARGET, { path_field(*path) },
            "Ruta del archivo de configuracion");
    // Locked from the read to the rename, so a concurrent writer of another key is not lost.
    auto file = config::ConfigFile::open_user(app);
    if (!file) {
        if (file.error().step == Step::Missing) {
            auto path = config::user_config_path(app.paths());
            logging::log_fields(logging::Level::Warn, DETECTOR_COMMANDS_TARGET,
                { path_field(path ? *path : fs::path()) }, "Archivo de configuracion no existe");
        }
        return failed(file.error());
    }
    logging::debug(DETECTOR_COMMANDS_TARGET, "Archivo leido exitosamente, tamanio: {} bytes", file->text().size());
    auto tree = file->parse();
    if (!tree) {
        logging::error(DETECTOR_COMMANDS_TARGET, "Error parseando YAML: {}", tree.error());
        return fail("Failed to parse config file: {}", tree.error());
    }
    // yaml-cpp signals node errors by throwing, so they are caught here and returned as a Result
    // like the other failures.
    try {
        auto cabinet = tree->IsMap() ? config::yaml::find_entry(*tree, "cabinet") : YAML::Node();
        // The section is required, not created: a file without a cabinet map is rejected and left
        // as it was.
        if (!cabinet.IsDefined() || !cabinet.IsMap()) {
            logging::error(DETECTOR_COMMANDS_TARGET, "Seccion 'cabinet' no encontrada en el YAML");
            return fail_text("Config structure is invalid: 'cabinet' section not found");
        }
        // YAML::Node copies share their data, so assigning through cabinet also changes tree,
        // which is emitted below. The key is added if absent and replaced if present.
        cabinet["selected_camera"] = config::quoted_text(device_path);
    } catch (YAML::Exception const& error) {
        logging::error(DETECTOR_COMMANDS_TARGET, "Error parseando YAML: {}", error.what());
        return fail("Failed to parse config file: {}", error.what());
    }
    logging::debug(DETECTOR_COMMANDS_TARGET, "selected_camera actualizada a: {}", device_path);
    // Emitting comes before the backup and the save, so a serialization error returns with neither
    // attempted.
    auto text = config::emit_yaml(*tree);
    if (!text) {
        logging::error(DETECTOR_COMMANDS_TARGET, "Error serializando YAML: {}", text.error());
        return fail("Failed to serialize config: {}", text.error());
    }
    // A failed copy does not stop the write.
    (void)file->backup_to(file->path().parent_path() / "default.yaml.camera.bak");
    // The backup has to come before this call, since afterwards the file no longer holds the
    // earlier selection.
    if (auto saved = file->save_text(*text); !saved)
        return failed(saved.error());
    logging::log_fields(logging::Level::Info, DETECTOR_COMMANDS_TARGET,
        { { "device", logging::DebugText { logging::debug_quoted(device_path) } }, path_field(file->path()) },
        "Camara guardada exitosamente");
    return {};
}

} // namespace tarvo::camera
