#!/usr/bin/env bash
# Draws the preview page of the sample BBS tree as a PNG with headless Chromium: builds keldran
# and the sample tool (into build/release, as tools/run-sample.sh does), writes a fresh sample
# tree in a temporary folder, runs `keldran --html` there and takes a screenshot of the whole page.
#
#   tools/page-picture.sh [PICTURE]        default: docs/sample-page.png
#
# KELDRAN_SAMPLE_BUILD names a configured build to use instead of configuring build/release.
set -euo pipefail
cd "$(dirname "$0")/.."
picture=${1:-docs/sample-page.png}

bash tools/install-deps.sh sample browser
browser=$(command -v chromium || command -v chromium-browser || true)
[[ -n $browser ]] || {
  echo "page-picture: chromium is not installed (apt-get install chromium)" >&2
  exit 1
}

build=${KELDRAN_SAMPLE_BUILD:-build/release}
mkdir -p "$build"
build=$(cd "$build" && pwd)
if [[ -z ${KELDRAN_SAMPLE_BUILD:-} ]]; then
  generator=()
  if command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
  cmake -S . -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DKELDRAN_TESTS=OFF \
    >"$build/page-picture-build.log" 2>&1
fi
cmake --build "$build" --parallel "$(nproc 2>/dev/null || echo 2)" \
  --target keldran make-sample-bbs >>"$build/page-picture-build.log" 2>&1 || {
  tail -n 40 "$build/page-picture-build.log"
  exit 1
}

work=$(mktemp -d -t keldran-sample.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir "$work/max"
"$build/make-sample-bbs" "$work/max" >/dev/null
(cd "$work/max" && "$build/keldran" --html "$work/page.html" .) >/dev/null

# The screenshot is of the window, so the window is made as tall as the page: the header, then
# each level's panel and the follow-on work.
sections=$(grep -c '<section class="panel">' "$work/page.html")
height=$((400 + 500 * sections))
flags=(--headless --disable-gpu --no-first-run --disable-background-networking
  --disable-component-update --disable-sync --hide-scrollbars --force-device-scale-factor=1
  --user-data-dir="$work/profile" --window-size=860,"$height")
# Chromium's sandbox will not start as root.
if ((EUID == 0)); then flags+=(--no-sandbox); fi
mkdir -p "$(dirname "$picture")"
HOME=$work timeout 120 "$browser" "${flags[@]}" --screenshot="$work/page.png" \
  "file://$work/page.html" 2>"$work/browser.log" || {
  tail -n 5 "$work/browser.log" >&2
  exit 1
}
cp "$work/page.png" "$picture"
echo "wrote $picture (860x$height)"
