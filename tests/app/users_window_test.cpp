// Users administration in the real window: an operador logs in by ID, reaches the users list
// through "Configuración", "Dashboard" and "Ver todos", creates and then edits a user through the
// on-screen keyboard against the directory peer, and after a lock board's close report ended the
// session, saving the open form shows the back end's refusal.
#include <gtest/gtest.h>

#include "cabinet_access_driver.hpp"
#include "support/kiosk_window.hpp"

using namespace tarvo;
using tarvo::testing::KioskWindow;

namespace {

// The typing helper tracks which keyboard layout is up and presses a switch key only when the kind
// of character changes. For "7654321-6" it presses {123} once, since the dash counts as numeric,
// and then the nine characters. Each call assumes the letters layout at its start, which is why
// the fill helper waits for the "q" key after focusing the input. Labels are matched by their
// beginning, so "Nombre" does not pick "Segundo Nombre". The session must read as null before the
// last save is tapped; otherwise the save could run while the operador is still logged in.
constexpr char const* USERS_WALK = R"JS(async (k) => {
  const key = (name) => k.until('the key ' + name, () => document.querySelector(`.hg-button[data-skbtn="${name}"]`));
  const press = (name) => k.touchKey(name);
  const type = async (text) => {
    let numbers = false;
    for (const char of text) {
      const digit = /[0-9.\-]/.test(char);
      if (digit !== numbers) {
        await press(digit ? '{123}' : '{abc}');
        numbers = digit;
      }
      await press(char);
      await k.sleep(40);
    }
  };
  const field = (label) => {
    const found = [...document.querySelectorAll('label')].find((l) => l.textContent.trim().startsWith(label));
    return found && document.getElementById(found.htmlFor);
  };
  const fill = async (label, text) => {
    const input = await k.until('the field ' + label, () => field(label));
    input.focus();
    await key('q');
    await type(text);
    await k.until('the typed ' + label, () => input.value.length > 0);
  };
  const closeKeyboard = () => k.tap((t) => t.endsWith('Cerrar'));

  await k.until('the login screen', () => k.button((t) => t.includes('Teclado Numérico')));
  await k.tap((t) => t.includes('Teclado Numérico'));
  await k.until('the keypad', () => k.text().includes('Ingreso'));
  for (const digit of '22222222') await k.tap(digit);
  await k.tap('Ingresar al Sistema');
  await k.until('the menu', () => k.text().includes('Menú Principal'));
  k.step('menu');

  await k.tap((t) => t.includes('Configuración'));
  await k.until('the settings hub', () => k.text().includes('Puerta Restringida'));
  await k.tap((t) => t.startsWith('Dashboard'));
  await k.until('the dashboard', () => k.text().includes('Salud del Gabinete') && k.button((t) => t === 'Ver todos'));
  // The percent counts up to the ring's own figure once the summary is in.
  await k.until('the health count-up', () => {
    const ring = document.querySelector('[data-testid="health-ring"]');
    const shown = document.querySelector('[data-testid="health-percent"]');
    return ring && shown && shown.innerText.trim() === Math.round(Number(ring.dataset.percent)) + '%';
  });
  k.report.health = document.querySelector('[data-testid="health-percent"]')?.innerText;
  k.step('dashboard');
  await k.shot('01-dashboard');
  await k.tap('Ver todos');
  await k.until('the users list', () => k.text().includes('Lista de Usuarios') && document.querySelector('[data-testid="user-card"]'));
  k.step('list');
  await k.shot('02-users-list');

  document.querySelector('button[aria-label="Volver"]').click();
  await k.until('the dashboard again', () => k.button((t) => t === 'Crear'));
  await k.tap('Crear');
  await k.until('the form', () => k.text().includes('Crear Usuario') && field('Nombre'));
  await fill('Nombre', 'eva');
  await fill('Apellido', 'soto');
  await fill('RUT', '7654321-6');
  await k.until('the RUT display', () => k.text().includes('RUT (7.654.321-6)'));
  await k.shot('03-create-keyboard');
  await closeKeyboard();
  await k.tap('Crear Usuario');
  await k.until('the list with the new user', () => document.querySelectorAll('[data-testid="user-card"]').length === 2);
  k.step('created');
  await k.shot('04-created');

  const card = [...document.querySelectorAll('[data-testid="user-card"]')].find((c) => c.innerText.includes('76543216'));
  [...card.querySelectorAll('button')].find((b) => b.innerText.includes('Editar')).click();
  await k.until('the edit form', () => k.text().includes('Editar: eva soto'));
  await fill('Segundo Nombre', 'maria');
  await closeKeyboard();
  await k.tap('Guardar Cambios');
  await k.until('the list after the edit', () => k.text().includes('eva maria soto'));
  k.step('edited');
  await k.shot('05-edited');

  const again = [...document.querySelectorAll('[data-testid="user-card"]')].find((c) => c.innerText.includes('76543216'));
  [...again.querySelectorAll('button')].find((b) => b.innerText.includes('Editar')).click();
  await k.until('the edit form again', () => k.text().includes('Editar: eva soto'));
  await k.lockBoard('C', 'locked');
  await k.until('the session ended', async () => (await k.ipc.invoke('get_current_session', {})) === null);
  await k.tap('Guardar Cambios');
  await k.until('the refusal', () => document.querySelector('[data-testid="save-error"]'));
  k.report.refusal = document.querySelector('[data-testid="save-error"]').innerText.trim();
  k.step('refused');
  await k.shot('06-refused');

  const listed = await k.ipc.invoke('get_all_users', {});
  k.report.directory = listed.data.map((u) => [u._id, u.name, u.second_name ?? null, u.last_name ?? null, u.profile ?? null]);
})JS";

} // namespace

// The script counts on a directory that starts with one user: it takes the creation as done when
// exactly two user cards are shown, so another seeded user would make that wait fail. The new card
// is then found by 76543216, the RUT without its dash. The edit form is opened a second time
// before the session ends, so the refusal meets a form that is already on screen.
TEST(UsersWindow, AnOperadorCreatesAndEditsAUserAndAWriteAfterTheSessionEndedIsRefused)
{
    if (!KioskWindow::peers_installed())
        GTEST_SKIP() << "tests/peers is not installed (npm ci in tests/peers)";
    // The seeded user is both the one who logs in and the first row of the directory expected
    // below. The script types 22222222 on the keypad, so OPERATOR_ID has to match those digits,
    // and the profile has to be operador for the refusal to be about a lost session. The door mode
    // is set in the configuration before the window starts, as the walk later relies on a lock
    // board report.
    KioskWindow kiosk({
        .screens = "users-window-screens",
        .driver = USERS_WALK,
        .users = { { OPERATOR_ID,
            Json { { "rut", OPERATOR_ID }, { "name", "Olga" }, { "last_name", "Ruiz" }, { "profile", "operador" } } } },
        .config = [](std::string yaml) { return with_door_mode(std::move(yaml), "kerong"); },
        .limit = std::chrono::seconds(150),
    });

    // The report's fields are filled in while the script runs, so the comparisons are worth making
    // only after a complete walk.
    ASSERT_TRUE(tarvo::testing::walk(kiosk));
    auto const& report = kiosk.report();
    // The whole array is compared, so a step that is missing, repeated or out of order fails. Each
    // check prints the full report on failure, which shows how far the walk came. For the health
    // figure, the script has already waited until the number shown equals the ring's rounded
    // percent; here only its form is checked.
    EXPECT_EQ(report["steps"], Json::array({ "menu", "dashboard", "list", "created", "edited", "refused" }))
        << report.dump(2);
    // The ring over the kiosk's own stock database.
    EXPECT_TRUE(report.value("health", "").ends_with("%")) << report.dump(2);
    // An absent refusal reads as an empty text and so fails as a plain mismatch, with the report
    // printed.
    EXPECT_EQ(report.value("refusal", ""), "Se requiere una sesión de operador activa") << report.dump(2);
    // Each row holds the ID, name, second name, last name and profile. The script never chooses a
    // profile, so "tecnico" is what a user gets when the form is saved without touching it.
    // "maria" shows that the edit reached the directory and not just the list on screen. Olga was
    // seeded without a second name, and it comes back as an empty text, not null.
    EXPECT_EQ(report["directory"],
        Json::parse(R"([["22222222","Olga","","Ruiz","operador"],["76543216","eva","maria","soto","tecnico"]])"))
        << report.dump(2);
}

int main(int argc, char** argv) { return tarvo::testing::run_window_tests(argc, argv); }
