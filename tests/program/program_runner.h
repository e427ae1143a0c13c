// Runs a built program as a batch file or cron would: in a directory, with a chosen
// environment, output captured.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace keldran::testing {

struct ProgramResult {
  int exitCode = -1;
  std::string standardOutput;
  std::string standardError;
};

// Where the program's standard output goes.
enum class Output {
  file,        // a file, read back into standardOutput
  closedPipe,  // a pipe whose reader has gone, as in `keldran DIR | true`
  fullDevice,  // /dev/full: every write fails with "No space left on device"
  closed,      // no standard output at all
};

struct RunOptions {
  Output output = Output::file;
  int user = -1;  // run as this user and group id (from root); -1: as the tests run
};

// Runs `program` with `arguments` in `directory`; the environment holds only PATH and
// `environment`. Standard output is not a terminal.
ProgramResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const std::filesystem::path& directory,
                         const std::map<std::string, std::string>& environment = {},
                         const RunOptions& options = {});

// The user id of nobody, for runs that must not be root.
inline constexpr int nobody = 65534;

// The lines of the plain screen dump the program writes when its output is not a terminal.
std::vector<std::string> screenLines(const std::string& dump);

// What stands on a dump line from `column` (from 1) on; the frame glyphs take several bytes in
// UTF-8, so columns are counted in characters.
std::string screenText(const std::string& line, int column);

}  // namespace keldran::testing
