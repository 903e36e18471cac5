#!/usr/bin/env bash
# Installs every system package and npm module the kiosk needs to build, run and test.
# Safe to run repeatedly: it installs only what is missing.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
mode="${1:-all}"   # "run" for the kiosk alone, "all" adds the test peers

build_pkgs=(build-essential cmake ninja-build pkg-config git
  libboost-dev libcurl4-openssl-dev libexpected-dev libmosquitto-dev mosquitto
  nlohmann-json3-dev libyaml-cpp-dev libspdlog-dev libfmt-dev libsqlite3-dev libssl-dev
  libbrotli-dev libgtk-3-dev libwebkit2gtk-4.1-dev xvfb xauth
  libgtest-dev libgmock-dev googletest libbenchmark-dev nodejs npm)
# The kiosk runs these itself: the recorder, thumbnails and probes, and the camera names.
run_pkgs=(ffmpeg v4l-utils)
# The screens' texts carry emoji (the login's badge, the scanner, the recording notices) that no
# font of a new machine has: without a colour emoji font each draws as an empty box.
run_pkgs+=(fonts-noto-color-emoji)
# clang-format: the test command checks the house format of the C++ sources.
test_pkgs=(mosquitto-clients sqlite3 sudo chromium curl procps clang-format)

pkgs=("${build_pkgs[@]}" "${run_pkgs[@]}")
[ "$mode" = all ] && pkgs+=("${test_pkgs[@]}")
# The web view decodes the recordings' H.264 video through these GStreamer plugin sets.
pkgs+=(gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav)

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node.js may come from outside Debian (nodesource, nvm): keep it when it is there.
if command -v node >/dev/null && command -v npm >/dev/null; then
  missing=("${missing[@]/#nodejs/}"); missing=("${missing[@]/#npm/}")
fi
clean=()
for p in "${missing[@]}"; do [ -n "$p" ] && clean+=("$p"); done
if [ "${#clean[@]}" -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  echo "installing: ${clean[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${clean[@]}"
fi

# Front-end modules, from the lock file when there is one.
if [ -f "$here/frontend/package.json" ] && [ ! -d "$here/frontend/node_modules" ]; then
  (cd "$here/frontend" && if [ -f package-lock.json ]; then npm ci --no-audit --no-fund; else npm install --no-audit --no-fund; fi)
fi
# Test peers from npm, kept inside the project so nothing global is needed.
if [ "$mode" = all ] && [ -f "$here/tests/peers/package.json" ] && [ ! -d "$here/tests/peers/node_modules" ]; then
  (cd "$here/tests/peers" && if [ -f package-lock.json ]; then npm ci --no-audit --no-fund; else npm install --no-audit --no-fund; fi)
fi
