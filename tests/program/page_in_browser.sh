#!/usr/bin/env bash
# Loads a preview page in headless Chromium, as a sysop's browser would open the file, in a window
# 1400 pixels wide, and checks what the browser makes of it:
# - the marks of each kind stand for as many users as the page was written with, and those of
#   each level for the users of that level;
# - the table of the users a run would remove holds exactly those users;
# - no text of a panel (a rule's label, a mark's count, a tick) covers a mark, each box as the
#   browser measures it;
# - every panel is at least 90% of the window wide;
# - each title reads as written (no name turned into markup), and a screenshot shows the page
#   drawn (more than one colour, and the colour of the removed users' squares among them).
# The browser measures the boxes in a copy of the page with a small script added, which writes
# each mark's and text's box into the document that --dump-dom prints; the page itself runs none.
#
#   page_in_browser.sh WRITE_SAMPLE_PAGE [USERS]     the sample page of every kind of mark, or a
#                                                    page of USERS users on 40 levels
#   page_in_browser.sh --preview PROGRAM MAKE_SAMPLE_BBS
#                                                    the page PROGRAM --html writes for the
#                                                    sample tree, against a real run on a copy
#
# Without Chromium (or python3, which reads the document and the screenshot), or when Chromium
# fails, the test is skipped (exit 77) and says why; with CI set it fails instead.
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
# The expected figures, one a line: "user CLASS USERS", "level LEVEL USERS", "removed RECORD".
if [[ $1 == --preview ]]; then
  mkdir "$work/bbs" "$work/ran"
  "$3" "$work/bbs" >/dev/null
  cp -a "$work/bbs/." "$work/ran"
  (cd "$work/bbs" && "$2" --html "$work/page.html" .) >/dev/null
  (cd "$work/ran" && "$2" .) >/dev/null || fail "the real run on a copy of the tree failed"
  # The users of each class as written, the levels from the user file, and the removed users
  # from what the real run left.
  python3 - "$work/page.html" "$work/bbs/user.bbs" "$work/ran/user.bbs" >"$work/expected" <<'EOF'
import collections, re, struct, sys
page = open(sys.argv[1], encoding="utf-8").read()
users = collections.Counter()
for kind, count in re.findall(r'class="user ([a-z]+)"[^>]*data-users="([0-9]+)"', page):
    users[kind] += int(count)
for kind in ("kept", "removed", "exempt", "marked"):
    print("user", kind, users[kind])
def records(path):
    data = open(path, "rb").read()
    size = data[161] * 20  # the record length the file declares
    for at in range(0, len(data) - size + 1, size):
        yield data[at:at + 36].split(b"\0")[0], struct.unpack_from("<H", data, at + 404)[0]
before = list(records(sys.argv[2]))
for level, count in sorted(collections.Counter(level for _, level in before).items()):
    print("level", level, count)
left = collections.Counter(name for name, _ in records(sys.argv[3]))
for number, (name, _) in enumerate(before, 1):
    if left[name] > 0:
        left[name] -= 1
    else:
        print("removed", number)
EOF
else
  if [[ $1 == --page ]]; then cp "$2" "$work/page.html"; printf "user kept 0\n" >"$work/expected"; else "$1" "$work/page.html" ${2:+"$2"} >"$work/expected"; fi
fi
grep -q '<script' "$work/page.html" && fail "the page holds a script"

# The copy that measures itself: each mark's and each text's box in the SVG's own units, each
# panel's width and the window's.
sed 's#</body>#<script>\
for (const svg of document.querySelectorAll("svg.plot")) {\
  svg.setAttribute("data-width", svg.getBoundingClientRect().width);\
  for (const e of svg.querySelectorAll(".user, text")) {\
    const b = e.getBBox();\
    e.setAttribute("data-box", [b.x, b.y, b.width, b.height].join(" "));\
  }\
}\
document.body.setAttribute("data-window", window.innerWidth);\
</script></body>#' "$work/page.html" >"$work/probe.html"

flags=(--headless --disable-gpu --no-first-run --disable-background-networking
  --disable-component-update --disable-sync --hide-scrollbars --user-data-dir="$work/profile")
if ((EUID == 0)); then flags+=(--no-sandbox); fi
# One load gives both the document and the screenshot.
HOME=$work timeout 120 "$browser" "${flags[@]}" --dump-dom --window-size=1400,1600 \
  --screenshot="$work/shot.png" "file://$work/probe.html" >"$work/dom.html" 2>>"$work/browser.log" ||
  unavailable "chromium could not load the page: $(tail -n 3 "$work/browser.log")"
[[ -s $work/shot.png ]] || unavailable "chromium wrote no screenshot"
grep -q 'data-window=' "$work/dom.html" || unavailable "chromium ran no script in the copy"

python3 - "$work/dom.html" "$work/expected" <<'EOF' || fail "the browser's document differs"
import collections, html.parser, sys

class Document(html.parser.HTMLParser):
    """The marks, texts and panels of the document, and the rows of the removed users' table."""
    def __init__(self):
        super().__init__()
        self.panels, self.removed_rows, self.window = [], [], 0
        self.users, self.levels = collections.Counter(), collections.Counter()
        self.in_removed_table = self.in_first_cell = False
        self.cell = 0
    def handle_starttag(self, tag, attributes):
        a = dict(attributes)
        classes = (a.get("class") or "").split()
        if tag == "body":
            self.window = float(a.get("data-window", 0))
        if tag == "svg" and "plot" in classes:
            self.panels.append({"width": float(a["data-width"]), "marks": [], "texts": []})
        if "data-box" in a:
            box = [float(v) for v in a["data-box"].split()]
            entry = (box[0], box[1], box[0] + box[2], box[1] + box[3])
            if "user" in classes:
                self.panels[-1]["marks"].append(entry)
                self.users[classes[1]] += int(a["data-users"])
                self.levels[a["data-level"]] += int(a["data-users"])
            elif tag == "text":
                self.panels[-1]["texts"].append(entry)
        if tag == "table":
            self.in_removed_table = "removed-users" in classes
        if self.in_removed_table and tag == "tr":
            self.cell = 0
        if self.in_removed_table and tag == "td":
            self.cell += 1
            self.in_first_cell = self.cell == 1
    def handle_endtag(self, tag):
        if tag == "table":
            self.in_removed_table = False
        if tag == "td":
            self.in_first_cell = False
    def handle_data(self, data):
        if self.in_first_cell:
            self.removed_rows.append(data.replace(",", ""))

document = Document()
document.feed(open(sys.argv[1], encoding="utf-8").read())
expected_users, expected_levels, expected_removed = {}, {}, []
for line in open(sys.argv[2]):
    words = line.split()
    if words[0] == "user":
        expected_users[words[1]] = int(words[2])
    elif words[0] == "level":
        expected_levels[words[1]] = int(words[2])
    elif words[0] == "removed":
        expected_removed.append(words[1])

failures = []
for kind, count in expected_users.items():
    print(f"user {kind}: {document.users[kind]} in the browser, {count} written")
    if document.users[kind] != count:
        failures.append(f"the marks of class \"user {kind}\" stand for {document.users[kind]} users, not {count}")
if dict(document.levels) != expected_levels:
    failures.append(f"the marks' users by level are {dict(document.levels)}, not {expected_levels}")
if sorted(document.removed_rows) != sorted(expected_removed):
    failures.append(f"the table of removed users holds records {document.removed_rows}, not {expected_removed}")
print(f"{len(document.panels)} panels, {len(document.removed_rows)} removed users in the table")

def overlap(a, b):
    return min(a[2], b[2]) - max(a[0], b[0]) > 0.01 and min(a[3], b[3]) - max(a[1], b[1]) > 0.01
for number, panel in enumerate(document.panels, 1):
    if panel["width"] < 0.9 * document.window:
        failures.append(f"panel {number} is {panel['width']:.0f} of {document.window:.0f} pixels wide")
    for text in panel["texts"]:
        covered = [mark for mark in panel["marks"] if overlap(text, mark)]
        if covered:
            failures.append(f"in panel {number} the text at {text} covers the mark at {covered[0]}")
for failure in failures[:20]:
    print("FAILED:", failure, file=sys.stderr)
sys.exit(1 if failures else 0)
EOF

# The titles as the browser holds them, written back with its own escapes (no quotes escaped in
# text, a no-break space by name), are the titles written: no name broke out into markup.
titles() {
  grep -o '<title>[^<]*</title>' "$1" | sed -e 's/&quot;/"/g' -e $'s/&nbsp;/\u00a0/g'
}
titles "$work/page.html" >"$work/written-titles"
titles "$work/dom.html" >"$work/browser-titles"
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
