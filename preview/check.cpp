/*
 * Tells ahead of a run what would stop or hamper it, and turns that into a text report with an
 * exit code. The survey half looks at the files a run would change and adds a warning for each
 * obstacle to the run's own list. The report half only reads the stops, warnings and control file
 * notes gathered in the same state, so the survey has to come first for its warnings to be
 * counted.
 */
#include "preview/check.h"

#include <string>
#include <string_view>
#include <vector>

#include "io/text.h"
#include "maintenance/maintenance.h"
#include "preview/run_account.h"
#include "preview/shown_text.h"
#include "run/journal.h"
#include "run/safety.h"
#include "run/warnings.h"

namespace keldran {

namespace {

// Why the file `entry` describes cannot be written in place.
std::string notWritableReason(const EntryDescription& entry) {
  // Asked only once `writable` is known to be false. The read-only mark is tested first, so it is
  // the reason given even when the account lacks the right as well.
  return entry.readOnly ? "the file is read-only" : "this account may not write it";
}

// Has no closing punctuation, because each warning continues the sentence with its own
// consequence.
constexpr std::string_view folderRefusal =
    "this account may not make or delete files in its folder";

// Each area's last-read file, which the cleaning changes in place.
void surveyLastReadFiles(Run& run, const Settings& settings) {
  FileSystem& files = run.host.files;
  std::vector<std::string> paths;
  try {
    paths = lastReadFilesOf(files, settings.areaDataFile);
  } catch (const StepFailure& failure) {
    // One failure here costs the whole list of paths, so a single warning speaks for all the
    // last-read files and the other surveys still go on.
    warnOfFailure(run, failure, settings.areaDataFile,
                  "a run would clean no last-read file, and they would keep the removed users' "
                  "slots");
    return;
  }
  for (const std::string& path : paths) {
    if (!files.exists(path)) continue;
    // Asked before the file is described, so a file that is to be left alone gets no second
    // warning about write access.
    if (!mayChangeIn(run, path, "its last-read file is left alone")) continue;
    const EntryDescription file = files.describe(path);
    // The folder's rights do not matter here, since no work file or rename is involved.
    if (file.writable) continue;
    warn(run, file.hostPath,
         "cannot write: " + notWritableReason(file) +
             "; a run would leave its slots of the removed users set");
  }
}

void surveyOfflineReaderFolder(Run& run, const Settings& settings) {
  if (settings.olrDataDir.empty()) return;
  // The wildcard makes one call answer both for the folder's rights and for whether it holds any
  // files.
  const EntryDescription folder = run.host.files.describe(settings.olrDataDir + "*.*");
  if (!folder.directoryExists) return;
  if (!mayChangeIn(run, settings.olrDataDir + "00000000.DAT",
                   "the off-line reader data files are left alone")) {
    return;
  }
  if (!folder.mayReadDirectory) {
    warn(run, folder.directory,
         "this account may not read the folder, so the removed users' off-line reader files in "
         "it would be left");
  } else if (!folder.mayChangeDirectory && !folder.matches.empty()) {
    warn(run, folder.directory,
         std::string(folderRefusal) +
             ", so a run that removes a user with an off-line reader file fails there");
  }
}

// A file a run replaces: it makes a work file beside it and renames it over the live one.
void surveyReplacedFile(Run& run, const std::string& path, bool writtenInPlace,
                        std::string_view consequence) {
  FileSystem& files = run.host.files;
  if (!files.exists(path)) return;
  if (!mayChangeIn(run, path, consequence)) return;
  const EntryDescription file = files.describe(path);
  // A file that is also written in place needs write access to itself besides the folder's rights.
  // At most one warning comes out: a read-only caller log in a locked folder is reported as
  // read-only, while the call-back file, passed with false, is judged by its folder alone.
  if (writtenInPlace && !file.writable) {
    warn(run, file.hostPath,
         "cannot write: " + notWritableReason(file) + "; a run that removes users fails there");
  } else if (!file.mayChangeDirectory) {
    warn(run, file.hostPath, std::string(folderRefusal) + "; a run that removes users fails there");
  }
}

// Fixed widths keep the parts aligned: 7 March 2024 at 9:05 becomes "2024-03-07 09:05".
std::string dateAndTime(const LocalTime& time) {
  return zeroPadded(static_cast<uint64_t>(time.year), 4) + "-" +
         zeroPadded(static_cast<uint64_t>(time.month), 2) + "-" +
         zeroPadded(static_cast<uint64_t>(time.day), 2) + " " +
         zeroPadded(static_cast<uint64_t>(time.hour), 2) + ":" +
         zeroPadded(static_cast<uint64_t>(time.minute), 2);
}

// Only exactly 1 takes the singular, so 0 gives "0 problems".
std::string counted(int64_t count, std::string_view one, std::string_view many) {
  return groupedNumber(count) + " " + std::string(count == 1 ? one : many);
}

}  // namespace

// Adds to the run's warnings and changes no setting or figure. Steps that the outcome or the
// follow-on figures show as already done are passed over, as are those whose path is not set.
void surveyFiles(RunState& state) {
  Run& run = state.run;
  const Settings& settings = state.settings;
  // Without the parameter file the run's paths are not known; the stops say why.
  if (settings.userFileBase.empty()) return;
  FileSystem& files = run.host.files;
  // A journal that cannot be read is one of the preview's stops already.
  if (const auto pending = pendingInterruptedRun(files, settings);
      pending && !pending->unreadable) {
    warn(run, files.hostPath(pending->journal),
         "a run begun " + dateAndTime(pending->begun) +
             " was interrupted; the next run completes it first");
  }
  const FollowOnFigures& figures = state.followOn;
  if (!run.outcome.userFileReplaced) {
    const EntryDescription userFile = files.describe(settings.userFileBase + ".BBS");
    if (userFile.exists && !userFile.mayChangeDirectory) {
      warn(run, userFile.hostPath,
           std::string(folderRefusal) + "; a run that removes a user fails there");
    }
  }
  if (!figures.lastReadCleaned && !settings.areaDataFile.empty()) {
    surveyLastReadFiles(run, settings);
  }
  if (!figures.offlineReaderCleaned) surveyOfflineReaderFolder(run, settings);
  // A day count of zero or less means the caller log is not looked at here.
  if (settings.callerLogDays > 0 && !figures.callerLogLookedAt && !settings.callerLogBase.empty()) {
    surveyReplacedFile(run, settings.callerLogBase + ".BBS", true, "the caller log is left alone");
  }
  if (!settings.callbackDir.empty() && !figures.callbackPacked) {
    surveyReplacedFile(run, callbackFileOf(settings.callbackDir), false,
                       "the call-back file is left alone");
  }
}

CheckReport checkReport(const RunState& state) {
  CheckReport report;
  // Points into the stops of `state`, which is const here and outlives the list, so nothing is
  // copied.
  std::vector<const RunStop*> problems;
  for (const RunStop& stop : state.run.outcome.stops) {
    bool seen = false;
    for (const RunStop* earlier : problems) {
      // Two stops are the same only if message and exit code both agree; one message with two
      // different exit codes is listed twice.
      seen = seen || (earlier->message == stop.message && earlier->exitCode == stop.exitCode);
    }
    if (!seen) problems.push_back(&stop);
  }
  for (const RunStop* stop : problems) {
    report.findings += "problem: " + stopText(*stop) + " (a run ends with " +
                       std::to_string(stop->exitCode) + ")\n";
  }
  const Warnings& warnings = state.run.warnings;
  for (const RunWarning& warning : warnings.kept) {
    const std::string place = warningPlace(warning);
    report.findings += "warning: " + (place.empty() ? "" : shownHostPath(place) + ": ") +
                       shownText(warning.text) + "\n";
  }
  // Warnings beyond those kept survive only as a number, yet they count in the total: 3 kept and 2
  // not kept give four lines here and "5 warnings" at the end.
  if (warnings.notKept > 0) {
    report.findings +=
        "warning: and " + groupedNumber(static_cast<int64_t>(warnings.notKept)) + " more\n";
  }
  const Settings& settings = state.settings;
  // Notes are shown but enter neither count, so a report with notes alone still ends with exit
  // code 0.
  if (!settings.controlFileNotes.notes.empty()) {
    const std::string controlFile =
        shownHostPath(state.run.host.files.hostPath(settings.controlFile));
    for (const ControlNote& note : settings.controlFileNotes.notes) {
      report.findings += "note: " + controlFile + " line " + std::to_string(note.lineNumber) +
                         ": " + shownText(note.text) + "\n";
    }
  }
  report.problems = static_cast<int>(problems.size());
  report.warnings = static_cast<int64_t>(warnings.kept.size() + warnings.notKept);
  report.lastLine = counted(report.problems, "problem", "problems") + ", " +
                    counted(report.warnings, "warning", "warnings") + "\n";
  // Problems outrank warnings: 1 problem and 4 warnings give failedExit, 0 and 4 give 1, and 0 and
  // 0 give 0.
  report.exitCode = report.problems > 0 ? failedExit : report.warnings > 0 ? 1 : 0;
  return report;
}

}  // namespace keldran
