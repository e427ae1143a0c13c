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

// Runs `program` with `arguments` in `directory`; the environment holds only PATH and
// `environment`. Standard output is a file, not a terminal.
ProgramResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const std::filesystem::path& directory,
                         const std::map<std::string, std::string>& environment = {});

}  // namespace keldran::testing
