#pragma once

// The directory writes and the enrolment change who may use the cabinet, so they run only in an
// operator's session: a session ended by a door close must not leave an open form writing for
// whoever stands at the screen.

#include "core/json.hpp"
#include "core/result.hpp"

namespace tarvo::config {
struct AppConfig;
}

namespace tarvo::users {

inline constexpr char const* OPERATOR_SESSION_REQUIRED = "Se requiere una sesión de operador activa";

// The profile a stored session user counts as: its `profile` when that is a non-empty text,
// else "operador" for a supervisor, else "tecnico". The record is the session's user data, or
// its `user` member when it has one (a fingerprint report keeps the user there).
std::string effective_profile_of(Json const& user_data);

// Fails with OPERATOR_SESSION_REQUIRED unless the active session's user is an operador. Without
// configuration it passes: the command's own check refuses that first, with its own text.
Result<void> require_operator_session(config::AppConfig const* config);

} // namespace tarvo::users
