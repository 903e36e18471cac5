#include "app/app.hpp"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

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

// The migrations of a start run before the process-wide configuration exists, unless another
// process's lock held the open past the set-up; before, they load the file themselves from the
// development locations.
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

std::shared_ptr<sync::OptionalApiClient> make_remote_client(ipc::AppHandle const& app)
{
    auto remote = std::make_shared<sync::OptionalApiClient>();
    auto const* config = config::AppConfig::global();
    if (config && config->sync && !config->sync->url.empty()) {
        logging::info(LOG_TARGET, "API sync enabled: {}", config->sync->url);
        remote->client = std::make_shared<sync::ApiClient>(sync::ApiClient::create(
            config->sync->url, config->sync->api_key, config->cabinet.active_cabinet_id));
    } else {
        logging::info(LOG_TARGET, "API sync disabled (no sync URL configured)");
    }
    app.state().manage<sync::OptionalApiClient>(remote);
    return remote;
}

// A client exists only with the process-wide configuration.
void start_sync_when_configured(sync::OptionalApiClient const& remote, std::shared_ptr<db::Database> const& database)
{
    auto const* config = config::AppConfig::global();
    if (!remote || !config || !database)
        return;
    if (config->cabinet.active_cabinet_id.empty())
        logging::warn(LOG_TARGET, "No active cabinet_id configured, sync loop will not start");
    else
        start_sync_loop(*remote.client, config->cabinet.active_cabinet_id, *database);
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

// The one answer of a command that needs the stock database while another process's lock keeps
// it from opening.
constexpr std::string_view DATABASE_NOT_OPEN = "Stock database is not open yet";

// Between two opens of a database that another process still holds locked.
constexpr auto REOPEN_PAUSE = std::chrono::seconds(3);

// What the set-up had settled when it passed its steps that use the database; a database that
// opens after that runs those steps itself.
struct SetUpOutcome {
    bool configured = false;
    std::shared_ptr<sync::OptionalApiClient> remote;
};

// The open of the stock database runs on a thread of its own, which the set-up waits for unless
// one of its statements meets another process's lock: the window and the commands must not wait
// on a lock that may last. The opens then go on, a few seconds apart, until one succeeds.
struct StockOpening {
    std::mutex mutex;
    std::condition_variable changed;
    bool lock_met = false;
    bool set_up_went_on = false;
    std::optional<Result<std::shared_ptr<db::Database>>> outcome; // for the set-up while it waits
    std::optional<SetUpOutcome> set_up; // once the set-up went on and passed its database steps
    bool stopping = false;
    bool done = false;
};

// The start's opening, kept so that shutdown() can end its tries.
Guarded<std::shared_ptr<StockOpening>>& stock_opening()
{
    static Guarded<std::shared_ptr<StockOpening>> opening;
    return opening;
}

// Makes an opened and migrated database the commands'. Start-up work on its data that must come
// before any reader belongs before the registration.
void register_database(ipc::AppHandle const& app, std::string const& path, std::shared_ptr<db::Database> database)
{
    app.state().manage<db::Database>(std::move(database));
    logging::info(LOG_TARGET, "Dorivaza Cabinet database initialized at: {}", debug_quoted(path));
}

// A database that opened once the set-up had gone on: the set-up's steps that use it, in their
// order, as soon as the set-up has passed them.
void use_late_database(ipc::AppHandle const& app, StockOpening& opening, std::string const& path,
    Result<std::shared_ptr<db::Database>> opened)
{
    if (!opened) {
        logging::error(LOG_TARGET, "Failed to initialize Dorivaza Cabinet database: {}", opened.error());
        app.state().abandon<db::Database>();
        return;
    }
    SetUpOutcome set_up;
    {
        std::unique_lock lock(opening.mutex);
        opening.changed.wait(lock, [&] { return opening.set_up || opening.stopping; });
        if (!opening.set_up)
            return;
        set_up = *opening.set_up;
    }
    register_database(app, path, *opened);
    if (set_up.configured)
        reconcile_doors(*opened);
    start_portal(app, *opened);
    start_sync_when_configured(*set_up.remote, *opened);
}

void open_until_it_opens(ipc::AppHandle const& app, std::shared_ptr<StockOpening> const& opening, std::string path)
{
    db::LockWait wait;
    wait.on_lock_wait = [&opening] {
        std::lock_guard lock(opening->mutex);
        opening->lock_met = true;
        opening->changed.notify_all();
    };
    wait.open_again = [&opening] {
        std::unique_lock lock(opening->mutex);
        return !opening->changed.wait_for(lock, REOPEN_PAUSE, [&] { return opening->stopping; });
    };
    auto opened = db::Database::open(path, configured_door_count, configured_cabinet_id, wait);
    bool late = false;
    {
        std::lock_guard lock(opening->mutex);
        late = opening->set_up_went_on;
        if (!late)
            opening->outcome = std::move(opened);
    }
    opening->changed.notify_all();
    if (late)
        use_late_database(app, *opening, path, std::move(opened));
    std::lock_guard lock(opening->mutex);
    opening->done = true;
    opening->changed.notify_all();
}

// Answers the database when it opened before meeting another process's lock; otherwise the
// set-up goes on without it and the commands that need it answer DATABASE_NOT_OPEN meanwhile.
std::shared_ptr<db::Database> open_stock_database(ipc::AppHandle const& app)
{
    std::string path = "tracking_cabinet.db";
    if (auto const& dir = app.paths().app_data_dir) {
        std::error_code ignored;
        fs::create_directories(*dir, ignored);
        path = (*dir / "tracking_cabinet.db").string();
    }
    auto opening = std::make_shared<StockOpening>();
    stock_opening().set(opening);
    std::thread(open_until_it_opens, app, opening, path).detach();

    std::unique_lock lock(opening->mutex);
    opening->changed.wait(lock, [&] { return opening->outcome || opening->lock_met; });
    if (!opening->outcome) {
        // Before the opener can see that the set-up went on, so a late open clears it.
        app.state().await<db::Database>(std::string(DATABASE_NOT_OPEN));
        opening->set_up_went_on = true;
        return nullptr;
    }
    auto database = std::move(*opening->outcome);
    lock.unlock();
    if (!database) {
        logging::error(LOG_TARGET, "Failed to initialize Dorivaza Cabinet database: {}", database.error());
        return nullptr;
    }
    register_database(app, path, *database);
    return *database;
}

// A database still opening gets the set-up's steps that use it once it opens.
void hand_over_to_late_database(SetUpOutcome set_up)
{
    auto opening = stock_opening().get();
    if (!opening)
        return;
    std::lock_guard lock(opening->mutex);
    opening->set_up = std::move(set_up);
    opening->changed.notify_all();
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
    bool configured = load_global_config(app);
    if (configured)
        reconcile_doors(database);
    start_portal(app, database);
    auto remote = make_remote_client(app);
    start_sync_when_configured(*remote, database);
    if (!database)
        hand_over_to_late_database({ configured, remote });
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
    // A start that still waits on another process's lock makes no further open.
    if (auto opening = stock_opening().get()) {
        std::unique_lock lock(opening->mutex);
        opening->stopping = true;
        opening->changed.notify_all();
        opening->changed.wait_for(lock, std::chrono::seconds(2), [&] { return opening->done; });
    }
    // Taken out under the lock and stopped outside it: the stop waits for the loop's thread.
    auto loop = sync_loop().with_locked([](auto& held) { return std::move(held); });
    if (loop && !loop->stop(std::chrono::seconds(2)))
        logging::warn(LOG_TARGET, "Sync loop did not stop within 2 s");
}

} // namespace tarvo::app
