// What the tests that run the programs share: the sample BBS tree written by the sample tool, the
// names of what a run over it removes, and what to look for in what a program wrote.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "io/text.h"
#include "tests/program/program_runner.h"
#include "tests/support/test_support.h"
#include "tools/sample/sample_bbs.h"

namespace keldran::testing {

// Writes the sample BBS tree into `dir` (new or empty) with the sample tool.
inline void writeSample(const std::filesystem::path& dir) {
  ProgramResult made = runProgram(KELDRAN_SAMPLE_TOOL, {dir.string()}, dir.parent_path());
  ASSERT_EQ(made.exitCode, 0) << made.standardError;
}
inline void writeSample(const TempDir& dir) {
  writeSample(dir.path());
}

// The slots (from 1) of the users that a run over the sample removes.
inline std::vector<size_t> removedSlots() {
  std::vector<size_t> slots;
  const auto users = sample::sampleUsers();
  for (size_t slot = 1; slot <= users.size(); ++slot) {
    if (users[slot - 1].removed) slots.push_back(slot);
  }
  return slots;
}

// The sample's off-line reader data file of the user in `slot`: "olr/dats/0000000c.dat".
inline std::string dataFileName(size_t slot) {
  char name[32];
  std::snprintf(name, sizeof name, "olr/dats/%08zx.dat", slot);
  return name;
}

// The tree-relative name of the sample's file that a DOS path in a report names (the tree is all
// lower case): "MSG\GENERAL\LASTREAD.BBS" is "msg/general/lastread.bbs".
inline std::string treeName(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  std::transform(path.begin(), path.end(), path.begin(), lowerLetter);
  if (path.starts_with("./")) path.erase(0, 2);
  return path;
}

// The warning lines of a program's standard error, with the path of `tree` written "TREE", "/"
// for every "\\", and the reason of a refusal left out ("cannot write: Permission denied;" is
// "cannot write;"): what a run and a preview, or two hosts, say alike.
inline std::vector<std::string> warningsOf(const std::string& standardError,
                                           const std::filesystem::path& tree) {
  std::vector<std::string> warnings;
  const std::string path = tree.string();
  for (std::string line : textLines(standardError)) {
    if (line.find(": warning: ") == std::string::npos) continue;
    for (size_t at; (at = line.find(path)) != std::string::npos;)
      line.replace(at, path.size(), "TREE");
    std::replace(line.begin(), line.end(), '\\', '/');
    line = std::regex_replace(line, std::regex("cannot ([a-z ]+): [^;]*;"), "cannot $1;");
    warnings.push_back(line);
  }
  return warnings;
}

// How often `part` stands in `text`.
inline int occurrences(const std::string& text, const std::string& part) {
  int count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

}  // namespace keldran::testing
