// A small sample BBS tree: a control file, MAX.PRM, a user file with an extension file, message
// areas with last-read files, off-line reader data files, a caller log, a call-back file and a
// log. Dates are relative to `today`, so every tree has the same users to purge. Used by the
// sample tool, the tests that drive the program and the data-safety tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

#include "io/clock.h"

namespace keldran::sample {

struct SampleUser {
  const char* name;
  uint16_t level;
  int16_t calls;
  int daysSinceCall;  // -1: never called
  uint16_t state;     // 1 removed by hand, 2 kept whatever the rules say
  bool hasExtension;
  bool removed;  // what the sample's rules and states decide
};

// The users of the sample, in file order; user k has last-read slot k (from 1).
std::span<const SampleUser> sampleUsers();

// Writes the tree into `dir`, which must exist.
void writeSampleBbs(const std::filesystem::path& dir, const LocalTime& today);

// The size of a generated tree, for measuring whole runs.
struct TreeSize {
  int users = 0;              // at most 4500; every second one (slots 2, 4, ...) is removed
  int areas = 0;              // half of them *.MSG areas, half Squish areas
  int64_t callerRecords = 0;  // the oldest quarter of them is trimmed
  int callbackLines = 0;      // entry lines, naming every user in turn
  bool extensions = false;    // every user has an entry in the extension file
};

// The largest tree the program accepts, as real trees have it.
inline constexpr TreeSize largestTree{4500, 2000, 1000000, 20000};

// What a run over a generated tree leaves.
struct TreeOutcome {
  int purged = 0;
  int64_t keptCallerRecords = 0;
  int keptCallbackLines = 0;  // entry lines only
};
TreeOutcome expectedOutcome(const TreeSize& size);

// Writes a generated tree of `size` into `dir`, which must exist: every *.MSG area in a folder
// of its own, the Squish areas in a few shared folders, each last-read file holding a slot for
// every user, one off-line reader data file per removed user. The folders and the area paths
// are spelled in another case than the names the program asks for, as on real trees.
void writeGeneratedBbs(const std::filesystem::path& dir, const LocalTime& today,
                       const TreeSize& size);

}  // namespace keldran::sample
