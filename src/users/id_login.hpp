#pragma once

// Login by the numeric user ID typed on the touch screen: the user is looked up in the
// directory and then goes through the same authentication pipeline as a fingerprint login.

#include <string>

#include "core/json.hpp"
#include "core/result.hpp"
#include "directory/couchdb.hpp"
#include "ipc/app_handle.hpp"

namespace tarvo::users {

// The 18 members of the user with the effective profile, as a free map: members in ascending
// byte order of their names.
Json login_user_json(directory::User const& user);

// Answers the user JSON; rejects with "Usuario no encontrado", "Error al buscar usuario: {}" or
// "Authentication failed: {}".
Result<Json> authenticate_with_id(
    ipc::AppHandle const& app, std::string const& user_id, config::AppConfig const* config);

} // namespace tarvo::users
