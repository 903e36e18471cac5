#pragma once

#include <fmt/format.h>
#include <string>
#include <tl/expected.hpp>
#include <utility>

namespace tarvo {

// Every fallible operation answers a value or one error text that names the failed step
// and carries the lower-level text.
template <typename T> using Result = tl::expected<T, std::string>;

using Unexpected = tl::unexpected<std::string>;

template <typename... Args> [[nodiscard]] Unexpected fail(fmt::format_string<Args...> format, Args&&... args)
{
    return Unexpected(fmt::format(format, std::forward<Args>(args)...));
}

[[nodiscard]] inline Unexpected fail_text(std::string text) { return Unexpected(std::move(text)); }

} // namespace tarvo

// Unwraps a Result or returns its error from the enclosing function (not usable in coroutines).
#define TARVO_TRY_CONCAT_(a, b) a##b
#define TARVO_TRY_CONCAT(a, b) TARVO_TRY_CONCAT_(a, b)
// __extension__ keeps -Wpedantic quiet about the GNU statement expression.
#define TRY(expr)                                                                                                      \
    __extension__({                                                                                                    \
        auto&& TARVO_TRY_CONCAT(try_result_, __LINE__) = (expr);                                                       \
        if (!TARVO_TRY_CONCAT(try_result_, __LINE__))                                                                  \
            return ::tarvo::Unexpected(std::move(TARVO_TRY_CONCAT(try_result_, __LINE__)).error());                    \
        std::move(TARVO_TRY_CONCAT(try_result_, __LINE__)).value();                                                    \
    })

// For Result<void>: returns the error or goes on.
#define TRY_VOID(expr)                                                                                                 \
    do {                                                                                                               \
        auto&& TARVO_TRY_CONCAT(try_void_, __LINE__) = (expr);                                                         \
        if (!TARVO_TRY_CONCAT(try_void_, __LINE__))                                                                    \
            return ::tarvo::Unexpected(std::move(TARVO_TRY_CONCAT(try_void_, __LINE__)).error());                      \
    } while (0)
