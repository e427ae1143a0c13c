#!/usr/bin/env bash
# The manual page renders without a single warning from either formatter.
#
#   check-man-page.sh PAGE
set -uo pipefail
source "$(dirname "$0")/need-tools.sh"
need_tools mandoc groff
page=$1
status=0
# mandoc reports warnings through its exit status.
mandoc -Tlint -W warning "$page" || status=1
# groff exits 0 on warnings, so any output at all is the failure.
output=$(groff -man -ww -z "$page" 2>&1)
if [[ -n $output ]]; then
  printf '%s\n' "$output"
  status=1
fi
exit $status
