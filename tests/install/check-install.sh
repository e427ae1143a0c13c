#!/usr/bin/env bash
# `cmake --install` into a staging prefix puts exactly the files of installed-files.txt in
# place, the programs run, and keldranp(1) leads to keldran(1).
#
#   check-install.sh BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/need-tools.sh"
build=$1
expected="$(dirname "$0")/installed-files.txt"
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cmake --install "$build" --prefix "$stage/prefix" >/dev/null
(cd "$stage/prefix" && find . -mindepth 1 | sed 's#^\./##' | LC_ALL=C sort) | same_list "$expected"
for program in keldran keldranp; do
  [[ -x $stage/prefix/bin/$program ]] || { echo "bin/$program is not executable"; exit 1; }
done
page=$stage/prefix/share/man/man1
[[ -L $page/keldranp.1.gz && $(readlink "$page/keldranp.1.gz") == keldran.1.gz ]] ||
  { echo "keldranp.1.gz is not a link to keldran.1.gz"; exit 1; }
gzip -dc "$page/keldranp.1.gz" | grep -q '^\.TH KELDRAN 1 ' || { echo "keldran.1.gz is not the page"; exit 1; }
