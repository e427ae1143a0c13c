#!/usr/bin/env bash
# The cost of a hostile control file: the sample tree with a KELDRAN.CTL of five million short
# lines that each earn a warning, and with one PURGE value of 20 MB of letters. Prints the wall
# time and the peak memory (GNU time) of a run over the first, and of a run, a preview and a
# preview with its page over the second.
#
#   bench/control_file_bounds.sh [--check] [KELDRAN MAKE_SAMPLE_BBS]
#
# With --check (the CTest test control_file_memory) nothing is timed: the peaks are checked
# instead, and the script exits 1 when one is over its bound. The control file's record grows
# with its longest line only: the run over the five million lines stays under 16 MB, and each
# program over the 20 MB line under 100 MB, with a page of less than 1 MB. Without the programs
# named they are built in BUILD_DIR (default build-bench, a release build).
set -euo pipefail

check=no
if [ "${1:-}" = --check ]; then
  check=yes
  shift
fi
root=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -ge 2 ]; then
  program=$(realpath "$1")
  sample_tool=$(realpath "$2")
else
  build=${BUILD_DIR:-$root/build-bench}
  generator=()
  [ -f "$build/CMakeCache.txt" ] || generator=(-G Ninja)
  cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target keldran make-sample-bbs >/dev/null
  program=$build/keldran
  sample_tool=$build/make-sample-bbs
fi
if [ ! -x /usr/bin/time ]; then
  echo "FAIL: GNU time (/usr/bin/time, Debian package time) is needed to measure the peaks" >&2
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/keldran-control-bounds.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$sample_tool" "$work/master" >/dev/null

# The sample's control file with the lines of `generator` after its own.
make_tree() {  # name, generator
  cp -a "$work/master" "$work/$1"
  "$2" >>"$(find "$work/$1" -maxdepth 1 -iname keldran.ctl | head -1)"
}
many_lines() { awk 'BEGIN { for (i = 0; i < 5000000; i++) printf "JUNK %d\r\n", i }'; }
long_purge() {
  printf 'PURGE A10 D30 T5 '
  head -c 20000000 /dev/zero | tr '\0' 'x'
  printf '\r\n'
}
make_tree lines many_lines
make_tree purge long_purge

failures=0
measure() {  # label, tree, bound in MB, arguments...
  local label=$1 tree=$2 bound=$3
  shift 3
  rm -rf "$work/run"
  cp -a "$work/$tree" "$work/run"
  local status=0 seconds kilobytes
  (cd "$work/run" && /usr/bin/time -f '%e %M' -o "$work/time" "$program" "$@" . \
    >/dev/null 2>"$work/stderr") || status=$?
  read -r seconds kilobytes <"$work/time"
  local megabytes
  megabytes=$(awk -v k="$kilobytes" 'BEGIN { printf "%.1f", k / 1024 }')
  if [ $check = yes ]; then
    printf '%-40s exit %3d  %8s MB peak (at most %s)\n' "$label" "$status" "$megabytes" "$bound"
    if [ "$status" -ne 0 ] || [ "$kilobytes" -ge $((bound * 1024)) ]; then
      echo "FAIL: $label" >&2
      failures=$((failures + 1))
    fi
  else
    printf '%-40s exit %3d  %6.2f s  %8s MB peak\n' "$label" "$status" "$seconds" "$megabytes"
  fi
}

measure "5,000,000 lines, run" lines 16
measure "20 MB PURGE value, run" purge 100
measure "20 MB PURGE value, preview" purge 100 --preview
measure "20 MB PURGE value, preview and page" purge 100 --html "$work/page.html"
page_size=$(stat -c %s "$work/page.html" 2>/dev/null || echo 0)
echo "the page: $page_size bytes"
if [ $check = yes ] && { [ "$page_size" -eq 0 ] || [ "$page_size" -ge 1000000 ]; }; then
  echo "FAIL: the page is missing or not under 1 MB" >&2
  failures=$((failures + 1))
fi
exit $((failures > 0))
