#!/usr/bin/env bash
# Builds and runs the C++ benchmarks (all of them unless some are named):
#   stock           the stock movement benchmark: timed runs with their ratio, then the same
#                   modes under callgrind, whose instruction counts do not drift on a busy machine
#                   (targets: a dispense through the dispatcher at most 1.15 times the raw one on
#                   the project's layout, and at most 1.4 times, aiming at 1.3, the raw one on the
#                   tables' own layout without the kept totals)
#   sync_drain      the sync loop draining 5,000 events at 0 ms and 1,000 at 50 ms latency, and
#                   an idle cabinet's cycles, each with the bytes written to storage
#   sync_pull_lock  one pull of 1,000 changes while a prober takes the connection every ms, with
#                   the bytes written and the log frames against the pages the records change
#                   (targets: the pull at most 400 ms, the longest wait 10 ms, 40 MB written,
#                   5 log frames per page changed)
#   bench/run.sh [stock] [sync_drain] [sync_pull_lock] [ITERATIONS]
# ITERATIONS: callgrind iterations per mode of the stock benchmark (default 100; each mode also
# runs twice as many).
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
echo "== callgrind (instructions per dispense, all threads)"
# Each mode runs twice, with ITERATIONS and twice as many dispenses, and the cost of one
# dispense is the difference of the two whole runs divided by ITERATIONS: set-up, warm-up and
# exit cancel out. Callgrind's zeroing and dumps act on the calling thread only, so a window
# taken with them would also count the warm-up the dispatcher's pool threads did before it.
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
whole_run() { # mode iterations: total instructions of every thread of one run
    local prefix="$out/$1-$2"
    valgrind --tool=callgrind --callgrind-out-file="$prefix.%p" "$bin" --mode="$1" --iterations="$2" \
        2>"$prefix.log" | sed "s/^/$1: /" >&2
    local files=("$prefix".[0-9]*)
    if [[ ! -e "${files[0]}" ]]; then
        echo "no callgrind output for $1 (see log below)" >&2
        cat "$prefix.log" >&2
        exit 1
    fi
    awk '/^(summary|totals):/ { sum += $2; nextfile } END { print sum }' "${files[@]}"
}
declare -A per_op
for mode in dispatcher raw raw-own; do
    single="$(whole_run "$mode" "$iterations")"
    double="$(whole_run "$mode" $((2 * iterations)))"
    per_op[$mode]=$(((double - single) / iterations))
    printf '%-11s %d instructions/op\n' "$mode:" "${per_op[$mode]}"
done
judge() { # label baseline target [aim]
    local ratio
    ratio="$(awk -v d="${per_op[dispatcher]}" -v r="${per_op[$2]}" 'BEGIN { printf "%.2f", d / r }')"
    local verdict=""
    awk -v r="$ratio" -v t="$3" 'BEGIN { exit !(r > t) }' && verdict=" MISSED" && missed=1
    echo "ratio to $1: $ratio (target <= $3${4:+, aim $4})$verdict"
}
judge "raw on the project's layout" raw 1.15
judge "raw on the tables' own layout" raw-own 1.40 1.30
exit "$missed"
