#pragma once

// Shared by the administration window paths: an operador logged in by ID who opens the
// administration screen, the driver's tab helper, the configuration with or without development
// mode, and counts read from the run's stock database.

#include <cstdint>
#include <string>

#include "db/sqlite.hpp"
#include "support/kiosk_window.hpp"

namespace tarvo::testing {

inline constexpr char const* ADMIN_OPERADOR = "22222222";

// Replaces LOGIN_AND_ADMIN in a driver: the keypad login of the operador, then the menu card.
inline constexpr char const* LOGIN_AND_ADMIN_JS = R"JS(
  k.segment = async (label) => (await k.until('the tab ' + label, () => [...document.querySelectorAll('.mantine-SegmentedControl-label')].find((l) => l.innerText.trim() === label))).click();
  await k.until('the login screen', () => k.text().includes('Sistema Dorivaza') && k.button((t) => t.includes('Teclado Numérico')));
  await k.tap((t) => t.includes('Teclado Numérico'));
  await k.until('the keypad', () => k.text().includes('Ingreso'));
  for (const key of '22222222') await k.tap(key);
  await k.tap('Ingresar al Sistema');
  await k.until('the menu', () => k.text().includes('Menú Principal') && document.querySelectorAll('.menu-card').length > 0);
  k.step('menu');
  const openAdmin = async () => {
    await k.tap((t) => t.includes('Administración'));
    await k.until('the administration screen', () => k.text().includes('Reseteo Rápido'));
  };
  await openAdmin();
  k.step('admin');
)JS";

inline WindowPath admin_path(std::string screens, std::string driver, bool dev_mode)
{
    auto at = driver.find("LOGIN_AND_ADMIN");
    driver.replace(at, std::string_view("LOGIN_AND_ADMIN").size(), LOGIN_AND_ADMIN_JS);
    WindowPath path {
        .screens = std::move(screens),
        .driver = std::move(driver),
        .users = { { ADMIN_OPERADOR,
            Json { { "name", "Olga" }, { "last_name", "Ruiz" }, { "profile", "operador" }, { "supervisor", true } } } },
        .limit = std::chrono::seconds(150),
    };
    if (dev_mode) {
        path.config = [](std::string config) {
            auto found = config.find("dev_mode: false");
            if (found != std::string::npos)
                config.replace(found, std::string_view("dev_mode: false").size(), "dev_mode: true");
            return config;
        };
    }
    return path;
}

// The first column of the first row of `sql` over the run's stock database; -1 when it fails.
inline std::int64_t stock_count(KioskWindow const& kiosk, std::string const& sql)
{
    auto connection = db::Connection::open(kiosk.stock_database().string());
    if (!connection)
        return -1;
    auto statement = connection->prepare(sql);
    if (!statement || !statement->step().value_or(false))
        return -1;
    return statement->column_int64(0).value_or(-1);
}

} // namespace tarvo::testing
