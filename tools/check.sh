#!/usr/bin/env bash
# Installs the Debian packages the tests need when any is missing, checks the layout of every
# C++ file with clang-format, then builds everything and runs every test twice: a g++ Release
# build (the build a package is made from) with the benchmarks, and a clang++ build under
# AddressSanitizer and UndefinedBehaviorSanitizer; then the README's package commands in fresh
# copies of the checkout, and the Windows cross build and its tests under Wine
# (tools/build-windows.sh, which installs its own packages). Every build treats a warning as an
# error. KELDRAN_JOBS limits the parallel build jobs and tests (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh build check package browser
bash tools/check-format.sh

generator=()
if command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
jobs=${KELDRAN_JOBS:-$(nproc 2>/dev/null || echo 2)}

run_build() {
  local dir=$1
  shift
  cmake -S . -B "$dir" "${generator[@]}" "$@"
  cmake --build "$dir" --parallel "$jobs"
  (cd "$dir" && ctest --output-on-failure --timeout 300 --parallel "$jobs")
}

run_build build/check-gcc -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=g++ \
  -DKELDRAN_BENCH=ON -DKELDRAN_WERROR=ON
run_build build/check-sanitize -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
  -DKELDRAN_SANITIZE=ON -DKELDRAN_WERROR=ON
# The README's package commands, in fresh copies of the checkout (a skip, 77, when a tool is
# missing outside CI).
bash tests/install/check-package-command.sh . || (($? == 77))
bash tools/build-windows.sh
