/*
 * Copies in chunks of at most 1 MiB, each read in full before it is written, so when the source
 * ends early the chunks before that point are already in the target.
 */
#include "io/file_copy.h"

#include <algorithm>
#include <vector>

#include "io/failure.h"

namespace keldran {

namespace {
constexpr size_t copyBufferSize = size_t{1} << 20;
}  // namespace

void copyThroughBuffer(File& from, uint64_t fromOffset, File& to, uint64_t toOffset,
                       uint64_t length) {
  if (length == 0) return;
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min<uint64_t>(length, copyBufferSize)));
  for (uint64_t done = 0; done < length;) {
    size_t chunk = static_cast<size_t>(std::min<uint64_t>(length - done, buffer.size()));
    size_t count = from.readAt(fromOffset + done, buffer.data(), chunk);
    // readAt() gives fewer bytes only where the file ends; going on after a count of 0 would loop
    // forever.
    if (count != chunk) fail(code::inputPastEnd);
    to.writeAt(toOffset + done, buffer.data(), count);
    done += count;
  }
}

}  // namespace keldran
