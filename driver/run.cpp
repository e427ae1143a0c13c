#include "driver/run.h"

#include <new>
#include <string>

#include "config/control_file.h"
#include "config/parameter_file.h"
#include "io/failure.h"
#include "io/replace_file.h"
#include "io/text.h"
#include "log/write_log.h"
#include "maintenance/maintenance.h"
#include "preview/html_page.h"
#include "preview/page_input.h"
#include "preview/report.h"
#include "purge/purge_users.h"
#include "run/error_text.h"
#include "run/run_stop.h"
#include "run/safety.h"
#include "run/status.h"

namespace keldran {

namespace {

// The driver's own stops: a message, logged and shown in the order the case asks for.
enum class Report { showOnly, logThenShow, showThenLog };

void stopRun(RunState& state, std::string_view message, Report order, bool bell,
             const std::string& dosPath = {}) {
  if (bell) soundBell(state);
  if (order == Report::logThenShow) writeLog(state, message);
  showStatus(state, message);
  if (order == Report::showThenLog) writeLog(state, message);
  runStopsHere(state, std::string(message), failedExit, dosPath);
}

// A preview notes a trapped failure as the stop it is in a run, and goes on without it.
void noteFailureInPreview(RunState& state) {
  if (!state.previewing || state.runErrorMessage.empty()) return;
  runStopsHere(state, state.runErrorMessage + std::string(occurredSuffix), failedExit);
  state.runErrorMessage.clear();
}

// The follow-on tasks, in their order, until one of them fails.
void runFollowOnTasks(RunState& state) {
  const bool slotsFreed = state.purgedSlotCount() > 0;
  struct Task {
    bool due;
    void (*run)(RunState&);
    // Noted for the preview, which tells a task that ran from one that did not; the trim notes
    // its own.
    bool* ran;
  };
  const Task tasks[] = {
      {slotsFreed, cleanLastReadFiles, &state.followOn.lastReadCleaned},
      {slotsFreed, cleanOfflineReaderFiles, &state.followOn.offlineReaderCleaned},
      {state.callerLogDays > 0, trimCallerLog, nullptr},
      {!state.callbackDir.empty(), packCallbackFile, &state.followOn.callbackPacked},
  };
  for (const Task& task : tasks) {
    if (!task.due) continue;
    if (task.ran != nullptr) *task.ran = true;
    task.run(state);
    if (state.runErrorMessage.empty()) continue;
    if (!state.previewing) return;
    noteFailureInPreview(state);
  }
}

void reportNothingPurged(RunState& state) {
  removeIfPresent(state.host.files, state.userFileBase + ".$$$");
  const std::string message =
      "No Purged Needed - " + printableText(state.userFileBase) + ".BBS Current";
  writeLog(state, message);
  showStatus(state, message);
  state.exitCode = 0;
}

// A run that kept root's rights changes files only where nobody else can move them away or
// change what it is told: the control file and MAX.PRM, and the directories that hold them and
// the user file (and every one above those), must be root's alone. False, after the stop, when
// one is not.
bool startingPointsAreRootsAlone(RunState& state, const std::string& controlPath) {
  Rights& rights = state.host.rights;
  const std::string userFile = state.userFileBase + ".BBS";
  std::string unsafe = rights.fileOthersMayChange(controlPath);
  if (unsafe.empty()) unsafe = rights.fileOthersMayChange(state.prmPath);
  for (const std::string& path : {controlPath, state.prmPath, userFile}) {
    if (unsafe.empty()) unsafe = rights.directoryOthersMayChange(path);
  }
  if (unsafe.empty()) return true;
  // Not logged: the log may lie in that very directory.
  constexpr std::string_view message = "Unsafe Directory - Run as the BBS Account";
  stopRun(state, message, Report::showOnly, false);
  state.failureLine = std::string(message) + ": " + unsafeDirectoryAdvice(unsafe);
  return false;
}

void runSteps(RunState& state, const std::string& argument) {
  showStatus(state, "Reading Control & PRM Files");
  // Started as root, the run takes the rights of the account that owns the tree, looking at each
  // starting point before anything is read from it.
  state.actingAsRoot = state.host.rights.isRoot();
  const std::string controlPath = controlFilePath(state.host.files, argument);
  takeOwnersRights(state, controlPath, true);
  takeOwnersRights(state, controlPath, false);
  if (!readControlFile(state, argument)) {
    // The control-file step's own account of its failure (the line that stopped it, or what
    // the host said), when it gave one, tells more than the screen's text for all of them.
    stopRun(state, "Keldran Control File Not Found", Report::showOnly, true, state.controlFile);
    return;
  }
  if (state.purgeRuleCount == 0) {
    stopRun(state, "Nothing to Do? - Check Your Config", Report::logThenShow, true);
    return;
  }
  if (!locateParameterFile(state)) {
    stopRun(state, "Cannot Find Environment 'MAXIMUS'", Report::logThenShow, true);
    return;
  }
  takeOwnersRights(state, state.prmPath, true);
  takeOwnersRights(state, state.prmPath, false);
  if (!state.host.files.exists(state.prmPath)) {
    stopRun(state, "MAX.PRM file NOT found", Report::showThenLog, false, state.prmPath);
    return;
  }
  readParameterFile(state);
  takeOwnersRights(state, state.userFileBase + ".BBS", true);
  if (state.actingAsRoot && !startingPointsAreRootsAlone(state, controlPath)) return;
  writeLog(state, "Starting Purge Process");
  if (!purgeUsers(state)) {
    // A preview goes on to the follow-on work when the pass had judged its users.
    if (!state.previewing || state.purgedCount == 0) return;
    noteFailureInPreview(state);
  }
  if (state.purgedCount > 0) {
    runFollowOnTasks(state);
  } else {
    reportNothingPurged(state);
  }
}

// Every run ends here: the failure, if any, then the closing line on the log and the screen.
int finishRun(RunState& state) {
  noteFailureInPreview(state);
  Console& console = state.host.console;
  console.setColour(colour::lightGrey, colour::black);
  if (!state.runErrorMessage.empty()) {
    const std::string message = state.runErrorMessage + std::string(occurredSuffix);
    writeLog(state, message);
    showStatus(state, message);
    state.exitCode = failedExit;
    console.setColour(colour::lightGrey, colour::black);
  }
  if (state.exitCode == failedExit && state.failureLine.empty()) {
    state.failureLine = "the run failed";
  }
  console.moveTo(20, 1);
  const std::string closing = "End [" + std::to_string(state.exitCode) + "]";
  writeLog(state, closing + "\r\n");
  console.write("Keldran: " + closing);
  console.lineEnd();
  return finalExitCode(state);
}

int runAll(RunState& state, const std::string& commandLine) {
  drawScreen(state);
  {
    LocationScope here{1001};
    try {
      runSteps(state, upperCase(trimLeadingBlanks(commandLine)));
    } catch (const StepFailure& failure) {
      state.exitCode = failedExit;
      recordFailure(state, failure);
    } catch (const std::bad_alloc&) {
      state.exitCode = failedExit;
      recordFailure(state, StepFailure{code::outOfMemory, 1001});
    }
  }
  return finishRun(state);
}

}  // namespace

int runKeldran(const Host& host, const std::string& commandLine, std::string* failureLine) {
  RunState state(host);
  const int exitCode = runAll(state, commandLine);
  if (failureLine != nullptr) *failureLine = state.failureLine;
  return exitCode;
}

Preview previewKeldran(const Host& host, const std::string& commandLine, bool withPage) {
  RunState state(host);
  state.previewing = true;
  state.countCallerLogMonths = withPage;
  Preview preview;
  preview.exitCode = runAll(state, commandLine);
  preview.report = previewReport(state);
  if (withPage) preview.page = htmlPage(pageInput(state));
  return preview;
}

}  // namespace keldran
