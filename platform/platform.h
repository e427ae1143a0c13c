// The services of the host that the program starts from: its clock, its environment, its real
// file system and rights, and the process's command line and standard streams. Nothing outside
// platform/ touches the host's system interfaces; each of these has one implementation per host.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "io/clock.h"
#include "io/console.h"
#include "io/directory_cache.h"
#include "io/environment.h"
#include "io/file_system.h"
#include "io/rights.h"

namespace keldran {

// The host's local time.
Clock& systemClock();

// The host's local time of the moment `unixSeconds` after 1970-01-01 00:00 UTC (a file's time);
// empty where the host cannot tell it.
std::optional<LocalTime> localTimeOf(int64_t unixSeconds);

Environment processEnvironment();

// What the sysop is to be told of how this host takes `environment`, as one line without its
// line end; empty when there is nothing to tell (on Windows: a drive map that is set is ignored).
std::string environmentNotice(const Environment& environment);

// The host's file system, with drive letters mapped through `environment` (KELDRAN_DRIVE_X) and
// the directories it reads kept in `listings`, the run's one directory cache; it keeps a
// reference to both. A host that finds every name itself keeps nothing there.
std::unique_ptr<FileSystem> makeRealFileSystem(const Environment& environment,
                                               DirectoryCache& listings);

// What tells whether the host path `hostPath` (as the sysop names a file) and another path name
// one entry: the identities of the entry and of what it leads to, its folder's, and its name.
EntrySignature entrySignature(const std::string& hostPath);

// The host's rights over the entries that `files` (the real file system) finds, with what it
// learns of directories kept in `listings`, the run's one directory cache; both must outlive the
// result.
std::unique_ptr<Rights> makeRealRights(FileSystem& files, DirectoryCache& listings);

// The host's own text for one of its error numbers ("No space left on device").
std::string systemErrorText(int systemError);

// The program's arguments after its name, as bytes in the form the program takes names and paths
// in (on Windows the OEM code page, split by the system's own rules).
std::vector<std::string> commandLineArguments(int argc, char** argv);

bool standardOutputIsTerminal();

// The terminal that standard output is (see standardOutputIsTerminal), for the live screen: ANSI
// sequences on a POSIX host, the console's own calls on Windows. `firstError` (which must outlive
// it) gets the host's error number of the first write that failed.
std::unique_ptr<Terminal> standardOutputTerminal(int& firstError);

// Writes all of `bytes` to standard output; 0 when that worked, else the host's error number
// for the failure (systemErrorText gives its text).
int writeStandardOutput(std::string_view bytes);
void writeStandardError(std::string_view bytes);

// Process-wide settings made once at start (a closed pipe must not kill the run mid-way).
void preparePlatform();

}  // namespace keldran
