/*
 * Turns stored JSON text into a value and converts the JSON library's exceptions into a failed
 * Result.
 */
#include "users/kiosk_store.hpp"

#include <string>

namespace tarvo::users {

Result<Json> parse_json_text(std::string_view text)
{
    try {
        return Json::parse(text);
    } catch (Json::exception const& error) {
        // "[json.exception.parse_error.101] parse error at ..." loses its bracketed code.
        std::string message = error.what();
        // Text without a leading bracket, or without "] " after it, is passed on whole.
        if (!message.empty() && message.front() == '[') {
            if (auto end = message.find("] "); end != std::string::npos)
                message.erase(0, end + 2);
        }
        return fail_text(std::move(message));
    }
}

} // namespace tarvo::users
