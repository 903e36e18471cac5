/*
 * Decides whether the logged-in user counts as an operator by reading the active session from the
 * database on each call and reducing its stored JSON to a profile. An unreadable session, no
 * session and another profile give the caller the same text.
 */
#include "users/operator_gate.hpp"

#include "logging/log.hpp"
#include "users/sessions.hpp"

namespace tarvo::users {

namespace {
constexpr std::string_view OPERATOR_GATE_TARGET = "tarvo_tracking_lib::users::operator_gate";
}

std::string effective_profile_of(Json const& user_data)
{
    Json const* record = &user_data;
    if (user_data.is_object()) {
        if (auto it = user_data.find("user"); it != user_data.end())
            record = &*it;
    }
    if (!record->is_object())
        return "tecnico";
    if (auto profile = text_member(*record, "profile"); profile && !profile->empty())
        return std::move(*profile);
    // The flag counts only without a usable profile: supervisor true alone gives "operador", but
    // with profile "tecnico" the answer stays "tecnico".
    if (bool_member(*record, "supervisor") == std::optional<bool>(true))
        return "operador";
    return "tecnico";
}

Result<void> require_operator_session(config::AppConfig const* config)
{
    if (!config)
        return {};
    auto session = get_active_session();
    if (!session) {
        // An unreadable session table proves no operator either.
        logging::warn(OPERATOR_GATE_TARGET, "Failed to read the active session: {}", session.error());
        return fail_text(OPERATOR_SESSION_REQUIRED);
    }
    if (!*session || effective_profile_of((*session)->user_data) != "operador") {
        logging::warn(OPERATOR_GATE_TARGET, "Directory write refused: no active operator session");
        return fail_text(OPERATOR_SESSION_REQUIRED);
    }
    return {};
}

} // namespace tarvo::users
