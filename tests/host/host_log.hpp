#pragma once

#include <chrono>
#include <string>

#include "support/host_process.hpp"

namespace tarvo::testing {

// Waits until the host's log holds `text`; false when it did not within `timeout`. The output the
// host writes meanwhile is kept for later answers and events.
inline bool wait_for_log(
    HostProcess& host, std::string const& text, std::chrono::milliseconds timeout = std::chrono::seconds(30))
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (host.stderr_text().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        host.wait_event("", std::chrono::milliseconds(20));
    }
    return true;
}

} // namespace tarvo::testing
