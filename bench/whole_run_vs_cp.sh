#!/usr/bin/env bash
# A whole run of the program over the largest tree it accepts, against the physical cost of the
# same bytes: cp of the user file, the caller log and the call-back file with a sync of the
# copies, and a truncate of every last-read file, in one shell. The two are run alternately on
# fresh copies of the tree (a warm-up pair first), and the medians, their ratio, the program's
# peak memory (GNU time -v) and its system calls (strace -f -c) are printed. The target is a
# ratio of at most 1.5.
#
#   bench/whole_run_vs_cp.sh [directory on the disk to measure]   (default: the build directory)
#
# BUILD_DIR chooses the build directory (default build-bench), PAIRS the number of measured
# pairs (7, at least 5).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
pairs=${PAIRS:-7}
if [ "$pairs" -lt 5 ]; then pairs=5; fi

generator=()
[ -f "$build/CMakeCache.txt" ] || generator=(-G Ninja)
cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DKELDRAN_BENCH=ON >/dev/null
cmake --build "$build" --target keldran make-sample-bbs >/dev/null

disk=${1:-$build}
work=$(mktemp -d "$disk/whole-run-vs-cp.XXXXXX")
trap 'rm -rf "$work"' EXIT

"$build/make-sample-bbs" --largest "$work/master"
(cd "$work/master" && find msg -name lastread.bbs) >"$work/narrow"
(cd "$work/master" && find msg -name '*.sql') >"$work/wide"

fresh() {
  rm -rf "$work/tree"
  cp -a "$work/master" "$work/tree"
  sync
}

now_us() { echo $(($(date +%s%N) / 1000)); }

program_run() {
  fresh
  local start end
  start=$(now_us)
  (cd "$work/tree" && "$build/keldran" . >/dev/null)
  end=$(now_us)
  echo $((end - start))
}

baseline_run() {
  fresh
  local start end
  start=$(now_us)
  (
    cd "$work/tree"
    cp user.bbs user.cpy && cp callers.bbs callers.cpy && cp callback.dat callback.cpy
    sync user.cpy callers.cpy callback.cpy
    xargs truncate -s 9000 <"$work/narrow"
    xargs truncate -s 18000 <"$work/wide"
  )
  end=$(now_us)
  echo $((end - start))
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

program_run >/dev/null
baseline_run >/dev/null
: >"$work/program"
: >"$work/baseline"
for _ in $(seq "$pairs"); do
  program_run >>"$work/program"
  baseline_run >>"$work/baseline"
done
# What the baseline leaves out but the run must do: delete the removed users' data files.
: >"$work/deletions"
for _ in 1 2 3; do
  fresh
  start=$(now_us)
  (cd "$work/tree/OLR/Dats" && find . -name '*.dat' -delete)
  end=$(now_us)
  echo $((end - start)) >>"$work/deletions"
done
deletions_ms=$(median <"$work/deletions" | awk '{ print $1 / 1000 }')
program_ms=$(median <"$work/program" | awk '{ print $1 / 1000 }')
baseline_ms=$(median <"$work/baseline" | awk '{ print $1 / 1000 }')

memory="not measured (GNU time is not installed)"
if /usr/bin/time -v true >/dev/null 2>&1; then
  fresh
  kb=$(cd "$work/tree" && { /usr/bin/time -v "$build/keldran" . >/dev/null; } 2>&1 |
    awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }')
  memory="$kb kB"
fi
calls="not counted (strace is not installed)"
if command -v strace >/dev/null 2>&1; then
  fresh
  (cd "$work/tree" && strace -f -c -o "$work/calls" "$build/keldran" . >/dev/null)
  calls=$(awk '$NF == "total" { print $(NF - 2) }' "$work/calls")
fi

for figure in "$program_ms" "$baseline_ms"; do
  if ! awk -v v="$figure" 'BEGIN { exit !(v + 0 > 0) }'; then
    echo "whole_run_vs_cp.sh: no time measured (program '$program_ms' ms, baseline '$baseline_ms' ms)" >&2
    exit 1
  fi
done

awk -v run="$program_ms" -v base="$baseline_ms" -v n="$pairs" -v del="$deletions_ms" 'BEGIN {
  printf "whole run, largest tree (median of %d): %.1f ms\n", n, run
  printf "cp + sync + truncate (median of %d):    %.1f ms\n", n, base
  printf "ratio:                                  %.2f (target <= 1.50)\n", run / base
  printf "deleting the 2250 data files alone:     %.1f ms (not in the baseline)\n", del
}'
echo "peak memory of the run:                 $memory"
echo "system calls of the run:                $calls"
