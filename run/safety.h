// What a run started as root may do, and the warnings that say what it left alone.
//
// A run as root takes the rights of the account that owns the BBS tree (see takeOwnersRights),
// so it can do no more than the BBS itself. Only when root owns every starting point does it keep
// root's rights, and then it changes nothing in a directory that anyone but root may change.
#pragma once

#include <string>
#include <string_view>

#include "run/run_state.h"

namespace keldran {

// While the run still has root's rights, takes for good those of the owner of `path` (the entry
// itself when `directoryOfPath` is false, else the directory that holds it) when that owner is
// not root. Nothing happens when the entry does not exist or the run is not root. The account
// taken is noted in the run's root checks.
void takeOwnersRights(Run& run, const std::string& path, bool directoryOfPath);

// True when the run may create, write, rename or delete in the directory that holds `path`:
// always, unless the run acts as root and someone else may change that directory or one above
// it. Then the first refusal for that directory warns once (run/warnings.h), ending the warning
// with `consequence` ("the log is not written", "the last-read file is left alone").
bool mayChangeIn(Run& run, const std::string& path, std::string_view consequence);

// Before the file at `path` is replaced by a new one: when the new file's group differs from the
// group of the file there now, warns once, naming the file and both groups.
void warnOfGroupChange(Run& run, const std::string& path);

// The DOS directory that holds `path`: all before its last component (lastComponentStart).
std::string dosDirectoryOf(const std::string& path);

// The advice of the warning and of the stop for a directory that others may change.
std::string unsafeDirectoryAdvice(const std::string& hostDirectory);

}  // namespace keldran
