#include "driver/run.h"

#include <new>
#include <string>

#include "config/control_file.h"
#include "config/parameter_file.h"
#include "log/write_log.h"
#include "maintenance/maintenance.h"
#include "platform/failure.h"
#include "platform/replace_file.h"
#include "platform/text.h"
#include "purge/purge_users.h"
#include "run/error_text.h"
#include "run/safety.h"
#include "run/status.h"

namespace keldran {

namespace {

// The driver's own stops: a message, logged and shown in the order the case asks for.
enum class Report { showOnly, logThenShow, showThenLog };

void stopRun(RunState& state, std::string_view message, Report order, bool bell) {
  if (bell) soundBell(state);
  if (order == Report::logThenShow) writeLog(state, message);
  showStatus(state, message);
  if (order == Report::showThenLog) writeLog(state, message);
  state.exitCode = failedExit;
}

// The follow-on tasks, in their order, until one of them fails.
void runFollowOnTasks(RunState& state) {
  const bool slotsFreed = state.purgedSlotCount() > 0;
  struct Task {
    bool due;
    void (*run)(RunState&);
  };
  const Task tasks[] = {
      {slotsFreed, cleanLastReadFiles},
      {slotsFreed, cleanOfflineReaderFiles},
      {state.callerLogDays > 0, trimCallerLog},
      {!state.callbackDir.empty(), packCallbackFile},
  };
  for (const Task& task : tasks) {
    if (!task.due) continue;
    task.run(state);
    if (!state.runErrorMessage.empty()) return;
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

// A run that kept root's rights changes files only where nobody else can move them away: the
// directories that hold the control file, MAX.PRM and the user file (and every one above them)
// must be root's alone. False, after the stop, when one is not.
bool startingPointsAreRootsAlone(RunState& state, const std::string& controlPath) {
  const std::string userFile = state.userFileBase + ".BBS";
  for (const std::string& path : {controlPath, state.prmPath, userFile}) {
    const std::string unsafe = state.host.rights.directoryOthersMayChange(path);
    if (unsafe.empty()) continue;
    // Not logged: the log may lie in that very directory.
    stopRun(state, "Unsafe Directory - Run as the BBS Account", Report::showOnly, false);
    warn(state, unsafeDirectoryAdvice(unsafe));
    return false;
  }
  return true;
}

void runSteps(RunState& state, const std::string& argument) {
  showStatus(state, "Reading Control & PRM Files");
  // Started as root, the run takes the rights of the account that owns the tree, looking at each
  // starting point before anything is read from it.
  state.actingAsRoot = state.host.rights.isRoot();
  const std::string controlPath = controlFilePath(argument);
  takeOwnersRights(state, controlPath, true);
  takeOwnersRights(state, controlPath, false);
  if (!readControlFile(state, argument)) {
    stopRun(state, "Keldran Control File Not Found", Report::showOnly, true);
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
    stopRun(state, "MAX.PRM file NOT found", Report::showThenLog, false);
    return;
  }
  readParameterFile(state);
  takeOwnersRights(state, state.userFileBase + ".BBS", true);
  if (state.actingAsRoot && !startingPointsAreRootsAlone(state, controlPath)) return;
  writeLog(state, "Starting Purge Process");
  if (!purgeUsers(state)) return;
  if (state.purgedCount > 0) {
    runFollowOnTasks(state);
  } else {
    reportNothingPurged(state);
  }
}

// Every run ends here: the failure, if any, then the closing line on the log and the screen.
int finishRun(RunState& state) {
  Console& console = state.host.console;
  console.setColour(colour::lightGrey, colour::black);
  if (!state.runErrorMessage.empty()) {
    const std::string message = state.runErrorMessage + " Occured";
    writeLog(state, message);
    showStatus(state, message);
    state.exitCode = failedExit;
    console.setColour(colour::lightGrey, colour::black);
  }
  console.moveTo(20, 1);
  const std::string closing = "End [" + std::to_string(state.exitCode) + "]";
  writeLog(state, closing + "\r\n");
  console.write("Keldran: " + closing);
  console.lineEnd();
  return state.exitCode;
}

}  // namespace

int runKeldran(const Host& host, const std::string& commandLine) {
  RunState state(host);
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

}  // namespace keldran
