// The log writer: one time-stamped line appended to the BBS log.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "run/run_state.h"

namespace keldran {

// Appends `text` as one line in the configured style. Writes nothing when no log file is set or
// a BBS node is active, and never passes a failure on: the first one of a run is a warning.
void writeLog(Run& run, const Settings& settings, std::string_view text);

// Appends `texts` as lines in one burst: one look for active-node markers and one open of the
// log for all of them, with the end-of-file mark dealt with once at the start. Each line is
// still a write of its own with its own time stamp, appended at the end whatever another writer
// added meanwhile. Nothing is written when a marker is present at the start; a failure drops the
// rest of the burst and is never passed on.
void writeLogLines(Run& run, const Settings& settings, std::span<const std::string> texts);

// For a run that completes an interrupted one: writes in one burst those of `texts` that the log
// does not already hold, in their order, after `from` (the log's length before the interrupted
// run's burst began, which an end-of-file mark may have moved back by up to 128 bytes). So a
// burst cut short by a kill is finished and no line of it is written twice.
void writeOwedLogLines(Run& run, const Settings& settings, std::span<const std::string> texts,
                       uint64_t from);

}  // namespace keldran
