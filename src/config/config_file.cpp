/*
 * Reads the configuration file's text and puts new versions in its place, with a failure reported
 * together with the step it happened in. A ConfigFile comes from open, which takes the
 * process-wide mutex before it looks at the file and hands the lock to the object, so a read, an
 * edit and a save form one unit. Saving a tree emits it to text first and then goes through
 * replace_file, the same writer provide_user_config uses for a first installation. Backups take a
 * simpler path and overwrite their target in place.
 */
#include "config/config_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "config/yaml_tree.hpp"
#include "ipc/app_handle.hpp"
#include "logging/log.hpp"

namespace tarvo::config {
namespace {

constexpr mode_t PRIVATE_MODE = 0600;

// Shared by ConfigFile::open, provide_user_config and the test hook setter. replace_file does not
// lock by itself: its callers already hold this mutex.
std::mutex& file_mutex()
{
    static std::mutex mutex;
    return mutex;
}

// Returned by reference so the setter can assign it. replace_file reads it under the file mutex,
// the same one the setter takes, so the two cannot race.
std::function<void(std::filesystem::path const&)>& before_rename_hook()
{
    static std::function<void(std::filesystem::path const&)> hook;
    return hook;
}

std::string errno_text(int error) { return std::system_category().message(error); }

// Closes the descriptor and removes the temporary file unless released.
class TemporaryFile {
public:
    TemporaryFile(int fd, std::string path)
        : m_fd(fd)
        , m_path(std::move(path))
    {
    }
    // Covers the early returns of replace_file: whichever step fails, the descriptor is closed and
    // the half-written file disappears.
    ~TemporaryFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        if (!m_released)
            ::unlink(m_path.c_str());
    }
    TemporaryFile(TemporaryFile const&) = delete;
    TemporaryFile& operator=(TemporaryFile const&) = delete;

    int fd() const { return m_fd; }
    std::string const& path() const { return m_path; }
    Result<void> close()
    {
        int fd = m_fd;
        // Cleared before the call, so the destructor does not close the number a second time after
        // a failed close; by then another thread may have been given the same descriptor.
        m_fd = -1;
        if (::close(fd) != 0)
            return fail_text(errno_text(errno));
        return {};
    }
    void release() { m_released = true; }

private:
    int m_fd;
    std::string m_path;
    bool m_released = false;
};

Result<void> write_all(int fd, std::string_view text)
{
    while (!text.empty()) {
        // write may take fewer bytes than asked. With 10000 bytes and 4096 accepted, the view
        // shrinks to the remaining 5904 and the loop goes on.
        auto written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return fail_text(errno_text(errno));
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

// A plain private copy: the backups hold the same secrets as the file itself.
Result<void> write_private_copy(std::filesystem::path const& target, std::string_view text)
{
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, PRIVATE_MODE);
    if (fd < 0)
        return fail_text(errno_text(errno));
    // The steps run inside a lambda so that their early returns all lead to the one close below.
    auto result = [&]() -> Result<void> {
        // The mode given to open counts only when the file is created; an existing backup with
        // wider permissions is narrowed here, before text is written to it.
        if (::fchmod(fd, PRIVATE_MODE) != 0)
            return fail_text(errno_text(errno));
        TRY_VOID(write_all(fd, text));
        if (::fsync(fd) != 0)
            return fail_text(errno_text(errno));
        return {};
    }();
    // A close error is reported only when the earlier steps succeeded, so the first failure is the
    // one the caller sees.
    if (::close(fd) != 0 && result)
        return fail_text(errno_text(errno));
    return result;
}

// Flushes the directory entry so the rename itself survives a power loss. Failures are ignored
// because the new file is already in place by then. An empty path, from a bare file name, means
// the working directory.
void sync_directory(std::filesystem::path const& directory)
{
    int fd = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

using Failure = ConfigFile::Failure;
using Step = ConfigFile::Step;

tl::expected<void, Failure> replace_file(std::filesystem::path const& target, std::string_view text)
{
    auto directory = target.parent_path();
    // For "config/default.yaml" this is "config/.default.yaml.XXXXXX". The same directory keeps
    // the rename within one file system, where it is atomic. mkstemp writes the chosen name into
    // this string, so it must stay modifiable.
    auto pattern = (directory / ("." + target.filename().string() + ".XXXXXX")).string();
    // mkstemp creates the file with mode 0600.
    int fd = ::mkstemp(pattern.data());
    if (fd < 0)
        return tl::unexpected(Failure { Step::Open, errno_text(errno) });
    TemporaryFile temporary(fd, pattern);
    if (::fchmod(fd, PRIVATE_MODE) != 0)
        return tl::unexpected(Failure { Step::Open, errno_text(errno) });
    if (auto written = write_all(fd, text); !written)
        return tl::unexpected(Failure { Step::Write, written.error() });
    // The data has to be on disk before the rename; otherwise a crash could leave the final name
    // pointing at incomplete content.
    if (::fsync(fd) != 0)
        return tl::unexpected(Failure { Step::Sync, errno_text(errno) });
    if (auto closed = temporary.close(); !closed)
        return tl::unexpected(Failure { Step::Write, closed.error() });
    // The temporary file is complete and closed here, and the target still holds the old version.
    if (auto& hook = before_rename_hook())
        hook(temporary.path());
    if (::rename(temporary.path().c_str(), target.c_str()) != 0)
        return tl::unexpected(Failure { Step::Rename, errno_text(errno) });
    // Follows a successful rename, since a failed one must leave the temporary file for the
    // destructor to remove.
    temporary.release();
    sync_directory(directory);
    return {};
}

} // namespace

std::optional<std::filesystem::path> user_config_path(ipc::AppPaths const& paths)
{
    if (!paths.app_config_dir)
        return std::nullopt;
    return *paths.app_config_dir / CONFIG_FILE_RELATIVE_PATH;
}

std::optional<std::filesystem::path> default_config_path(ipc::AppPaths const& paths)
{
    if (!paths.resource_dir)
        return std::nullopt;
    return *paths.resource_dir / CONFIG_FILE_RELATIVE_PATH;
}

Result<std::string> read_text_file(std::filesystem::path const& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail_text(errno_text(errno));
    std::string text;
    char buffer[8192];
    while (true) {
        auto count = ::read(fd, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            // The text is taken before close, which may overwrite errno.
            auto error = errno_text(errno);
            ::close(fd);
            return fail_text(error);
        }
        if (count == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(fd);
    return text;
}

Result<YAML::Node> parse_yaml(std::string const& text) { return yaml::parse(text); }

Result<std::string> emit_yaml(YAML::Node const& tree) { return yaml::emit(tree); }

YAML::Node quoted_text(std::string const& text)
{
    YAML::Node node(text);
    // yaml-cpp gives this tag to quoted scalars it parses, so the node looks as if it had been
    // read with quotes.
    node.SetTag("!");
    return node;
}

ConfigFile::ConfigFile(std::unique_lock<std::mutex> lock, std::filesystem::path path, std::string text)
    : m_lock(std::move(lock))
    , m_path(std::move(path))
    , m_text(std::move(text))
{
}

ConfigFile::Outcome<ConfigFile> ConfigFile::open_user(ipc::AppHandle const& app)
{
    auto path = user_config_path(app.paths());
    if (!path)
        return tl::unexpected(Failure { Step::ConfigDir, "application configuration directory unknown" });
    return open(std::move(*path));
}

ConfigFile::Outcome<ConfigFile> ConfigFile::open(std::filesystem::path path)
{
    // Taken before the file is examined, so no other holder in this process can replace it between
    // this read and a later save. The failing returns release it.
    std::unique_lock lock(file_mutex());
    std::error_code error;
    auto status = std::filesystem::status(path, error);
    // An error while looking, such as a directory that may not be searched, counts as Missing just
    // like an absent file.
    if (error)
        return tl::unexpected(Failure { Step::Missing, error.message() });
    if (!std::filesystem::exists(status))
        return tl::unexpected(Failure { Step::Missing, errno_text(ENOENT) });
    auto text = read_text_file(path);
    if (!text)
        return tl::unexpected(Failure { Step::Read, text.error() });
    return ConfigFile(std::move(lock), std::move(path), std::move(*text));
}

Result<void> ConfigFile::backup_to(std::filesystem::path const& backup) const
{
    // Read from disk again and not from m_text, because the mutex does not stop other processes
    // from changing the file.
    auto current = TRY(read_text_file(m_path));
    return write_private_copy(backup, current);
}

ConfigFile::Outcome<void> ConfigFile::save(YAML::Node const& tree)
{
    // Emitted before the disk is touched, so a tree that cannot be serialized leaves the old file
    // as it was.
    auto text = yaml::emit(tree);
    if (!text)
        return tl::unexpected(Failure { Step::Serialize, text.error() });
    return save_text(*text);
}

ConfigFile::Outcome<void> ConfigFile::save_text(std::string const& text)
{
    if (auto replaced = replace_file(m_path, text); !replaced)
        return tl::unexpected(replaced.error());
    // Updated after the replacement succeeded; after a failure text() and parse() still give the
    // earlier version.
    m_text = text;
    return {};
}

void provide_user_config(ipc::AppHandle const& app)
{
    auto user_path = user_config_path(app.paths());
    auto default_path = default_config_path(app.paths());
    if (!user_path || !default_path)
        return;
    // The calling thread must not hold a ConfigFile here, as both use the same mutex. The
    // existence checks come after the lock so the answer still holds when the copy is made.
    std::lock_guard lock(file_mutex());
    std::error_code error;
    if (std::filesystem::exists(*user_path, error) || !std::filesystem::exists(*default_path, error))
        return;
    std::filesystem::create_directories(user_path->parent_path(), error);
    // The error code is tested and not the return value, which is also false when the directory
    // already exists.
    if (error) {
        logging::error(logging::TOP_TARGET, "Failed to create config directory: {}", error.message());
        return;
    }
    auto text = read_text_file(*default_path);
    if (!text) {
        logging::error(logging::TOP_TARGET, "Failed to copy config file: {}", text.error());
        return;
    }
    if (auto copied = replace_file(*user_path, *text); !copied) {
        logging::error(logging::TOP_TARGET, "Failed to copy config file: {}", copied.error().text);
        return;
    }
    logging::info(logging::TOP_TARGET, "Config file copied to: {}", logging::debug_quoted(user_path->string()));
}

namespace test_hooks {

void set_before_rename_hook(std::function<void(std::filesystem::path const&)> hook)
{
    // Must not be called while the same thread holds a ConfigFile, nor from inside the hook, which
    // runs with this mutex held.
    std::lock_guard lock(file_mutex());
    before_rename_hook() = std::move(hook);
}

} // namespace test_hooks

} // namespace tarvo::config
