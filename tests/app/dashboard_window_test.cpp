// The dashboard in the real window over a stock database seeded through the real catalogue,
// inventory, load and dispense commands: an operador opens it from "Configuración", goes down
// each drill-down it offers (the low-stock chip, the most dispensed, the peak hour, all transactions,
// one transaction playing its video, the recordings, the operador's day) and back to the dashboard each time.
#include <gtest/gtest.h>

#include "operation_window.hpp"

using namespace tarvo;
using tarvo::testing::KioskWindow;

namespace {

// Seeding leaves 4 of each product: paracetamol 10 - 3 - 1 - 1 - 1, ibuprofeno 4 + 2 - 1 - 1. The
// order of the dispenses matters, because the last one gets the recording and the first
// transaction row has to offer its video. drill() records its step only once the expected text is
// there and then returns to the dashboard, where the next drill-down starts. The video drill
// closes the player before its own check, so the step stands for the detail screen itself.
constexpr char const* DASHBOARD_WALK = R"JS(async (k) => {
  const product = (sku, name, requiresTracking) =>
    k.ipc.invoke('create_product', { sku, name, manufacturer: null, category: null, requiresTracking, unitType: null, description: null });
  const place = (sku, door, initialStock) =>
    k.ipc.invoke('add_inventory_item', { cabinetId: 'CAB-001', sku, door, shelf: '1', positionRange: '1:2', initialStock });
  await k.loginById('22222222');
  k.step('menu');
  await product('PARA', 'Paracetamol 1 g', false);
  await product('IBU', 'Ibuprofeno 400 mg', false);
  const para = (await place('PARA', 'A', 10)).id;
  const ibu = (await place('IBU', 'B', 4)).id;
  await k.ipc.invoke('load_inventory', { request: { user_id: '22222222', items: [{ inventory_id: ibu, quantity: 2 }] } });
  const patient = await k.ipc.invoke('create_temporal_patient', { descriptor: 'cama 3' });
  const dispense = (inventory_id, quantity) => k.ipc.invoke('dispense', { request: {
    user_id: '22222222', patient_id: patient.id, notes: null,
    items: [{ inventory_id, quantity, batch_number: null, expiry_date: null }],
  } });
  // Six dispenses and the load: more than the five rows the dashboard lists.
  let newest = null;
  for (const [inventory_id, quantity] of [[para, 3], [ibu, 1], [para, 1], [ibu, 1], [para, 1], [para, 1]])
    newest = await dispense(inventory_id, quantity);
  // The newest dispense gets a recording of the stand-in camera, as the dispense screen attaches one.
  await k.ipc.invoke('start_recording', { devicePath: '/dev/video0' });
  await k.sleep(1000);
  const recording = await k.ipc.invoke('stop_recording');
  await k.ipc.invoke('associate_video_to_event', { eventId: newest.event_id, videoFilename: recording });
  k.step('seeded');

  const onDashboard = () => k.until('the dashboard', () => k.text().includes('Salud del Gabinete') && k.text().includes('Ultimas Transacciones'));
  const back = async () => {
    (await k.until('the back button', () => document.querySelector('button[aria-label="Volver"]'))).click();
    await onDashboard();
  };
  // Opens a drill-down with `open`, waits for `seen` on it and goes back.
  const drill = async (name, open, seen) => {
    await open();
    await k.until('the ' + name, () => seen(k.text()));
    k.step(name);
    await k.shot(name);
    await back();
  };

  await k.tap((t) => t.includes('Configuración'));
  await k.until('the settings hub', () => k.text().includes('Puerta Restringida'));
  await k.tap((t) => t.startsWith('Dashboard'));
  await onDashboard();
  // The percent counts up to the ring's own figure once the summary is in.
  await k.until('the health count-up', () => {
    const ring = document.querySelector('[data-testid="health-ring"]');
    const shown = document.querySelector('[data-testid="health-percent"]');
    return ring && shown && shown.innerText.trim() === Math.round(Number(ring.dataset.percent)) + '%';
  });
  k.report.health = document.querySelector('[data-testid="health-percent"]')?.innerText;
  k.report.insights = [...document.querySelectorAll('[data-testid="insight"]')].map((b) => b.innerText.replace(/\s+/g, ' ').trim());
  k.report.activity = [...document.querySelectorAll('[data-testid="activity-row"]')].map((b) => b.innerText.replace(/\s+/g, ' ').trim());
  k.step('dashboard');
  await k.shot('01-dashboard');

  const insight = (caption) => () => [...document.querySelectorAll('[data-testid="insight"]')].find((b) => b.innerText.toUpperCase().includes(caption.toUpperCase())).click();
  const press = (selector) => () => document.querySelector(selector).click();
  await drill('filtered-inventory', () => k.tap((t) => /Bajo$/.test(t)), (t) => t.includes('Bajo Stock') && t.includes('Paracetamol 1 g'));
  await drill('top-dispensed', insight('Mas dispensado'), (t) => t.includes('Mas Dispensados') && t.includes('Paracetamol 1 g'));
  await drill('activity-filtered', insight('Hora pico hoy'), (t) => /\d+ resultados?/.test(t));
  await drill('all-transactions', () => k.tap((t) => t.startsWith('Ver todas')), (t) => /Todas las Transacciones \(\d+\)/.test(t));
  await drill('transaccion-detalle', async () => {
    press('[data-testid="transaction-row"]')();
    await k.until('the video to play', () => k.text().includes('Toca para reproducir'), 30000);
    await k.shot('transaccion-detalle-video');
    press('[data-testid="video-frame"]')();
    const video = await k.until('the video metadata', () => {
      const v = document.querySelector('[data-testid="video-player"]');
      return v && v.readyState >= 1 ? v : null;
    }, 30000);
    k.report.video = { duration: video.duration > 0, width: video.videoWidth };
    await k.sleep(500);
    await k.shot('transaccion-detalle-playing');
    (await k.until('the close button', () => document.querySelector('button[aria-label="Cerrar video"]'))).click();
    await k.until('the player closed', () => !document.querySelector('[data-testid="video-player"]'));
  }, (t) => t.includes('Detalle de Transaccion') && t.includes('Temporal: cama 3') && t.includes('Medicamentos'));
  await drill('video-sessions', press('[data-testid="sessions-card"]'), (t) => t.includes('Registro de Sesiones (1)'));
  await drill('user-timeline', press('[data-testid="activity-row"]'), (t) => t.includes('Actividad de Hoy') && /\d+ operaci(on|ones) hoy/.test(t));
  k.step('back');
})JS";

} // namespace

// One operador does all the seeding through the same commands the application offers, so the
// expected figures below can be worked out from the quantities in the walk. The page's report is
// checked first, then the database, which shows that what the screens displayed was also stored.
TEST(DashboardWindow, AnOperadorWalksTheDashboardOverSeededStockAndEachDrillDownBack)
{
    // The skip returns at once, so neither the camera nor the window is set up on a machine
    // without the peer programs.
    if (!KioskWindow::peers_installed())
        GTEST_SKIP() << "tests/peers is not installed (npm ci in tests/peers)";
    StandInCamera camera;
    // Designated initializers must follow the order in which WindowPath declares its members, so a
    // new entry cannot go just anywhere in this list. The limit leaves room for seeding, seven
    // drill-downs and two waits of up to 30 s each for the video.
    KioskWindow kiosk({
        .screens = "dashboard-window-screens",
        .driver = DASHBOARD_WALK,
        .users = { { OPERATOR_ID,
            Json { { "rut", OPERATOR_ID }, { "name", "Olga" }, { "last_name", "Ruiz" }, { "profile", "operador" } } } },
        .config = operation_config,
        .env = camera.env(),
        .limit = std::chrono::seconds(150),
    });

    // Stops here when the walk fails, since the figures below would then be missing or half done.
    ASSERT_TRUE(tarvo::testing::walk(kiosk));
    auto const& report = kiosk.report();
    // The drill-down names double as step names, so this list also fixes the order of the visits.
    // The final back is recorded only after the last drill-down has returned to the dashboard.
    EXPECT_EQ(report["steps"],
        Json::array({ "menu", "seeded", "dashboard", "filtered-inventory", "top-dispensed", "activity-filtered",
            "all-transactions", "transaccion-detalle", "video-sessions", "user-timeline", "back" }))
        << report.dump(2);
    // Only the form is checked here. The walk has already waited until the text equals the ring's
    // own percent, rounded, so a value caught in the middle of the count-up does not get this far.
    EXPECT_TRUE(report.value("health", "").ends_with("%")) << report.dump(2);
    // Six units of paracetamol went out; the load counts in the peak hour but in neither of the
    // operador's figures.
    ASSERT_EQ(report["insights"].size(), 2u) << report.dump(2);
    // The ranking goes by units: paracetamol has 3 + 1 + 1 + 1 = 6, ibuprofeno 1 + 1 = 2. The
    // label is in capitals because innerText returns the text as rendered, which is also why the
    // walk compares captions in upper case.
    EXPECT_EQ(report["insights"][0], "MAS DISPENSADO Paracetamol 1 g 6 unidades") << report.dump(2);
    // Six dispenses and one load make 7. The text before the count depends on the hour of the run,
    // so only the end is compared.
    EXPECT_TRUE(report["insights"][1].get<std::string>().ends_with(" 7 operaciones")) << report.dump(2);
    // All the operations belong to the one operador, so the activity list has a single row. The
    // size is asserted first because the next line indexes into it.
    ASSERT_EQ(report["activity"].size(), 1u) << report.dump(2);
    // The two figures are both 6, one for each dispense; the load would have made the first one 7.
    EXPECT_TRUE(report["activity"][0].get<std::string>().ends_with("6 operaciones 6 disp.")) << report.dump(2);
    EXPECT_EQ(report["video"], Json::parse(R"({"duration":true,"width":640})")) << report.dump(2);
    // query() returns the rows as one string, with columns split by | and rows by ;. The ORDER BY
    // is needed for a stable comparison, since GROUP BY alone promises no order.
    EXPECT_EQ(query(kiosk, "SELECT type, CAST(COUNT(*) AS TEXT) FROM events GROUP BY type ORDER BY type"),
        "dispense|6;load|1")
        << report.dump(2);
    // The recording was associated with the newest dispense alone, so the other five and the load
    // must still have no video.
    EXPECT_EQ(query(kiosk, "SELECT CAST(COUNT(*) AS TEXT) FROM events WHERE video_filename IS NOT NULL"), "1");
    // One capture for the whole run: opening the dashboard, the recordings or the player must not
    // start the camera again.
    EXPECT_EQ(camera.capture_count(), 1u);
}

int main(int argc, char** argv) { return tarvo::testing::run_window_tests(argc, argv); }
