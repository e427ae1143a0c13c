#!/usr/bin/env bash
# What the undo data costs on the largest tree: a run that keeps undo data over a tree that holds
# the previous night's (the steady state: its backups, its undo folder and its journal beside the
# live files) against a run with UNDO N over a tree that holds the previous UNDO N night's, the
# two in turn, round after round, so that a drift of the machine's speed moves both. Each run
# gets a fresh copy of its tree first, outside the time. Prints the median wall, user and system
# seconds and peak memory of each, the median of the pair-by-pair ratio, the undo folder's size
# and the system calls a run makes on its journal.
#
#   bench/undo_cost.sh [directory on the disk to measure]   (default: the build directory)
#
# BUILD_DIR chooses the build directory (default build-bench), REPS the number of rounds (7).
# Needs /usr/bin/time and strace.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
reps=${REPS:-7}

generator=()
[ -f "$build/CMakeCache.txt" ] || generator=(-G Ninja)
cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target keldran make-sample-bbs >/dev/null
build=$(cd "$build" && pwd)
program=$build/keldran

disk=${1:-$build}
work=$(cd "$(mktemp -d "$disk/undo-cost.XXXXXX")" && pwd)
trap 'rm -rf "$work"' EXIT

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# A night's tree: the largest tree's live files, and what the night before left beside them.
steady_tree() {
  local name=$1 undo=$2
  "$build/make-sample-bbs" --largest --extensions "$work/$name" >/dev/null
  [[ $undo == Y ]] || printf 'UNDO N\r\n' >>"$work/$name/keldran.ctl"
  cp -a "$work/$name" "$work/$name-night"
  (cd "$work/$name-night" && "$program" -q . >/dev/null)
  # Every name the night made beside the live files (backups, saved records, journal, undo
  # folder), spelled as the tree spells new names.
  local left
  for left in "$work/$name-night"/*; do
    [[ -e $work/$name/${left##*/} ]] || cp -a "$left" "$work/$name/"
  done
  rm -rf "$work/$name-night"
}
steady_tree with-undo Y
steady_tree undo-n N

# One timed run over a fresh copy of the tree: "wall user system peak-KB".
timed_run() {
  local name=$1
  rm -rf "$work/run"
  cp -a "$work/$name" "$work/run"
  sync
  (cd "$work/run" && /usr/bin/time -f '%e %U %S %M' -o "$work/time" "$program" -q . >/dev/null)
  cat "$work/time"
}

: >"$work/a" && : >"$work/b" && : >"$work/ratio"
for _ in $(seq "$reps"); do
  read -r a_wall a_user a_sys a_peak < <(timed_run with-undo)
  read -r b_wall b_user b_sys b_peak < <(timed_run undo-n)
  echo "$a_wall $a_user $a_sys $a_peak" >>"$work/a"
  echo "$b_wall $b_user $b_sys $b_peak" >>"$work/b"
  awk -v a="$a_wall" -v b="$b_wall" 'BEGIN { printf "%.3f\n", a / b }' >>"$work/ratio"
done

report() {
  local label=$1 file=$2
  printf '%-34s wall %s s, user %s s, system %s s, peak %s KB\n' "$label" \
    "$(cut -d' ' -f1 "$file" | median)" "$(cut -d' ' -f2 "$file" | median)" \
    "$(cut -d' ' -f3 "$file" | median)" "$(cut -d' ' -f4 "$file" | median)"
}
echo "largest tree, $reps rounds, medians:"
report "with undo data (steady state)" "$work/a"
report "UNDO N" "$work/b"
echo "ratio with undo data / UNDO N, pair by pair: $(median <"$work/ratio")"

# The undo data one run keeps, and what the previous night's took before the run dropped it.
rm -rf "$work/run" && cp -a "$work/with-undo" "$work/run"
(cd "$work/run" && "$program" -q . >/dev/null)
undo=$(find "$work/run" -maxdepth 1 -iname keldran.und)
echo "KELDRAN.UND after the run: $(du -sb "$undo" | cut -f1) bytes in" \
  "$(find "$undo" -type f | wc -l) files"

# The journal's system calls in one run with UNDO N: every call on its name or its descriptor.
rm -rf "$work/run" && cp -a "$work/undo-n" "$work/run"
(cd "$work/run" && strace -f -y -o "$work/trace" "$program" -q . >/dev/null)
echo "system calls on KELDRAN.JNL in a run with UNDO N: $(grep -ci 'keldran.jnl' "$work/trace")" \
  "of $(wc -l <"$work/trace")"
grep -i 'keldran.jnl' "$work/trace" | sed -E 's/^[0-9]+ +//; s/\(.*//' | sort | uniq -c |
  sed 's/^/  /'
