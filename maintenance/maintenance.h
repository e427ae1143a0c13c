// The follow-on tasks after a purge that removed users. Each reports a failure only through
// runErrorMessage.
#pragma once

#include <string>

#include "run/run_state.h"

namespace keldran {

// Zeroes the removed users' slots in every message area's last-read file and shortens them.
void cleanLastReadFiles(RunState& state);

// Deletes the removed users' off-line reader data files.
void cleanOfflineReaderFiles(RunState& state);

// Drops the leading calls older than callerLogDays from the caller log.
void trimCallerLog(RunState& state);

// Drops the entries of callers who are no longer users from the call-back file.
void packCallbackFile(RunState& state);

// The call-back file that a CALLBACK value (its directory or the file's full path) names.
std::string callbackFileOf(const std::string& callbackDir);

}  // namespace keldran
