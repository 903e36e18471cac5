#!/usr/bin/env bash
# Builds and runs the C++ benchmarks (all of them unless some are named):
#   stock           the stock movement benchmark: timed runs with their ratio, then the same
#                   pair under callgrind, whose instruction counts do not drift on a busy machine
#   sync_drain      the sync loop draining 5,000 events at 0 ms and 1,000 at 50 ms latency, and
#                   an idle cabinet's cycles, each with the bytes written to storage
#   sync_pull_lock  one pull of 1,000 changes while a prober takes the connection every ms, with
#                   the bytes written and the log frames against the pages the records change
#   bench/run.sh [stock] [sync_drain] [sync_pull_lock] [ITERATIONS]
# ITERATIONS: callgrind iterations per mode of the stock benchmark (default 100).
# BUILD_DIR overrides the build directory (default build-bench beside the sources).
# Exits non-zero when a benchmark missed its target.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build-bench}"
iterations=100
selected=()
for arg in "$@"; do
    case "$arg" in
    stock | sync_drain | sync_pull_lock) selected+=("$arg") ;;
    *[!0-9]* | "") echo "unknown benchmark: $arg" >&2; exit 2 ;;
    *) iterations="$arg" ;;
    esac
done
[[ ${#selected[@]} -gt 0 ]] || selected=(stock sync_drain sync_pull_lock)

targets=()
for name in "${selected[@]}"; do
    [[ "$name" == stock ]] && targets+=(stock_movements) || targets+=("$name")
done
cmake -S "$root" -B "$build" -G Ninja -DTARVO_BUILD_FRONTEND=OFF >/dev/null
ninja -C "$build" -j"${JOBS:-4}" "${targets[@]}"

missed=0
run_sync() {
    echo "== $1"
    "$build/bin/$1" || missed=1
    echo
}
for name in "${selected[@]}"; do
    [[ "$name" == stock ]] || run_sync "$name"
done
[[ " ${selected[*]} " == *" stock "* ]] || exit "$missed"

bin="$build/bin/stock_movements"

echo "== timed (wall time per dispense)"
"$bin" --benchmark_min_time="${MIN_TIME:-2}"

if ! command -v valgrind >/dev/null; then
    echo "valgrind not found: instruction counts skipped" >&2
    exit "$missed"
fi

echo
echo "== callgrind ($iterations dispenses per mode, instructions of the measured loop only)"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
declare -A per_op
for mode in dispatcher raw; do
    valgrind --tool=callgrind --callgrind-out-file="$out/$mode.%p" "$bin" --mode="$mode" --iterations="$iterations" \
        2>"$out/$mode.log" | sed "s/^/$mode: /"
    # The program dumps once right after its loop (file .1); the dump at exit is ignored.
    dump="$(ls "$out/$mode".*.1 2>/dev/null | head -n1)"
    if [[ -z "$dump" ]]; then
        echo "no callgrind dump for $mode (see log below)" >&2
        cat "$out/$mode.log" >&2
        exit 1
    fi
    total="$(awk '/^(summary|totals):/ { print $2; exit }' "$dump")"
    per_op[$mode]=$((total / iterations))
    printf '%-11s %d instructions/op (%d total)\n' "$mode:" "${per_op[$mode]}" "$total"
done
awk -v d="${per_op[dispatcher]}" -v r="${per_op[raw]}" \
    'BEGIN { printf "ratio:      %.2f (target <= 1.50)\n", d / r }'
exit "$missed"
