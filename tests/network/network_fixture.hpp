#pragma once

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

#include "config/app_config.hpp"
#include "db/kiosk_state.hpp"
#include "db/kiosk_store.hpp"
#include "logging/log.hpp"
#include "network/router.hpp"
#include "router_double.hpp"
#include "support/kiosk_state_file.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace tarvo::network::testing {

// Distinctive secrets: none of them may show up in a log line or an answer.
inline constexpr char const* ROUTER_USER = "kiosk-admin";
inline constexpr char const* ROUTER_PASSWORD = "Rtr-pw-6Qx9zK-secret";
inline constexpr char const* TOKEN = "tok-3f9a-77c1-bearer";
inline constexpr char const* WIFI_PASSWORD = "Wifi-pw-J4m2-secret";

inline void expect_no_secrets(std::string const& text)
{
    for (auto const* secret : { ROUTER_PASSWORD, TOKEN, WIFI_PASSWORD })
        EXPECT_EQ(text.find(secret), std::string::npos) << "secret " << secret << " in:\n" << text;
}

// Every log line of the application written while `action` runs.
template <typename Action> std::string captured_log(Action&& action)
{
    return tarvo::testing::captured_log_of("tarvo_tracking_lib=debug", std::forward<Action>(action));
}

template <typename T> std::string error_of(Result<T> const& result)
{
    return result ? std::string("(succeeded)") : result.error();
}

// A kiosk-state database of its own, a router double and a configuration that names it.
class RouterTest : public ::testing::Test, protected tarvo::testing::KioskStateFile {
protected:
    RouterTest()
        : m_router(ROUTER_USER, ROUTER_PASSWORD)
    {
        m_router.issue(TOKEN, unix_seconds_now() + 7200);
        m_config.teltonika = config::TeltonikaConfig { m_router.base_url(), ROUTER_USER, ROUTER_PASSWORD };
        set_dynamic_lan_ip(std::nullopt);
    }
    ~RouterTest() override { set_dynamic_lan_ip(std::nullopt); }

    // The cached token rows' values.
    std::vector<std::string> token_rows()
    {
        std::vector<std::string> values;
        auto statement = raw().prepare("SELECT cache_value FROM cache_status WHERE cache_type = 'teltonika_api' AND "
                                       "cache_key = 'auth_token' ORDER BY id");
        while (statement && statement->step().value_or(false))
            values.push_back(statement->column_text(0).value_or("?"));
        return values;
    }

    // "METHOD /path" of every request the router received, in order.
    static std::vector<std::string> lines(std::vector<RecordedRequest> const& requests)
    {
        std::vector<std::string> out;
        for (auto const& request : requests)
            out.push_back(request.method + " " + request.target);
        return out;
    }

    RouterDouble m_router;
    config::AppConfig m_config;
};

} // namespace tarvo::network::testing
