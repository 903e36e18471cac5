#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace tarvo {

// Records written to the front end keep their declared key order.
using Json = nlohmann::ordered_json;

// Strict readers: nlohmann converts silently (2.7 to int, true to 1, -1 to uint32), so every
// argument and record field is read through these. Their error texts describe the value found
// and the type expected in plain words.
namespace json_read {

std::string describe(Json const& value);
Unexpected invalid_type(Json const& value, std::string_view expected);
Unexpected invalid_value(Json const& value, std::string_view expected);

Result<std::string> text(Json const& value);
Result<std::int32_t> int32(Json const& value);
Result<std::uint32_t> uint32(Json const& value);
Result<std::int64_t> int64(Json const& value);
Result<std::uint64_t> uint64(Json const& value);
Result<double> number(Json const& value);
Result<bool> boolean(Json const& value);
Result<std::vector<std::string>> text_list(Json const& value);

// A JSON array of records, each read by T::from_json; the first failing element fails the list.
template <typename T> Result<std::vector<T>> list_of(Json const& value)
{
    if (!value.is_array())
        return invalid_type(value, "a sequence");
    std::vector<T> out;
    out.reserve(value.size());
    for (auto const& element : value)
        out.push_back(TRY(T::from_json(element)));
    return out;
}

// Reads the named fields of a JSON object into a record; stops at the first failure.
class Fields {
public:
    explicit Fields(Json const& object);

    // Fails when the value read is not an object.
    Result<void> check_object(std::string_view record_name) const;

    template <typename T, typename Reader> Result<void> required(char const* key, T& out, Reader reader) const
    {
        auto it = m_object.find(key);
        if (it == m_object.end())
            return fail("missing field `{}`", key);
        auto value = reader(*it);
        if (!value)
            return Unexpected(value.error());
        out = std::move(*value);
        return {};
    }

    // Absent and null both leave the optional empty.
    template <typename T, typename Reader>
    Result<void> optional(char const* key, std::optional<T>& out, Reader reader) const
    {
        auto it = m_object.find(key);
        if (it == m_object.end() || it->is_null()) {
            out.reset();
            return {};
        }
        auto value = reader(*it);
        if (!value)
            return Unexpected(value.error());
        out = std::move(*value);
        return {};
    }

    Json const* find(char const* key) const;

private:
    Json const& m_object;
};

} // namespace json_read

// Lenient readers of members of a peer's reply or a stored record, where a member that is missing
// or of the wrong JSON type counts as absent, as does any member of a value that is no object.
Json const* member(Json const& object, char const* key);
std::optional<std::string> text_member(Json const& object, char const* key);
// A whole number in the signed 64-bit range; a fraction or exponent counts as absent.
std::optional<std::int64_t> integer_member(Json const& object, char const* key);
std::optional<bool> bool_member(Json const& object, char const* key);

// The deepest nesting of arrays and objects accepted in JSON text from outside the process. No
// real record comes near it, and it keeps the recursive walks of a parsed tree (dump, copy,
// comparison) far from the end of any thread's stack.
inline constexpr int MAX_JSON_DEPTH = 512;

// Parses JSON text that comes from outside the process: IPC lines and page calls, MQTT
// payloads, the peers' replies, stored copies of them. Nesting deeper than MAX_JSON_DEPTH is
// refused while parsing, before any tree exists, and so is a text that holds a NUL byte
// anywhere. The error is the parser's description without its exception code.
Result<Json> parse_json_text(std::string_view text);

// parse_json_text for a reply body that must hold no object that repeats a key.
Result<Json> parse_reply_json(std::string_view body);

// The one way JSON text is made from stored or received values: invalid UTF-8 in them (SQLite
// keeps such bytes as TEXT, peers send them) becomes U+FFFD instead of an exception, as in the
// log. A non-negative indent pretty-prints for people to read.
std::string dump_json(Json const& value, int indent = -1);

} // namespace tarvo
