#!/usr/bin/env bash
# Names every process still running that the test run started: those whose environment holds
# the run's marker (TARVO_SUITE_RUN=<value>, exported by scripts/test.sh and so inherited by
# everything the run started), other than this script and its ancestors. Fails when there is
# one. It only looks: it ends nothing, and a process without the marker is never named.
set -uo pipefail
marker="${1:-${TARVO_SUITE_RUN:-}}"
if [ -z "$marker" ]; then
  echo "check-leftovers: no marker given" >&2
  exit 2
fi

# This script and the shells that ran it carry the marker too.
declare -A mine=()
pid=$$
while [ -n "$pid" ] && [ "$pid" -gt 0 ]; do
  mine[$pid]=1
  stat=""
  { read -r stat < "/proc/$pid/stat"; } 2>/dev/null || break
  rest="${stat##*) }"
  read -r _ pid _ <<< "$rest"
done

# Only shell builtins below: a child of this script would carry the marker and be found.
leftovers() {
  local dir pid entry
  for dir in /proc/[0-9]*; do
    pid="${dir#/proc/}"
    [ -n "${mine[$pid]:-}" ] && continue
    [ "$pid" = "$BASHPID" ] && continue
    local -a vars=()
    { mapfile -d '' -t vars < "$dir/environ"; } 2>/dev/null || continue
    for entry in "${vars[@]}"; do
      if [ "$entry" = "TARVO_SUITE_RUN=$marker" ]; then
        echo "$pid"
        break
      fi
    done
  done
}

# A process ending right now (a peer whose test just ended) gets a few seconds to go.
found=()
for _ in {1..10}; do
  mapfile -t found < <(leftovers)
  [ "${#found[@]}" -eq 0 ] && exit 0
  sleep 0.5
done

echo "== processes the test run left running:" >&2
for pid in "${found[@]}"; do
  [ -r "/proc/$pid/cmdline" ] || continue
  { mapfile -d '' -t args < "/proc/$pid/cmdline"; } 2>/dev/null || args=()
  parent=""
  { read -r stat < "/proc/$pid/stat"; } 2>/dev/null && { rest="${stat##*) }"; read -r _ parent _ <<< "$rest"; }
  echo "  pid $pid (parent ${parent:-?}): ${args[*]:-?}" >&2
done
exit 1
