#include "app/app.hpp"

#include <filesystem>
#include <system_error>

#include "config/app_config.hpp"
#include "config/config_file.hpp"
#include "db/database.hpp"
#include "logging/log.hpp"

namespace tarvo::app {
namespace {

namespace fs = std::filesystem;
using logging::debug_quoted;

Result<bool> is_dev_mode()
{
    auto config = TRY(config::require_global());
    return config->system.dev_mode;
}

std::vector<ipc::CommandEntry> core_commands()
{
    return {
        ipc::command("is_dev_mode", ipc::Runs::Sync, is_dev_mode),
    };
}

// The migrations run before the process-wide configuration exists, so they load the file
// themselves from the development locations.
Result<std::size_t> configured_door_count()
{
    if (auto const* global = config::AppConfig::global())
        return global->cabinet.doors.size();
    auto loaded = TRY(config::AppConfig::load_with_app_handle(nullptr));
    return loaded.cabinet.doors.size();
}

std::optional<std::string> configured_cabinet_id()
{
    if (auto const* global = config::AppConfig::global())
        return global->cabinet.active_cabinet_id;
    return std::nullopt;
}

std::shared_ptr<db::Database> open_stock_database(ipc::AppHandle const& app)
{
    std::string path = "tracking_cabinet.db";
    if (auto const& dir = app.paths().app_data_dir) {
        std::error_code ignored;
        fs::create_directories(*dir, ignored);
        path = (*dir / "tracking_cabinet.db").string();
    }
    auto database = db::Database::open(path, configured_door_count, configured_cabinet_id);
    if (!database) {
        logging::error(LOG_TARGET, "Failed to initialize Dorivaza Cabinet database: {}", database.error());
        return nullptr;
    }
    logging::info(LOG_TARGET, "Dorivaza Cabinet database initialized at: {}", debug_quoted(path));
    app.state().manage<db::Database>(*database);
    return *database;
}

bool load_global_config(ipc::AppHandle const& app)
{
    auto loaded = config::AppConfig::load_with_app_handle(&app);
    if (!loaded) {
        logging::error(LOG_TARGET, "Failed to load global config");
        return false;
    }
    config::AppConfig::set_global(*loaded);
    app.state().manage<config::AppConfig>(std::make_shared<config::AppConfig>(std::move(*loaded)));
    logging::info(LOG_TARGET, "Global config initialized successfully");
    return true;
}

} // namespace

std::shared_ptr<ipc::App> make_app(std::optional<std::filesystem::path> resource_dir,
    std::shared_ptr<ipc::EventSink> events)
{
    auto app = std::make_shared<ipc::App>();
    app->paths = ipc::resolve_paths(std::move(resource_dir));
    app->events = std::move(events);
    return app;
}

void register_commands(ipc::Dispatcher& dispatcher)
{
    dispatcher.add(core_commands());
}

void setup(ipc::AppHandle const& app)
{
    auto database = open_stock_database(app);
    config::provide_user_config(app);
    load_global_config(app);
    (void)database;
}

} // namespace tarvo::app
