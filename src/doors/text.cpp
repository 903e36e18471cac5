/*
 * Reads the system clock as whole seconds since the Unix epoch.
 */
#include "doors/text.hpp"

#include <chrono>

namespace tarvo::doors {

std::uint64_t unix_now()
{
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    // A clock set before 1970 gives 0 instead of wrapping to a huge unsigned value.
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

} // namespace tarvo::doors
