// A small sample BBS tree: a control file, MAX.PRM, a user file with an extension file, message
// areas with last-read files, off-line reader data files, a caller log, a call-back file and a
// log. Dates are relative to `today`, so every tree has the same users to purge. Used by the
// sample tool, the tests that drive the program and the data-safety tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

#include "platform/platform.h"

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

}  // namespace keldran::sample
