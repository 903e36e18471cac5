#pragma once

#include <gtest/gtest.h>
#include <string>

#include "support/temp_dir.hpp"

namespace tarvo::testing {

// The shipped configuration with the portal on a free port, so hosts running side by side
// never contend for the configured one.
inline std::string shipped_config()
{
    auto text = read_file(TARVO_SOURCE_DIR "/config/default.yaml");
    std::string const from = "http_server:\n  enabled: true\n  port: 8080\n";
    auto at = text.find(from);
    if (at == std::string::npos)
        ADD_FAILURE() << "the shipped configuration no longer has the portal's port";
    else
        text.replace(at, from.size(), "http_server:\n  enabled: true\n  port: 0\n");
    return text;
}

} // namespace tarvo::testing
