#!/usr/bin/env bash
# Checks that every include points down the layers of ARCHITECTURE.md, and that nothing but
# platform/ includes a system interface of the host (io/, the floor that platform/ implements,
# is host-neutral too). Prints each offending file and include and exits 1; exits 0 when the
# tree keeps to the layers.
#
#   tools/check-layers.sh [SOURCE_DIR]
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

# Each folder and the project folders its files may include, itself first.
declare -A allowed=(
  [io]="io"
  [platform]="platform io"
  [run]="run platform io"
  [log]="log run platform io"
  [config]="config log run platform io"
  [purge]="purge log run platform io"
  [maintenance]="maintenance log run platform io"
  [preview]="preview config purge maintenance log run platform io"
  [driver]="driver preview config purge maintenance log run platform io"
  # The tools, benchmarks and fuzz targets use any layer below the top; the tests reach the
  # driver too: the unit tests for its command line, the others to drive whole runs.
  [tests/unit]="tests tools driver preview config purge maintenance log run platform io"
  [tests/support]="tests tools preview config purge maintenance log run platform io"
  [tests/whole_run]="tests tools driver preview config purge maintenance log run platform io"
  [tests/program]="tests tools driver preview config purge maintenance log run platform io"
  [tools]="tools preview config purge maintenance log run platform io"
  [bench]="bench tests tools preview config purge maintenance log run platform io"
  [fuzz]="fuzz tests tools preview config purge maintenance log run platform io"
)

# Host interfaces that only platform/ may use.
system_headers='unistd\.h|fcntl\.h|dirent\.h|pwd\.h|grp\.h|signal\.h|termios\.h|sys/[a-z_]+\.h|windows\.h|io\.h'
product_folders=(io run log config purge maintenance preview driver)

status=0
folder_of() {
  local file=$1 best="" key
  for key in "${!allowed[@]}"; do
    if [[ $file == "$key"/* && ${#key} -gt ${#best} ]]; then best=$key; fi
  done
  printf '%s' "$best"
}

while IFS= read -r file; do
  folder=$(folder_of "$file")
  if [[ -z $folder ]]; then
    echo "$file: in no folder that ARCHITECTURE.md lists"
    status=1
    continue
  fi
  while IFS= read -r line; do
    number=${line%%:*}
    target=$(sed -E 's/^[0-9]+:#include "([^"]+)".*/\1/' <<<"$line")
    top=${target%%/*}
    ok=0
    for permitted in ${allowed[$folder]}; do
      if [[ $top == "$permitted" ]]; then ok=1; fi
    done
    if ((!ok)); then
      echo "$file:$number: includes \"$target\", which $folder/ may not use (allowed: ${allowed[$folder]})"
      status=1
    fi
  done < <(grep -nE '^#include "' "$file" || true)
done < <(find "${!allowed[@]}" -type f \( -name '*.cpp' -o -name '*.h' \) 2>/dev/null | sort)

while IFS= read -r hit; do
  echo "$hit: a system interface above platform/"
  status=1
done < <(grep -nE "^#include <($system_headers)>" -r "${product_folders[@]}" 2>/dev/null || true)

if ((status == 0)); then echo "layers: every include points down"; fi
exit $status
