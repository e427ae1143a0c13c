/*
 * Finds node markers by wildcard in maxDir and turns their last-write times into warnings. One
 * function answers only whether a marker exists. The other looks again, warns of each match and
 * returns a host path for the caller to show. A flag in the run's warning state keeps the warnings
 * to one round per run.
 */
#include "run/active_node.h"

#include <string>
#include <string_view>
#include <vector>

#include "run/packed_date.h"
#include "run/warnings.h"

namespace keldran {

namespace {

constexpr std::string_view cause = "a node is running, or a node that crashed left it";

// Adds the plural s for any count but 1. The callers below divide only after a threshold test, so
// the count is at least 1: 5400 seconds gives "1 hour".
std::string counted(int64_t count, const char* unit) {
  return std::to_string(count) + " " + unit + (count == 1 ? "" : "s");
}

// How long ago a marker written at `written` was left, as of `now`.
std::string ageText(const LocalTime& now, const std::optional<LocalTime>& written) {
  if (!written) return "of an unknown age";
  const int64_t seconds = secondsBetween(*written, now);
  if (seconds < 0) return "dated after the clock's time";
  if (seconds >= 86400) return "left " + counted(seconds / 86400, "day") + " ago";
  if (seconds >= 3600) return "left " + counted(seconds / 3600, "hour") + " ago";
  if (seconds >= 60) return "left " + counted(seconds / 60, "minute") + " ago";
  return "left less than a minute ago";
}

}  // namespace

bool activeNodePresent(FileSystem& files, const Settings& settings) {
  return files.existsAfresh(settings.maxDir + "ACTIVE*.BBS");
}

std::string warnOfActiveNodes(Run& run, const Settings& settings) {
  FileSystem& files = run.host.files;
  const std::string pattern = settings.maxDir + "ACTIVE*.BBS";
  const std::vector<std::string> names = files.describe(pattern).matches;
  // A marker that came and went between the look that stopped the run and this one.
  if (names.empty()) {
    const std::string where = files.hostPath(pattern);
    if (!run.warnings.activeNodeWarned)
      warn(run, where, "an active-node marker: " + std::string(cause));
    run.warnings.activeNodeWarned = true;
    return where;
  }
  std::string first;
  const LocalTime now = run.host.clock.now();
  // The flag is set only after this loop, so every marker of the first round gets its warning; a
  // later call describes just the first marker, for the return value.
  for (const std::string& name : names) {
    const EntryDescription marker = files.describe(settings.maxDir + name);
    if (first.empty()) first = marker.hostPath;
    if (run.warnings.activeNodeWarned) break;
    warn(run, marker.hostPath,
         "an active-node marker, " + ageText(now, marker.modified) + ": " + std::string(cause));
  }
  run.warnings.activeNodeWarned = true;
  return first;
}

}  // namespace keldran
