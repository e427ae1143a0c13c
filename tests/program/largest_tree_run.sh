#!/usr/bin/env bash
# A whole run over the largest tree the program accepts: the run must end with 0 and leave the
# expected files and, when strace is installed, make at most 30,000 system calls. Started as
# root, the run is over a tree root owns (the checks of a run as root on), and a second run, as
# the account that owns a fresh copy of the tree (uid 65534), is counted against the same limit.
# Then the other program undoes the first run, and the tree must be as it was before the run:
# every entry by its name, its bits and its bytes. This counts; it times nothing.
#
#   largest_tree_run.sh KELDRAN MAKE_SAMPLE_BBS [KELDRANP]
#
# With CI set, a missing strace fails the test instead of skipping the count.
set -euo pipefail

program=$1
sample_tool=$2
undo_program=${3:-$1}
limit=30000

work=$(mktemp -d "${TMPDIR:-/tmp}/keldran-largest.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$sample_tool" --largest "$work/bbs"
as_owner=no
if [ "$(id -u)" -eq 0 ] && command -v strace >/dev/null 2>&1 && command -v setpriv >/dev/null 2>&1; then
  as_owner=yes
  chmod 755 "$work"
  cp -a "$work/bbs" "$work/owned"
  chown -R 65534:65534 "$work/owned"
fi
cd "$work/bbs"

# Every entry but the log, the journal and the undo data: its name, bits and kind, then each
# file's digest.
picture() {
  local skip=(\( -iname max.log -o -iname keldran.jnl -o -ipath './keldran.und*' \) -prune -o)
  find . "${skip[@]}" -printf '%P %m %y\n' | sort
  find . "${skip[@]}" -type f -print0 | sort -z | xargs -0 sha1sum
}
picture >"$work/before"

failures=0
check() {  # what, expected, actual
  if [ "$2" != "$3" ]; then
    echo "FAIL: $1: expected $2, got $3" >&2
    failures=$((failures + 1))
  fi
}

# The entry of this directory that `name` names, whatever its letter case: live files keep the
# spelling they have, and new ones follow the case of the directory.
named() { find . -maxdepth 1 -iname "$1" -printf '%f\n' | head -1; }

counted=no
if command -v strace >/dev/null 2>&1; then
  status=0
  strace -f -c -o "$work/calls" "$program" . >"$work/screen" || status=$?
  counted=yes
elif [ -n "${CI:-}" ]; then
  echo "FAIL: strace is not installed; CI must count the run's system calls" >&2
  exit 1
else
  echo "strace is not installed: the system calls are not counted" >&2
  status=0
  "$program" . >"$work/screen" || status=$?
fi

check "exit code" 0 "$status"
check "closing line" "Keldran: End [0]" "$(grep -a 'Keldran: End' "$work/screen" || true)"
check "purge line" 1 "$(grep -ac 'KELD Purged 2250 of 4500 Records' max.log || true)"
check "removal lines" 2250 "$(grep -ac 'KELD   Del: ' max.log || true)"
check "user file" $((2250 * 460)) "$(stat -c %s "$(named user.bbs)")"
check "saved records" $((2250 * 460)) "$(stat -c %s "$(named user.prg)")"
check "off-line reader files left" 0 "$(find OLR/Dats -type f | wc -l)"
check "caller log" $((750000 * 128)) "$(stat -c %s "$(named callers.bbs)")"
check "call-back entries" 10000 "$(grep -ac ' yes' "$(named callback.dat)" || true)"
# Every last-read file is cut after slot 4499 and has the removed users' slots zeroed.
check "*.MSG last-read files" "1000 9000" \
  "$(find msg -name lastread.bbs | wc -l) $(stat -c %s msg/area01999/lastread.bbs)"
check "Squish last-read files" "1000 18000" \
  "$(find msg -name '*.sql' | wc -l) $(stat -c %s msg/squish1/sq02000.sql)"
check "a removed user's slot" "0000" "$(od -An -tx1 -j4 -N2 msg/area00001/lastread.bbs | tr -d ' ')"
check "a kept user's slot" "6700" "$(od -An -tx1 -j6 -N2 msg/area00001/lastread.bbs | tr -d ' ')"

count_calls() {  # what, strace -c output
  local calls
  calls=$(awk '$NF == "total" { print $(NF - 2) }' "$2")
  echo "system calls of $1: $calls (at most $limit)"
  if [ -z "$calls" ] || [ "$calls" -gt "$limit" ]; then
    echo "FAIL: $1 made ${calls:-an unknown number of} system calls, more than $limit" >&2
    sort -k4 -n -r "$2" | head -12 >&2
    failures=$((failures + 1))
  fi
}

if [ "$counted" = yes ]; then
  count_calls "the run as $(id -un) over a tree $(stat -c %U .) owns" "$work/calls"
fi
if [ "$as_owner" = yes ]; then
  # setpriv's own few calls before it starts the program count too.
  status=0
  (cd "$work/owned" &&
    strace -f -c -o "$work/owner-calls" setpriv --reuid=65534 --regid=65534 --clear-groups \
      "$program" . >"$work/owner-screen") || status=$?
  check "exit code as the tree's owner" 0 "$status"
  check "removal lines as the tree's owner" 2250 \
    "$(grep -ac 'KELD   Del: ' "$work/owned/$(cd "$work/owned" && named max.log)" || true)"
  count_calls "the run as the tree's owner" "$work/owner-calls"
fi
undo_status=0
"$undo_program" --undo --quiet . || undo_status=$?
check "exit code of the undo" 0 "$undo_status"
check "log of the undo" 1 "$(grep -ac 'KELD Restored 2250 of 2250 Users' max.log || true)"
picture >"$work/after"
if ! cmp -s "$work/before" "$work/after"; then
  echo "FAIL: the undo did not give back the tree before the run:" >&2
  diff "$work/before" "$work/after" | head -8 >&2
  failures=$((failures + 1))
fi
[ "$failures" -eq 0 ]
