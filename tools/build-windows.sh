#!/usr/bin/env bash
# Cross-builds the Windows programs (static keldran.exe and keldranp.exe) and the test programs
# with MinGW-w64, then runs the unit tests, the whole-run tests and the program tests under Wine
# in a fresh Wine prefix.
#
#   tools/build-windows.sh [BUILD_DIR]     (default build/windows)
#
# The Debian packages it needs are the list tools/packages/windows (the cross compiler, the
# wine64 loader and the GoogleTest sources, built here for the cross target and kept in the build
# folder); tools/install-deps.sh installs the missing ones as root. When they cannot be had the
# script says what is missing and stops: with CI set it fails, elsewhere it skips with exit
# code 0. It ends with 1 when a test fails. KELDRAN_JOBS limits the parallel build jobs.
set -euo pipefail
cd "$(dirname "$0")/.."

skip_or_fail() {
  if [[ -n ${CI:-} ]]; then exit 1; fi
  echo "build-windows: skipped" >&2
  exit 0
}
bash tools/install-deps.sh windows || skip_or_fail
source_dir=$PWD
build_dir=${1:-build/windows}
mkdir -p "$build_dir"
build_dir=$(cd "$build_dir" && pwd)

compiler=x86_64-w64-mingw32-g++-posix
googletest_source=/usr/src/googletest
# The wine64 package keeps its loader in Wine's library folder, not on the PATH.
wine=
for candidate in "${KELDRAN_WINE:-}" /usr/lib/wine/wine64 "$(command -v wine64 || true)"; do
  if [[ -n $candidate && -x $candidate ]]; then
    wine=$candidate
    break
  fi
done

missing=()
command -v "$compiler" >/dev/null 2>&1 || missing+=("$compiler (package g++-mingw-w64-x86-64-posix)")
[[ -n $wine ]] || missing+=("the wine64 loader (package wine64)")
[[ -f $googletest_source/CMakeLists.txt ]] || missing+=("$googletest_source (package googletest)")
if ((${#missing[@]})); then
  printf 'build-windows: missing %s\n' "${missing[@]}" >&2
  skip_or_fail
fi

generator=()
if command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
jobs=${KELDRAN_JOBS:-$(nproc 2>/dev/null || echo 2)}
toolchain=$source_dir/cmake/mingw-w64.cmake

# GoogleTest for the cross target, built once per build folder.
googletest_prefix=$build_dir/googletest
if [[ ! -f $googletest_prefix/lib/cmake/GTest/GTestConfig.cmake ]]; then
  cmake -S "$googletest_source" -B "$build_dir/googletest-build" "${generator[@]}" \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$googletest_prefix" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON \
    -Dgtest_disable_pthreads=OFF
  cmake --build "$build_dir/googletest-build" --parallel "$jobs"
  cmake --install "$build_dir/googletest-build" >/dev/null
fi

cmake -S "$source_dir" -B "$build_dir/keldran" "${generator[@]}" \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release -DKELDRAN_WERROR=ON \
  -DGTest_DIR="$googletest_prefix/lib/cmake/GTest"
cmake --build "$build_dir/keldran" --parallel "$jobs"

# A prefix of its own for every run: nothing left by an earlier run or by the user's own Wine
# setup can change what the tests see. Wine's own messages are silenced.
export WINEPREFIX=$build_dir/wine-prefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX/drive_c/t"
# A short temporary folder: the screen tests expect a temporary path as short as Linux's /tmp
# to fit on a status line. Wine takes TEMP and TMP from the prefix's registry, not from here.
# The first call also makes the prefix; its notes about the 32-bit part that wine64 lacks are
# dropped.
for variable in TEMP TMP; do
  "$wine" reg add 'HKCU\Environment' /v "$variable" /d 'C:\t' /f >/dev/null 2>&1
done

# Every test built runs: the build leaves out the files of what only the POSIX build has, and a
# test of a shared file that checks what only the POSIX build does skips itself here, saying why
# (CMakeLists.txt tells how).
# A test program that Wine failed to start at all (it printed not even GoogleTest's first line,
# which happens now and then on a loaded machine) is started once more; a test that ran and
# failed is not.
status=0
output=$(mktemp)
trap 'rm -f "$output"' EXIT
for test_program in unit_tests whole_run_tests program_tests; do
  for attempt in 1 2; do
    echo "build-windows: $test_program under Wine"
    # pipefail: the pipe fails when the test program does.
    if (cd "$build_dir/keldran" && "$wine" "./$test_program.exe" --gtest_brief=1) 2>&1 |
      tee "$output"; then
      break
    fi
    if [[ $attempt -eq 1 ]] && ! grep -q '^Running main()' "$output"; then
      echo "build-windows: $test_program did not start under Wine; starting it once more"
      continue
    fi
    status=1
    break
  done
done
# Ends this prefix's Wine server, which would otherwise linger for a few seconds.
wineserver -k >/dev/null 2>&1 || true
exit $status
