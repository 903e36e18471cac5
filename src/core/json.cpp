/*
 * Parses, reads and writes JSON with explicit checks on depth, type and range in place of the
 * library's silent conversions. Both parse functions go through parse_bounded, which applies the
 * depth bound and strips the parser's error codes. The tree is then read by strict readers, which
 * answer an error text, or by lenient member functions, which answer empty. Fields holds only a
 * reference, so the object it reads must outlive it.
 */
#include "core/json.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <limits>
#include <optional>
#include <set>

namespace tarvo {
namespace json_read {

std::string describe(Json const& value)
{
    switch (value.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::boolean:
        return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer:
        return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
        return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_float: {
        auto text = fmt::format("{}", value.get<double>());
        // A double that formats as a bare 2 becomes 2.0, so the error text can't show it as an
        // integer; a point, an exponent or the n of inf and nan prevents the suffix.
        if (text.find_first_of(".eEn") == std::string::npos)
            text += ".0";
        return fmt::format("floating point `{}`", text);
    }
    case Json::value_t::string:
        return fmt::format("string {}", dump_json(value));
    case Json::value_t::array:
        return "sequence";
    case Json::value_t::object:
        return "map";
    default:
        return "value";
    }
}

Unexpected invalid_type(Json const& value, std::string_view expected)
{
    return fail("invalid type: {}, expected {}", describe(value), expected);
}

Unexpected invalid_value(Json const& value, std::string_view expected)
{
    return fail("invalid value: {}, expected {}", describe(value), expected);
}

Result<std::string> text(Json const& value)
{
    if (!value.is_string())
        return invalid_type(value, "a string");
    return value.get<std::string>();
}

namespace {

// The unsigned test must come first: is_number_integer is also true for unsigned values, and
// reading one above the signed 64-bit maximum as int64 would wrap. For u32, 4294967296 fails on
// range as an invalid value, while 2.0 is neither kind and fails on type.
template <typename T> Result<T> integer(Json const& value, std::string_view name)
{
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
            return invalid_value(value, name);
        return static_cast<T>(number);
    }
    if (value.is_number_integer()) {
        auto number = value.get<std::int64_t>();
        if constexpr (std::is_unsigned_v<T>) {
            // The sign is tested before the cast, which would turn -1 into the largest uint64; for
            // u64 that equals the maximum and would pass the second test.
            if (number < 0 || static_cast<std::uint64_t>(number) > std::numeric_limits<T>::max())
                return invalid_value(value, name);
        } else {
            if (number < std::numeric_limits<T>::min() || number > std::numeric_limits<T>::max())
                return invalid_value(value, name);
        }
        return static_cast<T>(number);
    }
    return invalid_type(value, name);
}

} // namespace

Result<std::int32_t> int32(Json const& value) { return integer<std::int32_t>(value, "i32"); }
Result<std::uint32_t> uint32(Json const& value) { return integer<std::uint32_t>(value, "u32"); }
Result<std::int64_t> int64(Json const& value) { return integer<std::int64_t>(value, "i64"); }
Result<std::uint64_t> uint64(Json const& value) { return integer<std::uint64_t>(value, "u64"); }

Result<double> number(Json const& value)
{
    if (!value.is_number())
        return invalid_type(value, "f64");
    return value.get<double>();
}

Result<bool> boolean(Json const& value)
{
    if (!value.is_boolean())
        return invalid_type(value, "a boolean");
    return value.get<bool>();
}

Result<std::vector<std::string>> text_list(Json const& value)
{
    if (!value.is_array())
        return invalid_type(value, "a sequence");
    std::vector<std::string> out;
    out.reserve(value.size());
    for (auto const& item : value) {
        auto one = text(item);
        if (!one)
            return Unexpected(one.error());
        out.push_back(std::move(*one));
    }
    return out;
}

Fields::Fields(Json const& object)
    : m_object(object)
{
}

// Belongs before the field reads: find answers end() for a value that is no object, so a string
// would otherwise be reported as a missing field rather than a wrong type.
Result<void> Fields::check_object(std::string_view record_name) const
{
    if (!m_object.is_object())
        return invalid_type(m_object, fmt::format("struct {}", record_name));
    return {};
}

// The pointer borrows from the object; a field present as null gives a pointer to that null, not
// nullptr.
Json const* Fields::find(char const* key) const
{
    auto it = m_object.find(key);
    return it == m_object.end() ? nullptr : &*it;
}

} // namespace json_read

std::string dump_json(Json const& value, int indent)
{
    // The false keeps non-ASCII characters as they are instead of escaping them; a negative indent
    // writes a single line.
    return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

namespace {

struct TooDeep { };

// The library's text without its "[json.exception.parse_error.101] " code.
std::string without_code(char const* what)
{
    std::string_view message(what);
    if (auto end = message.find("] "); message.starts_with("[json.exception") && end != std::string_view::npos)
        message.remove_prefix(end + 2);
    return std::string(message);
}

// The parser's description of U+0001 where it met one, made to name the NUL that stood there.
std::string naming_the_nul(std::string message)
{
    constexpr std::string_view CONTROL = "U+0001 (SOH) must be escaped to \\u0001";
    if (auto at = message.find(CONTROL); at != std::string::npos)
        message.replace(at, CONTROL.size(), "U+0000 (NUL) must be escaped to \\u0000");
    constexpr std::string_view SHOWN = "<U+0001>";
    // The message quotes what was read, which may itself contain this spelling; the refused byte
    // was read last, so the last match is the one to change.
    if (auto at = message.rfind(SHOWN); at != std::string::npos)
        message.replace(at, SHOWN.size(), "<U+0000>");
    return message;
}

// Refuses from inside the parser's callback: the callback sees each container open at its
// depth, so nothing deeper than the bound is ever built. `watch` sees every event after that.
template <typename Watch> Result<Json> parse_bounded(std::string_view text, Watch&& watch)
{
    // The parser takes a NUL byte outside a string for the end of its input and accepts what
    // came before it. U+0001 is refused wherever a NUL must be, so a text holding a NUL is
    // parsed with U+0001 in its place, and the refusal met there names the NUL.
    auto const first_nul = text.find('\0');
    // Declared outside the branch because text becomes a view into it and must stay valid through
    // the parse.
    std::string without_nul;
    if (first_nul != std::string_view::npos) {
        without_nul.assign(text);
        std::replace(without_nul.begin(), without_nul.end(), '\0', '\x01');
        text = without_nul;
    }
    auto callback = [&](int depth, Json::parse_event_t event, Json& parsed) {
        // The outermost container opens at depth 0, so 512 nested arrays pass at depths 0 to 511
        // and the 513th throws.
        if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start)
            && depth >= MAX_JSON_DEPTH)
            throw TooDeep {};
        watch(event, parsed);
        // False would make the parser drop the value from the tree.
        return true;
    };
    try {
        return Json::parse(text.begin(), text.end(), callback);
    } catch (TooDeep const&) {
        return fail("nesting deeper than {} levels", MAX_JSON_DEPTH);
    } catch (Json::parse_error const& error) {
        // `byte` counts the characters read up to and including the one refused.
        if (first_nul != std::string_view::npos && error.byte == first_nul + 1)
            return fail_text(naming_the_nul(without_code(error.what())));
        // A fault before the first NUL keeps its own description: with U+0001 at offset 2 and a
        // NUL at offset 4, byte is 3, not 5, so the text still names U+0001.
        return fail_text(without_code(error.what()));
    } catch (Json::exception const& error) {
        return fail_text(without_code(error.what()));
    }
}

} // namespace

Result<Json> parse_json_text(std::string_view text)
{
    return parse_bounded(text, [](Json::parse_event_t, Json&) {});
}

Json const* member(Json const& object, char const* key)
{
    if (!object.is_object())
        return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> text_member(Json const& object, char const* key)
{
    auto const* value = member(object, key);
    if (!value || !value->is_string())
        return std::nullopt;
    return value->get<std::string>();
}

std::optional<std::int64_t> integer_member(Json const& object, char const* key)
{
    auto const* value = member(object, key);
    if (!value)
        return std::nullopt;
    // The parser stores non-negative numbers as unsigned and negative ones as signed, hence two
    // branches. 9223372036854775808 is one above the signed maximum and counts as absent instead
    // of wrapping.
    if (value->is_number_integer() && !value->is_number_unsigned())
        return value->get<std::int64_t>();
    if (value->is_number_unsigned()
        && value->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return static_cast<std::int64_t>(value->get<std::uint64_t>());
    return std::nullopt;
}

std::optional<bool> bool_member(Json const& object, char const* key)
{
    auto const* value = member(object, key);
    if (!value || !value->is_boolean())
        return std::nullopt;
    return value->get<bool>();
}

Result<Json> parse_reply_json(std::string_view body)
{
    // nlohmann keeps one of two equal keys without a word, so the keys of every open object are
    // tracked while parsing.
    std::vector<std::set<std::string>> open_objects;
    // Holds only the first repeated key. Parsing runs on to the end, so a syntax error later in
    // the body is reported in place of the repeat.
    std::optional<std::string> repeated;
    auto json = TRY(parse_bounded(body, [&](Json::parse_event_t event, Json& parsed) {
        switch (event) {
        // One set per open object lets a key recur at another level: in {"a":1,"b":{"a":2},"a":3}
        // the inner a goes into its own set, popped at the closing brace, and only the last a
        // fails to insert.
        case Json::parse_event_t::object_start:
            open_objects.emplace_back();
            break;
        case Json::parse_event_t::object_end:
            if (!open_objects.empty())
                open_objects.pop_back();
            break;
        case Json::parse_event_t::key:
            if (!open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second && !repeated)
                repeated = parsed.get<std::string>();
            break;
        default:
            break;
        }
    }));
    if (repeated)
        return fail("duplicate field `{}`", *repeated);
    return json;
}

} // namespace tarvo
