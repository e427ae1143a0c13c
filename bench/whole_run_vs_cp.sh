#!/usr/bin/env bash
# Whole runs of the program over the largest tree it accepts, side by side in one call with the
# honest baseline and the physical floor, on tmpfs and on the disk of the build folder.
#
# The baseline is the work no program can avoid, done by shell tools in one go: cp of the user
# file, the caller log and the call-back file and a sync of the copies, a truncate of every
# last-read file to the length the run leaves, an rm of exactly the files the run deletes, and as
# many fsyncs of a small file as the run's journal makes. The floor is bench/physical_floor.cpp:
# the same bytes read, written, synced, cut and deleted on the same tree with the fewest system
# calls and nothing else (its plan is read off a tree before and after a run).
#
# Measured, each on a fresh copy of the tree (synced to disk first, the copy not timed), in
# interleaved rounds so that a drift of the machine's speed hits every row alike:
#   run            a run with UNDO N, as the tree's owner
#   root           the same as root over a tree root owns (the root-alone checks on)
#   undo, first    a run that keeps undo data, over a tree without any
#   steady, UNDO N a run with UNDO N over a tree that holds what the previous such run left
#   undo, steady   a run that keeps undo data, over a tree that holds a previous run's
#   preview        a preview (--preview) and a preview with its page (--html)
# Medians, their ratios to the baseline and to the floor, the system calls (strace -f -c) and
# the peak memory (GNU time) of each are printed.
#
#   bench/whole_run_vs_cp.sh [DISK_DIRECTORY]   (default: the build directory; "none" skips it)
#
# BUILD_DIR chooses the build directory (default build-bench), ROUNDS the number of measured
# rounds (7, at least 5), TMPFS_DIR the tmpfs directory (default /dev/shm; "none" skips it).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
rounds=${ROUNDS:-7}
if [ "$rounds" -lt 5 ]; then rounds=5; fi
tmpfs=${TMPFS_DIR:-/dev/shm}

generator=()
[ -f "$build/CMakeCache.txt" ] || generator=(-G Ninja)
cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DKELDRAN_BENCH=ON >/dev/null
cmake --build "$build" --target keldran make-sample-bbs physical-floor >/dev/null
program=$build/keldran
floor=$build/physical-floor

owner_uid=$(id -u)
owner_gid=$(id -g)
as_owner=()
if [ "$owner_uid" -eq 0 ]; then
  # The tree's owner is an account of its own, which the run is started as.
  owner_uid=65534
  owner_gid=65534
  as_owner=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi

now_us() { echo $(($(date +%s%N) / 1000)); }
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

works=()
cleanup() { for w in "${works[@]}"; do rm -rf "$w"; done; }
trap cleanup EXIT

# The run as the tree's owner.
as_owner_run() { (cd "$1" && "${as_owner[@]}" "$program" "${@:2}" >/dev/null); }

# Makes in $work the masters of the rows (the tree with UNDO N, owned by its owner and by root;
# the tree as it is, and in the steady state, owned by its owner), the floor's plan and the
# baseline's script.
prepare() {
  local work=$1
  "$build/make-sample-bbs" --largest "$work/root"
  cp -a "$work/root" "$work/undo"
  echo "UNDO N" >>"$work/root/keldran.ctl"
  cp -a "$work/root" "$work/run"
  chown -R "$owner_uid:$owner_gid" "$work/run" "$work/undo"
  # A tree after one run, to read the floor's plan and the deleted files off.
  cp -a "$work/run" "$work/after"
  # One trace a thread: the run's own thread writes the journal, whole calls in their order.
  (cd "$work/after" && strace -ff -o "$work/trace" "${as_owner[@]}" "$program" . >/dev/null)
  local main
  main=$(grep -l 'KELDRAN\.JNL' "$work"/trace.* | head -1)
  # The journal's fsyncs: those of the descriptor KELDRAN.JNL was opened on, while it was open.
  journal_syncs=$(awk '
    { sub(/^[0-9]+ +/, "") }
    /KELDRAN\.JNL/ && /^openat/ && / = [0-9]+$/ { fd = $NF; next }
    fd != "" && index($0, "fsync(" fd ")") == 1 { n++ }
    fd != "" && index($0, "close(" fd ")") == 1 { fd = "" }
    END { print n + 0 }' "$main")
  rm -f "$work"/trace.*
  "$floor" --plan "$work/run" "$work/after" "$journal_syncs" >"$work/plan"
  rm -rf "$work/after"
  awk '$1 == "delete" { print $2 }' "$work/plan" >"$work/deleted"
  awk '$1 == "edit" { print $2 > ("'"$work"'/cut." $5) }' "$work/plan"
  {
    echo 'cd "$1" || exit 1'
    echo 'cp user.bbs user.cpy && cp callers.bbs callers.cpy && cp callback.dat callback.cpy'
    echo 'sync user.cpy callers.cpy callback.cpy'
    for list in "$work"/cut.*; do echo "xargs truncate -s ${list##*/cut.} <$list"; done
    echo "xargs rm -f <$work/deleted"
    for _ in $(seq "$journal_syncs"); do echo 'echo step >>baseline.jnl && sync baseline.jnl'; done
  } >"$work/baseline.sh"
  # The steady state: a fresh tree with what the previous night's run left beside it (its
  # backups, saved records, journal and undo folder), with undo data and with UNDO N.
  steady_tree undo steady
  steady_tree run steady-n
}

steady_tree() {  # master, name
  cp -a "$work/$1" "$work/night"
  as_owner_run "$work/night" .
  cp -a "$work/$1" "$work/$2"
  (cd "$work/night" && find . -maxdepth 1 -mindepth 1) | while read -r entry; do
    [ -e "$work/$1/$entry" ] || cp -a "$work/night/$entry" "$work/$2/"
  done
  rm -rf "$work/night"
}

master_of() {
  case $1 in
    run) echo run ;;
    first) echo undo ;;
    steady) echo steady ;;
    steady-n) echo steady-n ;;
    *) echo root ;;
  esac
}

fresh() {  # work, master -> $work/tree
  rm -rf "$1/tree"
  cp -a "$1/$2" "$1/tree"
  sync
}

# The command of a row, run in the tree.
row_command() {  # work, row
  case $2 in
    run | first | steady | steady-n) echo "${as_owner[*]} $program ." ;;
    root) echo "$program ." ;;
    preview) echo "$program --preview ." ;;
    page) echo "$program --preview --html $1/page.html ." ;;
    baseline) echo "sh $1/baseline.sh ." ;;
    floor) echo "$floor . $1/plan" ;;
  esac
}

# One timed row on a fresh copy of its master, in microseconds.
timed() {  # work, row
  local work=$1 row=$2 start end command
  fresh "$work" "$(master_of "$row")"
  read -r -a command <<<"$(row_command "$work" "$row")"
  cd "$work/tree"
  start=$(now_us)
  "${command[@]}" >/dev/null
  end=$(now_us)
  cd - >/dev/null
  echo $((end - start))
}

rows=(baseline floor run root first steady-n steady preview page)
declare -A label=(
  [baseline]="baseline (cp, sync, truncate, rm, fsyncs)"
  [floor]="physical floor"
  [run]="run, UNDO N, as the tree's owner"
  [root]="run, UNDO N, root over a tree root owns"
  [first]="run keeping undo data, first"
  [steady-n]="run, UNDO N, steady state"
  [steady]="run keeping undo data, steady state"
  [preview]="preview"
  [page]="preview with its page"
)

measure_disk() {  # name, directory
  local name=$1 dir=$2 work row
  work=$(mktemp -d "$dir/whole-run-vs-cp.XXXXXX")
  works+=("$work")
  chmod 755 "$work"
  prepare "$work"
  for row in "${rows[@]}"; do : >"$work/times.$row"; done
  for row in "${rows[@]}"; do timed "$work" "$row" >/dev/null; done  # a warm-up round
  for _ in $(seq "$rounds"); do
    for row in "${rows[@]}"; do timed "$work" "$row" >>"$work/times.$row"; done
  done

  declare -A ms
  for row in "${rows[@]}"; do ms[$row]=$(median <"$work/times.$row" | awk '{ print $1 / 1000 }'); done
  echo
  echo "== $name ($dir): medians of $rounds rounds; the journal makes $journal_syncs fsyncs"
  printf '%-46s %10s %10s %10s\n' "" "ms" "/baseline" "/floor"
  for row in "${rows[@]}"; do
    awk -v l="${label[$row]}" -v t="${ms[$row]}" -v b="${ms[baseline]}" -v f="${ms[floor]}" \
      'BEGIN { printf "%-46s %10.1f %10.3f %10.3f\n", l, t, t / b, t / f }'
  done
  awk -v s="${ms[steady]}" -v n="${ms[steady-n]}" -v r="${ms[run]}" 'BEGIN {
    printf "steady state with undo data / with UNDO N: %.3f (target <= 1.10)\n", s / n
    printf "steady state with undo data / a run with UNDO N on a fresh tree: %.3f\n", s / r
  }'
  echo "targets: a run / baseline <= 1.15; the aim: a run / floor <= 1.30 on tmpfs"

  if [ "$name" = tmpfs ]; then
    echo
    printf '%-46s %12s %14s\n' "" "syscalls" "peak memory"
    for row in floor run root first steady-n steady preview page; do
      local calls="-" kb="-" command=()
      read -r -a command <<<"$(row_command "$work" "$row")"
      if command -v strace >/dev/null 2>&1; then
        fresh "$work" "$(master_of "$row")"
        (cd "$work/tree" && strace -f -c -o "$work/calls" "${command[@]}" >/dev/null)
        calls=$(awk '$NF == "total" { print $(NF - 2) }' "$work/calls")
        # setpriv's own calls (its start and the switch) are not the run's.
        if [ "${#as_owner[@]}" -gt 0 ] && [ "${command[0]}" = setpriv ]; then
          (strace -f -c -o "$work/calls" "${as_owner[@]}" true)
          calls=$((calls - $(awk '$NF == "total" { print $(NF - 2) }' "$work/calls")))
        fi
      fi
      if /usr/bin/time -f %M true >/dev/null 2>&1; then
        fresh "$work" "$(master_of "$row")"
        kb="$(cd "$work/tree" && { /usr/bin/time -f %M "${command[@]}" >/dev/null; } 2>&1 | tail -1) kB"
      fi
      printf '%-46s %12s %14s\n' "${label[$row]}" "$calls" "$kb"
    done
    echo "targets: at most 30,000 calls for a run (36,000 in the steady state), under 16 MB each"
  fi

  rm -rf "$work"
}

if [ "$tmpfs" != none ]; then
  if [ "$(stat -f -c %T "$tmpfs" 2>/dev/null)" = tmpfs ]; then
    measure_disk tmpfs "$tmpfs"
  else
    echo "$tmpfs is not a tmpfs: set TMPFS_DIR" >&2
  fi
fi
disk=${1:-$build}
if [ "$disk" != none ]; then measure_disk "$(df --output=fstype "$disk" | tail -1)" "$disk"; fi
