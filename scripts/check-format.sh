#!/usr/bin/env bash
# Fails, naming each file, when a C++ source under src/, tests/ or bench/ differs from the house
# format of the root's .clang-format; `clang-format -i FILE` mends one. Only files git tracks, so
# installed modules are never read.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
if ! command -v clang-format >/dev/null; then
  echo "clang-format is missing (scripts/install-deps.sh all installs it)"
  exit 1
fi
differing="$(git ls-files -z -- 'src/*.cpp' 'src/*.hpp' 'src/*.h' 'src/*.c' 'tests/*.cpp' 'tests/*.hpp' 'tests/*.h' \
  'tests/*.c' 'bench/*.cpp' 'bench/*.hpp' 'bench/*.h' 'bench/*.c' |
  xargs -0 -r -n 16 -P "$(nproc)" sh -c \
    'for f; do clang-format --dry-run -Werror "$f" >/dev/null 2>&1 || echo "not in the house format: $f"; done' sh |
  sort)"
[ -z "$differing" ] && exit 0
echo "$differing"
exit 1
