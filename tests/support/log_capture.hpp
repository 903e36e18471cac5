#pragma once

#include <gtest/gtest.h>
#include <string>
#include <utility>

#include "logging/log.hpp"
#include "support/temp_dir.hpp"

namespace tarvo::testing {

// Runs `action` with the log of `filter` written to standard output and answers what it
// wrote; the log is switched off again afterwards so later tests stay quiet.
template <typename Action> std::string captured_log_of(char const* filter, Action&& action)
{
    {
        ScopedEnv colour("NO_COLOR", "1");
        ScopedEnv log_filter("TARVO_LOG", filter);
        logging::install(logging::Output::Stdout);
    }
    ::testing::internal::CaptureStdout();
    std::forward<Action>(action)();
    auto text = ::testing::internal::GetCapturedStdout();
    ScopedEnv off("TARVO_LOG", "off");
    logging::install(logging::Output::Stdout);
    return text;
}

} // namespace tarvo::testing
