#pragma once

// The users code's view of the kiosk-state plumbing and the reader of stored JSON text.

#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/kiosk_store.hpp"

namespace tarvo::users {

inline constexpr std::string_view LOG_TARGET = "tarvo_tracking_lib::users::app_commands";

// The kiosk-state plumbing lives with the database code; the users code names it here.
using db::open_kiosk_state;
using db::unix_now;
using db::WriteTransaction;

// Parses JSON text; the error is the parser's description without its exception code.
Result<Json> parse_json_text(std::string_view text);

} // namespace tarvo::users
