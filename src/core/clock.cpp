/*
 * Reads system clock times as whole seconds or milliseconds since the epoch.
 */
#include "core/clock.hpp"

namespace tarvo {

std::optional<std::int64_t> unix_seconds_at(std::chrono::system_clock::time_point time)
{
    auto since_epoch = time.time_since_epoch();
    // Checked before the cast, which truncates toward zero: half a second before the epoch would
    // become 0.
    if (since_epoch < std::chrono::system_clock::duration::zero())
        return std::nullopt;
    return std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
}

std::int64_t unix_seconds_now()
{
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::uint64_t unsigned_unix_seconds_now()
{
    auto seconds = unix_seconds_now();
    // A plain cast would turn -1 into 18446744073709551615.
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

std::int64_t unix_milliseconds_now()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

} // namespace tarvo
