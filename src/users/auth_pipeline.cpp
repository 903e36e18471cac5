/*
 * Turns the user data of a successful login into a session and a move to the menu. The identity is
 * extracted first and never fails, the session is started from it, and navigation follows only
 * when the session exists. Session and navigation both receive the whole user data, not just the
 * extracted fields.
 */
#include "users/auth_pipeline.hpp"

#include "logging/log.hpp"
#include "users/log_targets.hpp"
#include "users/navigation.hpp"
#include "users/sessions.hpp"

namespace tarvo::users {

using logging::DebugText;
using logging::Level;

UserIdentity identity_of(Json const& user_data)
{
    Json const* record = &user_data;
    // Accepts both {"user": {...}} and the bare record. A "user" key that holds no object is still
    // chosen, which leaves the defaults.
    if (user_data.is_object()) {
        if (auto it = user_data.find("user"); it != user_data.end())
            record = &*it;
    }
    // A missing or wrongly typed field keeps its default, so "supervisor": "true" as text stays
    // false.
    UserIdentity identity { "Usuario", false, "unknown" };
    if (!record->is_object())
        return identity;
    if (auto it = record->find("name"); it != record->end() && it->is_string())
        identity.user_name = it->get<std::string>();
    if (auto it = record->find("supervisor"); it != record->end() && it->is_boolean())
        identity.supervisor = it->get<bool>();
    if (auto it = record->find("_id"); it != record->end() && it->is_string())
        identity.user_id = it->get<std::string>();
    return identity;
}

Result<std::string> process_authentication_success(ipc::AppHandle const& app, Json const& user_data)
{
    logging::debug(LOG_TARGET, "Processing authentication success");
    logging::debug(LOG_TARGET, "Skipping fingerprint disable - not in authentication context");

    auto identity = identity_of(user_data);
    logging::log_fields(Level::Debug, LOG_TARGET,
        { { "user", DebugText { identity.user_name } }, { "user_id", DebugText { identity.user_id } },
            { "supervisor", identity.supervisor } },
        "User authentication info extracted");

    // TRY returns a session error to the caller here, before the scene changes.
    auto session_id = TRY(session_start_enhanced(
        identity.user_id, identity.user_name, identity.supervisor, std::string(INTERACTIVE_LOGIN_METHOD), user_data));

    logging::log_fields(Level::Info, LOG_TARGET,
        { { "user", DebugText { identity.user_name } }, { "session_id", session_id } },
        "User authenticated, navigating to menu");
    // A refused emission is logged by the emitter; the login stands.
    (void)navigate_to_scene_with_user_data(app, "menu", user_data);
    return std::string("Authentication processed successfully");
}

} // namespace tarvo::users
