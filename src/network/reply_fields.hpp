#pragma once

// Lenient readers of router reply members: a member of the wrong JSON type counts as absent.

#include <cstdint>
#include <optional>
#include <string>

#include "core/json.hpp"
#include "logging/log.hpp"

namespace tarvo::network {

inline Json const* member(Json const& object, char const* key)
{
    if (!object.is_object())
        return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

inline std::optional<std::string> text_member(Json const& object, char const* key)
{
    auto const* value = member(object, key);
    if (!value || !value->is_string())
        return std::nullopt;
    return value->get<std::string>();
}

// A whole number in the signed 64-bit range; a fraction or exponent counts as absent.
inline std::optional<std::int64_t> integer_member(Json const& object, char const* key)
{
    auto const* value = member(object, key);
    if (!value)
        return std::nullopt;
    if (value->is_number_integer() && !value->is_number_unsigned())
        return value->get<std::int64_t>();
    if (value->is_number_unsigned() && value->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
        return static_cast<std::int64_t>(value->get<std::uint64_t>());
    return std::nullopt;
}

inline std::optional<bool> bool_member(Json const& object, char const* key)
{
    auto const* value = member(object, key);
    if (!value || !value->is_boolean())
        return std::nullopt;
    return value->get<bool>();
}

// Debug renderings of logged fields: an absent value shows as None.
inline logging::Field optional_field(char const* name, std::optional<std::string> const& value)
{
    return { name, logging::DebugText { value ? fmt::format("Some({})", logging::debug_quoted(*value)) : "None" } };
}
inline logging::Field optional_field(char const* name, std::optional<std::int64_t> value)
{
    return { name, logging::DebugText { value ? fmt::format("Some({})", *value) : "None" } };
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
