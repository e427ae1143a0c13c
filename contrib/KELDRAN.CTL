; KELDRAN.CTL: the control file of keldran and keldranp. An example: copy it into the BBS
; directory and edit it there.
;
; A line that begins with ";" is a comment. Every other line is a keyword, one blank and its
; value. Keywords may be written in any case; a value may end in ";". A keyword that only a tab
; separates from its value is not read. To see how the program reads this file, without
; changing anything:
;
;     cd /srv/max && keldran --preview .

; MAXDIR: the BBS directory, where MAX.PRM lies, or the full path of MAX.PRM itself. Without
; MAXDIR the environment variable MAXIMUS must name MAX.PRM.
MAXDIR /srv/max

; PURGE: a rule that removes users; up to 30 rules, and a user any rule takes is removed.
;   A  the privilege level the rule applies to
;   D  days since the user's last call: the rule takes users who have not called for D days
;      or more (required)
;   T  calls: the rule takes users with fewer than T calls (without T, every count below 32500)
; The letters are upper case only.
;
; Users of level 10 with fewer than 3 calls who have not called for 60 days or more:
PURGE A10 D60 T3
; Users of level 30 who have not called for a year, however often they called before (T32500
; says what a rule without T means):
PURGE A30 D365 T32500

; PURGELIMIT: the brake for the night a clock that jumped ahead or a slip in a rule makes most
; users look inactive. A pass that would remove more than this percentage of the user records
; (a whole number from 1 to 100) stops before anything is changed, with "Purge Aborted - Over
; PurgeLimit" and exit code 255. Pick a value above what the rules remove on a normal night.
; Without PURGELIMIT there is no limit.
PURGELIMIT 20

; SAVEPRGRECORDS: Y appends the record of every removed user to USER.PRG (the user file's
; name with .PRG), run after run. Without it (or with any value that does not begin with an
; upper-case Y) the removed records are not kept; USER.BAK still holds the user file as it was
; before the last run.
SAVEPRGRECORDS Y

; CALLERSBBS: the days of calls to keep in the caller log CALLERS.BBS. Older calls are cut from
; its front and the old log is kept as CALLERS.PRG. 0, or no CALLERSBBS, leaves the caller log
; alone.
CALLERSBBS 90

; CALLBACK: the directory of the call-back file CALLBACK.DAT, or its full path. The entries of
; removed users are dropped and the old file is kept as CALLBACK.PRG. Without CALLBACK the
; call-back file is left alone.
CALLBACK /srv/max

; UNDO: N keeps no undo data. Without it (or with UNDO Y) each run keeps what it would
; otherwise destroy (the old backups, the off-line reader files it removes, the last-read
; pointers it zeroes or cuts, the call-back lines it drops) in KELDRAN.UND beside the user file,
; until the next run changes files, so that "keldran --undo" can put back the users it removed.
UNDO Y

; LOGFILE: the log to append to, in place of the one MAX.PRM names. Take away the ";" to use
; it.
;LOGFILE /srv/max/keldran.log

; LOGSTYLE: any value selects the short log line style, "* hh:mm:ss  Keld: text", in place of
; "* dd Mon hh:mm:ss KELD text". Take away the ";" to use it.
;LOGSTYLE short
