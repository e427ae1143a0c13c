#!/usr/bin/env bash
# Builds the programs, writes a fresh sample BBS into build/sample and runs the main job on it:
# the screen as the run left it, the exit code, the BBS log and the files afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."

generator=()
if command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
cmake -S . -B build/release "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DKELDRAN_TESTS=OFF >/dev/null
cmake --build build/release --parallel "$(nproc 2>/dev/null || echo 2)" --target keldran make-sample-bbs

rm -rf build/sample
build/release/make-sample-bbs build/sample
cd build/sample
status=0
../release/keldran . || status=$?
echo
echo "exit code: $status"
echo
echo "---- max.log"
tr -d '\r' < max.log
echo "---- files"
ls -lR
