#!/usr/bin/env bash
# The README's package commands work where a sysop runs them: in a fresh copy of the checkout,
# first the quick start (tools/run-sample.sh) and then the bare `cpack` line, which must find
# everything the package holds already built; then, in another fresh copy, the README's whole
# block of package commands, which must configure and build from nothing. Each ends with one
# .deb of the package's files.
#
#   check-package-command.sh SOURCE_DIR
set -euo pipefail
source "$(dirname "$0")/need-tools.sh"
need_tools git cmake cpack dpkg-deb
source_dir=$(cd "$1" && pwd)
# The copies are made of the files git tracks; an unpacked archive has no such list.
git -C "$source_dir" rev-parse --is-inside-work-tree >/dev/null 2>&1 ||
  { echo "SKIPPED: $source_dir is not a git checkout"; exit 77; }
expected="$(dirname "$0")/package-files.txt"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A copy of the files git tracks, as they stand in the working tree: what a fresh clone of this
# state holds.
fresh_copy() {
  mkdir "$1"
  (cd "$source_dir" && git ls-files -z --cached --others --exclude-standard |
    tar --null -T - --ignore-failed-read -cf - 2>/dev/null) | tar -xf - -C "$1"
}
# The indented command lines of the README's block that makes the package.
block=$(sed -n '/^Or make a Debian package/,/^[^ ].*lintian/p' "$source_dir/README.md" |
  sed -n 's/^    \([^ ].*\)$/\1/p' | sed 's/ *#.*$//' | grep -v '^apt-get install')
grep -q 'cpack -G DEB' <<<"$block" || { echo "no package commands found in README.md"; exit 1; }

one_package() {
  local packages=("$1"/build/release/*.deb)
  [[ ${#packages[@]} -eq 1 && -f ${packages[0]} ]] || { echo "$2: no package made"; return 1; }
  dpkg-deb -c "${packages[0]}" | awk '{ $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, ""); sub(/ -> .*/, ""); print }' |
    LC_ALL=C sort | same_list "$expected"
}

# The builds take as many jobs as the check's builds do (the README's `cmake --build` alone
# would run make with one job).
export CMAKE_BUILD_PARALLEL_LEVEL=${KELDRAN_JOBS:-$(nproc 2>/dev/null || echo 2)}

status=0
fresh_copy "$work/after-quick-start"
if ! (cd "$work/after-quick-start" && bash tools/run-sample.sh >"$work/quick-start.log" 2>&1 &&
  cd build/release && cpack -G DEB >"$work/cpack.log" 2>&1); then
  tail -n 40 "$work/quick-start.log" "$work/cpack.log" 2>/dev/null
  echo "the quick start and then cpack failed"
  status=1
fi
one_package "$work/after-quick-start" "after the quick start" || status=1

fresh_copy "$work/fresh"
if ! (cd "$work/fresh" && bash -euo pipefail -c "$block" >"$work/block.log" 2>&1); then
  tail -n 40 "$work/block.log"
  echo "the README's package commands failed in a fresh copy:"
  printf '    %s\n' "$block"
  status=1
fi
one_package "$work/fresh" "in a fresh copy" || status=1
exit $status
