#!/usr/bin/env bash
# The manual page renders without a single warning from either formatter, has an EXAMPLES
# section, and its two tables of DIAGNOSTICS name exactly the locations and the error codes that
# the program's code can put into an error text.
#
#   check-man-page.sh PAGE SOURCE_DIR
set -uo pipefail
source "$(dirname "$0")/need-tools.sh"
need_tools mandoc groff
page=$1 source=$2
status=0
# mandoc reports warnings through its exit status.
mandoc -Tlint -W warning "$page" || status=1
# groff exits 0 on warnings, so any output at all is the failure.
output=$(groff -man -ww -z "$page" 2>&1)
if [[ -n $output ]]; then
  printf '%s\n' "$output"
  status=1
fi
grep -qx '\.SH EXAMPLES' "$page" || { echo "$page: no EXAMPLES section"; status=1; }

# The numbers of the subsection whose title begins with $1, one a line, sorted.
table() {
  awk -v title="$1" '/^\.S[HS] / { inside = index($0, ".SS " title) == 1; next } inside' "$page" |
    grep -oE '\b[0-9]{4}\b' | sort -u
}
product=(config driver io log maintenance platform preview purge run)
# Locations are named (Location::purgePass) where a step is run or an operation begins; their
# numbers come from the one list of locations. The log writer's (4003) never reaches a text: a
# log line that cannot be written is dropped.
location_names=$(cd "$source" && grep -rhoE 'Location::[a-zA-Z]+' "${product[@]}" |
  sed 's/Location:://' | sort -u)
locations=$(for name in $location_names; do
  sed -nE "s/^ *$name = ([0-9]+),.*/\1/p" "$source/io/failure.h"
done | grep -vx 4003 | sort -u)
# Codes are raised by name (code::diskFull); the class switch of the error text ("case code::")
# raises none. Their numbers come from the one list of codes.
names=$(cd "$source" && grep -rhE 'code::[a-zA-Z]+' "${product[@]}" | grep -v 'case code::' |
  grep -oE 'code::[a-zA-Z]+' | sed 's/code:://' | sort -u)
codes=$(for name in $names; do
  sed -nE "s/^inline constexpr int $name = ([0-9]+);.*/\1/p" "$source/io/failure.h"
done | awk '{ printf "%04d\n", $1 }' | sort -u)
if [[ -z $locations || -z $codes ]]; then
  echo "found no locations or no codes in the sources: teach this check where they are now"
  status=1
fi
diff -u --label "locations in the code" --label "locations in the page" <(printf '%s\n' "$locations") \
  <(table 'Where it happened') || status=1
diff -u --label "codes in the code" --label "codes in the page" <(printf '%s\n' "$codes") \
  <(table 'What happened') || status=1
exit $status
