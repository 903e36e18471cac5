/*
 * Turns events into coloured text lines and writes them through spdlog, which serves here only as
 * a locked output stream. Filtering, level names, time stamps and layout are done in this code.
 * install builds a State (logger, colour flag, filter) from the environment and publishes it
 * through an atomic pointer; enabled and write read that pointer without a lock. The log templates
 * ask enabled first and build the event only if it says yes, and write then formats it with
 * format_event. Before install has run, nothing is enabled and write does nothing.
 */
#include "logging/log.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>
#include <vector>

namespace tarvo::logging {
namespace {

// The names are padded to five characters, so the module names after them line up from one line to
// the next.
struct LevelStyle {
    std::string_view name;
    std::string_view colour;
};

LevelStyle style_of(Level level)
{
    switch (level) {
    case Level::Trace:
        return { "TRACE", "\x1b[90m" };
    case Level::Debug:
        return { "DEBUG", "\x1b[34m" };
    case Level::Info:
        return { "INFO ", "\x1b[32m" };
    case Level::Warn:
        return { "WARN ", "\x1b[33m" };
    case Level::Error:
        return { "ERROR", "\x1b[31m" };
    }
    // Reached only by a value outside the enumerators, such as one made by a cast. It is shown as
    // an error rather than running off the end of the function.
    return { "ERROR", "\x1b[31m" };
}

constexpr std::string_view RESET = "\x1b[0m";
constexpr std::string_view MESSAGE_COLOUR = "\x1b[36m";

// Keeps the part after the last "::" in upper case: "tarvo_tracking_lib::ipc::dispatcher" becomes
// "DISPATCHER". A target without "::" is used whole.
std::string module_name(std::string_view target)
{
    auto pos = target.rfind("::");
    auto last = pos == std::string_view::npos ? target : target.substr(pos + 2);
    std::string out(last);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::toupper(c); });
    return out;
}

// Text of an extra field. Strings get quotes but no escaping, so a line break inside one reaches
// the log as it is; a DebugText is taken as already formatted.
std::string value_text(Value const& value)
{
    // One overload for each alternative of Value. A new alternative needs its own here, or
    // std::visit may fail to compile or pick an overload through a conversion.
    struct Visitor {
        std::string operator()(std::string const& text) const { return "\"" + text + "\""; }
        std::string operator()(std::int64_t number) const { return fmt::format("{}", number); }
        std::string operator()(std::uint64_t number) const { return fmt::format("{}", number); }
        std::string operator()(double number) const { return fmt::format("{}", number); }
        std::string operator()(bool flag) const { return flag ? "true" : "false"; }
        std::string operator()(DebugText const& debug) const { return debug.text; }
    };
    return std::visit(Visitor {}, value);
}

// An empty result has two meanings, and `off` tells them apart: true for the word "off", false for
// a text that is no level. Callers must check both before they reject a directive. Case is
// ignored, and "warning" counts as "warn".
std::optional<Level> parse_level(std::string_view text, bool& off)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    off = false;
    if (lower == "trace")
        return Level::Trace;
    if (lower == "debug")
        return Level::Debug;
    if (lower == "info")
        return Level::Info;
    if (lower == "warn" || lower == "warning")
        return Level::Warn;
    if (lower == "error")
        return Level::Error;
    if (lower == "off") {
        off = true;
        return std::nullopt;
    }
    return std::nullopt;
}

// Works on the view alone, so the result points into the caller's text. The casts are needed
// because std::isspace is undefined for negative char values, which UTF-8 bytes can be.
std::string_view trim(std::string_view text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

// Prefix match that ends at a module boundary: "a::b" matches "a::b" and "a::b::c" but not
// "a::bc". An empty prefix matches every target. When target is shorter than prefix, the first
// substr is cut short and the comparison fails, so the second substr is never asked for a position
// past the end.
bool target_matches(std::string_view target, std::string_view prefix)
{
    if (prefix.empty())
        return true;
    if (target.substr(0, prefix.size()) != prefix)
        return false;
    return target.size() == prefix.size() || target.substr(prefix.size(), 2) == "::";
}

// What a writer needs, gathered in one object so that a single pointer swap changes logger, colour
// and filter together. It is not changed after it has been published.
struct State {
    std::shared_ptr<spdlog::logger> logger;
    bool colour = true;
    Filter filter = Filter::default_filter();
};

// Null until install has run. Readers load it once per call and work with that State to the end,
// even if another is published meanwhile.
std::atomic<State*> g_state { nullptr };

} // namespace

// Splits the fields into the message and the rest, then builds the header line and one indented
// line per remaining field, in event order. Without colour an info event reads "[12:34:56.789]
// INFO  (DISPATCHER): text"; the second space after INFO is the level's padding. An event without
// a message still gets its header.
std::string format_event(Event const& event, bool colour, std::string_view time_of_day)
{
    std::string message;
    std::vector<std::pair<std::string_view, std::string>> extra;
    for (auto const& field : event.fields) {
        // Only a string or a DebugText can be the message. A field named "message" of another
        // type, such as a number, falls through and is listed with the extra fields.
        if (field.name == "message") {
            if (auto const* text = std::get_if<std::string>(&field.value)) {
                message = *text;
                continue;
            }
            if (auto const* debug = std::get_if<DebugText>(&field.value)) {
                message = debug->text;
                // Debug text of a string carries its own quotes, and one surrounding pair is taken
                // off: "\"ready\"" is shown as ready. Escapes inside stay as they are. The size
                // test keeps a lone quote, which is both front and back, from being stripped.
                if (message.size() >= 2 && message.front() == '"' && message.back() == '"')
                    message = message.substr(1, message.size() - 2);
                continue;
            }
        }
        extra.emplace_back(field.name, value_text(field.value));
    }

    auto style = style_of(event.level);
    std::string line;
    line.reserve(64 + message.size());
    line += '[';
    line += time_of_day;
    line += "] ";
    if (colour) {
        line += style.colour;
        line += style.name;
        line += RESET;
    } else {
        line += style.name;
    }
    line += " (";
    line += module_name(event.target);
    line += "): ";
    if (colour) {
        line += MESSAGE_COLOUR;
        line += message;
        line += RESET;
    } else {
        line += message;
    }
    line += '\n';
    for (auto const& [name, text] : extra) {
        line += "    ";
        line += name;
        line += ": ";
        line += text;
        line += '\n';
    }
    return line;
}

// Seconds and milliseconds come from the same clock reading; two readings could fall on either
// side of a second and give a time nearly one second off. localtime_r fills a local struct, where
// localtime would share one buffer between threads.
std::string local_time_of_day()
{
    auto now = std::chrono::system_clock::now();
    auto seconds = std::chrono::system_clock::to_time_t(now);
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local {};
    localtime_r(&seconds, &local);
    return fmt::format("{:02}:{:02}:{:02}.{:03}", local.tm_hour, local.tm_min, local.tm_sec, millis);
}

std::string debug_quoted(std::string_view text)
{
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\0':
            out += "\\0";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
                out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
            else
                out += c;
        }
    }
    out += '"';
    return out;
}

// The quotes keep a missing value apart from the text "None": the first gives None, the second
// Some("None"). An empty text gives Some("").
std::string debug_optional(std::optional<std::string> const& text)
{
    return text ? "Some(" + debug_quoted(*text) + ")" : std::string("None");
}

// Cuts the text at commas and turns each part into a directive, in the order written, which
// enabled relies on for ties. Empty parts are skipped, so "info,,a=warn" gives two directives. A
// single malformed part rejects the whole text, and so does a text with no directive at all.
std::optional<Filter> Filter::parse(std::string_view text)
{
    Filter filter;
    bool any = false;
    while (!text.empty()) {
        auto comma = text.find(',');
        auto part = trim(text.substr(0, comma));
        // When no comma is left the rest becomes empty, which ends the loop.
        text = comma == std::string_view::npos ? std::string_view {} : text.substr(comma + 1);
        if (part.empty())
            continue;
        auto equals = part.find('=');
        bool off = false;
        Directive directive;
        // Without "=" the part has to be a level and keeps an empty target, which matches
        // everything. A lone module name is therefore rejected, not read as "all levels of this
        // module".
        if (equals == std::string_view::npos) {
            directive.level = parse_level(part, off);
            if (!directive.level && !off)
                return std::nullopt;
        } else {
            directive.target = std::string(trim(part.substr(0, equals)));
            directive.level = parse_level(trim(part.substr(equals + 1)), off);
            // "=debug" fails for its empty target and "a=loud" for its unknown level, while
            // "a=off" passes with an empty level. Only the first "=" splits, so "a=b=info" fails
            // as well, its level being read as "b=info".
            if (directive.target.empty() || (!directive.level && !off))
                return std::nullopt;
        }
        filter.m_directives.push_back(std::move(directive));
        any = true;
    }
    if (!any)
        return std::nullopt;
    return filter;
}

// The dereference relies on this literal being well formed; parse would return an empty optional
// for a malformed one.
Filter Filter::default_filter() { return *parse("tarvo_tracking_lib=debug"); }

// Picks the longest matching directive, and ">=" lets the later of two equally long ones win. With
// "info,tarvo_tracking_lib::ipc=off" a target below ipc stays silent although the bare level would
// admit it, because only the winner counts. A target that no directive matches is disabled.
bool Filter::enabled(std::string_view target, Level level) const
{
    Directive const* best = nullptr;
    for (auto const& directive : m_directives) {
        if (target_matches(target, directive.target) && (!best || directive.target.size() >= best->target.size()))
            best = &directive;
    }
    if (!best || !best->level)
        return false;
    // Relies on Level being declared from Trace up to Error: under a Debug directive Info passes
    // and Trace does not.
    return level >= *best->level;
}

void install(Output output)
{
    auto* state = new State;
    auto const* no_colour = std::getenv("NO_COLOR");
    // An empty NO_COLOR counts as unset; any other value, even "0", turns colour off.
    state->colour = !(no_colour && *no_colour);
    if (auto const* text = std::getenv("TARVO_LOG"); text && *text) {
        // The filter is replaced only when the text parses, so the default set by State stays in
        // force otherwise.
        if (auto filter = Filter::parse(text))
            state->filter = std::move(*filter);
    }
    std::shared_ptr<spdlog::sinks::sink> sink;
    // The _mt sinks take a lock for each record, so lines from several threads do not mix.
    if (output == Output::Stdout)
        sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
    else
        sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    state->logger = std::make_shared<spdlog::logger>("tarvo", sink);
    // The line arrives complete with time and level, so the pattern prints nothing but the
    // message. The logger's own level is opened fully because Filter has already decided what may
    // pass.
    state->logger->set_pattern("%v", spdlog::pattern_time_type::local);
    state->logger->set_level(spdlog::level::trace);
    // Flushes after every record, so the last lines before a crash are not left in a buffer.
    state->logger->flush_on(spdlog::level::trace);
    // Later calls replace the logger only in tests; the old one stays alive (and reachable)
    // so no writer on another thread races its deletion.
    static std::vector<std::unique_ptr<State>> installed;
    // Guards the list alone; readers go through g_state and never take this lock.
    static std::mutex installed_mutex;
    {
        std::lock_guard lock(installed_mutex);
        installed.emplace_back(state);
    }
    // Published last, when the State is complete: a thread that sees the pointer also sees the
    // logger and filter behind it.
    g_state.store(state);
}

// False before install, which lets the log templates return before they format their arguments.
bool enabled(Level level, std::string_view target)
{
    auto* state = g_state.load();
    return state && state->filter.enabled(target, level);
}

// Does not ask the filter itself; callers are expected to have checked enabled. An event written
// directly appears whatever its level.
void write(Event const& event)
{
    auto* state = g_state.load();
    if (!state)
        return;
    auto line = format_event(event, state->colour, local_time_of_day());
    line.pop_back(); // spdlog ends the record with its own line break
    // Each record goes out at spdlog's info level, which is never printed; the real level is
    // already in the text. The line is passed as an argument to "{}" because braces inside it
    // would otherwise be read as placeholders.
    state->logger->info(fmt::runtime("{}"), line);
}

} // namespace tarvo::logging
