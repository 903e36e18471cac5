#pragma once

// A record's fields described once, in order, each with its JSON key and the rule for an absent
// value; the record's writer and its strict reader are both made from that description, so a
// key, its place and its rule cannot drift apart between the two.

#include <cstddef>
#include <cstdint>
#include <fmt/format.h>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tarvo::fields {

enum class FieldPresence {
    // Always written; the reader refuses an absent key.
    required,
    // A std::optional written as null when empty; absent and null both read as empty.
    nullable,
    // A std::optional left out when empty; absent and null both read as empty.
    omissible,
    // Always written; an absent key keeps the member's default, a null is refused like any wrong type.
    defaulted,
};

// Whether the reader also takes the positional form: an array of exactly one value per field, in
// field order.
enum class Form { keyed, keyed_or_positional };

template <typename Record, typename Member, FieldPresence P> struct Field {
    std::string_view key;
    Member Record::*member;
};

template <typename T> inline constexpr bool is_optional = false;
template <typename T> inline constexpr bool is_optional<std::optional<T>> = true;

template <typename T> inline constexpr bool is_vector = false;
template <typename T> inline constexpr bool is_vector<std::vector<T>> = true;

template <typename Record, typename Member>
constexpr Field<Record, Member, FieldPresence::required> required(std::string_view key, Member Record::*member)
{
    return { key, member };
}

template <typename Record, typename Member>
constexpr Field<Record, Member, FieldPresence::nullable> nullable(std::string_view key, Member Record::*member)
{
    static_assert(is_optional<Member>, "a nullable field is a std::optional");
    return { key, member };
}

template <typename Record, typename Member>
constexpr Field<Record, Member, FieldPresence::omissible> omissible(std::string_view key, Member Record::*member)
{
    static_assert(is_optional<Member>, "an omissible field is a std::optional");
    return { key, member };
}

template <typename Record, typename Member>
constexpr Field<Record, Member, FieldPresence::defaulted> defaulted(std::string_view key, Member Record::*member)
{
    return { key, member };
}

// The strict reader for a member's type; a nested record reads through its own from_json.
template <typename T> Result<T> read_value(Json const& value)
{
    if constexpr (std::is_same_v<T, std::string>)
        return json_read::text(value);
    else if constexpr (std::is_same_v<T, bool>)
        return json_read::boolean(value);
    else if constexpr (std::is_same_v<T, std::int32_t>)
        return json_read::int32(value);
    else if constexpr (std::is_same_v<T, std::uint32_t>)
        return json_read::uint32(value);
    else if constexpr (std::is_same_v<T, std::int64_t>)
        return json_read::int64(value);
    else if constexpr (std::is_same_v<T, std::uint64_t>)
        return json_read::uint64(value);
    else if constexpr (std::is_same_v<T, std::vector<std::string>>)
        return json_read::text_list(value);
    else if constexpr (is_vector<T>)
        return json_read::list_of<typename T::value_type>(value);
    else
        return T::from_json(value);
}

template <typename Record, Form F, typename... Fields> class Description {
public:
    constexpr Description(char const* name, Fields... fields)
        : m_name(name)
        , m_fields(fields...)
    {
    }

    void write(Json& json, Record const& record) const
    {
        json = Json::object();
        std::apply([&](auto const&... field) { (write_field(json, record, field), ...); }, m_fields);
    }

    // Stops at the first field that fails. The record is built inside the one result that every
    // path returns, so it is never moved: a dispense reads a dozen of them.
    Result<Record> read(Json const& json) const
    {
        constexpr auto count = sizeof...(Fields);
        Result<Record> result(tl::in_place);
        bool positional = false;
        if constexpr (F == Form::keyed_or_positional)
            positional = json.is_array();
        if (positional) {
            if (json.size() < count)
                result = fail("invalid length {}, expected struct {} with {} elements", json.size(), m_name, count);
            else if (json.size() > count)
                result = fail("invalid length {}, expected fewer elements in array", json.size());
        } else if (!json.is_object()) {
            result = json_read::invalid_type(json, fmt::format("struct {}", m_name));
        }
        if (!result)
            return result;
        [&]<std::size_t... Index>(std::index_sequence<Index...>)
        {
            static_cast<void>((read_field(json, Index, result, std::get<Index>(m_fields)) && ...));
        }
        (std::index_sequence_for<Fields...> {});
        return result;
    }

private:
    template <typename Member, FieldPresence P>
    static void write_field(Json& json, Record const& record, Field<Record, Member, P> const& field)
    {
        auto const& value = record.*field.member;
        if constexpr (P == FieldPresence::nullable) {
            if (value)
                json[field.key] = *value;
            else
                json[field.key] = nullptr;
        } else if constexpr (P == FieldPresence::omissible) {
            if (value)
                json[field.key] = *value;
        } else {
            json[field.key] = value;
        }
    }

    static Json const* find(Json const& json, std::size_t index, std::string_view key)
    {
        if constexpr (F == Form::keyed_or_positional) {
            if (json.is_array())
                return &json[index];
        }
        auto it = json.find(key);
        return it == json.end() ? nullptr : &*it;
    }

    // On failure the result takes the reader's error and the caller stops: the record is gone.
    template <typename T, typename Out> static bool store(Result<T>&& value, Out& out, Result<Record>& result)
    {
        if (!value) {
            result = Unexpected(std::move(value.error()));
            return false;
        }
        out = std::move(*value);
        return true;
    }

    template <typename Member, FieldPresence P>
    static bool read_field(
        Json const& json, std::size_t index, Result<Record>& result, Field<Record, Member, P> const& field)
    {
        auto const* value = find(json, index, field.key);
        auto& out = (*result).*field.member;
        if constexpr (P == FieldPresence::nullable || P == FieldPresence::omissible) {
            if (!value || value->is_null()) {
                out.reset();
                return true;
            }
            return store(read_value<typename Member::value_type>(*value), out, result);
        } else {
            if (!value) {
                if constexpr (P == FieldPresence::defaulted)
                    return true;
                result = fail("missing field `{}`", field.key);
                return false;
            }
            return store(read_value<Member>(*value), out, result);
        }
    }

    char const* m_name;
    std::tuple<Fields...> m_fields;
};

// The name is the one the reader's errors give for a value that is not this record.
template <typename Record, Form F = Form::keyed, typename... Fields>
constexpr Description<Record, F, Fields...> describe(char const* name, Fields... fields)
{
    return Description<Record, F, Fields...>(name, fields...);
}

} // namespace tarvo::fields
