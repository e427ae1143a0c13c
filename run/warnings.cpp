/*
 * Appends warnings to run.warnings.kept until keptWarnings entries are held; after that a warning
 * only raises notKept, so the record stays bounded. A line number of 0 marks a warning tied to no
 * control line, and warningPlace then gives the file alone. warningLines later turns the kept
 * entries, in the order they were met, and the count of the others into text.
 */
#include "run/warnings.h"

#include <utility>

#include "io/text.h"
#include "run/error_text.h"
#include "run/step.h"

namespace keldran {

void warn(Run& run, std::string file, std::string text) {
  Warnings& warnings = run.warnings;
  if (warnings.kept.size() >= keptWarnings) {
    ++warnings.notKept;
    return;
  }
  warnings.kept.push_back({std::move(file), 0, std::move(text)});
}

void warnOfControlLine(Run& run, const std::string& controlFile, int64_t line, std::string text) {
  Warnings& warnings = run.warnings;
  if (warnings.kept.size() >= keptWarnings) {
    ++warnings.notKept;
    return;
  }
  warnings.kept.push_back({controlFile, line, std::move(text)});
}

bool warningKept(const Run& run) {
  return run.warnings.kept.size() < keptWarnings;
}

void warnOfFailure(Run& run, const StepFailure& failure, const std::string& dosPath,
                   std::string_view consequence) {
  std::string file = failure.hostPath;
  // A failure without a system call names the error as the screen would.
  std::string what = failureHostReason(failure);
  if (what.empty()) {
    what = errorText(run.host.edition.buildLetter, failure.errorCode, failure.locationNumber);
  }
  // Only a failure that names no host file falls back on the caller's DOS path, translated here.
  if (file.empty()) file = run.host.files.hostPath(dosPath);
  warn(run, std::move(file), what + "; " + std::string(consequence));
}

std::string warningPlace(const RunWarning& warning) {
  if (warning.controlLine == 0) return warning.file;
  return warning.file + " line " + std::to_string(warning.controlLine);
}

std::vector<std::string> warningLines(const Warnings& warnings) {
  std::vector<std::string> lines;
  for (const RunWarning& warning : warnings.kept) {
    const std::string place = warningPlace(warning);
    // Without a place its colon goes too, leaving "warning: " and the text.
    lines.push_back("warning: " + (place.empty() ? "" : place + ": ") + warning.text);
  }
  if (warnings.notKept > 0) {
    lines.push_back("warning: and " + groupedNumber(static_cast<int64_t>(warnings.notKept)) +
                    " more");
  }
  return lines;
}

}  // namespace keldran
