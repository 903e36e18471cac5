/*
 * Takes a recording through the phases Idle, Starting, Recording, Stopping and back to Idle, with
 * the phase, the file path and the ffmpeg child all held in one guarded state. A start claims the
 * phase, launches ffmpeg and polls until the capture file has bytes. A stop moves the child out of
 * the state, ends it, goes back to Idle and only then remuxes, makes the thumbnail and hands
 * compression to a detached thread. Slow work is done on objects moved or copied out under the
 * lock, so status() can answer meanwhile. The capture path is not stored: start and stop both
 * derive it from the final path.
 */
#include "camera/recorder.hpp"

#include <csignal>
#include <ctime>
#include <system_error>
#include <thread>

#include "camera/store.hpp"
#include "core/utf8.hpp"
#include "ipc/app_handle.hpp"
#include "logging/log.hpp"

namespace tarvo::camera {
namespace {

namespace fs = std::filesystem;
using Monotonic = std::chrono::steady_clock;
using logging::debug_quoted;
constexpr auto RECORDER_TARGET = RECORDER_LOG_TARGET;

std::string exit_text(process::ExitStatus const& status) { return logging::debug_optional(status.code); }

// Converts the path to text before formatting, so an absent path reaches the log as an empty
// optional and not as an empty string.
std::string optional_debug(std::optional<fs::path> const& path)
{
    return logging::debug_optional(path ? std::optional(path->string()) : std::nullopt);
}

// Gives a printable name in every case: "unknown" without a path or a file name, and replacement
// characters where the bytes are not UTF-8. The stop uses the result both as its answer and as its
// key in the finalising set.
std::string final_name(std::optional<fs::path> const& path)
{
    if (!path || path->filename().empty())
        return "unknown";
    return utf8_lossy(path->filename().string());
}

// "recording_x.mp4" becomes "recording_x.mkv" in the same directory. Start and stop must both go
// through here, or the stop would look for a capture that ffmpeg wrote elsewhere.
fs::path capture_path_of(fs::path final_path) { return final_path.replace_extension("mkv"); }

// On an error fs::file_size returns the largest value of its type, which would pass a "greater
// than 0" test. Mapping errors to 0 lets callers treat a missing file and an empty one alike.
std::uint64_t file_size_or_zero(fs::path const& path)
{
    std::error_code error;
    auto size = fs::file_size(path, error);
    return error ? 0 : size;
}

std::vector<logging::Field> state_fields(
    bool is_recording, std::optional<std::uint64_t> index, std::optional<fs::path> const& output)
{
    return {
        { "is_recording", is_recording },
        { "camera_index", logging::DebugText { logging::debug_optional(index) } },
        { "output_path", logging::DebugText { optional_debug(output) } },
    };
}

} // namespace

// The name has a resolution of one second, so two calls within the same second give the same text;
// start_with_index deals with that clash. The formatted time takes 19 characters and a terminator,
// well inside the 32 bytes.
std::string generate_recording_filename(WallClock::time_point now)
{
    auto seconds = WallClock::to_time_t(now);
    std::tm utc {};
    ::gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d_%H-%M-%S", &utc);
    return fmt::format("recording_{}.mp4", text);
}

// Scans back from the end to the first character that is not a digit, then builds the number:
// "/dev/video12" leaves "12", and the value goes 0, 1, 12. The index is used for the state and the
// logs, while ffmpeg gets the device path itself.
std::uint64_t camera_index_from_path(std::string_view device_path)
{
    auto start = device_path.size();
    while (start > 0 && device_path[start - 1] >= '0' && device_path[start - 1] <= '9')
        --start;
    auto digits = device_path.substr(start);
    // The largest 64-bit value has 20 digits, so a longer run is refused unread, even if it is
    // padded with zeros. Runs of exactly 20 digits still need the overflow test below.
    if (digits.empty() || digits.size() > 20)
        return 0;
    std::uint64_t value = 0;
    for (char c : digits) {
        auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, because unsigned overflow would wrap silently. With value
        // 1844674407370955161 the digit 5 still fits and gives the 64-bit maximum, while the digit
        // 6 lowers the bound to 1844674407370955160 and the result is 0.
        if (value > (UINT64_MAX - digit) / 10)
            return 0;
        value = value * 10 + digit;
    }
    return value;
}

std::vector<std::string> capture_args(std::string const& device, std::string const& capture_path)
{
    // "-flush_packets 1" puts the Matroska header on disk with the first encoded frame, which is
    // what the start waits for.
    return { "-f", "v4l2", "-input_format", "mjpeg", "-video_size", "640x480", "-framerate", "30", "-i", device, "-c:v",
        "libx264", "-preset", "ultrafast", "-crf", "23", "-pix_fmt", "yuv420p", "-flush_packets", "1", "-y",
        capture_path };
}

Recorder::Recorder(Tools tools, RecorderTimings timings)
    : m_tools(std::move(tools))
    , m_timings(timings)
{
}

Recorder& Recorder::instance()
{
    // Lives as long as the process: nothing is stopped or finalised at exit.
    static auto* recorder = new Recorder();
    return *recorder;
}

// The index is only derived here; the whole start, with its check for a running recording, happens
// in start_with_index.
Result<std::string> Recorder::start(ipc::AppPaths const& paths, std::string const& device_path)
{
    auto index = camera_index_from_path(device_path);
    logging::debug(RECORDER_TARGET, "Iniciando grabacion por device_path: {} -> indice: {}", device_path, index);
    return start_with_index(paths, index, device_path);
}

// Leaves the child and the finalising set alone. The callers have already moved or reset any
// child, and a stop calls this while its name must stay reserved for the remux that follows.
void Recorder::back_to_idle()
{
    m_state.with_locked([](State& state) {
        state.phase = Phase::Idle;
        state.camera_index.reset();
        state.output_path.reset();
        state.start_time.reset();
    });
}

// Claims the recorder by moving Idle to Starting, prepares the paths, launches ffmpeg and leaves
// the confirmation to confirm_start. From the claim on, each failing return must first call
// back_to_idle, or the phase would stay at Starting and refuse later starts.
Result<std::string> Recorder::start_with_index(
    ipc::AppPaths const& paths, std::uint64_t index, std::string const& device_path)
{
    logging::debug(RECORDER_TARGET, "Iniciando start_recording con camara indice: {}", index);
    // Starting counts as busy, so two starts that arrive together launch one ffmpeg.
    bool refused = m_state.with_locked([&](State& state) {
        logging::log_fields(logging::Level::Debug, RECORDER_TARGET,
            state_fields(state.phase == Phase::Recording || state.phase == Phase::Stopping, state.camera_index,
                state.output_path),
            "Recording state");
        // The test and the change to Starting share one lock. Split in two, both of two
        // simultaneous callers could find Idle and go on.
        if (state.phase != Phase::Idle)
            return true;
        state.phase = Phase::Starting;
        return false;
    });
    if (refused) {
        logging::warn(RECORDER_TARGET, "Ya hay una grabacion en curso");
        return fail_text("Ya hay una grabación en curso");
    }

    auto dir = get_recordings_dir(paths);
    if (!dir) {
        back_to_idle();
        return fail_text(dir.error());
    }
    // A stop still remuxing a capture of this name would lose it to "-y": wait for the next second.
    std::string name;
    while (true) {
        name = generate_recording_filename(WallClock::now());
        bool taken = m_state.with_locked([&](State& state) { return state.finalising.contains(name); });
        if (!taken)
            break;
        // The extra millisecond matters on an exact second, where rounding up would give the
        // present moment and no wait. At 5.000 s the target is 6.000 s; at 5.400 s it is also
        // 6.000 s, a sleep of 600 ms.
        auto now = WallClock::now();
        auto next = std::chrono::ceil<std::chrono::seconds>(now + std::chrono::milliseconds(1));
        std::this_thread::sleep_for(next - now);
    }
    auto final_path = *dir / name;
    logging::info(
        RECORDER_TARGET, "Iniciando grabacion desde camara {} a: {}", index, debug_quoted(final_path.string()));
    auto capture = capture_path_of(final_path);
    // The lossy conversion changes the text only when it holds invalid UTF-8, so a difference
    // means the path cannot be passed on faithfully as text.
    if (utf8_lossy(capture.string()) != capture.string()) {
        back_to_idle();
        return fail_text("recording path contains non-UTF-8 characters");
    }

    auto args = capture_args(device_path, capture.string());
    // The quoted command line is put together only when debug logging is on; it serves the log,
    // and ffmpeg gets its arguments as a list.
    if (logging::enabled(logging::Level::Debug, RECORDER_TARGET)) {
        std::string line = debug_quoted(m_tools.ffmpeg);
        for (auto const& arg : args)
            line += " " + debug_quoted(arg);
        logging::debug(RECORDER_TARGET, "Ejecutando comando: {}", line);
    }
    auto child = process::Child::start(m_tools.ffmpeg, args);
    if (!child) {
        back_to_idle();
        return fail("Error iniciando ffmpeg: {}. Asegúrate de que ffmpeg esté "
                    "instalado (brew install ffmpeg).",
            child.error());
    }
    // Ownership of the child passes to confirm_start, which takes it out of the state again on its
    // failing returns. That leaves just the phase and the descriptive fields to reset here.
    auto confirmed = confirm_start(std::move(*child), final_path, capture, index);
    if (!confirmed) {
        back_to_idle();
        return confirmed;
    }
    logging::info(RECORDER_TARGET, "Grabacion iniciada: {}", *confirmed);
    return confirmed;
}

// Parks the child in the shared state, then looks at it repeatedly until one of three ends:
// confirmed, ended early or out of time. With the default timings the first look comes after 100
// ms and later ones every 50 ms, up to 3000 ms counted from the launch.
Result<std::string> Recorder::confirm_start(
    process::Child child, fs::path const& final_path, fs::path const& capture_path, std::uint64_t index)
{
    auto launched = Monotonic::now();
    m_state.with_locked([&](State& state) { state.child.emplace(std::move(child)); });
    std::this_thread::sleep_for(m_timings.first_look);
    while (true) {
        // Confirmed only while ffmpeg runs and its capture has reached the disk: a dead camera ends
        // ffmpeg a few hundred milliseconds after the launch.
        bool written = file_size_or_zero(capture_path) > 0;
        // The locked block only records what it found in these variables. The messages, the
        // reading of ffmpeg's error output and the waiting follow once the lock is released.
        std::optional<process::Child> ended;
        std::optional<std::string> failure;
        bool confirmed = false;
        m_state.with_locked([&](State& state) {
            if (!state.child)
                return;
            // Two layers to tell apart: a failed result means the process could not be checked,
            // while a successful but empty one means it is still running.
            auto status = state.child->try_wait();
            if (!status) {
                failure = fmt::format("Error verificando proceso ffmpeg: {}", status.error());
                state.child.reset();
                return;
            }
            // Checked before the capture size, so an ffmpeg that wrote some bytes and then died
            // counts as a failed start.
            if (*status) {
                ended.emplace(std::move(*state.child));
                state.child.reset();
                return;
            }
            if (!written)
                return;
            logging::debug(RECORDER_TARGET, "Proceso ffmpeg sigue vivo (PID: {})", state.child->pid());
            // Phase, time, path and index change under one lock, so a stop that sees Recording
            // also finds the path and start time it needs.
            state.phase = Phase::Recording;
            state.start_time = WallClock::now();
            state.output_path = final_path;
            state.camera_index = index;
            logging::log_fields(logging::Level::Debug, RECORDER_TARGET,
                { { "is_recording", true },
                    { "start_time",
                        logging::DebugText { fmt::format("{}", state.start_time->time_since_epoch().count()) } },
                    { "output_path", logging::DebugText { optional_debug(state.output_path) } },
                    { "camera_index", logging::DebugText { fmt::format("Some({})", index) } } },
                "Recording state updated");
            confirmed = true;
        });
        if (confirmed)
            return final_path.filename().string();
        if (failure)
            return fail_text(*failure);
        if (ended) {
            // The locked block handed out the child without its status, so the status is asked for
            // again here for the message.
            auto status = ended->try_wait();
            auto line = ended->last_error_line();
            auto valid = line && utf8_lossy(*line) == *line;
            return fail("ffmpeg terminó prematuramente (código: {}). Stderr: {}",
                status && *status ? exit_text(**status) : std::string("None"), valid ? *line : "sin información");
        }
        if (Monotonic::now() - launched >= m_timings.start_limit) {
            // The child is moved out under the lock and ended outside it, since abandon can wait
            // for three steps of a second each by default.
            std::optional<process::Child> stuck;
            m_state.with_locked([&](State& state) {
                if (state.child)
                    stuck.emplace(std::move(*state.child));
                state.child.reset();
            });
            if (stuck)
                abandon(*stuck);
            // Removed after ffmpeg has been told to end, so the unconfirmed capture does not stay
            // behind in the recordings directory. A file that was never created is no problem, as
            // the error is ignored.
            std::error_code ignored;
            fs::remove(capture_path, ignored);
            return fail_text("Timeout esperando inicio de ffmpeg (3s)");
        }
        std::this_thread::sleep_for(m_timings.look_every);
    }
}

// Escalates from a polite "q" through SIGTERM to SIGKILL and returns as soon as a wait reports the
// end. The capture is thrown away afterwards, so the waits are much shorter than those of
// end_ffmpeg, which has a recording to save.
void Recorder::abandon(process::Child& child)
{
    (void)child.write_input("q\n");
    child.close_input();
    if (child.wait_for(m_timings.abandon_step))
        return;
    child.send_signal(SIGTERM);
    if (child.wait_for(m_timings.abandon_step))
        return;
    child.send_signal(SIGKILL);
    child.wait_for(m_timings.abandon_step);
}

// Stopping still counts as recording, while Starting does not, because nothing is confirmed yet.
// When idle the answer is false, 0 seconds and a null file name, since back_to_idle clears the
// path.
Json Recorder::status() const
{
    return m_state.with_locked([](State const& state) {
        bool recording = state.phase == Phase::Recording || state.phase == Phase::Stopping;
        std::uint64_t elapsed = 0;
        if (recording && state.start_time) {
            auto since = WallClock::now() - *state.start_time;
            // The wall clock can be set back during a recording. Without this test the negative
            // difference would turn into a huge unsigned number; with it the elapsed time stays 0.
            // Fractions are cut, so 2.9 s reports 2.
            if (since.count() > 0)
                elapsed = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
        }
        Json reply;
        reply["is_recording"] = recording;
        reply["elapsed_seconds"] = elapsed;
        reply["output_filename"] = state.output_path ? Json(final_name(state.output_path)) : Json();
        return reply;
    });
}

// Copies what it needs out of the state, ends ffmpeg, frees the recorder and then finishes the
// files. Problems while remuxing, making the thumbnail or compressing are logged and do not fail
// the call: once a recording was running, the caller gets its name.
Result<std::string> Recorder::stop(ipc::AppPaths const& paths)
{
    logging::debug(RECORDER_TARGET, "Iniciando stop_recording");
    std::string name;
    std::optional<fs::path> final_path;
    std::optional<WallClock::time_point> start_time;
    std::optional<process::Child> child;
    // Only a confirmed recording is stopped; a second stop while one ends answers as idle.
    bool idle = m_state.with_locked([&](State& state) {
        bool recording = state.phase == Phase::Recording || state.phase == Phase::Stopping;
        logging::log_fields(logging::Level::Debug, RECORDER_TARGET,
            state_fields(recording, state.camera_index, state.output_path), "State before stop_recording");
        if (state.phase != Phase::Recording)
            return true;
        name = final_name(state.output_path);
        final_path = state.output_path;
        start_time = state.start_time;
        logging::debug(RECORDER_TARGET, "Datos capturados: filename={}, path={}", name, optional_debug(final_path));
        // Changing the phase, taking the child and reserving the name happen in one locked step. A
        // second stop then finds Stopping and is refused, and a later start already sees the name
        // as taken.
        state.phase = Phase::Stopping;
        if (state.child)
            child.emplace(std::move(*state.child));
        state.child.reset();
        state.finalising.insert(name);
        return false;
    });
    if (idle) {
        logging::error(RECORDER_TARGET, "No hay grabacion en curso");
        return fail_text("No hay grabación en curso");
    }

    if (child) {
        // Runs without the lock, as ending ffmpeg can take many seconds and status() must keep
        // answering.
        end_ffmpeg(*child);
        child.reset();
    }
    // Idle is set before the remux, so a new recording can begin while this one is still being
    // finished. The finalising entry keeps the two from sharing a file name.
    back_to_idle();

    std::optional<fs::path> capture;
    if (final_path)
        capture = capture_path_of(*final_path);
    if (capture && final_path)
        remux(*capture, *final_path);

    // The remux may leave no final file, for instance when the capture was too small, and then
    // there is nothing to picture or compress.
    if (final_path && file_size_or_zero(*final_path) > 0) {
        auto thumbnail = generate_video_thumbnail(m_tools, paths, *final_path, name);
        if (!thumbnail)
            logging::warn(RECORDER_TARGET, "Error generando thumbnail: {}", thumbnail.error());
        else
            logging::debug(RECORDER_TARGET, "Thumbnail generado: {}", debug_quoted(thumbnail->string()));
        // A thread of its own: the encoding takes minutes and must not hold a pool thread.
        std::thread([tools = m_tools, video = *final_path] {
            // The lambda holds its own copies of the tools and the path, because this thread goes
            // on after stop has returned and its locals are gone.
            auto compressed = compress_recording(tools, video);
            if (!compressed)
                logging::warn(RECORDER_TARGET, "Error comprimiendo video: {}", compressed.error());
        }).detach();
    }
    logging::info(RECORDER_TARGET, "Grabacion detenida: {}", name);

    if (final_path) {
        std::error_code error;
        if (!fs::exists(*final_path, error)) {
            logging::warn(RECORDER_TARGET, "Archivo de video no encontrado: {}", debug_quoted(final_path->string()));
        } else {
            auto size = fs::file_size(*final_path, error);
            if (error) {
                logging::warn(RECORDER_TARGET, "No se pudo obtener informacion del archivo: {}", error.message());
            } else {
                double duration = 0;
                if (!start_time) {
                    logging::warn(RECORDER_TARGET, "No se pudo determinar la duracion: start_time era None");
                } else if (auto since = WallClock::now() - *start_time; since.count() > 0) {
                    duration = std::chrono::duration<double>(since).count();
                }
                logging::log_fields(logging::Level::Info, RECORDER_TARGET,
                    { { "path", logging::DebugText { debug_quoted(final_path->string()) } },
                        { "size_bytes", static_cast<std::uint64_t>(size) }, { "duration_secs", duration } },
                    "Grabacion completada");
                if (duration < 1.0)
                    logging::warn(RECORDER_TARGET, "Duracion calculada es 0 - posible problema de timing");
            }
        }
    }
    // Releases the name as the last step, after the remux and the thumbnail. Released earlier, a
    // start within the same second could reuse the capture name that the remux is still reading.
    m_state.with_locked([&](State& state) { state.finalising.erase(name); });
    return name;
}

// Gives ffmpeg time to close its file: "q" first, then a look every 200 ms for up to 10 s, then
// SIGTERM with 2 s, then SIGKILL with a pause of 1 s and a wait of up to 2 s. With these defaults
// it takes about 15 s at worst.
void Recorder::end_ffmpeg(process::Child& child)
{
    logging::debug(RECORDER_TARGET, "Deteniendo proceso ffmpeg");
    if (child.has_input()) {
        logging::debug(RECORDER_TARGET, "Enviando 'q' a ffmpeg");
        // An ffmpeg that already ended answers EPIPE, which changes nothing here.
        (void)child.write_input("q\n");
        child.close_input();
    }
    auto asked = Monotonic::now();
    while (true) {
        auto status = child.try_wait();
        // If the process cannot even be polled, waiting for a polite end has no signal to go by,
        // so it is killed at once and given the pause and the term limit together, 3 s by default.
        if (!status) {
            logging::warn(RECORDER_TARGET, "Error verificando proceso: {}", status.error());
            child.send_signal(SIGKILL);
            child.wait_for(m_timings.kill_pause + m_timings.term_limit);
            break;
        }
        if (*status) {
            logging::debug(RECORDER_TARGET, "ffmpeg terminado con codigo: {}", exit_text(**status));
            break;
        }
        if (Monotonic::now() - asked > m_timings.quit_limit) {
            // SIGTERM still lets ffmpeg close the Matroska file; SIGKILL leaves only a header.
            logging::warn(
                RECORDER_TARGET, "ffmpeg no termino tras 'q' en {} ms, enviando SIGTERM", m_timings.quit_limit.count());
            child.send_signal(SIGTERM);
            if (child.wait_for(m_timings.term_limit))
                break;
            logging::warn(RECORDER_TARGET, "ffmpeg no termino tras SIGTERM, forzando cierre (SIGKILL)");
            child.send_signal(SIGKILL);
            std::this_thread::sleep_for(m_timings.kill_pause);
            child.wait_for(m_timings.term_limit);
            break;
        }
        std::this_thread::sleep_for(m_timings.stop_look);
    }
    logging::debug(RECORDER_TARGET, "Proceso de grabacion detenido");
}

// Copies the streams into an MP4 without encoding again and deletes the capture only after ffmpeg
// reports success. Any other outcome moves the capture over the final name, replacing whatever a
// failed run left there.
void Recorder::remux(fs::path const& capture, fs::path const& final_path)
{
    std::error_code error;
    if (!fs::exists(capture, error)) {
        logging::warn(RECORDER_TARGET, "Archivo MKV no existe: {}", debug_quoted(capture.string()));
        return;
    }
    auto size = file_size_or_zero(capture);
    logging::debug(RECORDER_TARGET, "Archivo MKV: {} bytes", size);
    // A capture of 1024 bytes or less is dropped and no final file appears; one of 1025 bytes is
    // remuxed.
    if (size <= 1024) {
        logging::warn(RECORDER_TARGET, "Archivo MKV muy pequeno ({} bytes), probablemente sin datos", size);
        fs::remove(capture, error);
        return;
    }
    logging::debug(RECORDER_TARGET, "Remuxeando MKV -> MP4");
    process::ProcessOptions options;
    options.timeout = m_tools.run_limits.remux;
    auto ran = process::run_process(m_tools.ffmpeg,
        { "-i", capture.string(), "-c", "copy", "-movflags", "+faststart", "-y", final_path.string() }, options);
    if (ran && ran->success()) {
        logging::debug(RECORDER_TARGET, "Remuxeo exitoso");
        fs::remove(capture, error);
        return;
    }
    // Separates an ffmpeg that could not be launched from one that ran and failed. In the second
    // case its last line of error output is logged if there is a result, otherwise the error text.
    if (!ran && ran.error().step == process::ProcessStep::Spawn)
        logging::warn(RECORDER_TARGET, "No se pudo ejecutar remuxeo: {}", ran.error().text);
    else
        logging::warn(
            RECORDER_TARGET, "Error en remuxeo: {}", ran ? last_output_line(ran->stderr_bytes) : ran.error().text);
    // The recording is kept under its final name even when it could not be remuxed.
    fs::rename(capture, final_path, error);
}

} // namespace tarvo::camera
