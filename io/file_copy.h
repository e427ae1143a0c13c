// The copy that every file system falls back on when the host cannot copy between two files by
// itself.
#pragma once

#include <cstdint>

#include "io/file_system.h"

namespace keldran {

// Copies `length` bytes through a buffer with positioned reads and writes; the source must hold
// every byte (62 when it ends early).
void copyThroughBuffer(File& from, uint64_t fromOffset, File& to, uint64_t toOffset,
                       uint64_t length);

}  // namespace keldran
