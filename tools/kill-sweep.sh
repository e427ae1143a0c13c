#!/usr/bin/env bash
# The whole kill sweep, of which CI runs a fixed part (tests/program/killed_run_test.cpp): the
# program killed by SIGKILL at every file-changing system call of a run over the medium tree, in
# turn, with undo data and with UNDO N, each kill once without and once with the BBS's own work
# before the next run; then the largest tree killed at 50 random moments. After each kill one
# more run on the same day must leave the tree a whole run makes (or keep the BBS's work), log
# each removed user once, and leave a third run nobody to remove. Prints the figures.
#
#   tools/kill-sweep.sh [BUILD_DIR] [SEED]     (default build/kill-sweep, a Release build; the
#                                              seed of the random moments, default the time)
#
# Needs strace; runs as root or not. The largest tree takes a few minutes and a few gigabytes of
# copies in the temporary directory.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/kill-sweep}
seed=${2:-$(date +%s)}
command -v strace >/dev/null || { echo "kill-sweep: strace is missing" >&2; exit 1; }

generator=()
[[ -f $build/CMakeCache.txt ]] || { command -v ninja >/dev/null && generator=(-G Ninja); }
cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target program_tests --parallel "${KELDRAN_JOBS:-$(nproc)}" >/dev/null

status=0
sweep() {
  local label=$1
  shift
  echo "== $label"
  local start=$SECONDS output
  output=$(env "$@" "$build/program_tests" --gtest_brief=1 \
    --gtest_filter='KilledRun.TheNextRunCompletesItWhereverTheKillCame' 2>&1) || status=1
  grep -E '^kill sweep|killed at|FAILED' <<<"$output" || true
  echo "   ($((SECONDS - start)) s)"
}

sweep "medium tree, every changing call" KELDRAN_SWEEP_EVERY=1
sweep "largest tree, 50 random moments" KELDRAN_SWEEP_TREE=largest KELDRAN_SWEEP_RANDOM=50 \
  KELDRAN_SWEEP_SEED="$seed"
exit $status
