/*
 * Answers the front end's session, navigation, preference and self-test commands, and builds the
 * table through which these and the reader commands are called. The session handlers read the
 * active session afresh on each call and act on that copy, then move the front end to a scene that
 * fits the outcome. Having no session is a normal outcome with a success text of its own; an error
 * result means that a step such as the session lookup or the unlocking failed. The reader and ID
 * login rows are thin lambdas that add the process-wide configuration and leave the work to other
 * modules.
 */
#include "users/commands.hpp"
#include "users/fingerprint.hpp"

#include <optional>
#include <string>

#include "config/app_config.hpp"
#include "db/kiosk_state.hpp"
#include "doors/cabinet.hpp"
#include "doors/mqtt_client.hpp"
#include "logging/log.hpp"
#include "users/id_login.hpp"
#include "users/log_targets.hpp"
#include "users/navigation.hpp"
#include "users/operator_gate.hpp"
#include "users/preferences.hpp"
#include "users/reader_process.hpp"
#include "users/sessions.hpp"

namespace tarvo::users {
namespace {

using logging::Level;

// Switches the reader off: an empty payload on its disable topic. The reader's own command
// module can take this over; nothing else here depends on it.
// Every command but navigate_to_scene ignores a refused emission: the emitter logs it.
void move_to(ipc::AppHandle const& app, std::string const& scene, std::optional<Json> user_data = std::nullopt)
{
    (void)navigate_to_scene_with_user_data(app, scene, std::move(user_data));
}

// The session decides before the door is touched: with nobody logged in, no unlock is sent and the
// front end goes to the authentication scene. That case answers a success text, so a caller that
// must tell it from a granted access has to compare the texts.
Result<std::string> open_cabinet(doors::MqttClient& client, ipc::AppHandle const& app)
{
    logging::debug(LOG_TARGET, "Backend processing cabinet open request");
    auto session = TRY(get_active_session());
    if (!session) {
        logging::debug(LOG_TARGET, "No active session, redirecting to authentication");
        move_to(app, "authentication");
        return std::string("Authentication required");
    }
    logging::log_fields(Level::Debug, LOG_TARGET,
        { text_field("user", session->user_name), { "supervisor", session->is_supervisor } }, "Active session found");
    // Unlocking comes before the scene change, so a refused unlock leaves the front end where it
    // was, with the error as the answer. Turning the two round would show the cabinet scene for a
    // door that stayed locked.
    if (auto unlocked = doors::unlock_cabinet(client); !unlocked)
        return fail("Failed to unlock cabinet: {}", unlocked.error());
    move_to(app, "cabinet-access", session->user_data);
    logging::log_fields(Level::Info, LOG_TARGET,
        { text_field("user", session->user_name), text_field("user_id", session->user_id) }, "Cabinet access granted");
    return std::string("Cabinet access granted");
}

// Same session gate as open_cabinet but with no door involved. Once the session lookup has worked,
// this cannot fail: both outcomes are success texts.
Result<std::string> open_menu(ipc::AppHandle const& app)
{
    logging::debug(LOG_TARGET, "Backend processing menu open request");
    auto session = TRY(get_active_session());
    if (!session) {
        logging::debug(LOG_TARGET, "No active session, redirecting to authentication");
        move_to(app, "authentication");
        return std::string("Authentication required for menu access");
    }
    logging::log_fields(Level::Debug, LOG_TARGET, { text_field("user", session->user_name) },
        "Active session found, granting menu access");
    // The scene gets the user data kept with the session, so the menu can be filled again without
    // a new directory lookup.
    move_to(app, "menu", session->user_data);
    return std::string("Menu access granted");
}

// Asks for no session and passes the scene name on as given. Unlike the handlers that use move_to,
// it hands the result of the emission back to the caller.
Result<std::string> navigate_to_scene(std::string const& scene, ipc::AppHandle const& app)
{
    return navigate_to_scene_with_user_data(app, scene, std::nullopt);
}

// Starts no session and checks none; its one effect is the message that switches the reader off.
// The overload used here fetches the process-wide configuration itself.
Result<std::string> authenticate_success(doors::MqttClient& client, ipc::AppHandle const&)
{
    logging::debug(LOG_TARGET, "Authentication successful");
    // The reader's failure is its own ERROR line; the login already stands.
    (void)disable_fingerprint_reader(client);
    return std::string("Authentication successful");
}

// Ends the session first, then clears the current user, then moves to the main scene. If ending it
// fails, the error returns at once and the other two steps are skipped, so the front end does not
// show a logout that did not happen.
Result<std::string> logout_current_session(ipc::AppHandle const& app)
{
    auto session = TRY(get_active_session());
    if (!session) {
        move_to(app, "main");
        return std::string("No active session to logout");
    }
    TRY_VOID(session_end(session->session_id));
    clear_current_user();
    move_to(app, "main");
    // The local copy of the session was read before it was ended, so its name and ID are still
    // there for the log line.
    logging::log_fields(Level::Info, LOG_TARGET,
        { text_field("user", session->user_name), { "session_id", session->session_id } }, "User logged out");
    return std::string("Logged out successfully");
}

// Differs from logout_current_session when nobody is logged in: the current user is cleared here
// all the same, and the answer is one text for both cases. A failure to end an existing session
// still stops it before the clearing and the scene change.
Result<std::string> clear_user_session(ipc::AppHandle const& app)
{
    logging::debug(LOG_TARGET, "Clearing user session (legacy method - redirecting to enhanced logout)");
    auto session = TRY(get_active_session());
    if (session) {
        TRY_VOID(session_end(session->session_id));
        logging::log_fields(Level::Info, LOG_TARGET,
            { text_field("user", session->user_name), text_field("user_id", session->user_id) }, "Session ended");
    } else {
        logging::debug(LOG_TARGET, "No active session to clear");
    }
    clear_current_user();
    move_to(app, "main");
    return std::string("User session cleared");
}

// An empty optional is the regular answer when nobody is logged in; an error means that the lookup
// itself failed.
Result<std::optional<db::ActiveSession>> get_current_session() { return get_active_session(); }

// With the second self-test fixture active under session ID 7 the answer is "Active session:
// Supervisor User (supervisor_456) - Supervisor: true - Session ID: 7".
Result<std::string> debug_session_state()
{
    auto session = TRY(get_active_session());
    if (!session)
        return std::string("No active session");
    return fmt::format("Active session: {} ({}) - Supervisor: {} - Session ID: {}", session->user_name,
        session->user_id, session->is_supervisor, session->session_id);
}

Result<std::optional<std::string>> get_user_preference(std::string const& key) { return preference_get(key); }

// The answer repeats the key but not the value: key "theme" gives "Preference theme set
// successfully".
Result<std::string> set_user_preference(std::string const& key, std::string const& value)
{
    TRY_VOID(preference_set(key, value));
    return fmt::format("Preference {} set successfully", key);
}

// Writes a value and reads it back, first through the preference store and then through the cache,
// and stops at the first step that fails. It uses the ordinary store functions and does not remove
// its two test entries afterwards.
Result<std::string> test_database_setup()
{
    // Opened first and held to the end, as a check that the file opens at all; the steps
    // below each open their own connection.
    auto held = db::init_database();
    if (!held)
        return fail("Database initialization failed: {}", held.error());

    TRY_VOID(preference_set("test_key", "test_value"));
    // Comparing with a filled optional covers two failures at once: an empty result and a wrong
    // value are both unequal to it.
    if (TRY(preference_get("test_key")) != std::optional<std::string>("test_value"))
        return fail_text("Preference storage test failed");
    TRY_VOID(cache_set("test", "cache_key", "cache_value", 60));
    if (TRY(cache_get("test", "cache_key")) != std::optional<std::string>("cache_value"))
        return fail_text("Cache storage test failed");
    return std::string("Database foundation is working correctly! All tests passed.");
}

// A made-up user for the session self-test. The members are plain pointers to literals, which lets
// the fixtures be constants.
struct Fixture {
    char const* id;
    char const* name;
    bool supervisor;

    // Uses the member names that identity_of reads, so the fixture has the shape of real login
    // data.
    Json user_data() const
    {
        Json data = Json::object();
        data["_id"] = id;
        data["name"] = name;
        data["supervisor"] = supervisor;
        return data;
    }

    // Passes the identity twice, as separate arguments and inside the JSON, both from the same
    // members, so the two cannot disagree.
    Result<std::int64_t> start() const { return session_start_enhanced(id, name, supervisor, "test", user_data()); }
};

// The two fixtures differ in ID, name and supervisor flag, so a check that got the wrong session
// cannot pass by chance.
constexpr Fixture FIRST_FIXTURE { "test_user_123", "Test User", false };
constexpr Fixture SECOND_FIXTURE { "supervisor_456", "Supervisor User", true };

// Tests 2 to 6. Every fixture session started is noted in `started`, so the caller can end
// it when a later check fails.
Result<void> run_session_checks(std::optional<std::int64_t>& started)
{
    // If the start fails, TRY returns before the assignment and `started` stays empty, which tells
    // the caller that there is nothing to end.
    started = TRY(FIRST_FIXTURE.start());
    logging::debug(LOG_TARGET, "Test 2 passed: Session created with ID {}", *started);

    auto first = TRY(get_active_session());
    if (!first)
        return fail_text("Expected active session after creation");
    if (first->user_id != FIRST_FIXTURE.id || first->user_name != FIRST_FIXTURE.name)
        return fail_text("Session data mismatch");
    logging::debug(LOG_TARGET, "Test 3 passed: Active session retrieved correctly");

    // Started while the first session is still open, on purpose: the next check shows that the new
    // session has taken its place. Should this start fail, `started` still holds the first ID and
    // the caller ends that one.
    started = TRY(SECOND_FIXTURE.start());
    logging::debug(LOG_TARGET, "Test 4 passed: Supervisor session created with ID {}", *started);

    auto second = TRY(get_active_session());
    if (!second || second->user_id != SECOND_FIXTURE.id)
        return fail_text("Expected supervisor session to be active");
    if (!second->is_supervisor)
        return fail_text("Expected supervisor flag to be true");
    logging::debug(LOG_TARGET, "Test 5 passed: Previous session ended, supervisor session active");

    // `started` keeps its value after this. If the check below finds a session still active, the
    // caller therefore tries to end it once more.
    TRY_VOID(session_end(*started));
    if (TRY(get_active_session()))
        return fail_text("Expected no active session after logout");
    logging::debug(LOG_TARGET, "Test 6 passed: Session ended successfully");
    return {};
}

// Runs test 1 itself and leaves 2 to 6 to run_session_checks, so that there is one place to tidy
// up after whichever of them fails.
Result<std::string> test_session_system()
{
    logging::debug(LOG_TARGET, "Testing session-based authentication system");
    // Must come before the first fixture: starting a session ends any other, so a run during a
    // real login would log that user out.
    if (TRY(get_active_session()))
        return fail_text("Expected no active session initially");
    logging::debug(LOG_TARGET, "Test 1 passed: No active session initially");

    std::optional<std::int64_t> started;
    if (auto checked = run_session_checks(started); !checked) {
        // A fixture session must not stay logged in with nobody behind it.
        if (started)
            (void)session_end(*started);
        // The result of the tidying up is dropped, so what the caller sees is the check that
        // failed first.
        return fail_text(checked.error());
    }
    return std::string("🎉 Session system test completed successfully! All 6 tests passed.");
}

// Called inside the row lambdas, thus when a command runs and not when the table is built. It may
// give null, which the called functions have to handle.
config::AppConfig const* global() { return config::AppConfig::global(); }

} // namespace

std::vector<ipc::CommandEntry> commands()
{
    using ipc::app_handle;
    using ipc::command;
    using ipc::Runs;
    using ipc::state;
    using ipc::text;
    using Mqtt = doors::MqttClient;

    // After the handler, a row lists where its arguments come from, in the order of the handler's
    // parameters: navigate_to_scene takes the scene and then the app, so text("scene") stands
    // before app_handle(). Change a signature and its row together. The quoted argument names,
    // such as "userRut", are separate from the C++ parameter names.
    return {
        command("authenticate_success", Runs::Pool, authenticate_success, state<doors::MqttClient>("mqttClient"),
            app_handle()),
        command("clear_user_session", Runs::Pool, clear_user_session, app_handle()),
        command("debug_session_state", Runs::Pool, debug_session_state),
        command("get_current_session", Runs::Pool, get_current_session),
        command("get_user_preference", Runs::Pool, get_user_preference, text("key")),
        command("logout_current_session", Runs::Pool, logout_current_session, app_handle()),
        command("navigate_to_scene", Runs::Pool, navigate_to_scene, text("scene"), app_handle()),
        command("open_cabinet", Runs::Pool, open_cabinet, state<doors::MqttClient>("mqttClient"), app_handle()),
        command("open_menu", Runs::Pool, open_menu, app_handle()),
        command("set_user_preference", Runs::Pool, set_user_preference, text("key"), text("value")),
        command("test_database_setup", Runs::Pool, test_database_setup),
        command("test_session_system", Runs::Pool, test_session_system),

        // The fingerprint reader over MQTT.
        command(
            "enable_fingerprint_reader", Runs::Pool,
            [](Mqtt& client) { return enable_fingerprint_reader(client, global()); }, state<Mqtt>("mqttClient")),
        command(
            "disable_fingerprint_reader", Runs::Pool,
            [](Mqtt& client) { return disable_fingerprint_reader(client, global()); }, state<Mqtt>("mqttClient")),
        command(
            "start_fingerprint_enroll", Runs::Pool,
            [](Mqtt& client, std::string const& user_rut) -> Result<std::string> {
                // Has to run before the enroll call: a refusal returns its error here, and no
                // enroll message is published.
                TRY_VOID(require_operator_session(global()));
                return start_fingerprint_enroll(client, user_rut, global());
            },
            state<Mqtt>("mqttClient"), text("userRut")),
        command(
            "cancel_fingerprint_enroll", Runs::Pool,
            [](Mqtt& client) { return cancel_fingerprint_enroll(client, global()); }, state<Mqtt>("mqttClient")),
        command(
            "delete_all_fingerprints", Runs::Pool,
            [](Mqtt& client) { return delete_all_fingerprints(client, global()); }, state<Mqtt>("mqttClient")),
        command(
            "ping_fingerprint_service", Runs::Pool,
            [](Mqtt& client) { return Result<std::string>(ping_fingerprint_service(client, global())); },
            state<Mqtt>("mqttClient")),
        command("get_fingerprint_state", Runs::Pool,
            [] { return Result<db::FingerprintStateEvent>(get_fingerprint_state()); }),
        command("reset_fingerprint_state", Runs::Pool, [] { return Result<std::string>(reset_fingerprint_state()); }),
        command("get_fingerprint_runtime_status", Runs::Pool, [] { return get_fingerprint_runtime_status(); }),
        command(
            "set_fingerprint_permissions", Runs::Pool,
            [](std::string const& device_name) { return set_fingerprint_permissions(device_name, global()); },
            text("deviceName")),

        // The reader service process and its serial adapters.
        command("get_fingerprint_process_status", Runs::Pool, [] { return get_fingerprint_process_status(); }),
        command("control_fingerprint_process", Runs::Pool, [] { return control_fingerprint_process(); }),
        command(
            "force_fingerprint_status_check", Runs::Pool,
            [](Mqtt&, ipc::AppHandle& app) {
                // The delayed ping needs a handle of its own on the client.
                return force_fingerprint_status_check(app.state().get<Mqtt>(), app, global());
            },
            state<Mqtt>("mqttClient"), app_handle()),
        command("list_usb_devices", Runs::Pool, [] { return list_usb_devices(); }),

        // Login by user ID.
        command(
            "authenticate_with_id", Runs::Pool,
            [](Mqtt&, ipc::AppHandle& app, std::string const& user_id) {
                // On success the front end gets two things: the user's JSON as the answer to the
                // command, and the menu scene sent by the login pipeline.
                return authenticate_with_id(app, user_id, global());
            },
            state<Mqtt>("mqttClient"), app_handle(), text("userId")),
    };
}

} // namespace tarvo::users
