/*
 * Keeps the recordings and thumbnails directories: it lists, reads, deletes and compresses videos,
 * makes their thumbnails and links a video to an event in the database. Names and paths from
 * callers are resolved with links followed and compared with the allowed directory before a file
 * is read, described or deleted. The full listing runs ffprobe and ffmpeg and remembers their
 * results in a process-wide cache, while the fast listing only looks at the file system. Work by
 * outside programs goes through process::run_process with a time limit from the tools.
 */
#include "camera/store.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "core/guarded.hpp"
#include "core/path_text.hpp"
#include "core/utf8.hpp"
#include "db/database.hpp"
#include "ipc/app_handle.hpp"
#include "logging/log.hpp"
#include "process/process.hpp"

namespace tarvo::camera {
namespace {

namespace fs = std::filesystem;
constexpr auto STORE_TARGET = RECORDER_LOG_TARGET;
constexpr auto STORE_COMMANDS_TARGET = logging::APP_COMMANDS_TARGET;
using logging::debug_quoted;

std::string system_text(int error) { return std::strerror(error); }

// Two forms of the same modification time: whole seconds go into the listings, and the nanosecond
// form goes into the cache keys, where two writes within one second must still differ.
struct FileStatus {
    std::uint64_t size = 0;
    std::uint64_t seconds = 0; // modification time, 0 before the epoch
    std::int64_t nanoseconds = 0; // the full modification time, for the caches
};

// With follow_links the figures are those of a link's target, otherwise those of the link itself.
// Any failure, a missing file included, gives an empty result.
std::optional<FileStatus> file_status(fs::path const& path, bool follow_links)
{
    struct stat info { };
    int rc = follow_links ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
    if (rc != 0)
        return std::nullopt;
    FileStatus status;
    status.size = static_cast<std::uint64_t>(info.st_size);
    status.seconds = info.st_mtim.tv_sec > 0 ? static_cast<std::uint64_t>(info.st_mtim.tv_sec) : 0;
    // Seconds and fraction are joined in one number: 2 s and 500 ns give 2,000,000,500.
    status.nanoseconds = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
    return status;
}

// Component by component, the directory itself included.
bool lies_within(fs::path const& path, fs::path const& dir)
{
    // Comparing whole components keeps "/data/recordings-old/a.mp4" out of "/data/recordings",
    // which a plain text prefix would let in. Both paths must already be resolved, because ".." is
    // compared here like any other name.
    auto inner = path.begin();
    for (auto const& part : dir) {
        // A directory written with a trailing slash ends in an empty component, which has no
        // partner in the inner path and would make the comparison fail.
        if (part.empty())
            continue;
        if (inner == path.end() || *inner != part)
            return false;
        ++inner;
    }
    return true;
}

// Creates the directory on demand, parents included; one that already exists is no error. Callers
// can therefore list or canonicalise the result right away. The word in `what` only serves the
// error message.
Result<fs::path> resolve_dir(ipc::AppPaths const& paths, char const* leaf, char const* what)
{
    if (!paths.local_data_dir)
        return fail_text("No se pudo obtener directorio de datos local");
    auto dir = *paths.local_data_dir / "io.tarvo.ui" / leaf;
    std::error_code error;
    fs::create_directories(dir, error);
    if (error)
        return fail("Error creando directorio de {}: {}", what, error.message());
    return dir;
}

Result<std::string> read_bytes(fs::path const& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail_text(system_text(errno));
    std::string bytes;
    struct stat info { };
    // The size is just a hint that saves reallocations. The loop reads until the end of the file,
    // so a file that grew or shrank since, or a failing fstat, still gives the bytes actually
    // read.
    if (::fstat(fd, &info) == 0 && info.st_size > 0)
        bytes.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[1 << 16];
    while (true) {
        auto got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            bytes.append(buffer, static_cast<std::size_t>(got));
            continue;
        }
        // A signal can interrupt a read before it delivers anything; that is no failure, and the
        // read is repeated.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            // The message is taken before the descriptor is closed, because close may overwrite
            // errno.
            auto text = system_text(errno);
            ::close(fd);
            return fail_text(text);
        }
        break;
    }
    ::close(fd);
    return bytes;
}

// What ffprobe measured, and the thumbnails that could not be made, by file identity: a listing
// of an unchanged directory runs no outside program again.
struct FileKey {
    std::string path;
    std::uint64_t size;
    std::int64_t modified;
    // Gives std::map its order over path, size and time together. A file that is rewritten gets a
    // different key, so the lookup misses and the outside program runs again.
    auto operator<=>(FileKey const&) const = default;
};

struct ListingCache {
    // An entry with an empty duration means the file was probed without a usable answer, which
    // differs from having no entry at all.
    std::map<FileKey, std::optional<double>> durations;
    // Being present is what counts; the stored value is not read.
    std::map<FileKey, bool> failed_thumbnails;
};

// One cache for the whole process, created on the first call. The guard matters because listings
// may run on several threads.
Guarded<ListingCache>& listing_cache()
{
    static Guarded<ListingCache> cache;
    return cache;
}

// Follows links, so replacing the target of a link also changes the key. Without a status there is
// no key, and callers then work without the cache.
std::optional<FileKey> key_of(fs::path const& path)
{
    auto status = file_status(path, true);
    if (!status)
        return std::nullopt;
    return FileKey { path.string(), status->size, status->nanoseconds };
}

std::string name_or_unknown(fs::path const& path)
{
    auto name = path.filename().string();
    return is_valid_utf8(name) ? name : "unknown";
}

// Only looks for "<stem>.jpg" and runs no program, which is what keeps the fast listing fast. A
// path that is not valid UTF-8 counts as absent, since the result is sent on as text.
std::optional<std::string> existing_thumbnail(fs::path const& thumbnails, std::string const& filename)
{
    auto path = thumbnails / (fs::path(filename).stem().string() + ".jpg");
    std::error_code error;
    if (!fs::exists(path, error) || !is_valid_utf8(path.string()))
        return std::nullopt;
    return path.string();
}

// Regular files (links followed) with one of the extensions, in directory order.
Result<std::vector<fs::path>> recording_files(fs::path const& dir, std::vector<std::string_view> const& extensions)
{
    std::error_code error;
    fs::directory_iterator entries(dir, error);
    if (error)
        return fail("Error leyendo directorio de grabaciones: {}", error.message());
    std::vector<fs::path> files;
    // Increments through the error code instead of throwing. A failed increment also turns the
    // iterator into the end, so the loop stops; the test after the loop tells that apart from a
    // complete listing.
    for (auto it = entries; it != fs::directory_iterator(); it.increment(error)) {
        if (error)
            return fail("Error leyendo entrada: {}", error.message());
        auto const& path = it->path();
        auto extension = path.extension().string();
        // The extension comes with its dot, which is cut off before the comparison. The emptiness
        // test must come first, as cutting a character from an empty text would throw. The match
        // is case-sensitive: "A.MP4" is not listed.
        if (extension.empty()
            || std::find(extensions.begin(), extensions.end(), std::string_view(extension).substr(1))
                == extensions.end())
            continue;
        std::error_code ignored;
        if (fs::is_regular_file(path, ignored))
            files.push_back(path);
    }
    if (error)
        return fail("Error leyendo entrada: {}", error.message());
    return files;
}

// The stable sort keeps files with equal timestamps in directory order; timestamps are whole
// seconds, so ties do occur.
void newest_first(std::vector<RecordingInfo>& list)
{
    std::stable_sort(list.begin(), list.end(),
        [](RecordingInfo const& a, RecordingInfo const& b) { return a.timestamp > b.timestamp; });
}

// The directory must exist for this to succeed, which the get_*_dir functions see to by creating
// it.
Result<fs::path> canonical_dir(fs::path const& dir)
{
    std::error_code error;
    auto canonical = fs::canonical(dir, error);
    if (error)
        return fail("Error canonicalizando directorio: {}", error.message());
    return canonical;
}

// The canonical form of a path that may not exist yet: links of the part that exists followed,
// the rest normalised.
fs::path resolved_target(fs::path const& path)
{
    // When the file system cannot resolve the path, for instance for lack of permission, the
    // fallback still folds ".." by text, so the comparison does not run on the raw form.
    std::error_code error;
    auto resolved = fs::weakly_canonical(path, error);
    if (error)
        return path.lexically_normal();
    return resolved;
}

// The front end reads only below the one directory, whatever the text names: links are followed and
// ".." resolved before the path is compared, and before existence is tested.
Result<ipc::JsonText> read_confined(
    fs::path const& path, fs::path const& allowed, std::string_view missing, std::string_view unreadable)
{
    // The system calls stop at the first NUL byte, so a text with one inside would be compared as
    // one path and opened as another.
    if (holds_nul(path.native()))
        return fail("{}{}", missing, debug_quoted(path.string()));
    auto dir = TRY(canonical_dir(allowed));
    // Comes before the existence test, so a path outside gets the same refusal whether or not a
    // file is there.
    if (!lies_within(resolved_target(path), dir))
        return fail_text("Acceso denegado");
    std::error_code error;
    if (!fs::exists(path, error))
        return fail("{}{}", missing, debug_quoted(path.string()));
    auto bytes = read_bytes(path);
    if (!bytes)
        return fail("{}{}", unreadable, bytes.error());
    return ipc::JsonText::byte_array(*bytes);
}

} // namespace

// Absent values are written as null, so the keys are the same in every reply. JSON has no form for
// infinity or NaN, and the duration parser can accept both, so those become null too.
Json RecordingInfo::to_json() const
{
    Json out;
    out["filename"] = filename;
    out["file_path"] = file_path;
    out["file_size"] = file_size;
    out["timestamp"] = timestamp;
    out["duration"] = duration && std::isfinite(*duration) ? Json(*duration) : Json();
    out["session_id"] = session_id ? Json(*session_id) : Json();
    out["thumbnail_path"] = thumbnail_path ? Json(*thumbnail_path) : Json();
    return out;
}

// Drops one final line break, takes what follows the last remaining one, then drops a carriage
// return: "a\nb\r\n" gives "b". Output that ends in an empty line gives an empty text. Used to
// shorten ffmpeg's error output to the line that usually names the cause.
std::string last_output_line(std::string_view bytes)
{
    auto text = utf8_lossy(bytes);
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    auto start = text.rfind('\n');
    auto line = start == std::string::npos ? text : text.substr(start + 1);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

Result<fs::path> get_recordings_dir(ipc::AppPaths const& paths)
{
    return resolve_dir(paths, "recordings", "grabaciones");
}

Result<fs::path> get_thumbnails_dir(ipc::AppPaths const& paths)
{
    return resolve_dir(paths, "thumbnails", "thumbnails");
}

// Strips repeated suffixes, first all ".mp4" and then all ".webm", and the order shows in mixed
// names: "a.webm.mp4" becomes "a.jpg", while "a.mp4.webm" becomes "a.mp4.jpg".
std::string thumbnail_name(std::string const& video_filename)
{
    std::string_view name = video_filename;
    while (name.ends_with(".mp4"))
        name.remove_suffix(4);
    while (name.ends_with(".webm"))
        name.remove_suffix(5);
    return std::string(name) + ".jpg";
}

// An existing thumbnail is returned at once without running ffmpeg, so calling this for every
// listed file is cheap after the first time. The match is by name alone; the content of the video
// is not compared.
Result<fs::path> generate_video_thumbnail(
    Tools const& tools, ipc::AppPaths const& paths, fs::path const& video, std::string const& video_filename)
{
    auto dir = TRY(get_thumbnails_dir(paths));
    auto thumbnail = dir / thumbnail_name(video_filename);
    std::error_code error;
    if (fs::exists(thumbnail, error))
        return thumbnail;
    if (!is_valid_utf8(video.string()))
        return fail_text("Path inválido");
    if (!is_valid_utf8(thumbnail.string()))
        return fail_text("Path thumbnail inválido");
    process::ProcessOptions options;
    options.timeout = tools.run_limits.thumbnail;
    // Takes a single frame one second in and scales it to a width of 320, with the height
    // following the aspect ratio: a 640x480 recording gives 320x240.
    auto ran = process::run_process(tools.ffmpeg,
        { "-i", video.string(), "-ss", "00:00:01.000", "-vframes", "1", "-vf", "scale=320:-1", "-y",
            thumbnail.string() },
        options);
    if (!ran && ran.error().step == process::ProcessStep::Spawn)
        return fail("Error ejecutando ffmpeg: {}", ran.error().text);
    if (!ran)
        return fail("Error generando thumbnail: {}", ran.error().text);
    // Both conditions are needed: ffmpeg can exit successfully without writing a picture, for
    // instance when the video ends before the requested second.
    if (ran->success() && fs::exists(thumbnail, error))
        return thumbnail;
    return fail("Error generando thumbnail: {}", utf8_lossy(ran->stderr_bytes));
}

// Encodes into a temporary neighbour and swaps it in only when it is smaller. Skipping a small
// file or keeping the original counts as success; errors are left for a missing video, a failed
// run or a failed swap.
Result<void> compress_recording(Tools const& tools, fs::path const& video)
{
    std::error_code error;
    if (!fs::exists(video, error))
        return fail("Archivo de video no existe: {}", debug_quoted(video.string()));
    auto status = file_status(video, true);
    // A file whose status cannot be read counts as 0 bytes and is skipped as too small.
    auto size = status ? status->size : 0;
    // The limit is 5,242,880 bytes; a file of exactly that size is compressed.
    constexpr std::uint64_t SMALLEST = 5 * 1024 * 1024;
    if (size < SMALLEST) {
        logging::debug(STORE_TARGET, "Archivo pequeno ({} bytes), omitiendo compresion", size);
        return {};
    }
    logging::debug(STORE_TARGET, "Comprimiendo video: {} ({} bytes)", debug_quoted(video.string()), size);
    auto temporary = video;
    // "x.mp4" becomes "x.compressed.mp4" in the same directory. Staying on one file system is what
    // lets the rename below work, and the ".mp4" ending tells ffmpeg which container to write.
    temporary.replace_extension("compressed.mp4");
    process::ProcessOptions options;
    options.timeout = tools.run_limits.compression;
    auto ran = process::run_process(tools.ffmpeg,
        { "-i", video.string(), "-c:v", "libx264", "-preset", "slow", "-crf", "28", "-pix_fmt", "yuv420p", "-movflags",
            "+faststart", "-y", temporary.string() },
        options);
    if (!ran && ran.error().step == process::ProcessStep::Spawn)
        return fail("Error ejecutando ffmpeg para compresión: {}", ran.error().text);
    // A run that failed or timed out may have left a partial output, so it is removed; after a
    // failed launch, handled above, there is none.
    if (!ran || !ran->success()) {
        fs::remove(temporary, error);
        return fail("Error en compresión: {}", ran ? last_output_line(ran->stderr_bytes) : ran.error().text);
    }
    auto compressed = file_status(temporary, true);
    auto new_size = compressed ? compressed->size : 0;
    // A size of 0 stands for a missing or empty output, which would otherwise look like a perfect
    // reduction.
    if (new_size == 0 || new_size >= size) {
        fs::remove(temporary, error);
        logging::debug(STORE_TARGET, "Compresion no mejoro el tamano, manteniendo original");
        return {};
    }
    // The rename replaces the original in one step, so a reader opening the name finds either the
    // old video or the complete new one.
    if (::rename(temporary.c_str(), video.c_str()) != 0)
        return fail("Error reemplazando archivo comprimido: {}", system_text(errno));
    // The checks above guarantee that the size is not 0 and the new size is smaller, so the
    // unsigned subtraction cannot wrap. From 10,000,000 to 4,000,000 bytes the log says 60%.
    logging::info(STORE_TARGET, "Video comprimido: {} -> {} bytes ({}% reduccion)", size, new_size,
        (size - new_size) * 100 / size);
    return {};
}

// Answers from the cache when the file is unchanged, otherwise asks ffprobe and stores the
// outcome, even an empty one. The lock is held for the lookup and for the store but not while
// ffprobe runs, so two listings at once may both probe the same file.
std::optional<double> probe_duration(Tools const& tools, fs::path const& video)
{
    auto key = key_of(video);
    if (key) {
        // The outer optional says whether there is an entry, the inner one whether that entry has
        // a duration. Flattening them would probe an unreadable file again on every listing.
        auto cached = listing_cache().with_locked([&](ListingCache& cache) -> std::optional<std::optional<double>> {
            auto it = cache.durations.find(*key);
            if (it == cache.durations.end())
                return std::nullopt;
            return it->second;
        });
        if (cached)
            return *cached;
    }
    std::optional<double> duration;
    if (is_valid_utf8(video.string())) {
        process::ProcessOptions options;
        options.timeout = tools.run_limits.probe;
        auto ran = process::run_process(tools.ffprobe,
            { "-v", "error", "-show_entries", "format=duration", "-of", "default=noprint_wrappers=1:nokey=1",
                video.string() },
            options);
        if (ran && ran->success() && is_valid_utf8(ran->stdout_bytes)) {
            auto text = std::string(trim_whitespace(ran->stdout_bytes));
            char* end = nullptr;
            double value = std::strtod(text.c_str(), &end);
            // The number must use up the whole text: "12.48" is accepted, while "N/A" or digits
            // with anything after them leave the duration empty.
            if (!text.empty() && end == text.c_str() + text.size())
                duration = value;
        }
    }
    // Stored under the key taken before the probe. If the file changed meanwhile, its new key does
    // not match this entry and the next listing measures it again.
    if (key)
        listing_cache().with_locked([&](ListingCache& cache) { cache.durations[*key] = duration; });
    return duration;
}

// The complete but slow listing: it may run ffprobe and ffmpeg once for each new or changed file,
// one after the other. A file without a duration or thumbnail still appears, with those fields
// empty.
Result<std::vector<RecordingInfo>> list_recordings(Tools const& tools, ipc::AppPaths const& paths)
{
    logging::debug(STORE_COMMANDS_TARGET, "Listando grabaciones");
    auto dir = TRY(get_recordings_dir(paths));
    auto files = TRY(recording_files(dir, { "mp4" }));
    std::vector<RecordingInfo> list;
    list.reserve(files.size());
    for (auto const& path : files) {
        RecordingInfo info;
        info.filename = name_or_unknown(path);
        if (auto status = file_status(path, true)) {
            info.file_size = status->size;
            info.timestamp = status->seconds;
        }
        info.duration = probe_duration(tools, path);
        // A file whose thumbnail failed is not tried again until it changes.
        auto key = key_of(path);
        bool failed_before = key
            && listing_cache().with_locked([&](ListingCache& cache) { return cache.failed_thumbnails.contains(*key); });
        if (!failed_before) {
            auto thumbnail = generate_video_thumbnail(tools, paths, path, info.filename);
            // A thumbnail that exists under a path that is not UTF-8 is left out of the entry but
            // not remembered as failed; only a failed generation is.
            if (thumbnail && is_valid_utf8(thumbnail->string()))
                info.thumbnail_path = thumbnail->string();
            else if (!thumbnail && key)
                listing_cache().with_locked([&](ListingCache& cache) { cache.failed_thumbnails[*key] = true; });
        }
        info.file_path = utf8_lossy(path.string());
        list.push_back(std::move(info));
    }
    newest_first(list);
    return list;
}

// Runs no outside program: durations are not measured, and a thumbnail is shown only if it already
// exists. Unlike list_recordings it also takes ".webm" files, and for a link it reports the size
// and time of the link itself.
Result<std::vector<RecordingInfo>> list_recordings_fast(ipc::AppPaths const& paths)
{
    auto dir = TRY(get_recordings_dir(paths));
    auto thumbnails = TRY(get_thumbnails_dir(paths));
    auto files = TRY(recording_files(dir, { "webm", "mp4" }));
    std::vector<RecordingInfo> list;
    list.reserve(files.size());
    for (auto const& path : files) {
        RecordingInfo info;
        info.filename = name_or_unknown(path);
        if (auto status = file_status(path, false)) {
            info.file_size = status->size;
            info.timestamp = status->seconds;
        }
        info.thumbnail_path = existing_thumbnail(thumbnails, info.filename);
        info.file_path = utf8_lossy(path.string());
        list.push_back(std::move(info));
    }
    newest_first(list);
    return list;
}

// Describes one recording by name without measuring its duration. The checks go from resolving to
// confinement to file type, so the status is read only for a regular file inside the recordings
// directory.
Result<RecordingInfo> get_recording_info(ipc::AppPaths const& paths, std::string const& filename)
{
    auto recordings = TRY(get_recordings_dir(paths));
    auto dir = TRY(canonical_dir(recordings));
    auto name = path_from_text(filename);
    if (!name)
        return fail("Grabación no encontrada: {}", filename);
    std::error_code error;
    // Joining an absolute name discards the directory on the left, and ".." can climb out of it.
    // Resolving the joined path first lets lies_within judge where the name really leads. This
    // also fails for a missing file, hence the message.
    auto path = fs::canonical(dir / *name, error);
    if (error)
        return fail("Grabación no encontrada: {}", filename);
    if (!lies_within(path, dir))
        return fail_text("Acceso denegado");
    if (!fs::is_regular_file(path, error))
        return fail("Grabación no encontrada: {}", filename);
    RecordingInfo info;
    // The name is returned as the caller gave it, while file_path carries the resolved location,
    // which differs when the name is a link.
    info.filename = filename;
    if (auto status = file_status(path, true)) {
        info.file_size = status->size;
        info.timestamp = status->seconds;
    }
    auto thumbnails = TRY(get_thumbnails_dir(paths));
    info.thumbnail_path = existing_thumbnail(thumbnails, filename);
    info.file_path = utf8_lossy(path.string());
    return info;
}

Result<void> delete_recording(ipc::AppPaths const& paths, std::string const& filename)
{
    logging::debug(STORE_COMMANDS_TARGET, "Eliminando grabacion: {}", filename);
    auto dir = TRY(get_recordings_dir(paths));
    auto name = path_from_text(filename);
    if (!name)
        return fail("Archivo no encontrado: {}", filename);
    auto path = dir / *name;
    std::error_code error;
    if (!fs::exists(path, error))
        return fail("Archivo no encontrado: {}", filename);
    // The error of this call is tested two lines below; canonical_dir has an error code of its own
    // and does not overwrite it. The canonical path serves the comparison only: unlink gets the
    // path as named, so a link is removed and its target stays.
    auto canonical = fs::canonical(path, error);
    auto canonical_recordings = TRY(canonical_dir(dir));
    if (error || !lies_within(canonical, canonical_recordings))
        return fail_text("Acceso denegado");
    // unlink, never a directory: "" and "." name the recordings directory itself.
    if (::unlink(path.c_str()) != 0)
        return fail("Error eliminando archivo: {}", system_text(errno));
    logging::info(STORE_COMMANDS_TARGET, "Grabacion eliminada: {}", filename);
    return {};
}

// Handles three forms: a path starting with "/" is taken as it is, "~" is replaced by HOME, and
// the rest is looked up in the recordings directory. With HOME set to /home/user, "~/a.mp4" gives
// "/home/user/a.mp4". Nothing is checked against the directory here; read_video_file leaves that
// to read_confined.
Result<fs::path> resolve_video_path(ipc::AppPaths const& paths, std::string const& file_path)
{
    if (file_path.starts_with("/"))
        return fs::path(file_path);
    if (file_path.starts_with("~")) {
        auto const* home = std::getenv("HOME");
        // An empty HOME is treated like a missing one, otherwise "~/a.mp4" would turn into
        // "/a.mp4" at the root.
        if (!home || !*home)
            return fail_text("No se pudo obtener directorio home");
        return fs::path(utf8_lossy(home) + file_path.substr(1));
    }
    auto recordings = TRY(get_recordings_dir(paths));
    return recordings / file_path;
}

Result<ipc::JsonText> read_video_file(ipc::AppPaths const& paths, std::string const& file_path)
{
    auto path = TRY(resolve_video_path(paths, file_path));
    auto recordings = TRY(get_recordings_dir(paths));
    return read_confined(path, recordings, "File not found: ", "Failed to read video file: ");
}

// The text is used as a path directly, without the "~" and recordings rules of resolve_video_path,
// so it should be a full path such as the listings return in thumbnail_path.
Result<ipc::JsonText> read_thumbnail(ipc::AppPaths const& paths, std::string const& thumbnail_path)
{
    auto thumbnails = TRY(get_thumbnails_dir(paths));
    return read_confined(thumbnail_path, thumbnails, "Thumbnail not found: ", "Failed to read thumbnail: ");
}

// Only turns the text into a full path; it opens nothing and does not test whether the file
// exists.
Result<std::string> get_video_url(ipc::AppPaths const& paths, std::string const& file_path)
{
    auto path = TRY(resolve_video_path(paths, file_path));
    return utf8_lossy(path.string());
}

// Stores the file name on the event row. An event that was synced with another video or none goes
// to synced = 0, while storing the same name again leaves the flag as it was. An unknown id
// changes no row, which is logged as a warning and still returns success.
Result<void> associate_video_to_event(
    db::Database& database, std::string const& event_id, std::string const& video_filename)
{
    logging::log_fields(logging::Level::Debug, STORE_COMMANDS_TARGET,
        { { "video_filename", logging::DebugText { debug_quoted(video_filename) } },
            { "event_id", logging::DebugText { debug_quoted(event_id) } } },
        "Asociando video al evento");
    auto guard = database.get_connection();
    if (!guard)
        return fail("Failed to get database connection: {}", guard.error());
    // A new path makes the event due for a push again, since the server may already hold it
    // without its video; the push marks it synced only if the path is still the one it sent.
    auto changed = guard->connection().execute(
        "UPDATE events SET video_filename = ?1, synced = CASE WHEN video_filename IS ?1 THEN synced ELSE 0 END "
        "WHERE id = ?2",
        video_filename, event_id);
    if (!changed)
        return fail("Error asociando video: {}", changed.error());
    if (*changed > 0)
        logging::debug(STORE_COMMANDS_TARGET, "Video asociado correctamente: {} -> {}", video_filename, event_id);
    else
        logging::warn(STORE_COMMANDS_TARGET, "No se encontro evento con id: {}", event_id);
    return {};
}

} // namespace tarvo::camera
