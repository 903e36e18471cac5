/*
 * Logs a user in by ID: looks the user up in the directory, turns the record into JSON with sorted
 * members and passes that to the shared authentication pipeline. The same JSON is also the answer
 * to the caller.
 */
#include "users/id_login.hpp"

#include <map>

#include "directory/commands.hpp"
#include "logging/log.hpp"
#include "users/auth_pipeline.hpp"
#include "users/fingerprint.hpp"

namespace tarvo::users {
namespace {

constexpr auto ID_LOGIN_TARGET = logging::APP_COMMANDS_TARGET;

using logging::DebugText;
using logging::Level;

} // namespace

Json login_user_json(directory::User const& user)
{
    Json record = user;
    // Set before the sorting, so that the effective profile replaces any stored one and takes its
    // place in the order.
    record["profile"] = user.get_effective_profile();
    // std::map orders the names byte by byte; the ordered object keeps that order.
    std::map<std::string, Json> sorted;
    // In byte order an underscore comes before lower-case letters, so "_id" precedes "name".
    for (auto& [key, value] : record.items())
        sorted.emplace(key, value);
    Json out = Json::object();
    for (auto& [key, value] : sorted)
        out[key] = std::move(value);
    return out;
}

Result<Json> authenticate_with_id(
    ipc::AppHandle const& app, std::string const& user_id, config::AppConfig const* config)
{
    logging::debug(ID_LOGIN_TARGET, "Authenticating with ID: {}", user_id);
    auto reply = directory::get_user(user_id, config);
    if (!reply) {
        logging::error(ID_LOGIN_TARGET, "Error getting user: {}", reply.error());
        return fail("Error al buscar usuario: {}", reply.error());
    }
    // The lookup itself worked but gave no user. This must precede the dereference below.
    if (!reply->success || !reply->data) {
        logging::warn(ID_LOGIN_TARGET, "User not found");
        return fail_text("Usuario no encontrado");
    }
    auto const& user = *reply->data;
    logging::log_fields(
        Level::Debug, ID_LOGIN_TARGET, { { "user", DebugText { directory::debug_text(user) } } }, "User found");

    auto user_json = login_user_json(user);
    // Starts the session and opens the menu; on failure the user JSON is not returned.
    if (auto processed = process_authentication_success(app, user_json); !processed) {
        logging::error(ID_LOGIN_TARGET, "Authentication processing failed: {}", processed.error());
        return fail("Authentication failed: {}", processed.error());
    }
    logging::log_fields(
        Level::Info, ID_LOGIN_TARGET, { { "user", DebugText { user.name } } }, "ID authentication successful");
    return user_json;
}

} // namespace tarvo::users
