/*
 * Builds one navigation event, hands it to the shell as JSON and answers with a fixed failure text
 * when the shell refuses it.
 */
#include "users/navigation.hpp"

#include <cstdint>
#include <utility>

#include "core/clock.hpp"
#include "db/records.hpp"
#include "logging/log.hpp"
#include "users/log_targets.hpp"

namespace tarvo::users {

Result<std::string> navigate_to_scene_with_user_data(
    ipc::AppHandle const& app, std::string const& scene, std::optional<Json> user_data)
{
    // user_data is given away here, so the lines below may use only scene.
    db::SceneNavigationEvent event { scene, unsigned_unix_seconds_now(), std::move(user_data) };
    Json payload = event;
    if (auto emitted = app.emit(NAVIGATION_EVENT, payload); !emitted) {
        logging::error(LOG_TARGET, "Failed to emit navigation event: {}", emitted.error());
        return fail_text("Failed to navigate");
    }
    logging::debug(LOG_TARGET, "Scene navigation event emitted: {}", scene);
    // Success means the emission was accepted; nothing here waits for the screen to change.
    return fmt::format("Navigated to: {}", scene);
}

} // namespace tarvo::users
