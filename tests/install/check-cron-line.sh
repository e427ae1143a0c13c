#!/usr/bin/env bash
# The shipped crontab's line, run as cron runs it: with no environment (env -i), through
# /bin/sh, standard output to a file. cron mails whatever it prints, so on a sound night it prints
# nothing at all and the run does its work; on a night with something for the sysop (a slip in
# the control file, an active node) standard error names it, one warning a line, and standard
# output stays empty.
#
#   check-cron-line.sh CONTRIB_DIR PROGRAM MAKE_SAMPLE_BBS
set -euo pipefail
crontab=$1/cron.d/keldran
program=$2
make_sample=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() {
  echo "FAILED: $*"
  status=1
}

grep -qx 'MAILTO=root' "$crontab" || fail "no MAILTO=root line in $crontab"
# The one job: five time fields, the account, then the command.
job=$(grep -vE '^[[:space:]]*(#|$)|^[A-Z]+=' "$crontab")
[[ $(wc -l <<<"$job") -eq 1 ]] || fail "not one job line in $crontab"
command=$(awk '{ for (i = 7; i <= NF; ++i) printf "%s%s", $i, (i < NF ? " " : "") }' <<<"$job")
[[ $command == *"/usr/bin/keldran --quiet /srv/max"* ]] ||
  fail "the job does not run /usr/bin/keldran --quiet /srv/max: $command"

# Runs the job over `tree`; its exit code, standard output and standard error land in $work.
run_job() {
  local tree=$1 job_command=${command//\/usr\/bin\/keldran/$program}
  job_command=${job_command//\/srv\/max/$tree}
  code=0
  env -i /bin/sh -c "$job_command" >"$work/out" 2>"$work/err" || code=$?
}

"$make_sample" "$work/sound" >/dev/null
run_job "$work/sound"
[[ $code -eq 0 ]] || fail "a sound night ended with $code"
[[ ! -s $work/out && ! -s $work/err ]] || fail "a sound night printed: $(cat "$work/out" "$work/err")"
[[ -f $work/sound/user.bak ]] || fail "a sound night did not purge"

"$make_sample" "$work/slip" >/dev/null
printf 'PURGELIMT 20\r\n' >>"$work/slip/keldran.ctl"
: >"$work/slip/ACTIVE1.BBS"
run_job "$work/slip"
[[ $code -eq 5 ]] || fail "a night with an active node ended with $code"
[[ ! -s $work/out ]] || fail "standard output was not empty: $(cat "$work/out")"
expected="keldran: warning: $work/slip/keldran.ctl line 9: unknown keyword PURGELIMT; PURGELIMIT was probably meant
keldran: warning: $work/slip/ACTIVE1.BBS: an active-node marker, left less than a minute ago: a node is running, or a node that crashed left it"
[[ $(cat "$work/err") == "$expected" ]] || fail "standard error was: $(cat "$work/err")"
exit $status
