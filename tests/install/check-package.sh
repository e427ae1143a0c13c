#!/usr/bin/env bash
# `cpack -G DEB` makes a package whose file list (names only) is package-files.txt, whose
# Maintainer is the build's KELDRAN_MAINTAINER, whose change log is a valid Debian change log of
# the package's version, and whose programs are hardened and stripped in a Release or
# RelWithDebInfo build (and only there); of such a package `lintian -EvIL +pedantic` reports no
# error and no warning.
#
#   check-package.sh BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/need-tools.sh"
need_tools cpack dpkg-deb dpkg-shlibdeps dpkg-parsechangelog file readelf lintian
build=$1
expected="$(dirname "$0")/package-files.txt"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; exit 1; }
packages=("$work"/*.deb)
[[ ${#packages[@]} -eq 1 && -f ${packages[0]} ]] || { echo "expected one .deb, got: ${packages[*]}"; exit 1; }
package=${packages[0]}
# dpkg-deb -c lists like tar -tv: the name is the sixth field on; a link adds " -> target".
dpkg-deb -c "$package" | awk '{ $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, ""); sub(/ -> .*/, ""); print }' |
  LC_ALL=C sort | same_list "$expected"

status=0
fail() { echo "$*"; status=1; }
cached() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
[[ $(dpkg-deb -f "$package" Package) == keldran ]] || fail "the package is not named keldran"
maintainer=$(cached KELDRAN_MAINTAINER)
[[ -n $maintainer && $(dpkg-deb -f "$package" Maintainer) == "$maintainer" ]] ||
  fail "Maintainer is '$(dpkg-deb -f "$package" Maintainer)', not KELDRAN_MAINTAINER '$maintainer'"

dpkg-deb -x "$package" "$work/root"
doc=$work/root/usr/share/doc/keldran
gzip -dc "$doc/changelog.gz" >"$work/changelog"
version=$(dpkg-deb -f "$package" Version)
logged=$(dpkg-parsechangelog -l "$work/changelog" -S Version 2>&1) || fail "changelog.gz: $logged"
[[ $logged == "$version" ]] || fail "the change log's last entry is $logged, the package $version"
grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' "$doc/copyright" ||
  fail "the copyright file is not in the machine-readable format"

# The build a package is made from is hardened: checked string calls, stack protectors,
# relocations read-only and bound at start, a position-independent program; and stripped of the
# sections lintian names. A Debug or sanitizer build is neither fortified nor bound at start-up.
build_type=$(cached CMAKE_BUILD_TYPE)
hardened=no
if [[ $build_type == Release || $build_type == RelWithDebInfo ]] &&
  [[ $(cached KELDRAN_SANITIZE) != ON && $(cached KELDRAN_FUZZ) != ON ]]; then
  hardened=yes
fi
for program in keldran keldranp; do
  binary=$work/root/usr/bin/$program
  dynamic=$(readelf -dW "$binary")
  headers=$(readelf -lW "$binary")
  sections=$(readelf -SW "$binary")
  # The symbols the program takes from the C library (a sanitizer's run time defines its own).
  symbols=$(readelf --dyn-syms -W "$binary" | grep ' UND ')
  marks=()
  grep -q 'BIND_NOW' <<<"$dynamic" && marks+=(bind-now)
  grep -q 'GNU_RELRO' <<<"$headers" && marks+=(relro)
  grep -qE '__[a-z]+_chk\b' <<<"$symbols" && marks+=(fortify)
  grep -q '__stack_chk_fail' <<<"$symbols" && marks+=(stack-protector)
  grep -q 'Flags:.*PIE' <<<"$dynamic" && marks+=(pie)
  if [[ $hardened == yes ]]; then
    if ((${#marks[@]} != 5)); then
      fail "$program: a $build_type build has only ${marks[*]} of bind-now relro fortify stack-protector pie"
    fi
    if grep -qE ' \.comment ' <<<"$sections"; then fail "$program: a .comment section is left"; fi
  elif [[ " ${marks[*]} " == *" bind-now "* || " ${marks[*]} " == *" fortify "* ]]; then
    # relro and PIE are the Debian toolchain's own defaults; bind-now and fortify are not.
    fail "$program: a $build_type build is hardened (${marks[*]})"
  fi
done

if [[ $hardened == yes ]]; then
  # Info and pedantic tags are shown and pass; an error or a warning fails (exit 2), and so does
  # lintian itself failing to read the package.
  lintian_status=0
  lintian -EvIL +pedantic --fail-on error,warning "$package" >"$work/lintian" 2>&1 || lintian_status=$?
  grep -v '^running with root privileges' "$work/lintian" || true
  if ((lintian_status != 0)); then fail "lintian reports errors or warnings (exit $lintian_status)"; fi
fi
exit $status
