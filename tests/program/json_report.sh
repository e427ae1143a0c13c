#!/usr/bin/env bash
# The JSON documents of both programs, read with python3's json as a script would read them, held
# against the text report of the same tree and against what a real run on a copy did:
# - the preview's document parses, and its users, counts, follow-on figures, warnings and exit
#   code are those of the text report;
# - a user name in code page 437 ("B\x94b", ö) reaches the document as UTF-8;
# - the document of the real run (--summary --json) has the preview's decisions and figures, its
#   exit code is the run's, the users it names as removed are the ones gone from the user file,
#   and every backup it names is on disk.
#
#   json_report.sh KELDRAN KELDRANP MAKE_SAMPLE_BBS
#
# Without python3 the test is skipped (exit 77); with CI set it fails instead.
set -euo pipefail

if ! command -v python3 >/dev/null; then
  if [[ -n ${CI:-} ]]; then
    echo "FAILED: python3 is not installed" >&2
    exit 1
  fi
  echo "SKIPPED: python3 is not installed"
  exit 77
fi

absolute() { printf '%s/%s' "$(cd "$(dirname "$1")" && pwd)" "$(basename "$1")"; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
make_sample=$(absolute "$3")
status=0
for program in "$(absolute "$1")" "$(absolute "$2")"; do
  rm -rf "$work/bbs" "$work/ran"
  "$make_sample" "$work/bbs" >/dev/null
  # A name in code page 437 and a slip in the control file, which earns a warning.
  python3 - "$work/bbs/user.bbs" <<'EOF'
import sys
path = sys.argv[1]
data = open(path, "rb").read()
open(path, "wb").write(data.replace(b"Bob Brewer\0", b"B\x94b Brewer\0", 1))
EOF
  printf 'PURGELIMT 20\r\n' >>"$work/bbs/keldran.ctl"
  cp -a "$work/bbs/." "$work/ran"
  preview_code=0
  (cd "$work/bbs" && "$program" --preview --json .) >"$work/preview.json" 2>/dev/null ||
    preview_code=$?
  (cd "$work/bbs" && "$program" --preview .) >"$work/preview.txt" 2>/dev/null || true
  run_code=0
  (cd "$work/ran" && "$program" --summary --json .) >"$work/run.json" 2>"$work/run.err" ||
    run_code=$?
  python3 - "$work" "$preview_code" "$run_code" "$(basename "$program")" <<'EOF' || status=1
import json, os, re, sys

work, preview_code, run_code, program = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
program = program.removesuffix(".exe")
failures = []

def expect(condition, what):
    if not condition:
        failures.append(what)

preview = json.load(open(os.path.join(work, "preview.json"), encoding="utf-8"))
run = json.load(open(os.path.join(work, "run.json"), encoding="utf-8"))
text = open(os.path.join(work, "preview.txt"), encoding="utf-8").read()

expect(preview["program"] == program and run["program"] == program, "program names")
expect(preview["kind"] == "preview" and run["kind"] == "run", "kinds")
expect(preview["exit_code"] == preview_code, "the preview's exit code")
expect(run["exit_code"] == run_code, "the run's exit code")
expect(f"\nA run would end with exit code {preview_code}\n" in text, "the report's exit code")

# The users a run would remove, as the text report's table names them.
removed = [u for u in preview["users"] if u["decision"] in ("removed_by_rule", "marked")]
table = text.split("\nThe users a run would remove\n", 1)[1].split("\n  would purge ", 1)[0]
named = [line[10:46].rstrip() for line in table.splitlines()[1:]]
expect([u["name"] for u in removed] == named, f"removed users {named}")
expect("Böb Brewer" in named, "the name in code page 437 as UTF-8")
counts = preview["counts"]
expect(f"\n  would purge {counts['removed']} of {counts['records']} records; "
       f"{counts['kept']} kept\n" in text, "the counts")
expect(counts["removed"] == len(removed), "removed count")
expect(sum(counts["removed_by_rule"]) + counts["marked"] == counts["removed"], "by rule")
for user in preview["users"]:
    expect((user["rule"] is not None) == (user["decision"] == "removed_by_rule"), "rule numbers")

follow = preview["follow_on"]
last_read = follow["last_read"]
expect(f"  Last-read files: {last_read['files_changed']} files would change, "
       f"{last_read['slots_zeroed']} slots zeroed\n" in text, "last-read figures")
caller = follow["caller_log"]
expect(f"  Caller log: {caller['records_kept']} records kept, {caller['records_dropped']} dropped"
       in text, "caller-log figures")
expect(f"  Off-line reader files that would be deleted: "
       f"{follow['offline_reader']['files_deleted']}\n" in text, "off-line reader figures")
expect(follow["callback"]["names"] ==
       [n.strip() for n in text.split("  Call-back entries dropped:\n", 1)[1]
        .split("\n\n", 1)[0].splitlines()], "call-back names")
expect([w["text"] for w in preview["warnings"]] ==
       ["unknown keyword PURGELIMT; PURGELIMIT was probably meant"], "warnings")
expect(preview["warnings"][0]["line"] == 9, "the warning's line")
expect(all(f"warning: {w['text']}" in text for w in preview["warnings"]), "warnings in the text")
expect([n["line"] for n in preview["notes"]] == [4], "notes")

# The real run did what the preview foretold, and its document says so.
decisions = lambda doc: [(u["name"], u["decision"], u["rule"], u["slot"]) for u in doc["users"]]
expect(decisions(run) == decisions(preview), "the run's decisions")
for key in ("last_read", "offline_reader", "caller_log", "callback"):
    expect(run["follow_on"][key] == preview["follow_on"][key], f"the run's {key}")
expect(run["counts"] == preview["counts"], "the run's counts")
expect([(w["line"], w["text"]) for w in run["warnings"]] ==
       [(w["line"], w["text"]) for w in preview["warnings"]], "the run's warnings")

def names(path):
    data = open(path, "rb").read()
    return [data[at:at + 36].split(b"\0", 1)[0].decode("cp437") for at in range(0, len(data), 460)]

before = names(os.path.join(work, "bbs", "user.bbs"))
after = names(os.path.join(work, "ran", "user.bbs"))
gone = [name for name in before if name not in after]
expect([u["name"] for u in run["users"] if u["decision"] in ("removed_by_rule", "marked")] == gone,
       f"the users gone from the user file {gone}")
for replaced in run["files_replaced"]:
    expect(os.path.exists(replaced["backup"]), f"the backup {replaced['backup']}")
expect(len(run["files_replaced"]) == 4, "four files replaced")
errors = open(os.path.join(work, "run.err"), encoding="utf-8").read()
expect(errors == f"{program}: warning: " + run["warnings"][0]["file"] +
       " line 9: unknown keyword PURGELIMT; PURGELIMIT was probably meant\n", "standard error")

for failure in failures:
    print(f"FAILED ({program}): {failure}")
sys.exit(1 if failures else 0)
EOF
done
exit $status
