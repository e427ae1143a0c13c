#!/usr/bin/env bash
# The project builds inside another CMake project (add_subdirectory) without GoogleTest: its
# paths come from its own folder, its tests stay off, and the benchmarks configure without the
# tests. Configures such a parent and builds the manual page and change log from the sources.
#
#   check-subproject.sh SOURCE_DIR
set -euo pipefail
source "$(dirname "$0")/need-tools.sh"
need_tools cmake
source_dir=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/parent"
cat >"$work/parent/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(parent LANGUAGES CXX)
add_subdirectory("$source_dir" keldran)
CMAKE
generator=()
if command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
# CMAKE_DISABLE_FIND_PACKAGE_GTest makes GoogleTest missing, as on a packager's machine.
if ! cmake -S "$work/parent" -B "$work/build" "${generator[@]}" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
  -DKELDRAN_BENCH=ON >"$work/log" 2>&1 ||
  ! cmake --build "$work/build" --target keldran_docs >>"$work/log" 2>&1; then
  cat "$work/log"
  exit 1
fi
status=0
grep -q '^KELDRAN_TESTS:BOOL=OFF$' "$work/build/CMakeCache.txt" || { echo "the tests are on"; status=1; }
for file in keldran/man/keldran.1.gz keldran/doc/changelog.gz; do
  [[ -s $work/build/$file ]] || { echo "no $file in the parent's build"; status=1; }
done
exit $status
