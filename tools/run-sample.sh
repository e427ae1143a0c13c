#!/usr/bin/env bash
# Builds both programs (the build's output goes to a log file, not the screen), writes a fresh
# sample BBS and runs keldran --summary on it: the screen of the run and the program's summary of
# what it did, the lines it added to the BBS log, and where everything is.
#
# KELDRAN_SAMPLE_BUILD names a configured build to use instead of configuring build/release,
# and KELDRAN_SAMPLE_DIR where to write the tree instead of build/sample. Ends with the sample
# run's exit code, so 0 only when the run did its work.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

# Started as root in a checkout that another account owns, the build and the tree would be
# root's inside that account's checkout, and the run itself would stop with "Unsafe Directory"
# (the account may change a directory above the tree). Say so and how to run it, and make
# nothing.
owner=$(stat -c %u "$root")
if (($(id -u) == 0 && owner != 0)); then
  owner_name=$(id -nu "$owner" 2>/dev/null || echo "#$owner")
  {
    echo "run-sample: this checkout belongs to $owner_name, and this is root: the build and the"
    echo "sample tree would belong to root inside it, and the sample run would stop with"
    echo "\"Unsafe Directory\". Nothing was made. Run it as $owner_name instead:"
    if [[ ${SUDO_USER:-} == "$owner_name" ]]; then
      echo "    bash tools/run-sample.sh            (without sudo)"
    else
      echo "    sudo -u '$owner_name' bash tools/run-sample.sh"
    fi
    echo "Any Debian packages it needs can be installed first, as root:"
    echo "    bash tools/install-deps.sh sample"
  } >&2
  exit 1
fi
# A path as the closing lines show it: relative to the repository when it lies inside it.
shown() { if [[ $1 == "$root"/* ]]; then printf '%s' "${1#"$root"/}"; else printf '%s' "$1"; fi; }

bash tools/install-deps.sh sample

build=${KELDRAN_SAMPLE_BUILD:-build/release}
sample=${KELDRAN_SAMPLE_DIR:-build/sample}
mkdir -p "$build"
build=$(cd "$build" && pwd)
build_log=$build/sample-build.log
echo "Building keldran and keldranp in $(shown "$build")"
echo "(the build's output goes to $(shown "$build_log"))"
build_programs() {
  if [[ -z ${KELDRAN_SAMPLE_BUILD:-} ]]; then
    local generator=()
    if command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
    cmake -S . -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DKELDRAN_TESTS=OFF ||
      return 1
  fi
  # The programs, the sample tool, and the manual page and change log, so that the build holds
  # everything `cpack` packs.
  cmake --build "$build" --parallel "${KELDRAN_JOBS:-$(nproc 2>/dev/null || echo 2)}" \
    --target keldran keldranp make-sample-bbs keldran_docs
}
if ! build_programs >"$build_log" 2>&1; then
  echo "The build failed; the end of $build_log:"
  tail -n 40 "$build_log"
  exit 1
fi

rm -rf "$sample"
"$build/make-sample-bbs" "$sample"
sample=$(cd "$sample" && pwd)
cd "$sample"

entry() { find . -maxdepth 1 -type f -iname "$1" -printf '%f\n' | head -n 1; }
bbs_log=$(entry 'MAX.LOG')
log_lines_before=$(wc -l <"$bbs_log")

# The screen, then the program's own account of what the run did.
status=0
"$build/keldran" --summary . || status=$?

echo
echo "---- the BBS log of this run ($bbs_log)"
tail -n +"$((log_lines_before + 1))" "$bbs_log" | tr -d '\r'

echo
echo "---- where everything is"
printf '%-16s%s\n' "sample tree" "$(shown "$sample")" \
  "BBS log" "$(shown "$sample/$bbs_log")" \
  "programs" "$(shown "$build")/keldran and keldranp"
exit "$status"
