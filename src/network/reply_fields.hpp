#pragma once

// The router's reply members as the network code logs and views them; the members themselves are
// read with the lenient readers of core/json.hpp.

#include <cstdint>
#include <optional>
#include <string>

#include "core/json.hpp"
#include "logging/log.hpp"

namespace tarvo::network {

// Debug renderings of logged fields: an absent value shows as None.
inline logging::Field optional_field(char const* name, std::optional<std::string> const& value)
{
    return { name, logging::DebugText { logging::debug_optional(value) } };
}
inline logging::Field optional_field(char const* name, std::optional<std::int64_t> value)
{
    return { name, logging::DebugText { logging::debug_optional(value) } };
}
// A caller's text as it may appear inside a message: as it is, or in its escaped debug form when
// it holds a control character that could start a log line of its own.
inline std::string loggable(std::string const& text)
{
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f)
            return logging::debug_quoted(text);
    }
    return text;
}

inline logging::Field text_field(char const* name, std::string const& value)
{
    return { name, logging::DebugText { logging::debug_quoted(value) } };
}

// The members of one element of the router's wireless interfaces status that the kiosk reads.
struct WifiInterfaceView {
    std::optional<std::string> mode;
    bool up = false;
    std::optional<std::string> ssid;
    std::optional<std::int64_t> quality;
    std::optional<std::int64_t> signal;
    std::optional<std::string> status;

    static WifiInterfaceView read(Json const& element)
    {
        return { text_member(element, "mode"), bool_member(element, "up").value_or(false), text_member(element, "ssid"),
            integer_member(element, "quality"), integer_member(element, "signal"), text_member(element, "status") };
    }

    // Up, in station mode, with a network name and a whole-number quality.
    bool connected_station() const { return up && mode == std::optional<std::string>("sta") && ssid && quality; }

    void log(std::string_view target, char const* message) const
    {
        logging::log_fields(logging::Level::Debug, target,
            { optional_field("mode", mode), { "up", up }, optional_field("ssid", ssid),
                optional_field("quality", quality), optional_field("signal", signal),
                optional_field("status", status) },
            "{}", message);
    }
};

} // namespace tarvo::network
