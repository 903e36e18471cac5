#pragma once

// The parts the cabinet access window paths share: the login by ID before the
// path's own steps, the end of the visit after them, and the checks of the
// report.

#include <gtest/gtest.h>

#include <string>

#include "core/json.hpp"

inline constexpr char const* OPERATOR_ID = "22222222";

// Driver lines that log `id` in on the ID keypad and wait for the menu.
inline std::string id_login_steps(std::string const& id)
{
    return "\n  await k.loginById('" + id + "');\n  k.step('menu');\n";
}

// Wraps the path's steps (an async function of `k`) between the login and the
// countdown's end.
inline std::string cabinet_access_driver(std::string const& steps)
{
    return "async (k) => {" + id_login_steps(OPERATOR_ID) + R"JS(
  await k.shot('01-menu');
  await ()JS"
        + steps + R"JS()(k);
  const started = Date.now();
  await k.until('the login screen again', () => k.button((t) => t.includes('Teclado Numérico')), 25000);
  k.report.countdownMs = Date.now() - started;
  k.step('login');
  await k.shot('99-login-again');
  k.report.board = await k.boardMessages();
})JS";
}

inline std::string with_door_mode(std::string yaml, std::string const& mode)
{
    auto const at = yaml.find("door_mode: legacy");
    if (at != std::string::npos)
        yaml.replace(at, std::string("door_mode: legacy").size(), "door_mode: " + mode);
    return yaml;
}

inline void expect_visit_ended(tarvo::Json const& report)
{
    ASSERT_FALSE(report.is_null()) << "the page never reported";
    ASSERT_FALSE(report.contains("failure")) << report.dump(2);
    EXPECT_EQ(report.value("opened", ""), "Cabinet access granted");
    EXPECT_EQ(report["steps"].back(), "login") << report.dump(2);
    // The countdown runs 15 s from the close report; the login screen comes right
    // after it.
    EXPECT_GE(report.value("countdownMs", 0), 10000) << report.dump(2);
    // The cabinet was unlocked through the control topic with the configured open
    // text.
    auto const unlock = tarvo::Json { { "topic", "/pcb/control" }, { "payload", "unlock" } };
    bool unlocked = false;
    for (auto const& message : report["board"])
        unlocked = unlocked || message == unlock;
    EXPECT_TRUE(unlocked) << report["board"].dump();
}
