#include "shell/builtins.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>

#include "core/json.hpp"
#include "core/path_text.hpp"

extern char** environ;

namespace tarvo::shell {
namespace {

namespace fs = std::filesystem;
using ipc::Answer;

constexpr std::array<std::string_view, 11> ALLOWED = {
    "plugin:app|name",
    "plugin:app|version",
    "plugin:app|identifier",
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:event|emit",
    "plugin:event|emit_to",
    "plugin:opener|open_url",
    "plugin:fs|exists",
    "plugin:fs|read_file",
    "plugin:fs|read_dir",
};

Answer ok(Json value) { return { true, dump_json(value) }; }

Result<fs::path> path_arg(Json const& args)
{
    auto const* value = args.is_object() && args.contains("path") ? &args["path"] : nullptr;
    if (!value || !value->is_string())
        return fail("invalid args `path`: expected a string");
    return fs::path(value->get<std::string>());
}

// Lexically normal and with symbolic links resolved as far as the path exists, so neither
// "../" nor a link can step out of the scope.
fs::path resolved(fs::path const& path)
{
    std::error_code error;
    auto canonical = fs::weakly_canonical(path, error);
    return (error ? path : canonical).lexically_normal();
}

bool url_scheme_allowed(std::string const& url)
{
    auto colon = url.find(':');
    if (colon == std::string::npos)
        return false;
    std::string scheme = url.substr(0, colon);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    return scheme == "mailto" || scheme == "tel" || scheme == "http" || scheme == "https";
}

} // namespace

bool is_builtin(std::string_view command) { return command.starts_with("plugin:"); }

Builtins::Builtins(ipc::AppPaths paths, UrlOpener opener)
    : m_paths(std::move(paths))
    , m_opener(std::move(opener))
{
}

bool Builtins::path_in_read_scope(fs::path const& path) const
{
    if (!m_paths.local_data_dir || !path.is_absolute() || holds_nul(path.native()))
        return false;
    auto root = resolved(*m_paths.local_data_dir / "io.tarvo.ui");
    auto target = resolved(path);
    auto [root_end, target_it] = std::mismatch(root.begin(), root.end(), target.begin(), target.end());
    // "/**" matches below the directory, not the directory itself.
    return root_end == root.end() && target_it != target.end();
}

Answer Builtins::handle(std::string_view command, Json const& args)
{
    if (std::find(ALLOWED.begin(), ALLOWED.end(), command) == ALLOWED.end())
        return Answer::error_text(fmt::format("{} not allowed on window main", command));

    if (command == "plugin:app|name")
        return ok(ipc::PRODUCT_NAME);
    if (command == "plugin:app|version")
        return ok(ipc::PRODUCT_VERSION);
    if (command == "plugin:app|identifier")
        return ok(ipc::APP_IDENTIFIER);
    if (command == "plugin:event|listen")
        return ok(m_next_listener.fetch_add(1));
    if (command == "plugin:event|unlisten" || command == "plugin:event|emit" || command == "plugin:event|emit_to")
        return ok(nullptr);

    if (command == "plugin:opener|open_url") {
        auto const* url = args.is_object() && args.contains("url") ? &args["url"] : nullptr;
        if (!url || !url->is_string())
            return Answer::error_text("invalid args `url`: expected a string");
        auto text = url->get<std::string>();
        if (holds_nul(text) || !url_scheme_allowed(text))
            return Answer::error_text(fmt::format("Not allowed to open url {}", text));
        auto opened = m_opener(text);
        if (!opened)
            return Answer::error_text(opened.error());
        return ok(nullptr);
    }

    auto path = path_arg(args);
    if (!path)
        return Answer::error_text(path.error());
    std::error_code error;
    if (command == "plugin:fs|exists")
        return ok(!holds_nul(path->native()) && fs::exists(*path, error));

    if (!path_in_read_scope(*path))
        return Answer::error_text(fmt::format("forbidden path: {}", path->string()));

    if (command == "plugin:fs|read_file") {
        std::ifstream in(*path, std::ios::binary);
        if (!in)
            return Answer::error_text(fmt::format("failed to open file at path: {}", path->string()));
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        Json array = Json::array();
        for (unsigned char c : bytes)
            array.push_back(static_cast<unsigned>(c));
        return ok(std::move(array));
    }

    // plugin:fs|read_dir
    Json entries = Json::array();
    for (auto it = fs::directory_iterator(*path, error); !error && it != fs::directory_iterator();
         it.increment(error)) {
        std::error_code ignored;
        entries.push_back(Json {
            { "name", it->path().filename().string() },
            { "isDirectory", it->is_directory(ignored) },
            { "isFile", it->is_regular_file(ignored) },
            { "isSymlink", it->is_symlink(ignored) },
        });
    }
    if (error)
        return Answer::error_text(
            fmt::format("failed to read directory at path: {}: {}", path->string(), error.message()));
    return ok(std::move(entries));
}

Result<void> open_url_with_desktop(std::string const& url)
{
    // No shell: the URL is one argument of xdg-open and cannot become a command.
    char const* argv[] = { "xdg-open", url.c_str(), nullptr };
    pid_t pid = 0;
    if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
        return fail("failed to run xdg-open");
    std::thread([pid] {
        int status = 0;
        waitpid(pid, &status, 0);
    }).detach();
    return {};
}

} // namespace tarvo::shell
