#!/usr/bin/env bash
# The example control file explains every keyword in a comment, and the program reads it
# without a single warning: a preview over the sample tree, with the example's /srv/max made the
# tree and its two optional lines (LOGFILE, LOGSTYLE) switched on, so that every line is read.
#
#   check-example-control.sh EXAMPLE KELDRAN SAMPLE_TOOL
set -euo pipefail
example=$1 program=$(realpath "$2") sample_tool=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for keyword in MAXDIR PURGE PURGELIMIT SAVEPRGRECORDS CALLERSBBS CALLBACK UNDO LOGFILE LOGSTYLE; do
  grep -q "^; $keyword: " "$example" || { echo "no comment explains $keyword"; status=1; }
  grep -qE "^;?$keyword " "$example" || { echo "no $keyword line"; status=1; }
done

"$sample_tool" "$work/bbs" >/dev/null
rm "$work/bbs/keldran.ctl"
sed -e "s#/srv/max#$work/bbs#g" -e 's/^;\(LOGFILE\|LOGSTYLE\) /\1 /' "$example" >"$work/bbs/KELDRAN.CTL"
(cd "$work/bbs" && "$program" --preview . >"$work/report" 2>"$work/errors") || true
# The lines of the control file as the report shows how each was understood.
sed -n '/^The control file as understood/,/^$/p' "$work/report" >"$work/understood"
if grep -nE 'warning|-> ignored' "$work/understood"; then
  echo "the example earns warnings"
  status=1
fi
lines=$(grep -cvE '^[[:space:]]*(;|$)' "$work/bbs/KELDRAN.CTL")
read_lines=$(grep -cE '^  line +[0-9]+: [A-Z]' "$work/understood" || true)
((read_lines == lines)) || { echo "$read_lines keyword lines read of the example's $lines"; status=1; }
if [[ -s $work/errors ]]; then
  echo "standard error:"
  cat "$work/errors"
  status=1
fi
((status == 0)) || cat "$work/report"
exit $status
