#include "driver/run.h"

#include <string>
#include <utility>
#include <vector>

#include "config/control_file.h"
#include "config/parameter_file.h"
#include "driver/recovery.h"
#include "driver/undo.h"
#include "io/replace_file.h"
#include "io/text.h"
#include "log/run_stop.h"
#include "log/write_log.h"
#include "maintenance/maintenance.h"
#include "purge/purge_users.h"
#include "run/error_text.h"
#include "run/journal.h"
#include "run/safety.h"
#include "run/status.h"
#include "run/step.h"
#include "run/warnings.h"

namespace keldran {

namespace {

// The follow-on tasks, in their order, until one of them fails.
void runFollowOnTasks(RunState& state) {
  Run& run = state.run;
  const Settings& settings = state.settings;
  const bool slotsFreed = state.purge.purgedSlotCount() > 0;
  using Task = StepEnd (*)(Run&, const Settings&, const PurgeResult&, FollowOnFigures&);
  const std::pair<bool, Task> tasks[] = {
      {slotsFreed, cleanLastReadFiles},
      {slotsFreed, cleanOfflineReaderFiles},
      {settings.callerLogDays > 0, trimCallerLog},
      {!settings.callbackDir.empty(), packCallbackFile},
  };
  for (const auto& [due, task] : tasks) {
    if (!due) continue;
    if (task(run, settings, state.purge, state.followOn) != StepEnd::failed) continue;
    if (!run.previewing) break;
    goOnPastFailure(run, settings);
  }
  // The off-line reader files may still be going beside the tasks after theirs.
  finishOfflineReaderFiles(run, settings, state.followOn);
}

void reportNothingPurged(RunState& state) {
  const Settings& settings = state.settings;
  removeIfPresent(state.run.host.files, settings.userFileBase + ".$$$");
  const std::string message =
      "No Purged Needed - " + printableText(settings.userFileBase) + ".BBS Current";
  writeLog(state.run, settings, message);
  showStatus(state.run, message);
  state.run.outcome.exitCode = 0;
}

// A run that kept root's rights changes files only where nobody else can move them away or
// change what it is told: the control file and MAX.PRM, and the directories that hold them and
// the user file (and every one above those), must be root's alone. False, after the stop, when
// one is not.
bool startingPointsAreRootsAlone(RunState& state, const std::string& controlPath) {
  const Settings& settings = state.settings;
  Rights& rights = state.run.host.rights;
  const std::string userFile = settings.userFileBase + ".BBS";
  std::string unsafe = rights.fileOthersMayChange(controlPath);
  if (unsafe.empty()) unsafe = rights.fileOthersMayChange(settings.prmPath);
  for (const std::string& path : {controlPath, settings.prmPath, userFile}) {
    if (unsafe.empty()) unsafe = rights.directoryOthersMayChange(path);
  }
  if (unsafe.empty()) return true;
  // Not logged: the log may lie in that very directory.
  constexpr std::string_view message = "Unsafe Directory - Run as the BBS Account";
  const std::string advice = unsafeDirectoryAdvice(unsafe);
  stopRun(state.run, settings,
          {.message = message,
           .failureLine = std::string(message) + ": " + advice,
           .hostFile = unsafe,
           .reason = advice.substr(unsafe.size() + 1)});
  return false;
}

// A real run keeps a journal beside the user file (run/journal.h), and undo data unless the
// control file says UNDO N; the names of its undo files begin with its start time (made unique
// against the last run's once its journal is read, see completeInterruptedRun).
void startJournalling(RunState& state) {
  Run& run = state.run;
  const Settings& settings = state.settings;
  JournalState& journal = run.journal;
  journal.enabled = true;
  journal.path = journalPathOf(settings.userFileBase);
  journal.undoFolder = undoFolderOf(settings.userFileBase);
  journal.userFile = settings.userFileBase + ".BBS";
  journal.keepUndo = settings.keepUndoData;
  const LocalTime start = run.host.clock.now();
  journal.start = start;
  journal.undoPrefix = zeroPadded(static_cast<uint64_t>(start.year), 4) +
                       zeroPadded(static_cast<uint64_t>(start.month), 2) +
                       zeroPadded(static_cast<uint64_t>(start.day), 2) +
                       zeroPadded(static_cast<uint64_t>(start.hour), 2) +
                       zeroPadded(static_cast<uint64_t>(start.minute), 2) +
                       zeroPadded(static_cast<uint64_t>(start.second), 2);
}

// The run lock, taken before anything of the tree is judged or changed. Another run that holds
// it stops this one in the status frame the pass would draw.
StepEnd lockTheRun(RunState& state) {
  Run& run = state.run;
  const ScreenState before = run.screen;
  advanceStatusBox(run);
  const StepEnd locked = runStep(run, Location::purgePass,
                                 [&] { return takeRunLock(run, state.settings, state.purge); });
  if (locked == StepEnd::ok) run.screen = before;
  return locked;
}

// The driver's own stops, each before anything is changed.
void stopBeforePurge(RunState& state, std::string_view message, Report report, bool bell,
                     const std::string& about = {}, const std::string& reason = {}) {
  stopRun(state.run, state.settings,
          {.message = message, .report = report, .bell = bell, .about = about, .reason = reason});
}

// The control file and the parameter file, read as a run reads them, with the checks of a run
// as root. An undo needs no purge rules.
StepEnd readSettings(RunState& state, const std::string& argument, bool needRules) {
  Run& run = state.run;
  Settings& settings = state.settings;
  showStatus(run, "Reading Control & PRM Files");
  // Started as root, the run takes the rights of the account that owns the tree, looking at each
  // starting point before anything is read from it.
  run.root.actingAsRoot = run.host.rights.isRoot();
  const std::string controlPath = controlFilePath(run.host.files, argument);
  takeOwnersRights(run, controlPath, true);
  takeOwnersRights(run, controlPath, false);
  if (readControlFile(run, settings, argument) != StepEnd::ok) {
    // The control-file step's own account of its failure (the line that stopped it, or what
    // the host said), when it gave one, tells more than the screen's text for all of them.
    stopBeforePurge(state, "Keldran Control File Not Found", Report::show, true,
                    settings.controlFile, run.outcome.failureLine);
    return StepEnd::stopped;
  }
  if (needRules && settings.purgeRuleCount == 0) {
    stopBeforePurge(state, "Nothing to Do? - Check Your Config", Report::logThenShow, true);
    return StepEnd::stopped;
  }
  if (!locateParameterFile(run.host.environment, settings)) {
    stopBeforePurge(state, "Cannot Find Environment 'MAXIMUS'", Report::logThenShow, true);
    return StepEnd::stopped;
  }
  takeOwnersRights(run, settings.prmPath, true);
  takeOwnersRights(run, settings.prmPath, false);
  if (!run.host.files.exists(settings.prmPath)) {
    stopBeforePurge(state, "MAX.PRM file NOT found", Report::showThenLog, false, settings.prmPath);
    return StepEnd::stopped;
  }
  // The parameter file is read as a step of its own, at the run's location.
  const StepEnd parameters = runStep(run, Location::run, [&] {
    readParameterFile(run.host.files, settings);
    return StepEnd::ok;
  });
  if (parameters != StepEnd::ok) return parameters;
  takeOwnersRights(run, settings.userFileBase + ".BBS", true);
  if (run.root.actingAsRoot && !startingPointsAreRootsAlone(state, controlPath)) {
    return StepEnd::stopped;
  }
  return StepEnd::ok;
}

// An undo that was cut short must be completed before a run judges the user file again: the
// pair of user and extension files may be split until it is.
bool stopsForPendingUndo(RunState& state) {
  Run& run = state.run;
  if (!undoPending(run.host.files, state.settings)) return false;
  constexpr std::string_view message = "Interrupted Run Needs Repair";
  stopRun(run, state.settings,
          {.message = message,
           .report = Report::showThenLog,
           .failureLine = std::string(message) + ": an undo was cut short; run " +
                          std::string(run.host.edition.programName) +
                          " --undo to complete it, then run again"});
  return true;
}

StepEnd runSteps(RunState& state, const std::string& argument) {
  Run& run = state.run;
  const Settings& settings = state.settings;
  if (const StepEnd read = readSettings(state, argument, true); read != StepEnd::ok) return read;
  writeLog(run, settings, "Starting Purge Process");
  run.outcome.undoData.kept = settings.keepUndoData;
  if (!run.previewing) {
    // Under the run lock, a run that was cut short is completed before this one does its own.
    startJournalling(state);
    if (const StepEnd locked = lockTheRun(state); locked != StepEnd::ok) return locked;
    if (stopsForPendingUndo(state)) return StepEnd::stopped;
    if (const StepEnd completed = completeInterruptedRun(state); completed != StepEnd::ok) {
      return completed;
    }
  } else {
    foretellInterruptedRun(state);
  }
  if (const StepEnd purge = purgeUsers(run, settings, state.purge); purge != StepEnd::ok) {
    // A preview goes on to the follow-on work when the pass had judged its users.
    if (!run.previewing || state.purge.purgedCount == 0) return purge;
    goOnPastFailure(run, settings);
  }
  if (state.purge.purgedCount > 0) {
    runFollowOnTasks(state);
  } else {
    reportNothingPurged(state);
  }
  return StepEnd::ok;
}

// The undo of the last run: the settings as a run reads them, the run lock, then the undo in a
// status frame of its own.
StepEnd undoSteps(RunState& state, const std::string& argument, std::vector<std::string>* report) {
  Run& run = state.run;
  if (const StepEnd read = readSettings(state, argument, false); read != StepEnd::ok) return read;
  if (!run.previewing) {
    startJournalling(state);
    if (const StepEnd locked = lockTheRun(state); locked != StepEnd::ok) return locked;
  }
  return undoLastRun(state, report);
}

// Every run ends here: the failure, if any, then the closing line on the log and the screen.
int finishRun(RunState& state) {
  Run& run = state.run;
  goOnPastFailure(run, state.settings);
  // The earlier run's undo data, deleted beside the steps, is gone before the run lock is.
  for (const StepFailure& failure : run.host.files.finishBeside(Beside::earlierUndoData)) {
    warnOfFailure(run, failure, failure.hostPath,
                  "this earlier run's undo data stays until the next run deletes it");
  }
  Console& console = run.host.console;
  console.setColour(colour::lightGrey, colour::black);
  if (run.outcome.failure) {
    const std::string message = failureReport(run);
    stopRun(run, state.settings,
            {.message = message,
             .report = Report::logThenShow,
             .hostFile = run.outcome.failure->hostPath,
             .reason = failureHostReason(*run.outcome.failure)});
    console.setColour(colour::lightGrey, colour::black);
  }
  if (run.outcome.exitCode == failedExit) {
    recordFailureLine(run.outcome, [] { return std::string("the run failed"); });
  }
  // The run's own journal says it is done unless a failure ended it: the next run completes it.
  try {
    if (run.journal.ownRun && !run.outcome.failure && run.outcome.exitCode != failedExit) {
      addJournalRecord(run, JournalEntry::runDone, {}, false);
    }
    closeJournal(run);
  } catch (const StepFailure&) {
  }
  run.journal.file.reset();
  console.moveTo(20, 1);
  const std::string closing = "End [" + std::to_string(run.outcome.exitCode) + "]";
  writeLog(run, state.settings, closing + "\r\n");
  console.write("Keldran: " + closing);
  console.lineEnd();
  return finalExitCode(run);
}

}  // namespace

int runWhole(RunState& state, const std::string& commandLine) {
  drawScreen(state.run);
  runStep(state.run, Location::run,
          [&] { return runSteps(state, upperCase(trimLeadingBlanks(commandLine))); });
  return finishRun(state);
}

int undoWhole(RunState& state, const std::string& commandLine, std::vector<std::string>* report) {
  drawScreen(state.run);
  runStep(state.run, Location::run,
          [&] { return undoSteps(state, upperCase(trimLeadingBlanks(commandLine)), report); });
  return finishRun(state);
}

int undoKeldran(const Host& host, const std::string& commandLine, std::string* failureLine) {
  RunState state(host);
  const int exitCode = undoWhole(state, commandLine);
  if (failureLine != nullptr) *failureLine = state.run.outcome.failureLine;
  return exitCode;
}

int runKeldran(const Host& host, const std::string& commandLine, std::string* failureLine) {
  RunState state(host);
  const int exitCode = runWhole(state, commandLine);
  if (failureLine != nullptr) *failureLine = state.run.outcome.failureLine;
  return exitCode;
}

}  // namespace keldran
