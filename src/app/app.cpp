#include "app/app.hpp"

#include <atomic>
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
#include "doors/door_config.hpp"
#include "doors/manager.hpp"
#include "http/http_client.hpp"
#include "logging/log.hpp"
#include "maintenance/commands.hpp"
#include "network/commands.hpp"
#include "portal/commands.hpp"
#include "portal/server.hpp"
#include "stock/catalog_commands.hpp"
#include "stock/commands.hpp"
#include "sync/api_client.hpp"
#include "sync/sync_queue.hpp"
#include "users/auth_pipeline.hpp"
#include "users/commands.hpp"
#include "users/fingerprint.hpp"
#include "users/operator_gate.hpp"
#include "users/sessions.hpp"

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

// A long-lived task of the process, kept so that shutdown() can end it. Once the stop took it,
// none starts: the database's steps can outlast the stop's wait for them.
template <typename T> struct StoppableTask {
    std::unique_ptr<T> running;
    bool stopped = false;
};

Guarded<StoppableTask<sync::SyncLoop>>& sync_loop()
{
    static Guarded<StoppableTask<sync::SyncLoop>> loop;
    return loop;
}

Guarded<StoppableTask<portal::HttpServer>>& portal_server()
{
    static Guarded<StoppableTask<portal::HttpServer>> server;
    return server;
}

template <typename T> std::unique_ptr<T> take_for_stop(Guarded<StoppableTask<T>>& task)
{
    return task.with_locked([](auto& held) {
        held.stopped = true;
        return std::move(held.running);
    });
}

void start_sync_loop(sync::ApiClient const& client, std::string const& cabinet_id, db::Database const& database)
{
    sync_loop().with_locked([&](auto& loop) {
        if (!loop.running && !loop.stopped)
            loop.running = sync::spawn_sync_loop(client, cabinet_id, database);
    });
}

std::shared_ptr<sync::OptionalApiClient> make_remote_client(ipc::AppHandle const& app)
{
    auto remote = std::make_shared<sync::OptionalApiClient>();
    auto const* config = config::AppConfig::global();
    if (config && config->sync && !config->sync->url.empty()) {
        logging::info(LOG_TARGET, "API sync enabled: {}", config->sync->url);
        remote->client = std::make_shared<sync::ApiClient>(
            sync::ApiClient::create(config->sync->url, config->sync->api_key, config->cabinet.active_cabinet_id));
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
    config::HttpServerConfig settings;
    if (auto const* config = config::AppConfig::global())
        settings = config->http_server;
    if (!settings.enabled) {
        logging::info(LOG_TARGET, "HTTP portal server disabled by config");
        return;
    }
    portal::ServerOptions options;
    options.database = database;
    options.port = settings.port;
    options.api_key = settings.api_key;
    if (auto const& resources = app.paths().resource_dir)
        options.portal_dir = *resources / "portal/dist";
    // A failure to bind is logged by the start and leaves the kiosk without its portal.
    auto server = portal::HttpServer::start(std::move(options));
    if (!server)
        return;
    // A server that started after the stop took the portal ends here, outside the lock.
    auto late = portal_server().with_locked([&](auto& held) {
        if (held.stopped)
            return std::move(*server);
        held.running = std::move(*server);
        return std::unique_ptr<portal::HttpServer> {};
    });
}

// The one answer of a command that needs the stock database while its open is still being
// tried (another process's lock, a full disk).
constexpr std::string_view DATABASE_NOT_OPEN = "Stock database is not open yet";

// How long a command waits for an open try under way, as a statement waits for a lock.
constexpr auto OPEN_TRY_WAIT = std::chrono::milliseconds(db::BUSY_TIMEOUT_MS);

// Between two tries of an open that failed for a cause that can pass.
constexpr auto REOPEN_PAUSE = std::chrono::seconds(3);

// How long a stop waits for an open try, or the database's steps, under way.
constexpr auto OPENING_STOP_WAIT = std::chrono::seconds(3);

// What the set-up had settled when it passed its own steps before the database's.
struct SetUpOutcome {
    bool configured = false;
    std::shared_ptr<sync::OptionalApiClient> remote;
};

// The stock database's open, from its first try to the steps that use the database, and its
// stop. One opener thread tries the open until it opens, fails for good or the stop comes;
// meanwhile a command waits for a try under way and answers DATABASE_NOT_OPEN between tries.
// The set-up waits for the first try unless that try meets another process's lock: the window
// must not wait on a lock that may last. The database's steps (door reconciliation, portal,
// sync loop) need both the open database and the set-up's outcome; whichever of the two comes
// second runs them, once, unless the stop came first. Commands get the database only once the
// door reconciliation has moved the positions to the configured cabinet: until then they wait
// as for a try under way.
class StockOpening : public std::enable_shared_from_this<StockOpening> {
public:
    enum class Stage { Trying, Open, Failed, Stopped };

    StockOpening(ipc::AppHandle app, std::string path)
        : m_app(std::move(app))
        , m_path(std::move(path))
    {
    }

    void start()
    {
        m_app.state().await<db::Database>(std::string(DATABASE_NOT_OPEN), OPEN_TRY_WAIT);
        std::thread([self = shared_from_this()] { self->open_until_it_opens(); }).detach();
    }

    // The set-up's wait: the database when its first try opened it.
    std::shared_ptr<db::Database> wait_for_first_try()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return !m_set_up_waits; });
        return m_database;
    }

    void set_up_passed(SetUpOutcome outcome)
    {
        std::unique_lock lock(m_mutex);
        m_set_up = std::move(outcome);
        run_steps_once_ready(lock);
    }

    // No further try and no step that has not started; waits for the try and the steps under
    // way within `limit`. Answers the database when it opened, for the caller to close.
    std::shared_ptr<db::Database> stop(std::chrono::milliseconds limit)
    {
        std::unique_lock lock(m_mutex);
        m_stopping = true;
        m_changed.notify_all();
        // A command no longer waits for a database the steps will not hand over.
        if (!m_steps_taken)
            m_app.state().trying<db::Database>(false);
        if (!m_changed.wait_for(lock, limit, [&] { return m_opener_done && !m_steps_running; }))
            logging::warn(LOG_TARGET, "Stock database open did not end within {} ms", limit.count());
        return m_database;
    }

private:
    void open_until_it_opens()
    {
        db::LockWait wait;
        wait.given_up = &m_stopping;
        wait.on_lock_wait = [this] { let_set_up_go_on(); };
        wait.open_again = [this] { return pause_before_next_try(); };
        m_app.state().trying<db::Database>(true);
        // The opener's thread is detached: an exception that left it would end the process at
        // every start. It fails the open as a whole instead.
        Result<std::shared_ptr<db::Database>> opened = fail_text("the open ended without an outcome");
        if (auto thrown = logging::run_at_edge(LOG_TARGET, "Stock database open",
                [&] { opened = db::Database::open(m_path, configured_door_count, configured_cabinet_id, wait); }))
            opened = fail_text(std::move(*thrown));

        std::unique_lock lock(m_mutex);
        if (m_stopping) {
            m_stage = Stage::Stopped;
            logging::info(LOG_TARGET, "Stock database open ended by the stop");
            if (opened)
                static_cast<void>((*opened)->close());
        } else if (opened) {
            m_stage = Stage::Open;
            m_database = *opened;
            logging::info(LOG_TARGET, "Dorivaza Cabinet database initialized at: {}", debug_quoted(m_path));
        } else {
            m_stage = Stage::Failed;
            logging::error(LOG_TARGET, "Failed to initialize Dorivaza Cabinet database: {}", opened.error());
            m_app.state().await<db::Database>(fmt::format("Stock database cannot be opened: {}", opened.error()));
        }
        // After the outcome is in the registry, so a command that waited finds it. An open
        // database stays under way until its steps hand it to the commands.
        if (m_stage != Stage::Open)
            m_app.state().trying<db::Database>(false);
        m_set_up_waits = false;
        m_changed.notify_all();
        run_steps_once_ready(lock);
        m_opener_done = true;
        m_changed.notify_all();
    }

    void let_set_up_go_on()
    {
        std::lock_guard lock(m_mutex);
        m_set_up_waits = false;
        m_changed.notify_all();
    }

    bool pause_before_next_try()
    {
        m_app.state().trying<db::Database>(false);
        {
            std::unique_lock lock(m_mutex);
            m_set_up_waits = false;
            m_changed.notify_all();
            if (m_changed.wait_for(lock, REOPEN_PAUSE, [&] { return m_stopping.load(); }))
                return false;
        }
        m_app.state().trying<db::Database>(true);
        return true;
    }

    // Runs the database's steps, outside the lock, when both halves are there.
    void run_steps_once_ready(std::unique_lock<std::mutex>& lock)
    {
        if (m_stage != Stage::Open || !m_set_up || m_steps_taken || m_stopping)
            return;
        m_steps_taken = true;
        m_steps_running = true;
        auto database = m_database;
        auto set_up = *m_set_up;
        lock.unlock();
        run_database_steps(database, set_up);
        lock.lock();
        m_steps_running = false;
        m_changed.notify_all();
    }

    // Each step starts only while no stop has begun; one that throws fails alone, and the
    // others still run.
    void run_database_steps(std::shared_ptr<db::Database> const& database, SetUpOutcome const& set_up)
    {
        if (set_up.configured && !m_stopping)
            logging::run_at_edge(LOG_TARGET, "Door reconciliation", [&] { reconcile_doors(database); });
        if (!m_stopping)
            m_app.state().manage<db::Database>(database);
        m_app.state().trying<db::Database>(false);
        if (!m_stopping)
            logging::run_at_edge(LOG_TARGET, "HTTP portal start", [&] { start_portal(m_app, database); });
        if (!m_stopping)
            logging::run_at_edge(
                LOG_TARGET, "Sync loop start", [&] { start_sync_when_configured(*set_up.remote, database); });
    }

    ipc::AppHandle m_app;
    std::string m_path;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    Stage m_stage = Stage::Trying;
    bool m_set_up_waits = true; // until the first try ends or meets another process's lock
    std::shared_ptr<db::Database> m_database; // once open
    std::optional<SetUpOutcome> m_set_up; // once the set-up passed its own steps
    bool m_steps_taken = false;
    bool m_steps_running = false;
    bool m_opener_done = false;
    std::atomic<bool> m_stopping = false; // read by the open's lock waits without the mutex
};

// The start's opening, kept so that shutdown() can stop it.
Guarded<std::shared_ptr<StockOpening>>& stock_opening()
{
    static Guarded<std::shared_ptr<StockOpening>> opening;
    return opening;
}

std::string stock_database_path(ipc::AppHandle const& app)
{
    if (auto const& dir = app.paths().app_data_dir) {
        std::error_code ignored;
        fs::create_directories(*dir, ignored);
        return (*dir / "tracking_cabinet.db").string();
    }
    return "tracking_cabinet.db";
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

std::shared_ptr<ipc::App> make_app(
    std::optional<std::filesystem::path> resource_dir, std::shared_ptr<ipc::EventSink> events)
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
    auto opening = std::make_shared<StockOpening>(app, stock_database_path(app));
    stock_opening().set(opening);
    opening->start();
    opening->wait_for_first_try();
    // Each step below is optional: one that throws is logged and the start goes on without it,
    // so the database's steps still run.
    logging::run_at_edge(LOG_TARGET, "User configuration", [&] { config::provide_user_config(app); });
    bool configured = false;
    logging::run_at_edge(LOG_TARGET, "Global configuration load", [&] { configured = load_global_config(app); });
    auto remote = std::make_shared<sync::OptionalApiClient>();
    logging::run_at_edge(LOG_TARGET, "Remote sync client", [&] { remote = make_remote_client(app); });
    opening->set_up_passed({ configured, remote });
    Runtime::instance().spawn([] {
        logging::run_at_edge(LOG_TARGET, "Session cleanup", [] {
            auto cleaned = users::cleanup_sessions_on_startup();
            if (cleaned)
                logging::info(LOG_TARGET, "Session cleanup completed successfully");
            else
                logging::error(LOG_TARGET, "Failed to cleanup sessions on startup: {}", cleaned.error());
        });
    });
    logging::run_at_edge(LOG_TARGET, "MQTT start", [&] { start_mqtt(app); });
}

void shutdown()
{
    logging::info(LOG_TARGET, "Stopping: the stock database's open, the sync loop and the portal end");
    std::shared_ptr<db::Database> database;
    if (auto opening = stock_opening().get())
        database = opening->stop(OPENING_STOP_WAIT);
    // Taken out under the lock and stopped outside it: the stop waits for the loop's thread.
    auto loop = take_for_stop(sync_loop());
    if (loop && !loop->stop(std::chrono::seconds(2)))
        logging::warn(LOG_TARGET, "Sync loop did not stop within 2 s");
    // Its end waits for the queries under way and closes its readers.
    take_for_stop(portal_server()).reset();
    if (database) {
        // Waits for the loop's slice under way, if any; its next step then finds the database
        // closed and the loop ends.
        if (auto closed = database->close(); !closed)
            logging::warn(LOG_TARGET, "Failed to close the stock database: {}", closed.error());
        else
            logging::info(LOG_TARGET, "Stock database closed");
    }
    // The process must not end under a loop still using the database's handle.
    if (loop)
        loop->join();
}

} // namespace tarvo::app
