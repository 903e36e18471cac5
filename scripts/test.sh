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

echo "== format"
# The house format (.clang-format at the root) of every C++ file under src/, tests/ and bench/.
./scripts/check-format.sh || status=1

echo "== build"
# Unity builds: each compiler run takes several sources, so the shared headers are parsed a few
# times per binary instead of once per source; the two builds take half the time they did.
# Tests on, whatever an earlier run-kiosk.sh left in the cache.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVO_BUILD_TESTS=ON -DCMAKE_UNITY_BUILD=ON >/dev/null
cmake --build build -j "$jobs"

# The sanitizer build runs beside the tests at the lowest priority, in the processor time they
# leave while they wait on peers, browsers and timers (on two processors this gains a minute:
# the walks slow down as it runs). Line tables are all a sanitizer report needs (-g1).
echo "== sanitizer build started beside the tests (its output follows them)"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARVO_BUILD_TESTS=ON -DTARVO_SANITIZE=ON \
  -DTARVO_BUILD_FRONTEND=OFF -DCMAKE_UNITY_BUILD=ON -DCMAKE_CXX_FLAGS_DEBUG=-g1 >/dev/null
nice -n 19 ninja -C build-asan -j "$jobs" >build-asan/build.log 2>&1 &
asan_build=$!
trap 'kill "$asan_build" 2>/dev/null || true' EXIT

echo "== C++ tests"
# An empty test list is a failure, not a pass.
ctest --test-dir build --output-on-failure --no-tests=error -j "$jobs" || status=1

echo "== front-end tests"
if [ -f frontend/package.json ]; then
  (cd frontend && npm test) || status=1
  echo "== browser tests"
  # The walks use the page the release build embedded: the same type check and bundle, built once.
  (cd frontend && TARVO_PAGE_DIST="$here/build/frontend-dist" npm run test:e2e) || status=1
fi

echo "== sanitizer build"
asan_built=0
wait "$asan_build" && asan_built=1
cat build-asan/build.log
echo "== C++ tests under AddressSanitizer and UndefinedBehaviorSanitizer"
if [ "$asan_built" = 1 ]; then
  ASAN_OPTIONS="detect_leaks=1" \
  LSAN_OPTIONS="suppressions=$here/tests/lsan.supp" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    ctest --test-dir build-asan --output-on-failure --no-tests=error -j "$jobs" || status=1
else
  echo "not run: the sanitizer build failed"
  status=1
fi

echo "== processes left running"
./scripts/check-leftovers.sh "$TARVO_SUITE_RUN" || status=1

exit $status
