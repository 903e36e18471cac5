// Inventory management in the real window, over two kiosk starts on the same homes. The first
// start: an operador's positions seeded through the real catalogue and inventory commands, the
// door map, one door unlocked (the lock boards take the unlock), the door detail, a load typed on
// the on-screen keyboard and an adjustment through the item dialog, the cart review. The second
// start finds the cart in web storage in the same order, commits it ("Ejecutar", filmed through a
// stand-in camera) to "Operaciones Completadas", and the stock database holds the load and the
// adjustment while the storage key is gone. GTK starts once per process, so each start is a child
// run of this program.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>

#include "db/sqlite.hpp"
#include "support/kiosk_window.hpp"

using namespace tarvo;
using tarvo::testing::KioskWindow;

namespace {

constexpr char const* OPERADOR = "22222222";
constexpr char const* PHASE = "TARVO_INVENTORY_PHASE";
constexpr char const* HOMES = "TARVO_INVENTORY_HOMES";

// Shared by both starts: the login by ID, the typing on the on-screen keyboard, the item cards.
constexpr char const* HELPERS = R"JS(
  const login = () => k.loginById('22222222');
  const openInventory = async () => {
    await k.tap((t) => t.includes('Gestión de Inventario'));
    await k.until('the door map', () => document.querySelector('[data-testid="door-A"]'));
  };
  const key = (name) => document.querySelector(`.hg-button[data-skbtn="${name}"]`);
  const typeOnKeyboard = async (field, text) => {
    field.focus();
    await k.until('the on-screen keyboard', () => key('{bksp}'));
    for (let i = field.value.length; i > 0; i--) key('{bksp}').click();
    if (key('{123}')) key('{123}').click();
    for (const ch of text) (await k.until('the key ' + ch, () => key(ch))).click();
    await k.until('the typed ' + text, () => field.value === text);
    document.querySelector('button[aria-label="Cerrar teclado"]').click();
  };
  const position = (name) => [...document.querySelectorAll('[data-testid^="position-"]')].find((e) => e.getAttribute('aria-label').startsWith(name));
  const cartIds = () => [...document.querySelectorAll('[data-testid="cart-entry"]')].map((e) => e.dataset.id);
)JS";

constexpr char const* FILL_THE_CART = R"JS(
  await k.until('the login screen', () => k.button((t) => t.includes('Teclado Numérico')));
  const cabinetId = (await k.ipc.invoke('get_cabinet_db_config', {})).cabinet_id;
  for (const [sku, name] of [['SKU-PARA', 'Paracetamol 500 mg'], ['SKU-IBU', 'Ibuprofeno 400 mg']]) {
    await k.ipc.invoke('create_product', { sku, name, requiresTracking: false, unitType: 'caja' });
  }
  k.report.para = await k.ipc.invoke('add_inventory_item', { cabinetId, sku: 'SKU-PARA', door: 'A', shelf: '1', positionRange: '1', initialStock: 20 });
  k.report.ibu = await k.ipc.invoke('add_inventory_item', { cabinetId, sku: 'SKU-IBU', door: 'A', shelf: '1', positionRange: '2:3', initialStock: 4 });
  await login();
  await openInventory();
  k.step('door-map');
  await k.shot('01-door-map');

  document.querySelector('button[aria-label="Desbloquear puerta A"]').click();
  await k.until('the unlock notice', () => k.text().includes('Puerta A desbloqueada correctamente. Puede abrirla ahora.'));
  k.step('unlocked');

  document.querySelector('[data-testid="door-A"]').click();
  await k.until('the door detail', () => position('Paracetamol') && position('Ibuprofeno'));
  k.step('door-detail');
  await k.shot('02-door-detail');

  position('Paracetamol').click();
  await k.until('the item dialog', () => k.text().includes('Stock Actual'));
  await typeOnKeyboard(document.querySelector('input[aria-label="Cantidad"]'), '5');
  k.report.newStock = document.querySelector('[data-testid="dialog-new-stock"]').textContent;
  await k.shot('03-item-dialog-load');
  await k.tap('Confirmar y Cargar');
  await k.until('the load in the cart', () => k.text().includes('Ver Carrito (1)'));

  position('Ibuprofeno').click();
  await k.until('the item dialog', () => k.text().includes('Stock Actual'));
  [...document.querySelectorAll('label')].find((e) => e.innerText.trim() === 'Ajustar Stock').click();
  await k.until('the reasons', () => k.text().includes('Motivo del Ajuste'));
  await k.tap('Descuadre');
  await typeOnKeyboard(document.querySelector('input[aria-label="Cantidad"]'), '2');
  await k.shot('04-item-dialog-adjust');
  await k.tap('Confirmar y Ajustar');
  await k.until('the adjustment in the cart', () => k.text().includes('Ver Carrito (2)'));
  k.step('cart-filled');

  await k.tap((t) => t.includes('Ver Carrito (2)'));
  await k.until('the review', () => k.text().includes('Revisar Operaciones (2)'));
  k.report.review = cartIds();
  k.report.stored = localStorage.getItem('inventory-management-cart');
  k.step('review');
  await k.shot('05-review');
  // The web view writes its storage to disk a while after a change; the restart reads the disk.
  await k.until('the cart written to disk', async () => k.report.stored && (await k.storedOnDisk('inventory-management-cart')) === k.report.stored, 30000);
)JS";

constexpr char const* COMMIT_AFTER_THE_RESTART = R"JS(
  k.report.storedAtStart = localStorage.getItem('inventory-management-cart');
  await login();
  await openInventory();
  await k.tap((t) => t.includes('Revisar Carrito (2)'));
  await k.until('the review', () => k.text().includes('Revisar Operaciones (2)'));
  k.report.review = cartIds();
  k.step('review-after-restart');
  await k.shot('06-review-after-restart');

  await k.tap((t) => t.startsWith('Ejecutar'));
  await k.until('the door dialog', () => k.text().includes('Carga en Progreso'), 30000);
  k.step('committed');
  await k.shot('07-door-dialog');
  k.report.storedDuringDoors = localStorage.getItem('inventory-management-cart');
  const doorA = () => document.querySelector('[data-testid="door-card-A"]')?.dataset.status;
  await k.until('the dialog opening door A', () => doorA() === 'opening');
  await k.lockBoard('A', 'unlocked');
  await k.until('door A open', () => doorA() === 'open');
  await k.lockBoard('A', 'locked');
  await k.until('the completion', () => k.text().includes('Operaciones Completadas'), 30000);
  k.report.done = k.text().includes('1 carga(s) y 1 ajuste(s) procesados correctamente');
  await k.until('the attached video', async () => {
    const activity = await k.ipc.invoke('get_user_activity', { userId: '22222222', since: 0, limit: 50 });
    return activity.some((row) => row.video_filename);
  }, 30000);
  k.report.storedAtEnd = localStorage.getItem('inventory-management-cart');
  k.step('completed');
  await k.shot('08-completed');
)JS";

// The camera: a capture copies a one-second clip made beforehand and runs until asked to quit, so
// it starts well within the kiosk's 3 s however busy the machine; the other ffmpeg runs (remux,
// thumbnail, compression) are the real ones.
constexpr char const* CAMERA_STAND_IN = R"SH(#!/bin/sh
last=""
for arg in "$@"; do last="$arg"; done
if [ "$1" = "-f" ] && [ "$2" = "v4l2" ]; then
  echo capture >> "$CAPTURE_LOG"
  cp "$CAPTURE_CLIP" "$last"
  read line
  exit 0
fi
exec /usr/bin/ffmpeg "$@"
)SH";

std::string driver(char const* steps) { return std::string("async (k) => {") + HELPERS + steps + "}"; }

std::string kiosk_config(std::string yaml)
{
    for (auto [from, to] : { std::pair { "door_mode: legacy", "door_mode: kerong" },
             // Development mode lets the on-screen keyboard take mouse clicks, as the driver sends them.
             std::pair { "dev_mode: false", "dev_mode: true" },
             std::pair { "cabinet:\n", "cabinet:\n  selected_camera: \"/dev/video0\"\n" } }) {
        auto at = yaml.find(from);
        if (at != std::string::npos)
            yaml.replace(at, std::string(from).size(), to);
    }
    return yaml;
}

std::filesystem::path report_file(std::filesystem::path const& homes, std::string const& phase)
{
    return homes / ("report-" + phase + ".json");
}

Json read_report(std::filesystem::path const& file)
{
    if (!std::filesystem::exists(file))
        return Json();
    return Json::parse(tarvo::testing::read_file(file), nullptr, false);
}

struct Stock {
    std::string id;
    std::int64_t stock;
};

// Each row of `sql` on the stock database, read by `row`; a database that cannot be read fails.
template <typename T>
std::vector<T> query(std::filesystem::path const& database, char const* sql, std::function<T(db::Statement&)> row)
{
    std::vector<T> rows;
    auto connection = db::Connection::open(database.string());
    auto statement = connection ? connection->prepare(sql) : Result<db::Statement>(tl::unexpected(connection.error()));
    if (!statement) {
        ADD_FAILURE() << statement.error();
        return rows;
    }
    while (statement->step().value_or(false))
        rows.push_back(row(*statement));
    return rows;
}

std::vector<Stock> stock_rows(std::filesystem::path const& database)
{
    return query<Stock>(
        database, "SELECT id, stock FROM cabinet_inventory ORDER BY position_range", [](db::Statement& row) {
            return Stock { row.column_text(0).value_or(""), row.column_int64(1).value_or(-1) };
        });
}

// Each event's type, and whether a video is attached, in the order they were written.
std::vector<std::string> events(std::filesystem::path const& database)
{
    return query<std::string>(
        database, "SELECT type, video_filename IS NOT NULL FROM events ORDER BY rowid", [](db::Statement& row) {
            return row.column_text(0).value_or("") + (row.column_bool(1).value_or(false) ? "+video" : "");
        });
}

} // namespace

// One kiosk start of the path; run only as a child of the test below.
TEST(InventoryWindowStart, Run)
{
    char const* phase = std::getenv(PHASE);
    char const* homes = std::getenv(HOMES);
    if (!phase || !homes)
        GTEST_SKIP() << "a start of InventoryWindow.CartSurvivesARestartAndCommits";
    bool first = std::string(phase) == "1";
    KioskWindow kiosk({
        .screens = "inventory-window-screens",
        .driver = driver(first ? FILL_THE_CART : COMMIT_AFTER_THE_RESTART),
        .users = { { OPERADOR, Json { { "name", "Olga" }, { "profile", "operador" }, { "supervisor", true } } } },
        .config = kiosk_config,
        .limit = std::chrono::seconds(170),
        .homes = homes,
    });
    bool walked = tarvo::testing::walk(kiosk);
    auto report = kiosk.report();
    if (report.is_object()) {
        report["board"] = Json::array();
        for (auto const& message : kiosk.boards().messages())
            report["board"].push_back({ { "topic", message.topic }, { "payload", message.payload } });
    }
    std::ofstream(report_file(homes, phase)) << report.dump(2);
    EXPECT_TRUE(walked) << report.dump(2);
}

TEST(InventoryWindow, CartSurvivesARestartAndCommits)
{
    if (!KioskWindow::peers_installed())
        GTEST_SKIP() << "tests/peers is not installed (npm ci in tests/peers)";
    tarvo::testing::TempDir homes;
    tarvo::testing::TempDir camera;
    auto ffmpeg = camera.write("bin/ffmpeg", CAMERA_STAND_IN);
    std::filesystem::permissions(ffmpeg, std::filesystem::perms::owner_all);
    auto clip = camera / "clip.mkv";
    auto make_clip = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=10 -t 1 "
                     "-c:v libx264 -preset ultrafast -pix_fmt yuv420p '"
        + clip.string() + "'";
    ASSERT_EQ(std::system(make_clip.c_str()), 0) << make_clip;
    std::vector<std::pair<std::string, std::string>> env {
        { HOMES, homes.path().string() },
        { "CAPTURE_CLIP", clip.string() },
        { "CAPTURE_LOG", (camera / "captures.txt").string() },
        { "PATH", (camera / "bin").string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin") },
    };

    env.emplace_back(PHASE, "1");
    ASSERT_EQ(tarvo::testing::run_window_phase(env, "InventoryWindowStart.Run"), 0);
    auto first = read_report(report_file(homes.path(), "1"));
    ASSERT_TRUE(first.is_object());
    EXPECT_EQ(first["steps"], Json::array({ "door-map", "unlocked", "door-detail", "cart-filled", "review" }))
        << first.dump(2);
    EXPECT_EQ(first.value("newStock", ""), "25");
    auto para = first["para"].value("id", "");
    auto ibu = first["ibu"].value("id", "");
    ASSERT_FALSE(para.empty()) << first.dump(2);
    EXPECT_EQ(first["review"], Json::array({ para, ibu }));
    // The door map's unlock reached the lock board of door A (board 0, lock 1).
    int unlocks = 0;
    for (auto const& message : first["board"])
        unlocks += message.value("topic", "") == "kerong/0/lock/1/command";
    EXPECT_EQ(unlocks, 1) << first["board"].dump();

    env.back() = { PHASE, "2" };
    ASSERT_EQ(tarvo::testing::run_window_phase(env, "InventoryWindowStart.Run"), 0);
    auto second = read_report(report_file(homes.path(), "2"));
    ASSERT_TRUE(second.is_object());
    // The restarted kiosk's page found the stored cart as the first one left it, in order.
    EXPECT_EQ(second.value("storedAtStart", ""), first.value("stored", "")) << second.dump(2);
    EXPECT_EQ(second["review"], Json::array({ para, ibu }));
    EXPECT_EQ(second["steps"], Json::array({ "review-after-restart", "committed", "completed" })) << second.dump(2);
    EXPECT_TRUE(second.value("done", false)) << second.dump(2);
    EXPECT_TRUE(second["storedDuringDoors"].is_null()) << second.dump(2);
    EXPECT_TRUE(second["storedAtEnd"].is_null()) << second.dump(2);

    auto database = homes.path() / "data" / "io.tarvo.tracking" / "tracking_cabinet.db";
    auto rows = stock_rows(database);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].id, para);
    EXPECT_EQ(rows[0].stock, 25);
    EXPECT_EQ(rows[1].id, ibu);
    EXPECT_EQ(rows[1].stock, 2);
    // The recording went to the last event made, the adjustment.
    EXPECT_EQ(events(database), (std::vector<std::string> { "load", "adjust+video" }));
    EXPECT_EQ(tarvo::testing::read_file(camera / "captures.txt"), "capture\n");
}

int main(int argc, char** argv) { return tarvo::testing::run_window_tests(argc, argv); }
