#!/usr/bin/env bash
# Installs the Debian packages that the named purposes need, when any is missing. Each purpose
# is a list in tools/packages/ (one package a line, # starts a comment): `sample` for
# tools/run-sample.sh, `build`, `check`, `package` and `browser` for tools/check.sh, `windows` for
# tools/build-windows.sh; CI installs the lists it names.
#
#   tools/install-deps.sh PURPOSE...
#
# As root the missing packages are installed with apt-get. Otherwise the script names them and
# the apt-get line to run, and exits 1.
set -euo pipefail
lists="$(dirname "$0")/packages"

if (($# == 0)); then
  echo "usage: tools/install-deps.sh PURPOSE...   (purposes: $(ls "$lists" | tr '\n' ' '))" >&2
  exit 2
fi
packages=()
for purpose in "$@"; do
  if [[ ! -f $lists/$purpose ]]; then
    echo "install-deps: no package list for '$purpose' in $lists" >&2
    exit 2
  fi
  while read -r package _; do
    [[ -z $package || $package == \#* ]] || packages+=("$package")
  done <"$lists/$purpose"
done

if ! command -v dpkg-query >/dev/null 2>&1; then
  echo "install-deps: this is not a Debian system; install the equivalents of: ${packages[*]}" >&2
  exit 1
fi
missing=()
for package in $(printf '%s\n' "${packages[@]}" | sort -u); do
  status=$(dpkg-query -W -f '${db:Status-Status}' "$package" 2>/dev/null || true)
  [[ $status == installed ]] || missing+=("$package")
done
((${#missing[@]} == 0)) && exit 0

if (($(id -u) != 0)); then
  echo "Missing Debian packages: ${missing[*]}" >&2
  echo "Install them as root, then run this command again:" >&2
  echo "    apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
  exit 1
fi
echo "Installing the missing Debian packages: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
