#pragma once

#include <cstdint>
#include <exception>
#include <fmt/format.h>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace tarvo::logging {

enum class Level { Trace, Debug, Info, Warn, Error };

// A value recorded through its debug text (a formatted message arrives this way).
struct DebugText {
    std::string text;
};

using Value = std::variant<std::string, std::int64_t, std::uint64_t, double, bool, DebugText>;

struct Field {
    std::string name;
    Value value;
};

struct Event {
    Level level;
    std::string_view target;
    std::vector<Field> fields; // in the order the event reports them; "message" among them
};

// One header line, then one line per extra field; every line ends with "\n".
std::string format_event(Event const& event, bool colour, std::string_view time_of_day);

// "%H:%M:%S.mmm" in the local time zone.
std::string local_time_of_day();

// Rust-style debug form of a text: double quotes with \\, \", \n, \r, \t, \0 escaped and other
// control characters as \u{..}.
std::string debug_quoted(std::string_view text);

// An optional value in the debug form: None, or Some(...) around the value, a text escaped.
std::string debug_optional(std::optional<std::string> const& text);
template <typename Number>
requires std::is_arithmetic_v<Number> std::string debug_optional(std::optional<Number> const& number)
{
    return number ? fmt::format("Some({})", *number) : std::string("None");
}

// Target filter with "target=level" directives separated by commas; a bare level applies to
// every target. The longest matching target prefix (at a "::" boundary) decides.
class Filter {
public:
    static std::optional<Filter> parse(std::string_view text);
    static Filter default_filter();
    bool enabled(std::string_view target, Level level) const;

private:
    struct Directive {
        std::string target; // empty: every target
        std::optional<Level> level; // empty: off
    };
    std::vector<Directive> m_directives;
};

enum class Output { Stdout, Stderr };

// Installs the process log: the colour flag from NO_COLOR, the filter from TARVO_LOG (an
// invalid value keeps the default "tarvo_tracking_lib=debug").
void install(Output output = Output::Stdout);

bool enabled(Level level, std::string_view target);
void write(Event const& event);

template <typename... Args>
void log(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args)
{
    if (!enabled(level, target))
        return;
    write(Event {
        level, target, { Field { "message", DebugText { fmt::format(format, std::forward<Args>(args)...) } } } });
}

template <typename... Args>
void log_fields(
    Level level, std::string_view target, std::vector<Field> fields, fmt::format_string<Args...> format, Args&&... args)
{
    if (!enabled(level, target))
        return;
    fields.insert(fields.begin(), Field { "message", DebugText { fmt::format(format, std::forward<Args>(args)...) } });
    write(Event { level, target, std::move(fields) });
}

template <typename... Args> void trace(std::string_view target, fmt::format_string<Args...> format, Args&&... args)
{
    log(Level::Trace, target, format, std::forward<Args>(args)...);
}
template <typename... Args> void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args)
{
    log(Level::Debug, target, format, std::forward<Args>(args)...);
}
template <typename... Args> void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args)
{
    log(Level::Info, target, format, std::forward<Args>(args)...);
}
template <typename... Args> void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args)
{
    log(Level::Warn, target, format, std::forward<Args>(args)...);
}
template <typename... Args> void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args)
{
    log(Level::Error, target, format, std::forward<Args>(args)...);
}

// The edge of a thread or a task (an opener, a loop, a handler, a pool task): an exception the
// body lets out is logged as the failure of the named step, where it would otherwise end the
// process. Answers the exception's text, or nothing when the body ran to its end. `step` is a
// text, or a function making it, called only on a failure (a command's name costs every call).
template <typename Step, typename Body>
std::optional<std::string> run_at_edge(std::string_view target, Step const& step, Body&& body) noexcept
{
    std::optional<std::string> failure;
    try {
        std::forward<Body>(body)();
        return failure;
    } catch (std::exception const& thrown) {
        failure = thrown.what();
    } catch (...) {
        failure = "unknown exception";
    }
    if constexpr (std::is_invocable_v<Step const&>)
        error(target, "{} failed: {}", step(), *failure);
    else
        error(target, "{} failed: {}", step, *failure);
    return failure;
}

// The application's top module; every module's target lies below it.
inline constexpr std::string_view TOP_TARGET = "tarvo_tracking_lib";

// Targets that modules of several folders write under.
inline constexpr std::string_view APP_COMMANDS_TARGET = "tarvo_tracking_lib::app_commands";
inline constexpr std::string_view USERS_APP_COMMANDS_TARGET = "tarvo_tracking_lib::users::app_commands";

} // namespace tarvo::logging
