#pragma once

// The command table's building blocks. A row names the command, where it runs, its body and
// its argument descriptors in decoding order:
//
//   command("add_inventory_item", Runs::Pool, inventory::add_item,
//           db_arg(), text("cabinetId"), text("sku"), int32("initialStock")),
//
// Descriptors decode left to right and stop at the first failure, so the missing-state and
// invalid-argument texts exist only here. A body whose parameters do not match its row does
// not compile.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "ipc/app_handle.hpp"

namespace tarvo::ipc {

enum class Runs { Sync, Pool };

// An answer as the window receives it: Ok or Err with a JSON text.
struct Answer {
    bool ok;
    std::string json;

    static Answer error_text(std::string_view text) { return { false, dump_json(Json(text)) }; }
};

// A result that is JSON text already, written into the answer as it stands. The byte readers
// use it so a file goes out as "[0,255,...]" without a JSON array of a million elements.
struct JsonText {
    std::string text;

    // The bytes as a JSON array of numbers from 0 to 255, one per byte.
    static JsonText byte_array(std::string_view bytes);
};

struct CallContext {
    std::string_view command;
    Json const* args; // null when the call carried a raw byte body
    AppHandle app;
};

Unexpected invalid_args(std::string_view key, std::string_view command, std::string_view reason);

// Shared state looked up by type; `key` only names it in the error text.
template <typename T> struct StateArg {
    std::string_view key;
    using Stored = std::shared_ptr<T>;

    Result<Stored> decode(CallContext const& call) const
    {
        auto value = call.app.state().template get_or_wait<T>();
        if (!value) {
            if (auto why = call.app.state().template awaited<T>())
                return fail_text(std::move(*why));
            return fail("state not managed for field `{}` on command `{}`. You must call `.manage()` before "
                        "using this command",
                key, call.command);
        }
        return value;
    }
    static T& pass(Stored& stored) { return *stored; }
};

template <typename T> StateArg<T> state(std::string_view key) { return { key }; }

struct AppHandleArg {
    using Stored = AppHandle;
    Result<Stored> decode(CallContext const& call) const { return call.app; }
    static AppHandle& pass(Stored& stored) { return stored; }
};

inline AppHandleArg app_handle() { return {}; }

enum class ArgPresence { Required, Optional, NullPassed };

// A value taken from the arguments object by its camelCase key.
template <typename T, ArgPresence P> struct ValueArg {
    std::string_view key;
    Result<T> (*reader)(Json const&);

    using Stored = std::conditional_t<P == ArgPresence::Optional, std::optional<T>, T>;
    // A key the caller must send (null counts as sent for NullPassed).
    static constexpr bool required = P != ArgPresence::Optional;

    Result<Stored> decode(CallContext const& call) const
    {
        if (!call.args)
            return invalid_args(key, call.command,
                fmt::format(
                    "command {} expected a value for key {} but the IPC call used a bytes payload", call.command, key));
        Json const* value = nullptr;
        if (call.args->is_object()) {
            auto it = call.args->find(std::string(key));
            if (it != call.args->end())
                value = &*it;
        }
        if constexpr (P == ArgPresence::Optional) {
            if (!value || value->is_null())
                return Stored {};
        } else {
            if (!value)
                return invalid_args(
                    key, call.command, fmt::format("command {} missing required key {}", call.command, key));
        }
        auto read = reader(*value);
        if (!read)
            return invalid_args(key, call.command, read.error());
        return Stored(std::move(*read));
    }
    static Stored& pass(Stored& stored) { return stored; }
};

namespace detail {
inline Result<Json> any_json(Json const& value) { return value; }
} // namespace detail

inline ValueArg<std::string, ArgPresence::Required> text(std::string_view key) { return { key, json_read::text }; }
inline ValueArg<std::int32_t, ArgPresence::Required> int32(std::string_view key) { return { key, json_read::int32 }; }
inline ValueArg<std::uint32_t, ArgPresence::Required> uint32(std::string_view key)
{
    return { key, json_read::uint32 };
}
inline ValueArg<bool, ArgPresence::Required> boolean(std::string_view key) { return { key, json_read::boolean }; }
inline ValueArg<std::vector<std::string>, ArgPresence::Required> text_list(std::string_view key)
{
    return { key, json_read::text_list };
}
inline ValueArg<Json, ArgPresence::NullPassed> json(std::string_view key) { return { key, detail::any_json }; }
inline ValueArg<std::string, ArgPresence::Optional> optional_text(std::string_view key)
{
    return { key, json_read::text };
}
inline ValueArg<std::uint32_t, ArgPresence::Optional> optional_uint32(std::string_view key)
{
    return { key, json_read::uint32 };
}
inline ValueArg<std::int64_t, ArgPresence::Optional> optional_int64(std::string_view key)
{
    return { key, json_read::int64 };
}

// A record read by its own strict reader (missing fields, wrong types).
template <typename T> ValueArg<T, ArgPresence::Required> record(std::string_view key, Result<T> (*reader)(Json const&))
{
    return { key, reader };
}

template <typename T> struct IsOptional : std::false_type {
};
template <typename T> struct IsOptional<std::optional<T>> : std::true_type {
};

template <typename T> Answer to_answer(Result<T>&& result)
{
    if (!result)
        return Answer::error_text(result.error());
    if constexpr (std::is_void_v<T>) {
        return { true, "null" };
    } else if constexpr (std::is_same_v<T, JsonText>) {
        return { true, std::move(result->text) };
    } else {
        try {
            Json value;
            if constexpr (IsOptional<T>::value) {
                if (*result)
                    value = std::move(**result);
            } else {
                value = std::move(*result);
            }
            return { true, dump_json(value) };
        } catch (std::exception const& error) {
            return Answer::error_text(fmt::format("Failed to serialize response: {}", error.what()));
        }
    }
}

// One argument key of a row, as callers must send it; state and handle descriptors are none.
struct ArgumentKey {
    std::string key;
    bool required;

    bool operator==(ArgumentKey const&) const = default;
};

struct CommandEntry {
    std::string name;
    Runs runs;
    std::function<Answer(CallContext const&)> run;
    std::vector<ArgumentKey> arguments;
};

namespace detail {
template <typename Desc> void add_argument_key(Desc const& descriptor, std::vector<ArgumentKey>& keys)
{
    if constexpr (requires { Desc::required; })
        keys.push_back({ std::string(descriptor.key), Desc::required });
}
} // namespace detail

template <typename Body, typename... Desc>
CommandEntry command(std::string name, Runs runs, Body body, Desc... descriptors)
{
    auto run = [body = std::move(body), descriptors = std::make_tuple(descriptors...)](
                   CallContext const& call) mutable -> Answer {
        return [&]<std::size_t... I>(std::index_sequence<I...>)->Answer
        {
            std::tuple<std::optional<typename Desc::Stored>...> stored;
            std::optional<std::string> error;
            auto decode_one = [&]<std::size_t J>() {
                if (error)
                    return;
                auto value = std::get<J>(descriptors).decode(call);
                if (!value)
                    error = std::move(value).error();
                else
                    std::get<J>(stored).emplace(std::move(*value));
            };
            (decode_one.template operator()<I>(), ...);
            (void)decode_one;
            if (error)
                return Answer::error_text(*error);
            return to_answer(body(Desc::pass(*std::get<I>(stored))...));
        }
        (std::index_sequence_for<Desc...> {});
    };
    std::vector<ArgumentKey> keys;
    (detail::add_argument_key(descriptors, keys), ...);
    return CommandEntry { std::move(name), runs, std::move(run), std::move(keys) };
}

} // namespace tarvo::ipc
