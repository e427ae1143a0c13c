// The one way a run stops: the stop is shown and logged as it asks, noted in the outcome with
// its exit code and, for a stop that fails the run, its failure line. A real run then stops,
// while a preview goes on past the stops that leave it something to read and decide.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "run/run_state.h"

namespace keldran {

// How a stop's message reaches the screen and the log.
enum class Report {
  none,         // only noted: a preview's account of a failure it goes on past
  show,         // the status frame only
  showThenLog,  // the status frame, then the log
  logThenShow,  // the log, then the status frame
};

struct Stop {
  std::string_view message;
  int16_t exitCode = failedExit;
  Report report = Report::show;
  bool bell = false;           // sounded before the message is shown
  bool previewGoesOn = false;  // a preview notes the stop and goes on past it
  // The DOS path the stop is about: the failure line ends with its host path.
  std::string about = {};
  // The failure line in full, where the stop says more than its message and path.
  std::string failureLine = {};
  // For the record of the stop (RunStop): the host path it is about, where no DOS path names
  // it, and why.
  std::string hostFile = {};
  std::string reason = {};
};

// Makes the stop. The outcome notes the message (trailing blanks left out), the exit code,
// whether the user file had been replaced, the host file and the reason; a stop with exit code
// 255 records its failure line
// (run/step.h has the rule): `failureLine`, or the message and the host path of `about`
// ("MAX.PRM file NOT found: /srv/max/MAX.PRM"). True when the caller must end its step here:
// always in a run, and in a preview unless it goes on past this stop.
bool stopRun(Run& run, const Settings& settings, const Stop& stop);

// In a preview, the failure recorded in the step that just ended becomes a noted stop
// ("... Occured", exit 255) and the preview goes on without it. Nothing in a run, which reports
// its failure when it ends.
void goOnPastFailure(Run& run, const Settings& settings);

// The exit code the run ends with: the first stop's in a preview that went on past it.
int16_t finalExitCode(const Run& run);

}  // namespace keldran
