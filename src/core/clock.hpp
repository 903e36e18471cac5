#pragma once

// The clocks as the code injects and reads them, one name per meaning: a source says which clock
// and unit it answers, a reading says its unit and its sign.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace tarvo {

// Now on the system (wall) clock, injected where a test fixes the time.
using SystemTimeSource = std::function<std::chrono::system_clock::time_point()>;

// Now on the steady clock, for intervals that must not follow steps of the wall clock.
using SteadyTimeSource = std::function<std::chrono::steady_clock::time_point()>;

// Now as milliseconds of the system clock since the Unix epoch.
using UnixMillisecondsSource = std::function<std::int64_t()>;

// Waits the given time; answers false when it is asked to end the wait instead.
using InterruptibleSleep = std::function<bool(std::chrono::seconds)>;

// Whole seconds since the Unix epoch at `time`; none before the epoch.
std::optional<std::int64_t> unix_seconds_at(std::chrono::system_clock::time_point time);

// Whole seconds of the system clock since the Unix epoch, negative before it.
std::int64_t unix_seconds_now();

// The same for the records' unsigned timestamps: 0 while the clock reads earlier than the epoch.
std::uint64_t unsigned_unix_seconds_now();

// Whole milliseconds of the system clock since the Unix epoch.
std::int64_t unix_milliseconds_now();

} // namespace tarvo
