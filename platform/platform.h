// The services of the host that the program starts from: its clock, its environment, its real
// file system and rights, and the process's command line and standard streams. Nothing outside
// platform/ touches the host's system interfaces; each of these has one implementation per host.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "io/clock.h"
#include "io/environment.h"
#include "io/file_system.h"
#include "io/rights.h"

namespace keldran {

// The host's local time.
Clock& systemClock();

Environment processEnvironment();

// What the sysop is to be told of how this host takes `environment`, as one line without its
// line end; empty when there is nothing to tell (on Windows: a drive map that is set is ignored).
std::string environmentNotice(const Environment& environment);

// Where a DOS path leads on this host and what stands there; looks only, changes nothing.
struct PathFacts {
  std::string hostPath;
  bool exists = false;     // an entry of any kind
  bool directory = false;  // the entry is a directory
  bool readOnly = false;   // the entry has no write bit
};
PathFacts lookUpPath(const std::string& dosPath, const Environment& environment);

// The host's file system, with drive letters mapped through `environment` (KELDRAN_DRIVE_X),
// which it keeps a reference to.
std::unique_ptr<FileSystem> makeRealFileSystem(const Environment& environment);

// The host's rights, with drive letters mapped through `environment`, which it keeps a reference
// to.
std::unique_ptr<Rights> makeRealRights(const Environment& environment);

// The host's own text for one of its error numbers ("No space left on device").
std::string systemErrorText(int systemError);

// The program's arguments after its name, as bytes in the form the program takes names and paths
// in (on Windows the OEM code page, split by the system's own rules).
std::vector<std::string> commandLineArguments(int argc, char** argv);

bool standardOutputIsTerminal();

// Writes all of `bytes` to standard output; 0 when that worked, else the host's error number
// for the failure (systemErrorText gives its text).
int writeStandardOutput(std::string_view bytes);
void writeStandardError(std::string_view bytes);

// Process-wide settings made once at start (a closed pipe must not kill the run mid-way).
void preparePlatform();

}  // namespace keldran
