// The run state: the services a run works through and the records its steps write, split by
// the step that owns each.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "io/clock.h"
#include "io/console.h"
#include "io/directory_cache.h"
#include "io/environment.h"
#include "io/failure.h"
#include "io/file_system.h"
#include "io/rights.h"

namespace keldran {

// What distinguishes the two programs built from these sources.
struct Edition {
  std::string_view banner;       // shown on the title line
  char buildLetter;              // after "#" in error messages
  std::string_view programName;  // before each line on standard error
};
inline constexpr Edition dosEdition{" Keldran v1.01", 'D', "keldran"};
inline constexpr Edition os2Edition{" Keldran/2 v1.01", 'P', "keldranp"};

// The services a run works through; the real ones in the programs, others in the tests.
// `listings` is the run's one directory cache, which the real file system behind `files` keeps
// its listings in; each step starts by forgetting it.
struct Host {
  FileSystem& files;
  Clock& clock;
  Console& console;
  const Environment& environment;
  const Edition& edition;
  Rights& rights;
  DirectoryCache& listings;
};

struct PurgeRule {
  int32_t accessLevel = 0;  // 0..65535
  int16_t daysLapsed = 0;
  int16_t callLimit = 0;
};

// The exit codes besides 0: a run that failed, and a purge put off because a node was active.
inline constexpr int16_t failedExit = 255;
inline constexpr int16_t nodeActiveExit = 5;

inline constexpr int maxPurgeRules = 30;
inline constexpr int maxUserRecords = 4500;
inline constexpr size_t keptNameLength = 25;

using KeptName = std::array<uint8_t, keptNameLength>;

// What the steps decided and did, recorded in every run so that a preview (and anything else that
// shows a run's work) only formats it and never decides a second time.

// One line of the control file and what the reader made of it. The texts are the control file's
// own (code page 437); the line and each value they quote keep at most their first 160 bytes and
// say how many more there were.
struct ControlLineNote {
  int64_t lineNumber = 0;  // from 1
  std::string text;        // the line as read
  std::string understood;
};

// What a line does that is worth knowing but is meant as it is read (a rule without a call
// limit): shown by the preview and the check, never a warning of a run.
struct ControlNote {
  int64_t lineNumber = 0;
  std::string text;
};

// What the control file held and how it was read. Only the first lines are kept and the rest
// counted, so the record stays small whatever the file holds. Its warnings go to the run's
// warnings (Warnings below), each line earning at most one of each kind; notes come only from
// rules, so there are at most maxPurgeRules of them.
inline constexpr size_t keptControlLines = 200;  // non-blank lines
struct ControlFileNotes {
  std::vector<ControlLineNote> lines;  // the first keptControlLines non-blank lines
  uint64_t linesNotKept = 0;           // the non-blank lines after them
  std::vector<ControlNote> notes;      // in line order
};

// Something a run passes over, or that is probably not meant as it is read: a line of the
// control file, a file the run may not change, a log it cannot write, an active-node marker.
// Every step holds its warnings here; the program writes them after the screen, one line each on
// standard error, in the order they were met.
struct RunWarning {
  // The host path of the file it is about ("/srv/max/keldran.ctl"); empty for none.
  std::string file;
  int64_t controlLine = 0;  // the line of the control file it is about, from 1; 0 for none
  std::string text;         // why, in the program's words (quoting the BBS's text in CP437)
};

// The first keptWarnings of a run, and how many more there were: a control file of a million
// bad lines leaves a small record.
inline constexpr size_t keptWarnings = 100;
struct Warnings {
  std::vector<RunWarning> kept;
  uint64_t notKept = 0;
  bool logWarned = false;         // the log's warning is given once per run
  bool activeNodeWarned = false;  // the markers are named at the first stop for them
};

enum class UserOutcome : uint8_t {
  kept,           // no rule matched
  exempt,         // userState 2: kept whatever the rules say
  marked,         // userState 1: removed whatever the rules say
  removedByRule,  // the rule `rule` matched
};

// One record of the user file as the pass judged it.
struct UserDecision {
  int32_t recordNumber = 0;  // from 1
  std::string name;          // the name bytes up to the first NUL
  uint16_t level = 0;
  int16_t calls = 0;
  int16_t slot = 0;          // the last-read slot
  uint32_t lastCall = 0;     // as stored; 0 means no call is known
  int32_t days = 0;          // the user's own age (0 without a known call)
  bool dateReadable = true;  // false: the date is no valid day, and days means nothing
  UserOutcome outcome = UserOutcome::kept;
  int rule = 0;  // from 1, for removedByRule

  bool removed() const {
    return outcome == UserOutcome::marked || outcome == UserOutcome::removedByRule;
  }
};

// A last-read file the cleaning reached.
struct LastReadChange {
  std::string path;
  int32_t slotsZeroed = 0;
  uint64_t bytesCut = 0;
  int errorCode = 0;  // the failure that abandoned the file, 0 when it was cleaned
};

// The caller-log records whose dates fall in one month, a run of them in the order of the log.
struct CallerLogMonthCount {
  uint16_t packedMonth = 0;  // the packed date's year and month bits (the date shifted right by 5)
  uint64_t records = 0;
};

struct FollowOnFigures {
  // Which tasks ran; a task that ran and found nothing to do leaves only its flag.
  bool lastReadCleaned = false;
  bool offlineReaderCleaned = false;
  bool callbackPacked = false;
  bool callbackReplaced = false;  // a new call-back file went in
  std::vector<LastReadChange> lastReadFiles;
  std::vector<std::string> offlineFilesDeleted;
  // Some of them are being deleted or moved beside the steps after theirs
  // (finishOfflineReaderFiles).
  bool offlineDeletionsOwed = false;
  bool callerLogLookedAt = false;  // the trim ran, whatever it found
  bool callerLogTrimmed = false;   // and replaced the caller log
  uint64_t callerRecordsKept = 0;
  uint64_t callerRecordsDropped = 0;
  std::optional<uint16_t> oldestCallKept;  // the packed date of the first record kept
  std::vector<std::string> callbackNamesDropped;
  // Every record of the caller log counted by month, when the run asks for it
  // (Run::countCallerLogMonths).
  std::vector<CallerLogMonthCount> callerLogMonths;
};

// A place where a run stops, with the message it shows and the exit code it ends with.
struct RunStop {
  std::string message;
  int16_t exitCode = 0;
  bool afterPurge = false;  // the user file had been replaced when the run stopped
  // The host path of the file or folder the stop is about, and why, in the host's words or the
  // program's ("cannot create: Permission denied"); either may be empty.
  std::string file = {};
  std::string reason = {};
};

// A live file the run replaced, and the backup that keeps its old contents (DOS paths).
struct ReplacedFile {
  std::string live;
  std::string backup;
  bool newFile = true;  // false: the live file only became the backup, and none took its place
};

// The undo data of a run: whether it keeps any (no UNDO N), and about how many bytes: the files
// it moved aside in place of deleting them and the bytes the last-read files lost, without the
// undo data's own framing.
struct UndoFigures {
  bool kept = false;
  uint64_t bytes = 0;
};

// A run that an earlier one left unfinished and that this run completed first.
struct CompletedInterruptedRun {
  LocalTime begun;  // when the interrupted run began
};

// How a step ended: it did its work, it stopped the run (see log/run_stop.h), or a failure was
// trapped (see run/step.h).
enum class StepEnd { ok, stopped, failed };

// How the log's lines begin: "* 22 Dec 10:30:00 KELD " or, with LOGSTYLE, "* 10:30:00  Keld: ".
enum class LogStyle { standard, shortLines };

// What the control file and the parameter file say: written by those two steps and read by
// every later one, which takes it as const.
struct Settings {
  // The control file as the run looks for it, what it held and how it was read.
  std::string controlFile;
  ControlFileNotes controlFileNotes;

  std::string maxDir;  // ends in "\" unless empty
  std::string prmPath;
  std::array<PurgeRule, maxPurgeRules> purgeRules{};
  int purgeRuleCount = 0;
  bool savePurgedRecords = false;
  std::string logFile;
  LogStyle logStyle = LogStyle::standard;
  int16_t callerLogDays = 0;
  std::string callbackDir;  // as the control file gives it: a directory or the file's full path
  int purgeLimit = 0;       // a percentage of the records, 0 when not set
  // What a run would otherwise destroy is kept in the undo folder until the next run changes
  // files (UNDO N turns it off).
  bool keepUndoData = true;

  // Paths taken from the parameter file.
  std::string userFileBase;
  std::string callerLogBase;
  std::string areaDataFile;
  std::string olrDataDir;
};

// What the purge pass decided and did; the follow-on tasks read it.
struct PurgeResult {
  PurgeResult() { keptUserNames.reserve(maxUserRecords); }

  int purgedCount = 0;
  int recordCount = 0;
  std::vector<KeptName> keptUserNames;  // entry k-1 is the k-th kept user
  std::vector<int16_t> purgedSlots;     // slots above 0 of the removed users, in removal order
  int32_t highestKeptSlot = 0;
  std::vector<UserDecision> userDecisions;  // in file order, one per record judged
  bool purgeLimitChecked = false;           // PURGELIMIT is set and every record was judged
  bool overPurgeLimit = false;
  // The age of the last user whose date the rules judged (0 when there was none): the age the
  // caller log's trim judges an unreadable date by until it has read a good one.
  int32_t lastAgeJudged = 0;
  // Held from the start of the purge pass to the end of the run: no second run purges at once.
  DirectoryLock lock;
  bool lockTaken = false;
  // The day the caller log is trimmed by when a run completes an interrupted one: that run's
  // own. Empty: today, as the clock says.
  std::optional<LocalTime> trimDay;

  int keptCount() const { return static_cast<int>(keptUserNames.size()); }
  int32_t purgedSlotCount() const { return static_cast<int32_t>(purgedSlots.size()); }
};

// Where the status frames and the progress indicator stand on the screen.
struct ScreenState {
  int statusRow = 6;
  int statusColumn = 5;
  int spinnerPhase = 1;
  int progressTicks = 0;
  // When the progress indicator was last sent to a terminal (monotonic milliseconds); it is
  // sent at most every spinnerInterval, and always in the model.
  std::optional<uint64_t> spinnerSentAt;
};

// What a run kept of its rights, and the verdicts it reached on them.
struct RootChecks {
  // True when the run kept root's rights (no account but root owns the BBS tree's starting
  // points); every directory it changes must then be one that only root may change.
  bool actingAsRoot = false;
  // The verdict on each directory looked at while acting as root, by the DOS directory.
  std::map<std::string, bool, std::less<>> directoryVerdicts;
  // The account whose rights a run started as root took, and its name (empty without one).
  std::optional<EntryOwner> rightsTaken;
  std::string rightsTakenName;
};

// How the run ends. The exit code, the stops, the failure and its line are written only by the
// stop helper (log/run_stop.h) and the step runner (run/step.h), which also keep the one rule
// for the failure line; the steps that replace files note them here.
struct Outcome {
  int16_t exitCode = 0;
  // Every stop noted; a run ends at its first, a preview goes on past some to show more.
  std::vector<RunStop> stops;
  // The failure trapped in the step that failed; a run reports it when it ends, a preview notes
  // it as a stop and goes on.
  std::optional<StepFailure> failure;
  // What the run's one standard-error line says when it ends with 255: the screen's text and,
  // where there is one, the host file and the reason (see run/error_text.h).
  std::string failureLine;
  // The user file had been replaced: a stop from here on comes after the purge.
  bool userFileReplaced = false;
  // Every live file replaced, in the order it happened.
  std::vector<ReplacedFile> filesReplaced;
  // Set by the recovery when this run first completed one that an earlier run left unfinished;
  // in a preview, the one a run would complete first.
  std::optional<CompletedInterruptedRun> interruptedRunCompleted;
  // The undo data the run kept (or a preview's run would keep) in KELDRAN.UND.
  UndoFigures undoData;
};

// The run's journal as this run writes it (run/journal.h). A real run keeps one; a preview, and
// a step tried on its own, keep none and write nothing of it.
struct JournalState {
  bool enabled = false;
  std::string path;        // KELDRAN.JNL beside the user file
  std::string undoFolder;  // KELDRAN.UND beside it
  // This run keeps undo data (the journal's run record says so for a run being completed), and
  // the names of its files there begin with undoPrefix.
  bool keepUndo = false;
  std::string undoPrefix;
  LocalTime start;             // when the run began
  std::unique_ptr<File> file;  // open from the first record this run writes to the end
  uint64_t end = 0;            // where the next record goes
  bool ownRun = false;         // the journal is this run's own (not one it completes)
  std::string userFile;        // whose bits the journal takes
  bool undoFolderReady = false;

  bool writing() const { return file != nullptr; }
};

// What every step works through besides the records it reads and writes: the host's services,
// whether this is a preview, the screen, the checks of a run as root, the outcome and the
// warnings.
struct Run {
  explicit Run(const Host& host) : host(host) {}

  Host host;
  // A preview goes on past a stop (noting it in the outcome) to show everything it can decide;
  // its file system changes nothing.
  bool previewing = false;
  // The preview's page charts the caller log by month: the trim then reads every record's date,
  // not only those up to the first one it keeps.
  bool countCallerLogMonths = false;
  // The clock gives a date named on the command line (--as-of) in place of today's.
  bool asOfDate = false;
  ScreenState screen;
  RootChecks root;
  Outcome outcome;
  JournalState journal;
  Warnings warnings;
};

// The run state: one record for the whole run, created by the driver, made of the parts each
// step owns. A step takes the parts it reads and writes, and the settings as const once they
// are read.
struct RunState {
  explicit RunState(const Host& host) : run(host) {}

  Run run;
  Settings settings;
  PurgeResult purge;
  FollowOnFigures followOn;
};

}  // namespace keldran
