#pragma once

// What the patient-operation window paths share: a nurse logged in by ID, a paracetamol at door A
// and a controlled morphine at door B created through the real catalogue and inventory commands, a
// temporary patient, a stand-in camera, and the stock
// database read back after the walk.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cabinet_access_driver.hpp"
#include "camera/camera_fixture.hpp"
#include "support/kiosk_window.hpp"
#include "support/stock_query.hpp"

inline constexpr char const* NURSE_ID = "11111111";

// The path's steps (an async function of `k`) after the login and the seeding; `k.seed` holds the
// ids made: `para` and `morf` (inventory ids) and `patient` (the temporary patient's record).
inline std::string operation_driver(std::string const& steps)
{
    return R"JS(async (k) => {
  k.q = (selector) => document.querySelector(selector);
  k.press = async (what, selector) => (await k.until(what, () => k.q(selector))).click();
  // A door taken through a full open and close on its lock board.
  k.cycleDoor = async (door) => {
    await k.lockBoard(door, 'unlocked');
    await k.sleep(300);
    await k.lockBoard(door, 'locked');
  };
  // Presses the button with this text once it is enabled.
  k.tapEnabled = async (label) => (await k.until('the enabled button ' + label, () => {
    const found = k.button((t) => t === label);
    return found && !found.disabled ? found : null;
  }, 30000)).click();
  // Waits for the nurse's event of this type to carry its video in the stock database, and
  // reports that event's id.
  k.attached = async (type) => {
    const event = await k.until('the video attached', async () => {
      const activity = await k.ipc.invoke('get_user_activity', { userId: ')JS"
        + std::string(NURSE_ID) + R"JS(', since: 0, limit: 50 });
      return activity.find((row) => row.event_type === type && row.video_filename);
    }, 60000);
    k.report.attached = event.id;
  };
)JS" + id_login_steps(NURSE_ID)
        + R"JS(
  const product = (sku, name, requiresTracking) =>
    k.ipc.invoke('create_product', { sku, name, manufacturer: null, category: null, requiresTracking, unitType: null, description: null });
  const place = (sku, door, initialStock) =>
    k.ipc.invoke('add_inventory_item', { cabinetId: 'CAB-001', sku, door, shelf: '1', positionRange: '1:2', initialStock });
  await product('PARA', 'Paracetamol 1 g', false);
  await product('MORF', 'Morfina 10 mg', true);
  k.seed = { para: (await place('PARA', 'A', 10)).id, morf: (await place('MORF', 'B', 5)).id };
  k.seed.patient = await k.ipc.invoke('create_temporal_patient', { descriptor: 'cama 7' });
  k.report.seed = { para: k.seed.para, morf: k.seed.morf, patient: k.seed.patient.id };
  k.step('seeded');
  await ()JS"
        + steps + R"JS()(k);
})JS";
}

// The kerong lock boards, and the first camera selected for recordings.
inline std::string operation_config(std::string yaml)
{
    yaml = with_door_mode(std::move(yaml), "kerong");
    auto const at = yaml.find("cabinet:\n");
    if (at != std::string::npos)
        yaml.insert(at + std::string("cabinet:\n").size(), "  selected_camera: \"/dev/video0\"\n");
    return yaml;
}

// The camera: an ffmpeg on the kiosk's PATH that answers a capture at once with a short real
// recording (made by tests/camera's `make_video`) and ends at the stop's first byte; every other
// run (remux, thumbnail, compression, the screenshots) is the real ffmpeg. Encoding live, as the
// camera tests' stand-in does, can miss the recorder's 3 s start limit on a busy machine.
inline constexpr char const* STAND_IN_FFMPEG = R"SH(#!/bin/sh
last=""
for arg in "$@"; do last="$arg"; done
if [ "$1" = "-f" ] && [ "$2" = "v4l2" ]; then
  echo "$last" >> "$STAND_IN_CAPTURES"
  cp "$STAND_IN_SAMPLE" "$last"
  head -c 1 > /dev/null
  exit 0
fi
exec "$STAND_IN_REAL_FFMPEG" "$@"
)SH";

struct StandInCamera {
    tarvo::testing::TempDir dir;
    std::filesystem::path sample = dir / "sample.mkv";
    std::filesystem::path captures = dir / "captures.txt";

    StandInCamera()
    {
        tarvo::testing::make_video(sample, 1.0);
        auto script = dir.write("bin/ffmpeg", STAND_IN_FFMPEG);
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    }

    std::vector<std::pair<std::string, std::string>> env() const
    {
        return { { "STAND_IN_SAMPLE", sample.string() }, { "STAND_IN_CAPTURES", captures.string() },
            { "STAND_IN_REAL_FFMPEG", tarvo::testing::find_on_path("ffmpeg").string() },
            { "PATH", (dir / "bin").string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin") } };
    }

    // How many captures the kiosk started.
    std::size_t capture_count() const
    {
        if (!std::filesystem::exists(captures))
            return 0;
        auto text = tarvo::testing::read_file(captures);
        return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    }
};

inline tarvo::testing::WindowPath operation_path(
    std::string screens, std::string const& steps, StandInCamera const& camera)
{
    return {
        .screens = std::move(screens),
        .driver = operation_driver(steps),
        .users
        = { { NURSE_ID, tarvo::Json { { "name", "Ana" }, { "profile", "enfermera" }, { "supervisor", false } } } },
        .config = operation_config,
        .env = camera.env(),
        .limit = std::chrono::seconds(170),
    };
}

// Rows of a query on the stock database the walk wrote.
inline std::string query(tarvo::testing::KioskWindow const& kiosk, std::string const& sql)
{
    return tarvo::testing::query_rows(kiosk.stock_database(), sql);
}

inline std::string stock_of(tarvo::testing::KioskWindow const& kiosk, std::string const& inventory_id)
{
    return query(kiosk, "SELECT CAST(stock AS TEXT) FROM cabinet_inventory WHERE id = '" + inventory_id + "'");
}
