// The settings area in the real window: an operador saves restricted doors (the configuration
// file changes), sees the reader service's state and the USB setup's answer, and enrols a
// fingerprint with a stand-in reader service on the broker, then leaves a second enrolment
// mid-steps by logging out, which must reach the broker as a cancel.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <yaml-cpp/yaml.h>

#include "support/kiosk_window.hpp"

using namespace tarvo;
using tarvo::testing::KioskWindow;
using tarvo::testing::MqttPeer;

namespace {

constexpr char const* OPERADOR = "22222222";

constexpr char const* SETTINGS_WALK = R"JS(async (k) => {
  const back = () => document.querySelector('button[aria-label="Volver"]').click();
  await k.loginById('22222222');
  k.step('menu');

  await k.tap((t) => t.includes('Configuración'));
  await k.until('the settings hub', () => k.text().includes('Puerta Restringida'));
  await k.shot('01-hub');
  await k.tap((t) => t.startsWith('Puerta Restringida'));
  await k.until('the restricted doors', () => k.text().includes('Medicamentos Restringidos'));
  document.querySelector('[data-testid="door-selector"]').click();
  for (const door of ['Puerta C', 'Puerta A']) {
    (await k.until('the option ' + door, () => [...document.querySelectorAll('[role="option"]')].find((o) => o.innerText.trim() === door))).click();
  }
  await k.tap('Guardar Cambios');
  await k.until('the saved notice', () => k.text().includes('Puertas restringidas actualizadas: Puerta C, Puerta A.'));
  await k.until('the saved doors', () => document.querySelector('[data-testid="saved-doors"]'));
  k.report.saved = document.querySelector('[data-testid="saved-doors"]').textContent;
  k.step('doors');
  await k.shot('02-doors-saved');

  back();
  await k.tap((t) => t.startsWith('Huella'));
  await k.until('the reader status', () => k.text().includes('Estado:') && !document.querySelector('.mantine-LoadingOverlay-root'));
  k.report.status = document.querySelector('[data-testid="card-process"]').innerText;
  k.step('management');
  await k.shot('03-management');
  document.querySelector('[data-testid="card-setup"]').click();
  await k.until('the setup answer', () => document.querySelector('[data-testid="setup-error"], [data-testid="usb-device"]') || k.text().includes('No se encontraron dispositivos'));
  k.report.setup = document.querySelector('[data-testid="setup-error"]')?.innerText ?? k.text();
  k.step('setup');
  await k.shot('04-setup');

  const enrol = async () => {
    await k.ipc.invoke('navigate_to_scene', { scene: 'fingerprint-enroll' });
    await k.until('the enrolment', () => k.text().includes('Enrolando huella para:'));
    await k.tap((t) => t.includes('Iniciar Enrolamiento'));
    await k.tap((t) => t.includes('Reemplazar'));
  };
  await enrol();
  await k.until('the enrolment success', () => k.text().includes('¡Huella enrolada exitosamente!'), 30000);
  k.step('enrolled');
  await k.shot('05-enrolled');
  await k.tap('Volver');
  await k.until('the reader settings', () => k.text().includes('Gestión de Huellas'));
  await enrol();
  await k.until('the second step', () => k.text().includes('Levanta el dedo y vuelve a colocarlo...'), 30000);
  await k.shot('06-mid-steps');
  document.querySelector('button[aria-label="Cerrar sesión"]').click();
  await k.until('the feedback screen', () => k.text().includes('¡Gracias por usar nuestro sistema!'));
  k.step('left');
})JS";

// The reader service on the broker: the first enrolment runs its three steps to success, the
// second stops at step 2 and waits to be cancelled.
class ReaderStandIn {
public:
    // Both subscriptions are made before the thread starts, so `serve` works on a peer that is
    // already listening.
    explicit ReaderStandIn(std::uint16_t port)
        : m_peer(port, "reader-stand-in")
    {
        m_peer.subscribe("/pulsedock/enroll");
        m_peer.subscribe("/pulsedock/cancel_enroll");
        m_thread = std::thread([this] { serve(); });
    }
    // The thread uses `m_peer`, so it has to be joined before the members go; destroying a thread
    // that is still joinable would also end the program. The flag is read between rounds, so the
    // join can wait for a round of steps to finish.
    ~ReaderStandIn()
    {
        m_stop = true;
        m_thread.join();
    }

    // The cancel leaves as the screen closes, which may be after the walk has reported.
    std::vector<MqttPeer::Message> wait_for(std::size_t count) const { return m_peer.wait_for(count); }

private:
    void serve()
    {
        // Number of enrolments already served. The message list is recounted on each pass, and the
        // difference between the two numbers is the work still to do.
        std::size_t answered = 0;
        while (!m_stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            std::size_t enrolments = 0;
            for (auto const& message : m_peer.messages())
                enrolments += message.topic == "/pulsedock/enroll";
            for (; answered < enrolments; ++answered) {
                // The first enrolment gets steps 1, 2 and 3, about 900 ms in all, then success. A
                // later one gets steps 1 and 2 and nothing more, which keeps its screen open for
                // the logout.
                int last = answered == 0 ? 3 : 2;
                for (int step = 1; step <= last; ++step) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));
                    m_peer.publish("/pulsedock/enroll/step/" + std::to_string(step), "{}");
                }
                if (answered == 0)
                    m_peer.publish("/pulsedock/enroll/success", "{\"ok\":true}");
            }
        }
    }

    MqttPeer m_peer;
    // Written by the destructor's thread and read by the serving one, hence atomic.
    std::atomic<bool> m_stop { false };
    std::thread m_thread;
};

} // namespace

TEST(SettingsWindow, RestrictedDoorsReaderScreensAndEnrolmentThroughTheBroker)
{
    if (!KioskWindow::peers_installed())
        GTEST_SKIP() << "tests/peers is not installed (npm ci in tests/peers)";
    KioskWindow kiosk({
        .screens = "settings-window-screens",
        .driver = SETTINGS_WALK,
        .users = { { OPERADOR,
            Json { { "name", "Olga" }, { "last_name", "Ruiz" }, { "profile", "operador" }, { "supervisor", true } } } },
        .limit = std::chrono::seconds(150),
    });
    // Needs the port of the kiosk's broker, so it comes after the kiosk, and is therefore also
    // destroyed before it.
    ReaderStandIn reader(kiosk.broker().port());

    ASSERT_TRUE(tarvo::testing::walk(kiosk));
    auto const& report = kiosk.report();
    // Steps are compared as a whole list, so a missing, repeated or reordered one fails and shows
    // how far the walk came.
    EXPECT_EQ(report["steps"], Json::array({ "menu", "doors", "management", "setup", "enrolled", "left" }))
        << report.dump(2);

    // The doors went into the user's configuration file, and the screen read them back from it.
    auto config = YAML::LoadFile(
        (kiosk.data_home().parent_path() / "config" / "io.tarvo.tracking" / "config" / "default.yaml").string());
    std::vector<std::string> saved;
    for (auto const& door : config["cabinet"]["restricted_door_ids"])
        saved.push_back(door.as<std::string>());
    // The order of clicking is kept; a sorted list would give A, C and fail.
    EXPECT_EQ(saved, (std::vector<std::string> { "C", "A" }));
    EXPECT_NE(report.value("saved", "").find("Puerta C"), std::string::npos) << report.dump(2);

    // No reader service runs here, and no USB serial adapter is attached.
    EXPECT_NE(report.value("status", "").find("Detenido"), std::string::npos) << report.dump(2);
    // The walk goes on after a device, an error or an empty result, but this check accepts just
    // the error, so it depends on a machine where the devices directory cannot be read.
    EXPECT_NE(report.value("setup", "").find("Failed to read devices directory"), std::string::npos) << report.dump(2);

    // Three messages are expected: two enrolments and the cancel sent by the logout. Their order
    // matters, since a cancel between the enrolments would mean that leaving the finished first
    // one had sent it.
    std::vector<std::string> topics;
    for (auto const& message : reader.wait_for(3)) {
        topics.push_back(message.topic);
        if (message.topic == "/pulsedock/enroll") {
            EXPECT_EQ(Json::parse(message.payload).value("user", ""), OPERADOR) << message.payload;
        }
    }
    EXPECT_EQ(
        topics, (std::vector<std::string> { "/pulsedock/enroll", "/pulsedock/enroll", "/pulsedock/cancel_enroll" }));
}

int main(int argc, char** argv) { return tarvo::testing::run_window_tests(argc, argv); }
