#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the C++ suites (once
# normally, once under AddressSanitizer and UndefinedBehaviorSanitizer) and the front end's.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
jobs="${TARVO_JOBS:-$(nproc)}"
./scripts/install-deps.sh all

export NO_COLOR=1
status=0
# Marks every process this run starts, so the end can tell which of them are still running.
TARVO_SUITE_RUN="$$-$(date +%s%N)-$RANDOM"
export TARVO_SUITE_RUN

echo "== build"
# Unity builds: each compiler run takes several sources, so the shared headers are parsed a few
# times per binary instead of once per source, which halves the suite's build time on two cores.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_UNITY_BUILD=ON >/dev/null
cmake --build build -j "$jobs"

echo "== C++ tests"
ctest --test-dir build --output-on-failure -j "$jobs" || status=1

echo "== front-end tests"
if [ -f frontend/package.json ]; then
  (cd frontend && npm test) || status=1
  echo "== browser tests"
  # The walks use the page the release build embedded: the same type check and bundle, built once.
  (cd frontend && TARVO_PAGE_DIST="$here/build/frontend-dist" npm run test:e2e) || status=1
fi

echo "== C++ tests under AddressSanitizer and UndefinedBehaviorSanitizer"
# Line tables are all a sanitizer report needs (-g1), at a fraction of the full debug information.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARVO_SANITIZE=ON -DTARVO_BUILD_FRONTEND=OFF \
  -DCMAKE_UNITY_BUILD=ON -DCMAKE_CXX_FLAGS_DEBUG=-g1 >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS="detect_leaks=1" \
LSAN_OPTIONS="suppressions=$here/tests/lsan.supp" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" || status=1

echo "== processes left running"
./scripts/check-leftovers.sh "$TARVO_SUITE_RUN" || status=1

exit $status
