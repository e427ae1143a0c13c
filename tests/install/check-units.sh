#!/usr/bin/env bash
# The systemd service and timer pass `systemd-analyze verify` without a word of complaint, with
# the service's program pointed at the built one and the manual page its Documentation= names
# found in the tree; the service runs the program with --quiet.
#
#   check-units.sh CONTRIB_DIR DOC_DIR PROGRAM
set -uo pipefail
source "$(dirname "$0")/need-tools.sh"
need_tools systemd-analyze man
contrib=$1 doc=$2 program=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sed "s#^ExecStart=/usr/bin/keldran #ExecStart=$program #" "$contrib/keldran.service" >"$work/keldran.service"
cp "$contrib/keldran.timer" "$work/"
mkdir -p "$work/man/man1"
cp "$doc/keldran.1" "$work/man/man1/"
grep -q "^ExecStart=$program --quiet " "$work/keldran.service" || {
  echo "keldran.service: no ExecStart=/usr/bin/keldran --quiet line"
  exit 1
}
# verify exits 0 on some warnings (an unsafe user, an unknown setting), so any output fails too.
output=$(cd "$work" && MANPATH="$work/man" systemd-analyze verify keldran.service keldran.timer 2>&1)
status=$?
[[ -n $output ]] && printf '%s\n' "$output"
[[ $status -eq 0 && -z $output ]]
