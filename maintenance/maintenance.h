// The follow-on tasks after a purge that removed users. Each is a step of its own: it reads the
// settings and what the purge pass left, and writes its figures.
#pragma once

#include <string>
#include <vector>

#include "io/replace_file.h"
#include "run/run_state.h"

namespace keldran {

// Zeroes the removed users' slots in every message area's last-read file and shortens them. A
// file or an area that fails is left as it is; the task itself never fails.
StepEnd cleanLastReadFiles(Run& run, const Settings& settings, const PurgeResult& purge,
                           FollowOnFigures& figures);

// The last-read file of every area in the message area file, in its order, as the cleaning finds
// them (DOS paths); an area whose record cannot be read is passed over. Fails as the cleaning
// does when the area file cannot be opened or read.
std::vector<std::string> lastReadFilesOf(FileSystem& files, const std::string& areaDataFile);

// Deletes the removed users' off-line reader data files, or moves them into the undo folder.
// All but the first may still be going beside the steps after this one when it returns: the
// task ends in finishOfflineReaderFiles.
StepEnd cleanOfflineReaderFiles(Run& run, const Settings& settings, const PurgeResult& purge,
                                FollowOnFigures& figures);

// Waits for the off-line reader data files that cleanOfflineReaderFiles left being deleted or
// moved, makes the moves durable and notes the task done, or fails it at its own location when
// one of them could not be deleted or moved (the run's failure unless one was recorded
// already). ok when nothing was left.
StepEnd finishOfflineReaderFiles(Run& run, const Settings& settings, FollowOnFigures& figures);

// The off-line reader data file of `slot` in `directory` (ending in a separator): the slot's
// 16-bit value as 8 upper-case hexadecimal digits with ".DAT".
std::string offlineReaderFileOf(const std::string& directory, int16_t slot);

// Drops the leading calls older than callerLogDays from the caller log. An unreadable date is
// judged by the age judged before it (for the first, the purge pass's last), the log is
// replaced all the same, and the task then ends failed with that date's failure.
StepEnd trimCallerLog(Run& run, const Settings& settings, const PurgeResult& purge,
                      FollowOnFigures& figures);

// Drops the entries of callers who are no longer users from the call-back file.
StepEnd packCallbackFile(Run& run, const Settings& settings, const PurgeResult& purge,
                         FollowOnFigures& figures);

// The call-back file that a CALLBACK value (its directory or the file's full path) names.
std::string callbackFileOf(const std::string& callbackDir);

// The live file, the backup and the work file of the caller log and of the call-back file.
ReplacementNames callerLogFiles(const Settings& settings);
ReplacementNames callbackFiles(const Settings& settings);

}  // namespace keldran
