#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "support/host_process.hpp"
#include "support/mosquitto.hpp"
#include "support/shipped_config.hpp"
#include "support/temp_dir.hpp"

namespace tarvo::testing {

// The host as the kiosk runs it, with every path inside `dir` and the broker on loopback.
// The resource copy of the configuration must already be at resources/config/default.yaml.
inline HostProcess::Options kiosk_host_options(TempDir const& dir, std::uint16_t broker_port)
{
    std::filesystem::create_directories(dir.path() / "work");
    HostProcess::Options options;
    options.args = { "--resource-dir", (dir.path() / "resources").string() };
    options.env = { { "HOME", dir.path().string() }, { "XDG_DATA_HOME", (dir.path() / "data").string() },
        { "XDG_CONFIG_HOME", (dir.path() / "config").string() }, { "APPDATA", (dir.path() / "appdata").string() },
        { "NO_COLOR", "1" }, { "MQTT_MQTT_BROKER_HOST", "127.0.0.1" },
        { "MQTT_MQTT_BROKER_PORT", std::to_string(broker_port) } };
    options.working_dir = dir.path() / "work";
    return options;
}

// Starts the host and waits for its broker connection report.
inline void start_kiosk_host(std::optional<HostProcess>& host, HostProcess::Options const& options)
{
    host.emplace(options);
    auto connected = host->wait_event("mqtt-connection", std::chrono::seconds(15));
    if (!connected || connected->at("payload").at("connected") != true)
        ADD_FAILURE() << "kiosk never reached the broker: " << host->stderr_text();
}

// The subscriptions follow the connection report; a fresh topic echo tells they are in place.
inline void wait_for_subscriptions(HostProcess& host, MqttPeer& reader)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        reader.publish("/pulsedock/touched", "{}");
        if (host.wait_event("fingerprint-state-changed", std::chrono::milliseconds(100)))
            return;
    }
    FAIL() << "kiosk never subscribed: " << host.stderr_text();
}

} // namespace tarvo::testing
