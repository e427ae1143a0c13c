#!/usr/bin/env bash
# Checks that every tracked C++ file (.cpp and .h) is formatted as .clang-format says, with
# Debian 12's clang-format 14: another version formats some constructs differently. Shows the
# changes clang-format would make and exits 1 when any file differs; `clang-format-14 -i FILE`
# makes them.
#
#   tools/check-format.sh [SOURCE_DIR]
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

format=$(command -v clang-format-14 || true)
if [[ -z $format ]]; then
  echo "check-format: clang-format-14 is missing (bash tools/install-deps.sh check installs it)" >&2
  exit 1
fi
status=0
while IFS= read -r -d '' file; do
  if ! "$format" --style=file "$file" | diff -u --label "$file" --label "$file (formatted)" "$file" -; then
    status=1
  fi
done < <(git ls-files -z -- '*.cpp' '*.h')
((status == 0)) || echo "check-format: the files above differ from clang-format-14's layout" >&2
exit $status
