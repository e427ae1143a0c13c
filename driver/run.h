// The run from start to exit code.
#pragma once

#include <functional>
#include <string>

#include "run/run_state.h"

namespace keldran {

// Runs the whole sequence with `argument` as the command line delivers it and returns the exit
// code: 0, 5 or 255. The screen is left in host.console. After a run that ends with 255,
// `failureLine` (when given) receives what the run's line on standard error says.
int runKeldran(const Host& host, const std::string& argument, std::string* failureLine = nullptr);

struct Preview {
  int exitCode = 0;    // the one a run would end with
  std::string report;  // plain text for standard output
  std::string page;    // the HTML page, when asked for
};

// Reads and decides as a run does, through host.files, which must change nothing (see
// io/recording_file_system.h), and reports what a run would do; with `withPage` it also
// draws the page of the same figures. `afterSteps`, when given, is called once the steps are
// done and before the report and the page are made of what they recorded.
Preview previewKeldran(const Host& host, const std::string& argument, bool withPage = false,
                       const std::function<void()>& afterSteps = {});

}  // namespace keldran
