/*
 * Turns a stop into its visible and recorded effects: bell, log, status frame, failure line and an
 * entry in `outcome.stops`. A preview can pile up several stops by passing each through stopRun,
 * and finalExitCode later picks the one that counts.
 */
#include "log/run_stop.h"

#include <string>

#include "io/text.h"
#include "log/write_log.h"
#include "run/error_text.h"
#include "run/status.h"
#include "run/step.h"

namespace keldran {

bool stopRun(Run& run, const Settings& settings, const Stop& stop) {
  if (stop.bell) soundBell(run);
  if (stop.report == Report::logThenShow) writeLog(run, settings, stop.message);
  if (stop.report != Report::none) showStatus(run, stop.message);
  if (stop.report == Report::showThenLog) writeLog(run, settings, stop.message);
  Outcome& outcome = run.outcome;
  const std::string noted(trimTrailingBlanks(stop.message));
  if (stop.exitCode == failedExit) {
    recordFailureLine(outcome, [&] {
      if (!stop.failureLine.empty()) return stop.failureLine;
      if (stop.about.empty()) return noted;
      return noted + ": " + run.host.files.hostPath(stop.about);
    });
  }
  std::string file = stop.hostFile;
  if (file.empty() && !stop.about.empty()) file = run.host.files.hostPath(stop.about);
  // `userFileReplaced` is copied as it stands now, so the record keeps the state at the time of
  // this stop.
  outcome.stops.push_back({noted, stop.exitCode, outcome.userFileReplaced, file, stop.reason});
  outcome.exitCode = stop.exitCode;
  return !run.previewing || !stop.previewGoesOn;
}

void goOnPastFailure(Run& run, const Settings& settings) {
  if (!run.previewing || !run.outcome.failure) return;
  const std::string message = failureReport(run);
  stopRun(run, settings,
          {.message = message,
           .report = Report::none,
           .previewGoesOn = true,
           .hostFile = run.outcome.failure->hostPath,
           .reason = failureHostReason(*run.outcome.failure)});
  // Cleared only after stopRun, whose arguments are read from this failure.
  run.outcome.failure.reset();
}

int16_t finalExitCode(const Run& run) {
  // Each stop overwrites `outcome.exitCode`: after stops with 3 and then 255 it holds 255, while a
  // preview still returns 3.
  if (run.previewing && !run.outcome.stops.empty()) return run.outcome.stops.front().exitCode;
  return run.outcome.exitCode;
}

}  // namespace keldran
