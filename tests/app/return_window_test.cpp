// A return in the real kiosk window: a dispense seeded through the real `dispense` command, then
// the patient's list, two of its three units back behind door A, the lock boards' close and
// "Devolución Completada"; the stock database shows the stock raised and the video attached.
#include <gtest/gtest.h>

#include "operation_window.hpp"

using namespace tarvo;
using tarvo::testing::KioskWindow;

namespace {

// Walks one return through the screens and then checks it from the database side. The script
// dispenses three units by command, so that the patient has something to give back, and selects
// two of them in the list. It then cycles door A, confirms, and waits for the video before it
// reports. The test compares the reported ids and text with the stock, event and item rows, so the
// script must have finished before the queries run.
constexpr char const* RETURN = R"JS(async (k) => {
  const dispensed = await k.ipc.invoke('dispense', { request: {
    user_id: '11111111', patient_id: k.seed.patient.id, notes: null,
    items: [{ inventory_id: k.seed.para, quantity: 3, batch_number: null, expiry_date: null }],
  } });
  k.report.dispensed = dispensed.event_id;
  await k.tap((t) => t.includes('Devoluciones'));
  await k.press('the patient', '[data-testid="patient-card"]');
  await k.until('the list', () => k.q('[data-testid="dispensation-card"]'));
  k.step('list');
  await k.shot('01-list');
  await k.press('the plus button', '[aria-label="Devolver una unidad más de Paracetamol 1 g"]');
  await k.tap('Devolver (2)');
  await k.tapEnabled('Procesar Devolución (2 items)');
  await k.until('the door dialog', () => k.text().includes('Devolución en Curso'), 30000);
  k.step('dialog');
  await k.shot('02-door-dialog');
  await k.cycleDoor('A');
  await k.tapEnabled('Confirmar y Finalizar');
  await k.until('the completion', () => k.text().includes('Devolución Completada') && k.text().includes('2 unidades devueltas correctamente en 1 puertas'), 30000);
  await k.attached('return');
  k.report.left = k.q('[data-testid="dispensation-card"]')?.innerText ?? null;
  k.step('returned');
  await k.shot('03-returned');
})JS";

} // namespace

TEST(ReturnWindow, TwoUnitsBackRaiseTheStockAndCarryTheirVideo)
{
    if (!KioskWindow::peers_installed())
        GTEST_SKIP() << "tests/peers is not installed (npm ci in tests/peers)";
    // Declared before the kiosk so that it outlives it: the kiosk's environment points to the
    // script and sample in the camera's temporary directory.
    StandInCamera camera;
    KioskWindow kiosk(operation_path("return-screens", RETURN, camera));
    ASSERT_TRUE(tarvo::testing::walk(kiosk));

    auto const& report = kiosk.report();
    auto const para = report["seed"].value("para", "");
    // Ten units were placed, three dispensed and two returned: 10 - 3 + 2 = 9.
    EXPECT_EQ(stock_of(kiosk, para), "9");
    // The query's whole text must equal one id, so a second return event would fail this too.
    EXPECT_EQ(report.value("attached", ""), query(kiosk, "SELECT id FROM events WHERE type = 'return'"))
        << report.dump(2);
    // Columns come back joined by "|". The last one is 1 when a video file name is set.
    auto const returns = query(kiosk,
        "SELECT user_id, patient_id, notes, CAST(video_filename IS NOT NULL AS TEXT) FROM events WHERE type = "
        "'return'");
    // The "1 items" in the note counts lines, not units: one product line came back with quantity
    // 2.
    EXPECT_EQ(
        returns, std::string("11111111|") + report["seed"].value("patient", "") + "|Devolución múltiple de 1 items|1");
    // The walk picks no reason on the screen, so `no_administrado` is what a return gets when the
    // nurse leaves it alone.
    EXPECT_EQ(query(kiosk,
                  "SELECT i.inventory_id, CAST(i.quantity AS TEXT), i.reason FROM event_items i JOIN events e ON e.id "
                  "= i.event_id "
                  "WHERE e.type = 'return'"),
        para + "|2|no_administrado");
    // The line stays with the one unit left.
    EXPECT_NE(report.value("left", "").find("máx. 1"), std::string::npos) << report.dump(2);
}

int main(int argc, char** argv) { return tarvo::testing::run_window_tests(argc, argv); }
