#include "app/app.hpp"

#include <filesystem>
#include <system_error>

#include "camera/commands.hpp"
#include "config/app_config.hpp"
#include "config/config_file.hpp"
#include "core/guarded.hpp"
#include "core/runtime.hpp"
#include "db/database.hpp"
#include "directory/commands.hpp"
#include "doors/commands.hpp"
#include "http/http_client.hpp"
#include "doors/door_config.hpp"
#include "doors/manager.hpp"
#include "maintenance/commands.hpp"
#include "stock/catalog_commands.hpp"
#include "stock/commands.hpp"
#include "sync/api_client.hpp"
#include "sync/sync_queue.hpp"
#include "users/auth_pipeline.hpp"
#include "users/commands.hpp"
#include "users/fingerprint.hpp"
#include "users/operator_gate.hpp"
#include "users/sessions.hpp"
#include "logging/log.hpp"
#include "portal/commands.hpp"
#include "portal/server.hpp"
#include "network/commands.hpp"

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

void reconcile_doors(std::shared_ptr<db::Database> const& database)
{
    if (!database)
        return;
    auto synced = doors::sync_cabinet_doors_sync(*database);
    if (!synced)
        logging::warn(LOG_TARGET, "Failed to sync cabinet doors: {}", synced.error());
}

// The one sync loop of the process, kept so that shutdown() can end it.
Guarded<std::unique_ptr<sync::SyncLoop>>& sync_loop()
{
    static Guarded<std::unique_ptr<sync::SyncLoop>> loop;
    return loop;
}

void start_sync_loop(sync::ApiClient const& client, std::string const& cabinet_id, db::Database const& database)
{
    sync_loop().with_locked([&](auto& loop) {
        if (!loop)
            loop = sync::spawn_sync_loop(client, cabinet_id, database);
    });
}

void make_remote_client(ipc::AppHandle const& app, std::shared_ptr<db::Database> const& database)
{
    auto remote = std::make_shared<sync::OptionalApiClient>();
    auto const* config = config::AppConfig::global();
    if (config && config->sync && !config->sync->url.empty()) {
        logging::info(LOG_TARGET, "API sync enabled: {}", config->sync->url);
        remote->client = std::make_shared<sync::ApiClient>(sync::ApiClient::create(
            config->sync->url, config->sync->api_key, config->cabinet.active_cabinet_id));
        if (database && config->cabinet.active_cabinet_id.empty())
            logging::warn(LOG_TARGET, "No active cabinet_id configured, sync loop will not start");
        else if (database)
            start_sync_loop(*remote->client, config->cabinet.active_cabinet_id, *database);
    } else {
        logging::info(LOG_TARGET, "API sync disabled (no sync URL configured)");
    }
    app.state().manage<sync::OptionalApiClient>(std::move(remote));
}

// Without a configuration the portal still starts, on port 8080 and without a key.
void start_portal(ipc::AppHandle const& app, std::shared_ptr<db::Database> const& database)
{
    if (!database)
        return;
    config::HttpServerConfig settings;
    if (auto const* config = config::AppConfig::global())
        settings = config->http_server;
    if (!settings.enabled) {
        logging::info(LOG_TARGET, "HTTP portal server disabled by config");
        return;
    }
    std::optional<fs::path> portal_dir;
    if (auto const& resources = app.paths().resource_dir)
        portal_dir = *resources / "portal/dist";
    portal::start_http_server(database, settings.port, settings.api_key, std::move(portal_dir));
}

// The MQTT handler reaches the sessions code through these, since that code depends on it.
doors::MessageHandlerHooks message_handler_hooks()
{
    doors::MessageHandlerHooks hooks;
    hooks.on_identified = [](ipc::AppHandle const& app, Json const& user, doors::MqttClient&) -> Result<void> {
        TRY_VOID(users::process_authentication_success(app, user));
        return {};
    };
    hooks.end_session_on_door_close = users::end_current_session_on_door_close;
    hooks.update_fingerprint_status = users::update_fingerprint_status;
    return hooks;
}

void start_mqtt(ipc::AppHandle const& app)
{
    auto client = Runtime::instance().block_on([&] { return doors::MqttManager::start(app, message_handler_hooks()); });
    if (!client) {
        logging::error(LOG_TARGET, "Failed to initialize MQTT client: {}", client.error());
        return;
    }
    logging::info(LOG_TARGET, "MQTT client initialized successfully");
    app.state().manage<doors::MqttClient>(*client);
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
    // Before any command or task can reach libcurl.
    http::global_init();
    dispatcher.add(core_commands());
    dispatcher.add(stock::commands());
    dispatcher.add(stock::catalog_commands());
    dispatcher.add(doors::commands());
    dispatcher.add(users::commands());
    dispatcher.add(directory::commands(users::require_operator_session));
    dispatcher.add(maintenance::commands());
    dispatcher.add(portal::commands());
    // Cameras, recordings and the recordings store.
    dispatcher.add(camera::commands());
    // Router, Wi-Fi and connectivity.
    dispatcher.add(network::commands());
}

void setup(ipc::AppHandle const& app)
{
    auto database = open_stock_database(app);
    config::provide_user_config(app);
    if (load_global_config(app))
        reconcile_doors(database);
    start_portal(app, database);
    make_remote_client(app, database);
    Runtime::instance().spawn([] {
        auto cleaned = users::cleanup_sessions_on_startup();
        if (cleaned)
            logging::info(LOG_TARGET, "Session cleanup completed successfully");
        else
            logging::error(LOG_TARGET, "Failed to cleanup sessions on startup: {}", cleaned.error());
    });
    start_mqtt(app);
}

void shutdown()
{
    // Taken out under the lock and stopped outside it: the stop waits for the loop's thread.
    auto loop = sync_loop().with_locked([](auto& held) { return std::move(held); });
    if (loop && !loop->stop(std::chrono::seconds(2)))
        logging::warn(LOG_TARGET, "Sync loop did not stop within 2 s");
}

} // namespace tarvo::app
