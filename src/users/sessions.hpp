#pragma once

// Login sessions in the kiosk-state table user_sessions. The table is the only record of who
// is logged in: every operation opens its own connection and nothing is held in memory
// apart from the CURRENT_USER slot, which no operation reads back.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/records.hpp"

namespace tarvo::users {

// The login method of every real login, by fingerprint or by user ID.
inline constexpr std::string_view INTERACTIVE_LOGIN_METHOD = "fingerprint_or_keyboard";

// Ends every active session and inserts the new one in one write transaction, so at most one
// session is ever active, even when two logins overlap. Answers the new session id.
Result<std::int64_t> session_start_enhanced(std::string const& user_id, std::string const& user_name,
    bool is_supervisor, std::string const& login_method, Json const& user_data);

// Ends the session when it is still active; an unknown or ended id changes nothing.
Result<void> session_end(std::int64_t session_id);

// The newest active session, or none.
Result<std::optional<db::ActiveSession>> get_active_session();

// Called by the MQTT message handler when a door reports closed.
Result<void> end_current_session_on_door_close();

// Closes the sessions the previous run left active (ended_at in Unix seconds, logout_at left
// unset). Sessions started by this process are never touched, so a login that arrives while
// the clean-up is still pending survives it.
Result<void> cleanup_sessions_on_startup();

// The process-wide CURRENT_USER slot, following the session table.
void set_current_user(Json user);
void clear_current_user();
std::optional<Json> current_user();

} // namespace tarvo::users
