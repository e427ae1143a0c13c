#!/usr/bin/env bash
# Draws the preview page of the sample BBS tree as a PNG with headless Chromium: builds keldran
# and the sample tool (into build/release, as tools/run-sample.sh does), writes a fresh sample
# tree at /srv/max, runs `keldran --html` there and takes a screenshot of the whole page in a
# window 1400 pixels wide.
#
#   tools/page-picture.sh [PICTURE]        default: docs/sample-page.png
#
# The page shows the folder of the BBS tree, so the tree stands at a fixed path that names no
# machine: /srv/max, on a memory file system mounted over /srv in a mount namespace of the
# script's own (unshare, from util-linux), which no other process sees and which ends with it.
# Inside it the programs run with the caller's own user id, as root only for root.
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

command -v unshare >/dev/null || {
  echo "page-picture: unshare is not installed (apt-get install util-linux)" >&2
  exit 1
}
[[ -d /srv ]] || {
  echo "page-picture: there is no /srv to mount the sample tree's folder over" >&2
  exit 1
}

work=$(mktemp -d -t keldran-picture.XXXXXX)
trap 'rm -rf "$work"' EXIT
# The outer namespace may mount (its user is root there); the inner one maps the caller's user
# id back, so the programs run as the caller does.
outer='mount -t tmpfs -o mode=0755 keldran-picture /srv && mkdir /srv/max &&
  exec unshare --user --map-user="$1" --map-group="$2" "${@:3}"'
inner='"$1/make-sample-bbs" /srv/max >/dev/null && cd /srv/max &&
  "$1/keldran" --html /srv/page.html . >/dev/null && cp /srv/page.html "$2/page.html"'
unshare --user --map-root-user --mount --propagation private bash -euc "$outer" page-picture \
  "$(id -u)" "$(id -g)" bash -euc "$inner" page-picture "$build" "$work" || {
  echo "page-picture: the sample tree could not be made and previewed at /srv/max" >&2
  exit 1
}

flags=(--headless --disable-gpu --no-first-run --disable-background-networking
  --disable-component-update --disable-sync --hide-scrollbars --force-device-scale-factor=1
  --user-data-dir="$work/profile")
# Chromium's sandbox will not start as root.
if ((EUID == 0)); then flags+=(--no-sandbox); fi
browse() {
  HOME=$work timeout 120 "$browser" "${flags[@]}" "$@" 2>>"$work/browser.log" || {
    tail -n 5 "$work/browser.log" >&2
    exit 1
  }
}
# The screenshot is of the window, so the window is made as tall as the page, which a copy of
# the page measures in the browser first (the page itself runs no script).
sed 's#</body>#<script>document.title = document.documentElement.scrollHeight;</script></body>#' \
  "$work/page.html" >"$work/measure.html"
height=$(browse --window-size=1400,1000 --dump-dom "file://$work/measure.html" |
  sed -n 's#.*<title>\([0-9]*\)</title>.*#\1#p')
[[ -n $height ]] || {
  echo "page-picture: the browser did not measure the page" >&2
  exit 1
}
browse --window-size=1400,"$height" --screenshot="$work/page.png" "file://$work/page.html"
mkdir -p "$(dirname "$picture")"
cp "$work/page.png" "$picture"
echo "wrote $picture (1400x$height)"
