#!/usr/bin/env bash
# Installs what is missing, builds, and starts the kiosk with its embedded defaults.
# Without a display it runs under Xvfb; without a broker on the configured port it starts one.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
./scripts/install-deps.sh run
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVO_BUILD_TESTS=OFF >/dev/null
cmake --build build --target tarvo-tracking tarvo_resources

port="${MQTT_MQTT_BROKER_PORT:-}"
if [ -z "$port" ]; then
  cfg="${XDG_CONFIG_HOME:-$HOME/.config}/io.tarvo.tracking/config/default.yaml"
  [ -f "$cfg" ] || cfg="build/bin/config/default.yaml"
  # The broker's port is the first "port:" below "broker:".
  port="$(awk '/^ *broker:/{b=1} b&&/^ *port:/{gsub(/[^0-9]/,"",$2); print $2; exit}' "$cfg" 2>/dev/null || true)"
  port="${port:-1883}"
fi
if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
  echo "starting a local MQTT broker on port $port"
  mosquitto -p "$port" >/tmp/tarvo-mosquitto.log 2>&1 &
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1024x768x24" ./build/bin/tarvo-tracking
fi
exec ./build/bin/tarvo-tracking
