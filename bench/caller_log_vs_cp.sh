#!/usr/bin/env bash
# Trimming a 1,000,000-record (128 MB) caller log whose calls are all young, against copying a
# file of the same size with cp and flushing the copy (cp FILE COPY && sync COPY), both on the
# same disk. The target is a ratio of at most 1.3.
#
#   bench/caller_log_vs_cp.sh [directory on the disk to measure]   (default: the build directory)
#
# BUILD_DIR chooses the build directory (default build-bench), REPS the number of rounds (7).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
reps=${REPS:-7}

generator=()
[ -f "$build/CMakeCache.txt" ] || generator=(-G Ninja)
cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DKELDRAN_BENCH=ON >/dev/null
cmake --build "$build" --target keldran_bench >/dev/null

disk=${1:-$build}
work=$(mktemp -d "$disk/caller-log-vs-cp.XXXXXX")
trap 'rm -rf "$work"' EXIT

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# The benchmark makes its own log in TMPDIR; each round is one trim of the whole log.
trim_ms=$(TMPDIR=$work "$build/keldran_bench" --benchmark_filter='^TrimYoungCallerLog' \
  --benchmark_min_time=0 --benchmark_repetitions="$reps" --benchmark_format=csv 2>/dev/null |
  awk -F, '/^"TrimYoungCallerLog\/real_time"/ { print $3 }' | median)

head -c $((1000000 * 128)) /dev/urandom >"$work/CALLERS.BBS"
sync "$work/CALLERS.BBS"
cp "$work/CALLERS.BBS" "$work/CALLERS.CPY" && sync "$work/CALLERS.CPY"  # warm, and a copy to replace
cp_ms=$(for _ in $(seq "$reps"); do
  start=$(date +%s%N)
  cp "$work/CALLERS.BBS" "$work/CALLERS.CPY" && sync "$work/CALLERS.CPY"
  end=$(date +%s%N)
  echo $(((end - start) / 1000))
done | median | awk '{ print $1 / 1000 }')

# A benchmark that failed or was skipped leaves no figure; that must not read as a good ratio.
for figure in "$trim_ms" "$cp_ms"; do
  if ! awk -v v="$figure" 'BEGIN { exit !(v + 0 > 0) }'; then
    echo "caller_log_vs_cp.sh: no time measured (trim '$trim_ms' ms, cp '$cp_ms' ms)" >&2
    exit 1
  fi
done

awk -v trim="$trim_ms" -v cp="$cp_ms" 'BEGIN {
  printf "trim 128 MB caller log: %.1f ms\ncp + sync of 128 MB:    %.1f ms\nratio:                  %.2f (target <= 1.30)\n", trim, cp, trim / cp
}'
