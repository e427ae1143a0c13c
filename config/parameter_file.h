// The BBS parameter file MAX.PRM and the paths derived from it.
#pragma once

#include <cstdint>
#include <string>

#include "io/environment.h"
#include "io/file_system.h"
#include "run/run_state.h"

namespace keldran {

inline constexpr size_t parameterBlockSize = 829;

// Takes prmPath from "MAXIMUS" when the control file gave no MAXDIR and derives maxDir from it.
// False when the variable is missing or empty.
bool locateParameterFile(const Environment& environment, Settings& settings);

// Reads the parameter block of prmPath and derives logFile (unless set), userFileBase,
// callerLogBase, areaDataFile and olrDataDir. The driver runs it as a step of its own.
void readParameterFile(FileSystem& files, Settings& settings);

// The NUL-terminated string at `position` of the open parameter file (fails with 5 at 2002
// when its 255 bytes hold no NUL).
std::string readParameterString(File& file, uint32_t position);

}  // namespace keldran
