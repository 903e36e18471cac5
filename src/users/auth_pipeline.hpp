#pragma once

// What every login goes through, by fingerprint (the MQTT message handler) or by user ID:
// the user's JSON becomes the one active session and the front end is sent to the menu.

#include <string>

#include "core/json.hpp"
#include "core/result.hpp"
#include "ipc/app_handle.hpp"

namespace tarvo::users {

struct UserIdentity {
    std::string user_name; // member `name`, else "Usuario"
    bool supervisor = false; // member `supervisor` when it is a Boolean
    std::string user_id; // member `_id`, else "unknown"
};

// Read from the member `user` when the data is an object holding one, else from the data
// itself; a member of another type counts as missing.
UserIdentity identity_of(Json const& user_data);

// Starts the session (ending any other) with the whole user data, then emits the scene
// "menu" with it. A refused emission does not undo the login. Answers "Authentication
// processed successfully" or the session start's error text unchanged. The reader is left
// on: the front end switches it off.
Result<std::string> process_authentication_success(ipc::AppHandle const& app, Json const& user_data);

} // namespace tarvo::users
