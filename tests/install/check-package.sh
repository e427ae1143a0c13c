#!/usr/bin/env bash
# `cpack -G DEB` makes a package whose file list (names only) is package-files.txt.
#
#   check-package.sh BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/need-tools.sh"
need_tools cpack dpkg-deb dpkg-shlibdeps file
build=$1
expected="$(dirname "$0")/package-files.txt"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; exit 1; }
packages=("$work"/*.deb)
[[ ${#packages[@]} -eq 1 && -f ${packages[0]} ]] || { echo "expected one .deb, got: ${packages[*]}"; exit 1; }
# dpkg-deb -c lists like tar -tv: the name is the sixth field on; a link adds " -> target".
dpkg-deb -c "${packages[0]}" | awk '{ $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, ""); sub(/ -> .*/, ""); print }' |
  LC_ALL=C sort | same_list "$expected"
dpkg-deb -f "${packages[0]}" Package | grep -qx keldran || { echo "package is not named keldran"; exit 1; }
