#!/usr/bin/env bash
# Loads a preview page in headless Chromium, as a sysop's browser would open the file: the
# browser's document holds as many marks of each kind as the page was written with, each with its
# title and no name turned into markup, and a screenshot shows the page drawn (more than one
# colour, and the colour of the removed users' squares among them).
#
#   page_in_browser.sh WRITE_SAMPLE_PAGE             the sample page of every kind of mark
#   page_in_browser.sh --preview PROGRAM MAKE_SAMPLE_BBS
#                                                    the page PROGRAM --html writes for the
#                                                    sample tree
#
# Without Chromium (or python3, which reads the screenshot), or when Chromium fails, the test is
# skipped (exit 77) and says why; with CI set it fails instead.
set -euo pipefail

unavailable() {
  if [[ -n ${CI:-} ]]; then
    echo "FAILED: $*" >&2
    exit 1
  fi
  echo "SKIPPED: $*"
  exit 77
}
fail() {
  echo "FAILED: $*" >&2
  exit 1
}

browser=$(command -v chromium || command -v chromium-browser || true)
[[ -n $browser ]] || unavailable "chromium is not installed (apt-get install chromium)"
command -v python3 >/dev/null || unavailable "python3 is not installed"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [[ $1 == --preview ]]; then
  mkdir "$work/bbs"
  "$3" "$work/bbs" >/dev/null
  (cd "$work/bbs" && "$2" --html "$work/page.html" .) >/dev/null
  for kind in kept removed exempt marked; do
    echo "user $kind $(grep -o "class=\"user $kind\"" "$work/page.html" | wc -l)"
  done >"$work/expected"
else
  "$1" "$work/page.html" >"$work/expected"
fi

flags=(--headless --disable-gpu --no-first-run --disable-background-networking
  --disable-component-update --disable-sync --user-data-dir="$work/profile")
if ((EUID == 0)); then flags+=(--no-sandbox); fi
run_browser() {
  HOME=$work timeout 120 "$browser" "${flags[@]}" "$@" "file://$work/page.html" 2>>"$work/browser.log"
}
# One load gives both the document and the screenshot.
run_browser --dump-dom --window-size=900,1600 --screenshot="$work/shot.png" >"$work/dom.html" ||
  unavailable "chromium could not load the page: $(tail -n 3 "$work/browser.log")"
[[ -s $work/shot.png ]] || unavailable "chromium wrote no screenshot"

users=0
while read -r _ kind expected; do
  found=$(grep -o "class=\"user $kind\"" "$work/dom.html" | wc -l)
  echo "user $kind: $found in the browser, $expected written"
  ((found == expected)) || fail "the browser finds $found marks of class \"user $kind\", not $expected"
  users=$((users + expected))
done <"$work/expected"
# The titles as the browser holds them, written back with its own escapes (no quotes escaped in
# text, a no-break space by name), are the titles written: no name broke out into markup.
titles() {
  grep -o '<title>[^<]*</title>' "$1" | sed -e 's/&quot;/"/g' -e $'s/&nbsp;/\u00a0/g'
}
titles "$work/page.html" >"$work/written-titles"
titles "$work/dom.html" >"$work/browser-titles"
marks=$(grep -c '^<title>record ' "$work/browser-titles" || true)
((marks == users)) || fail "the browser finds $marks mark titles, not $users"
diff "$work/written-titles" "$work/browser-titles" >&2 ||
  fail "the browser reads other titles than the page holds"

python3 - "$work/shot.png" <<'EOF' || fail "the screenshot does not show the page"
import struct, sys, zlib

# Decodes an 8-bit RGB or RGBA PNG into its set of pixel colours.
data = open(sys.argv[1], "rb").read()
assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
at, chunks, header = 8, [], None
while at < len(data):
    length, kind = struct.unpack(">I4s", data[at:at + 8])
    body = data[at + 8:at + 8 + length]
    if kind == b"IHDR":
        header = struct.unpack(">IIBBBBB", body)
    elif kind == b"IDAT":
        chunks.append(body)
    at += 12 + length
width, height, depth, colour_type, _, _, interlace = header
assert depth == 8 and colour_type in (2, 6) and interlace == 0, "unexpected PNG format"
size = 3 if colour_type == 2 else 4
raw = zlib.decompress(b"".join(chunks))
stride = width * size
previous = bytearray(stride)
colours = set()
removed = bytes((0xC2, 0x3B, 0x22))
for row in range(height):
    start = row * (stride + 1)
    kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
    for i in range(stride):
        left = line[i - size] if i >= size else 0
        up = previous[i]
        corner = previous[i - size] if i >= size else 0
        if kind == 1:
            line[i] = (line[i] + left) & 255
        elif kind == 2:
            line[i] = (line[i] + up) & 255
        elif kind == 3:
            line[i] = (line[i] + (left + up) // 2) & 255
        elif kind == 4:
            p = left + up - corner
            pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
            guess = left if pa <= pb and pa <= pc else up if pb <= pc else corner
            line[i] = (line[i] + guess) & 255
    for i in range(0, stride, size):
        colours.add(bytes(line[i:i + 3]))
    previous = line
    # Rows are decoded one after another, each from the one above; stop once the answer is known.
    if len(colours) > 1 and removed in colours:
        break
print(f"screenshot: {width}x{height}, {len(colours)} colours in its first {row + 1} rows")
assert len(colours) > 1, "the screenshot is of one colour"
assert removed in colours, "nothing is drawn in the colour of the removed users"
EOF
echo "the page loads and draws in $("$browser" --version 2>/dev/null | head -n 1)"
