#!/usr/bin/env bash
# Checks that CMakeLists.txt names every tracked .cpp file, so a new or renamed source file or
# test is built, or fails the build, instead of being left out without a word. Prints each file
# it does not name and exits 1.
#
#   tools/check-source-lists.sh [SOURCE_DIR]
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"
# Outside a git checkout (an unpacked archive) there is no list of tracked files: a skip.
git rev-parse --is-inside-work-tree >/dev/null 2>&1 || { echo "SKIPPED: not a git checkout"; exit 77; }

status=0
while IFS= read -r file; do
  if ! grep -qE "(^|[[:space:]])${file//./\\.}([[:space:])]|$)" CMakeLists.txt; then
    echo "CMakeLists.txt does not name $file"
    status=1
  fi
done < <(git ls-files -- '*.cpp')
exit $status
