#!/usr/bin/env bash
# The sample command, on this build and through a pipe: none of the build's lines reach the
# screen, the run's screen is there with the program's summary after it (the exit code, the
# users removed, every file replaced with its backup), and the closing lines say where the tree,
# the log and the programs are. As root, two
# more: a sample run that fails ends the command with the run's exit code, and a start as root
# in a checkout that another account owns makes nothing and says how to run it instead.
#
#   check-sample.sh BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/need-tools.sh"
build=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
# The summary shows a path inside the repository relative to it.
shown_build=${build#"$root"/}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tree=$work/sample
KELDRAN_SAMPLE_BUILD=$build KELDRAN_SAMPLE_DIR=$tree \
  bash "$root/tools/run-sample.sh" >"$work/out" 2>&1 ||
  { cat "$work/out"; echo "run-sample.sh failed"; exit 1; }

status=0
if grep -nE '^\[[0-9]+/[0-9]+\]|^ninja:|^-- |Building CXX|Linking CXX' "$work/out"; then
  echo "build lines reached the screen"
  status=1
fi
# The program's summary of the run, after its screen.
for line in "  Outcome: exit code 0 (done)" \
  "  Users removed: 6 of 14 records, 8 kept; their records were saved in $tree/user.prg" \
  "    $tree/user.bbs, the old one kept as $tree/user.bak" \
  "    $tree/callback.dat, the old one kept as $tree/callback.prg" "  Warnings: none"; do
  grep -qxF "$line" "$work/out" || { echo "the summary has no line: $line"; status=1; }
done
# The closing lines, in this order and nothing after them.
tail -n 4 "$work/out" | same_list <(cat <<LIST
---- where everything is
sample tree     $tree
BBS log         $tree/max.log
programs        $shown_build/keldran and keldranp
LIST
) || status=1
grep -qx 'Keldran: End \[0\]' "$work/out" || { echo "no screen of the run"; status=1; }
grep -q 'KELD Purged 6 of 14 Records' "$work/out" || { echo "no log of the run"; status=1; }
[[ -f $tree/max.log && -f $tree/user.bak ]] || { echo "the summary names files that are not there"; status=1; }
((status == 0)) || cat "$work/out"

if (($(id -u) != 0)); then
  echo "not root: the failed run and the checkout of another account are not tried"
  exit $status
fi
# A tree below a folder anyone may change: the run as root stops with "Unsafe Directory".
mkdir -m 0777 "$work/open"
run_status=0
KELDRAN_SAMPLE_BUILD=$build KELDRAN_SAMPLE_DIR=$work/open/sample \
  bash "$root/tools/run-sample.sh" >"$work/failed" 2>&1 || run_status=$?
if ((run_status != 255)) ||
  ! grep -q '^  Outcome: exit code 255 (failed: Unsafe Directory' "$work/failed"; then
  cat "$work/failed"
  echo "a failed sample run ended the command with $run_status"
  status=1
fi

# A checkout (its tools) that belongs to nobody (65534), started as root.
checkout=$work/checkout
mkdir "$checkout"
cp -r "$root/tools" "$checkout/"
chown -R 65534:65534 "$checkout"
before=$(find "$checkout" | sort)
run_status=0
bash "$checkout/tools/run-sample.sh" >"$work/refused" 2>&1 || run_status=$?
if ((run_status == 0)) || ! grep -q "bash tools/run-sample.sh" "$work/refused"; then
  cat "$work/refused"
  echo "a start as root in another account's checkout ended with $run_status"
  status=1
fi
[[ $(find "$checkout" | sort) == "$before" ]] || { echo "it made files in the checkout"; status=1; }
if [[ -n $(find "$checkout" -uid 0) ]]; then
  echo "root owns files in the checkout"
  status=1
fi
exit $status
