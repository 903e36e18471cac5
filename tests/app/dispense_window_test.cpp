// A dispense in the real kiosk window, from the patient to the success notice: recorded by the
// stand-in camera, the doors followed through the lock boards, and the event read back from the
// stock database (booked under the user's `_id`, stock lowered, video attached).
#include <gtest/gtest.h>

#include <filesystem>

#include "app/app.hpp"
#include "operation_window.hpp"

using namespace tarvo;
using tarvo::testing::KioskWindow;

namespace {

constexpr char const* DISPENSE = R"JS(async (k) => {
  await k.tap((t) => t.includes('Dispensar Material'));
  await k.press('the patient', '[data-testid="patient-card"]');
  const card = await k.until('the paracetamol', () => k.q('[data-testid="product-card"][data-sku="PARA"]'));
  [...card.querySelectorAll('button')].find((b) => b.innerText.trim() === 'Añadir').click();
  await k.press('the plus button', '[aria-label="Añadir una unidad de Paracetamol 1 g"]');
  await k.tap((t) => t.startsWith('Revisar Dispensación'));
  await k.until('the review', () => k.text().includes('Confirma las cantidades'));
  k.step('review');
  await k.shot('01-review');
  await k.tapEnabled('Confirmar Dispensación (2)');
  await k.until('the door dialog', () => k.text().includes('Dispensación en Curso'), 30000);
  k.step('dialog');
  await k.shot('02-door-dialog');
  await k.cycleDoor('A');
  await k.tapEnabled('Confirmar y Finalizar');
  await k.until('the success notice', () => k.text().includes('2 productos dispensados a Temporal: cama 7'), 30000);
  await k.attached('dispense');
  k.step('dispensed');
  await k.shot('03-dispensed');
})JS";

} // namespace

TEST(DispenseWindow, APatientToSuccessIsBookedUnderTheIdWithItsVideo)
{
    if (!KioskWindow::peers_installed())
        GTEST_SKIP() << "tests/peers is not installed (npm ci in tests/peers)";
    StandInCamera camera;
    KioskWindow kiosk(operation_path("dispense-screens", DISPENSE, camera));
    ASSERT_TRUE(tarvo::testing::walk(kiosk));

    // The window closed: its clean stop leaves the database file alone holding the dispense.
    tarvo::app::shutdown();
    auto const database = kiosk.stock_database();
    EXPECT_FALSE(std::filesystem::exists(database.string() + "-wal"));
    auto const copy = database.parent_path() / "copy.db";
    std::filesystem::copy_file(database, copy);
    EXPECT_EQ(tarvo::testing::query_rows(copy, "SELECT type FROM events"), "dispense");

    auto const& seed = kiosk.report()["seed"];
    auto const para = seed.value("para", "");
    EXPECT_EQ(stock_of(kiosk, para), "8");
    auto const events
        = query(kiosk, "SELECT type, user_id, patient_id, CAST(video_filename IS NOT NULL AS TEXT) FROM events");
    EXPECT_EQ(events, "dispense|11111111|" + seed.value("patient", "") + "|1");
    EXPECT_EQ(query(kiosk, "SELECT inventory_id, CAST(quantity AS TEXT) FROM event_items"), para + "|2");
    EXPECT_EQ(camera.capture_count(), 1u);
}

int main(int argc, char** argv) { return tarvo::testing::run_window_tests(argc, argv); }
