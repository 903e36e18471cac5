// The device screens of the settings area in the real window: the camera screen without a camera
// and then with a stand-in one (its selection saved into the configuration file), a keyboard
// variant chosen and seen on the next field, a scan through simulateScan, the player listing and
// playing an MP4 made by ffmpeg with its JPEG thumbnail, and the reader service's status with PM2
// running a stand-in service.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include <sched.h>
#include <sys/mount.h>

#include <yaml-cpp/yaml.h>

#include "camera/camera_fixture.hpp"
#include "ipc/dispatcher.hpp"
#include "process/process.hpp"
#include "support/couchdb_peer.hpp"
#include "support/kiosk_window.hpp"

using namespace tarvo;
using tarvo::testing::KioskWindow;
namespace fs = std::filesystem;

namespace {

// The walk repeats this ID as a literal in loginById, because a raw string cannot take in the
// constant. Change both together.
constexpr char const* OPERADOR = "22222222";
// Base name shared by the MP4 and its JPEG thumbnail. The player lists it without the recording_
// prefix, so the names expected below begin at the date.
constexpr char const* RECORDING = "recording_2026-12-15_10-30-00";
// The GTIN of the walk's scan.
constexpr char const* GTIN = "10614141543219";

// Set by main(): this process has a /dev of its own, where a stand-in camera node can be added.
bool g_private_dev = false;

constexpr char const* DEVICES_WALK = R"JS(async (k) => {
  const back = () => document.querySelector('button[aria-label="Volver"]').click();
  const tile = (id) => document.querySelector(`[data-testid="settings-tile-${id}"]`).click();
  const toHub = async () => {
    await k.ipc.invoke('navigate_to_scene', { scene: 'settings' });
    await k.until('the settings hub', () => document.querySelector('[data-testid="settings-tile-camera"]'));
  };
  const notices = () => [...document.querySelectorAll('.mantine-Notification-root')].map((n) => n.innerText);
  const cameraScreen = async () => {
    tile('camera');
    await k.until('the camera screen', () => k.text().includes('Guardar selección') && !document.querySelector('.mantine-Loader-root'));
    await k.sleep(500);
  };

  await k.loginById('22222222');
  await k.tap((t) => t.includes('Configuración'));
  await k.until('the settings hub', () => document.querySelector('[data-testid="settings-tile-camera"]'));
  k.step('hub');

  await cameraScreen();
  k.report.noCamera = {
    cards: document.querySelectorAll('[data-testid="camera-card"]').length,
    saveDisabled: k.button((t) => t === 'Guardar selección').disabled,
    notices: notices().filter((n) => n.includes('Cámara')),
  };
  await k.shot('01-camera-none');
  k.step('camera-none');

  back();
  await k.until('the settings hub', () => document.querySelector('[data-testid="settings-tile-keyboard"]'));
  tile('keyboard');
  await k.until('the keyboard variants', () => document.querySelector('[data-testid="keyboard-variant-figma"]'));
  document.querySelector('[data-testid="keyboard-variant-figma"]').click();
  await k.until('the chosen variant', () => document.querySelector('[data-testid="keyboard-variant-figma"]').getAttribute('aria-pressed') === 'true');
  await k.shot('02-keyboard-variant');
  await k.ipc.invoke('navigate_to_scene', { scene: 'dispense' });
  const field = await k.until('the patient search', () => document.querySelector('input[aria-label="Buscar por nombre, ID o cama..."]'));
  field.focus();
  field.click();
  await k.until('the chosen keyboard', () => document.querySelector('[data-testid="keyboard-preview"]'));
  const key = (cap) => [...document.querySelectorAll('.kb-custom-key')].find((b) => b.innerText.trim() === cap);
  for (const cap of ['c', 'a']) (await k.until('the key ' + cap, () => key(cap))).click();
  await k.until('the typed text', () => field.value === 'ca');
  k.report.keyboard = {
    title: document.querySelector('.kb-figma-title')?.innerText ?? null,
    preview: document.querySelector('[data-testid="keyboard-preview"]').innerText,
    standard: document.querySelectorAll('.simple-keyboard').length,
    value: field.value,
  };
  await k.shot('03-keyboard-on-field');
  k.step('keyboard');

  await toHub();
  k.report.simulateBefore = typeof window.simulateScan;
  tile('scanner-test');
  await k.until('the scanner test', () => k.text().includes('Instrucciones'));
  await k.until('simulateScan offered', () => typeof window.simulateScan === 'function');
  window.simulateScan(']d20110614141543219103456789\u001d17271231');
  const entry = await k.until('the scan in the history', () => document.querySelector('[data-testid="scan-history-entry"]'));
  k.report.scan = { entry: entry.innerText, last: document.querySelector('[data-testid="last-scan"]').innerText };
  await k.shot('04-scanner');
  back();
  await k.until('the settings hub', () => document.querySelector('[data-testid="settings-tile-mpc-player"]'));
  await k.until('simulateScan gone with the screen', () => typeof window.simulateScan === 'undefined');
  k.step('scanner');

  tile('mpc-player');
  await k.until('the listing', () => document.querySelector('[data-testid="recordings-count"]'));
  const thumbnail = await k.until('the thumbnail', () => {
    const img = document.querySelector('[data-testid="recording-card"] img');
    return img && img.complete && img.naturalWidth > 0 ? img : null;
  });
  k.report.listing = {
    count: document.querySelector('[data-testid="recordings-count"]').innerText,
    names: [...document.querySelectorAll('[data-testid="recording-name"]')].map((n) => n.innerText),
    thumbnail: { src: thumbnail.src.slice(0, 5), width: thumbnail.naturalWidth },
  };
  await k.shot('05-player-list');
  document.querySelector('[data-testid="recording-card"]').click();
  const video = await k.until('the video metadata', () => {
    if (document.querySelector('[data-testid="video-error"]')) throw new Error(document.querySelector('[data-testid="video-error"]').innerText);
    const v = document.querySelector('video');
    return v && v.readyState >= 1 ? v : null;
  }, 30000).catch((e) => { k.report.videoError = document.querySelector('[data-testid="video-error"]')?.innerText ?? null; throw e; });
  k.report.video = { src: video.src.slice(0, 5), duration: video.duration, width: video.videoWidth };
  await k.sleep(500);
  await k.shot('06-player-playing');
  document.querySelector('button[aria-label="Cerrar"]').click();
  await k.until('the player closed', () => !document.querySelector('video'));
  back();
  k.step('player');

  await k.until('the settings hub', () => document.querySelector('[data-testid="settings-tile-fingerprint"]'));
  tile('fingerprint');
  await k.until('the reader status', () => k.text().includes('Estado:') && !document.querySelector('.mantine-LoadingOverlay-root'));
  k.report.status = document.querySelector('[data-testid="card-process"]').innerText;
  await k.shot('07-management');
  k.step('management');

  k.report.plugged = await k.ipc.invoke('__test_plug_camera');
  if (k.report.plugged) {
    await toHub();
    await cameraScreen();
    const card = await k.until('the stand-in camera', () => document.querySelector('[data-testid="camera-card"]'));
    k.report.camera = { cards: document.querySelectorAll('[data-testid="camera-card"]').length, card: card.innerText };
    await k.until('the not-configured notice', () => notices().some((n) => n.includes('Por favor selecciona una y guarda')));
    await k.shot('08-camera-listed');
    card.click();
    await k.until('the selection', () => card.innerText.includes('Seleccionada'));
    await k.tap('Guardar selección');
    await k.until('the saved notice', () => notices().some((n) => n.includes('Cámara configurada')));
    await k.shot('09-camera-saved');
    back();
    await k.until('the settings hub', () => document.querySelector('[data-testid="settings-tile-camera"]'));
    await cameraScreen();
    await k.until('the saved selection', () => document.querySelector('[data-testid="camera-card"]')?.innerText.includes('Seleccionada'));
    k.report.reopened = document.querySelector('[data-testid="camera-card"]').innerText;
    k.step('camera');
  }
})JS";

// Gives this process a /dev of its own, an overlay on the machine's, so that a stand-in camera
// node can be added that nothing else on the machine sees. Needs CAP_SYS_ADMIN, and must run
// before any thread starts (the threads started later share the namespace).
bool make_private_dev(fs::path const& layers)
{
    // Collects the mounts directly under /dev. The fifth field of a mountinfo line is the mount
    // point, and the search for a further slash starts at 5, the length of "/dev/": /dev/pts is
    // kept, /dev/a/b is not. Mounts below a collected one travel with it through MS_REC. The set
    // drops repeated mount points.
    std::set<std::string> inner;
    std::ifstream info("/proc/self/mountinfo");
    for (std::string line; std::getline(info, line);) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        fields >> id >> parent >> device >> root >> point;
        if (point.starts_with("/dev/") && point.find('/', 5) == std::string::npos)
            inner.insert(point);
    }
    // A new namespace starts as a copy whose mounts may still be shared with the machine. Making
    // them private, recursively, keeps the mounts made below from spreading back, and MS_MOVE
    // would be refused under a shared parent.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    // An overlay needs its upper and work directories on the same file system, so both sit under
    // layers. The hold directory is where the inner mounts wait.
    for (auto const* dir : { "upper", "work", "hold" })
        fs::create_directories(layers / dir);
    // The overlay hides the mounts under /dev (/dev/shm, /dev/pts): held aside, then moved back.
    for (auto const& point : inner) {
        // The last path component is enough as a name, because the points are all direct children
        // of /dev: /dev/shm waits in hold/shm.
        auto held = layers / "hold" / fs::path(point).filename();
        fs::create_directories(held);
        // A failure up to here leaves /dev itself as it was, so false simply means that there is
        // no private /dev.
        if (::mount(point.c_str(), held.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
            return false;
    }
    // The machine's /dev is the lower layer, which an overlay does not write to. New files such as
    // video0 land in upper.
    auto options = "lowerdir=/dev,upperdir=" + (layers / "upper").string() + ",workdir=" + (layers / "work").string();
    if (::mount("overlay", "/dev", "overlay", 0, options.c_str()) != 0)
        return false;
    // The mounts can go back only now, because their mount points have to be looked up in the
    // overlay that covers /dev.
    for (auto const& point : inner) {
        auto held = layers / "hold" / fs::path(point).filename();
        // By now /dev has been replaced, so returning false would wrongly tell the caller that it
        // is unchanged. The process stops instead of running tests with part of /dev missing.
        if (::mount(held.c_str(), point.c_str(), nullptr, MS_MOVE, nullptr) != 0) {
            // perror reads errno, so it comes right after the failed mount.
            std::perror(("moving back " + point).c_str());
            std::abort();
        }
    }
    return true;
}

// A camera appears: a /dev/video0 node, named by the fake v4l2-ctl.
Result<bool> plug_camera()
{
    // Without the overlay the file would be created in the machine's own /dev. The false goes back
    // to the walk, which then leaves out the camera part.
    if (!g_private_dev)
        return false;
    // An ordinary file with one zero byte stands in for the device node. The temporary stream
    // closes at the end of this statement, so the file is complete before the check below.
    std::ofstream("/dev/video0").put('\0');
    return fs::exists("/dev/video0");
}

// The command goes through the shell, so callers quote the media paths themselves. ASSERT_EQ can
// be used only in a function that returns void, which rules out handing back a status.
void run_or_fail(std::string const& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

} // namespace

TEST(DevicesWindow, CameraKeyboardScannerPlayerAndReaderService)
{
    // The walk needs the window's peer programs and the reader part needs pm2 as well, so the test
    // is skipped when either is absent.
    if (!KioskWindow::peers_installed() || !tarvo::testing::peer_program_installed("pm2"))
        GTEST_SKIP() << "tests/peers is not installed (npm ci in tests/peers)";
    // A missing private /dev is no reason to skip: the other screens are still walked, and the
    // expectations below adapt to g_private_dev.
    if (!g_private_dev)
        std::fprintf(stderr, "no private /dev here (needs CAP_SYS_ADMIN): the stand-in camera is left out\n");

    // Declared first and so destroyed last: the PM2 home and the service script live in its
    // directory while the window and PM2 still use them.
    tarvo::testing::CameraFakes fakes;
    // The description is there from the start, yet the first visit to the camera screen must list
    // nothing, since /dev/video0 does not exist until it is plugged in. The card name is what the
    // screen has to show later.
    fakes.dir.write(
        "v4l2/video0.txt", "Driver Info:\n\tDriver name      : uvcvideo\n\tCard name        : Stand-in Cam\n");
    // A home of its own keeps this PM2 apart from one that may already run on the machine.
    auto pm2_home = fakes.dir / "pm2";
    auto env = fakes.env();
    // The peers' directory goes in front, so its programs are found first and the rest of the
    // fakes' PATH still applies.
    env["PATH"] = tarvo::testing::peers_bin_dir().string() + ":" + env["PATH"];
    env["PM2_HOME"] = pm2_home.string();

    KioskWindow kiosk({
        .screens = "devices-window-screens",
        .driver = DEVICES_WALK,
        .users = { { OPERADOR,
            Json { { "name", "Olga" }, { "last_name", "Ruiz" }, { "profile", "operador" }, { "supervisor", true } } } },
        .env = { env.begin(), env.end() },
        .commands =
            [](ipc::Dispatcher& dispatcher) {
                // The walk invokes the command by this exact name, and its result becomes
                // report.plugged.
                dispatcher.add({ ipc::command("__test_plug_camera", ipc::Runs::Pool, plug_camera) });
            },
        .limit = std::chrono::seconds(150),
    });

    // One recording as the recorder leaves it: a 1 s H.264 baseline MP4 and its JPEG thumbnail.
    auto media = kiosk.data_home() / "io.tarvo.ui";
    // The files must be in place before walk() starts, as the player lists the recordings while
    // the walk runs.
    fs::create_directories(media / "recordings");
    fs::create_directories(media / "thumbnails");
    auto video = media / "recordings" / (std::string(RECORDING) + ".mp4");
    auto thumbnail = media / "thumbnails" / (std::string(RECORDING) + ".jpg");
    // The path comes from the fakes' environment, so the media is made by the program named there
    // and not by whichever ffmpeg PATH finds first.
    auto ffmpeg = env["FAKE_REAL_FFMPEG"];
    // The picture size and the length are what the report is checked against: 640 wide and 1 s.
    // Baseline H.264 requires the yuv420p format, and faststart moves the index to the front of
    // the file, so a player can read the metadata before the rest.
    run_or_fail(ffmpeg
        + " -nostdin -loglevel error -y -f lavfi -i testsrc=size=640x480:rate=30 -t 1 "
          "-c:v libx264 -profile:v baseline -pix_fmt yuv420p -movflags +faststart '"
        + video.string() + "'");
    // Takes the first frame at a width of 320 and lets -1 work out the height from the ratio:
    // 640x480 becomes 320x240.
    run_or_fail(ffmpeg + " -nostdin -loglevel error -y -i '" + video.string() + "' -frames:v 1 -vf scale=320:-1 '"
        + thumbnail.string() + "'");

    // The reader service under PM2 with its own home, as the reader tests run it.
    auto service = fakes.dir.write("pulsedock.js", "setInterval(() => {}, 1000);\n");
    // The interval in the script does nothing except keep Node running; without it the script
    // would end at once and there would be no running service to show.
    process::ProcessOptions pm2_options;
    pm2_options.timeout = std::chrono::seconds(60);
    auto started = process::run_process("pm2", { "start", service.string(), "--name", "pulsedock" }, pm2_options);
    // The message depends on what went wrong: the program's error output if it ran, otherwise the
    // error from trying to run it.
    ASSERT_TRUE(started && started->success()) << (started ? started->stderr_bytes : started.error().text);
    // pm2 start leaves a daemon behind, which would outlive the test. The destructor kills it also
    // when a later ASSERT returns early, and it runs before the window and the fakes' directory
    // go.
    struct Pm2Kill {
        process::ProcessOptions options;
        ~Pm2Kill() { (void)process::run_process("pm2", { "kill" }, options); }
    } pm2_kill { pm2_options };

    ASSERT_TRUE(tarvo::testing::walk(kiosk));
    auto const& report = kiosk.report();
    // The camera step is expected only where the walk could plug one in, which keeps the list
    // exact on both kinds of machine.
    std::vector<std::string> steps { "hub", "camera-none", "keyboard", "scanner", "player", "management" };
    if (g_private_dev)
        steps.push_back("camera");
    EXPECT_EQ(report["steps"], Json(steps)) << report.dump(2);

    // No /dev/video* here: nothing to list, nothing to save, no notice.
    EXPECT_EQ(report["noCamera"], Json::parse(R"({"cards":0,"saveDisabled":true,"notices":[]})")) << report.dump(2);

    // The variant chosen in the settings is the panel the next field brings up.
    EXPECT_EQ(report["keyboard"]["standard"], 0) << report.dump(2);
    // The text came from clicks on the on-screen keys c and a, so this shows that the panel writes
    // into the focused field.
    EXPECT_EQ(report["keyboard"]["value"], "ca") << report.dump(2);
    EXPECT_NE(report["keyboard"]["preview"].get<std::string>().find("ca"), std::string::npos) << report.dump(2);

    // The walk reports typeof, so undefined arrives as text. The function has to exist only while
    // the scanner screen is open: the walk also waits for it to appear there and to vanish after
    // leaving.
    EXPECT_EQ(report["simulateBefore"], "undefined");
    auto scan = report["scan"]["entry"].get<std::string>();
    EXPECT_NE(scan.find(GTIN), std::string::npos) << scan;
    EXPECT_NE(scan.find("✓"), std::string::npos) << scan;
    // The expiry 271231 is year, month and day, shown as 31/12/2027.
    EXPECT_NE(report["scan"]["last"].get<std::string>().find("31/12/2027"), std::string::npos) << report.dump(2);

    EXPECT_EQ(report["listing"]["count"], "1 video disponible");
    EXPECT_EQ(report["listing"]["names"], Json::array({ "2026-12-15_10-30-00" }));
    // The walk keeps just the first five characters of the source, because the rest of a blob URL
    // differs from run to run.
    EXPECT_EQ(report["listing"]["thumbnail"]["src"], "blob:");
    EXPECT_EQ(report["listing"]["thumbnail"]["width"], 320);
    EXPECT_EQ(report["video"]["src"], "blob:");
    EXPECT_EQ(report["video"]["width"], 640);
    // The tolerance allows for a container length that is not exactly the 1 s asked for.
    EXPECT_NEAR(report["video"]["duration"].get<double>(), 1.0, 0.2);

    EXPECT_NE(report["status"].get<std::string>().find("En línea"), std::string::npos) << report.dump(2);

    // The command must succeed exactly when the private /dev exists, so a failed plug cannot
    // quietly drop the camera checks.
    EXPECT_EQ(report["plugged"], g_private_dev);
    if (g_private_dev) {
        EXPECT_EQ(report["camera"]["cards"], 1) << report.dump(2);
        EXPECT_NE(report["camera"]["card"].get<std::string>().find("Stand-in Cam"), std::string::npos)
            << report.dump(2);
        // Read after leaving the screen and opening it again, so the selection must have been kept
        // outside the screen's own state.
        EXPECT_NE(report["reopened"].get<std::string>().find("Seleccionada"), std::string::npos) << report.dump(2);
        // The choice must also be in the configuration file on disk, as the device path.
        auto config = YAML::LoadFile(
            (kiosk.data_home().parent_path() / "config" / "io.tarvo.tracking" / "config" / "default.yaml").string());
        EXPECT_EQ(config["cabinet"]["selected_camera"].as<std::string>(), "/dev/video0");
    }
}

int main(int argc, char** argv)
{
    // Before the first thread: the namespace is the process's only while it is single-threaded.
    auto layers = fs::temp_directory_path() / ("tarvo-dev-" + std::to_string(::getpid()));
    // The process ID in the directory name keeps simultaneous runs from sharing overlay layers.
    g_private_dev = make_private_dev(layers);
    ::testing::InitGoogleTest(&argc, argv);
    // The result is held back so that the layers can be removed before the process ends.
    int result = RUN_ALL_TESTS();
    std::error_code ignored;
    // The error code overload does not throw on file system errors, so a failed cleanup cannot
    // change the test result.
    fs::remove_all(layers, ignored);
    // _Exit runs no destructors of static objects or atexit handlers and need not flush stdio, so
    // buffered test output could be lost without this flush.
    std::fflush(nullptr);
    std::_Exit(result);
}
