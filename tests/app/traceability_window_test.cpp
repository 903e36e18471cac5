// A controlled dispense in the real kiosk window through a scanned code: the scanner's burst of
// key presses, "Guardar Datos", "Finalizar Dispensación", and the batch and expiry stored on the
// dispense's unit rows in the stock database.
#include <gtest/gtest.h>

#include <ctime>

#include "operation_window.hpp"

using namespace tarvo;
using tarvo::testing::KioskWindow;

namespace {

// The symbols typed into the page form one GS1 code: after the prefix "]d2", 01 carries the
// product number 10614141543219, 10 the batch LOTE-W1 and 17 the expiry 271231, which is
// 2027-12-31. The batch has no fixed length, so the separator must stand before the 17. The loop
// sends one key per character, so "<GS>" arrives as four ordinary keys. Focus is taken off the
// active element first, and the keys go to the body.
constexpr char const* CONTROLLED = R"JS(async (k) => {
  await k.tap((t) => t.includes('Dispensar Material'));
  await k.press('the patient', '[data-testid="patient-card"]');
  const card = await k.until('the morphine', () => k.q('[data-testid="product-card"][data-sku="MORF"]'));
  [...card.querySelectorAll('button')].find((b) => b.innerText.trim() === 'Añadir').click();
  await k.tap((t) => t.startsWith('Revisar Dispensación'));
  await k.tapEnabled('Confirmar Dispensación (1)');
  await k.until('the door dialog', () => k.text().includes('Dispensación en Curso'), 30000);
  await k.cycleDoor('B');
  await k.tapEnabled('Confirmar y Finalizar');
  await k.until('the traceability step', () => k.text().includes('Escanear Productos Controlados'), 30000);
  await k.attached('dispense');
  k.step('traceability');
  await k.shot('01-traceability');
  // A keyboard-wedge scanner: keys a few milliseconds apart, then Enter.
  document.activeElement?.blur();
  // The gaps are held by a busy wait: a loaded page's timers may come late and read as typing.
  for (const key of ']d20110614141543219' + '10LOTE-W1<GS>17271231') {
    document.body.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
    const next = performance.now() + 3;
    while (performance.now() < next);
  }
  document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
  await k.until('the scanned batch', () => [...document.querySelectorAll('input')].some((input) => input.value === 'LOTE-W1'));
  k.step('scanned');
  await k.shot('02-scanned');
  await k.tapEnabled('Guardar Datos');
  await k.tapEnabled('Finalizar Dispensación');
  await k.until('the completion', () => k.text().includes('Dispensación Completada'), 30000);
  k.step('stored');
  await k.shot('03-stored');
})JS";

} // namespace

TEST(TraceabilityWindow, AScannedCodeIsStoredOnTheDispensedUnit)
{
    if (!KioskWindow::peers_installed())
        GTEST_SKIP() << "tests/peers is not installed (npm ci in tests/peers)";
    // Declared before the kiosk, so it is destroyed after it.
    StandInCamera camera;
    KioskWindow kiosk(operation_path("traceability-screens", CONTROLLED, camera));
    // The database checks below need a dispense that was completed, so a walk that fails ends the
    // test here.
    ASSERT_TRUE(tarvo::testing::walk(kiosk));

    auto const morf = kiosk.report()["seed"].value("morf", "");
    EXPECT_EQ(stock_of(kiosk, morf), "4");
    // The page reads the expiry at the kiosk's local midnight.
    std::tm day {};
    // tm_year counts from 1900 and tm_mon from 0, so 127, 11 and 31 give 2027-12-31, the date in
    // the scanned code. With tm_isdst at -1, mktime works out daylight saving itself. The test
    // process and the kiosk must share a time zone for the seconds to agree.
    day.tm_year = 2027 - 1900;
    day.tm_mon = 11;
    day.tm_mday = 31;
    day.tm_isdst = -1;
    auto const midnight = std::to_string(static_cast<long long>(std::mktime(&day)));
    // One row is expected, for the one unit dispensed; its last column is 1 when the event has a
    // video file name.
    EXPECT_EQ(query(kiosk,
                  "SELECT i.inventory_id, i.batch_number, CAST(i.expiry_date AS TEXT), CAST(e.video_filename IS NOT "
                  "NULL AS TEXT) "
                  "FROM event_items i JOIN events e ON e.id = i.event_id WHERE e.type = 'dispense'"),
        morf + "|LOTE-W1|" + midnight + "|1");
}

int main(int argc, char** argv) { return tarvo::testing::run_window_tests(argc, argv); }
