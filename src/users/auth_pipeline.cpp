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
    if (user_data.is_object()) {
        if (auto it = user_data.find("user"); it != user_data.end())
            record = &*it;
    }
    UserIdentity identity { "Usuario", false, "unknown" };
    if (!record->is_object())
        return identity;
    if (auto name = text_member(*record, "name"))
        identity.user_name = std::move(*name);
    if (auto supervisor = bool_member(*record, "supervisor"))
        identity.supervisor = *supervisor;
    if (auto id = text_member(*record, "_id"))
        identity.user_id = std::move(*id);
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
