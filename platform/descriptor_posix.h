// The calls on file descriptors that the POSIX files of the platform all make the same way:
// opening without being cut short by a signal, reading and writing every byte, flushing a
// directory, and whether only root may change a directory.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace keldran {

// A descriptor, closed when it goes.
class Descriptor {
 public:
  explicit Descriptor(int descriptor = -1) : descriptor_(descriptor) {}
  ~Descriptor();
  Descriptor(Descriptor&& other) noexcept : descriptor_(other.release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept;
  int get() const { return descriptor_; }
  bool valid() const { return descriptor_ >= 0; }
  int release() {
    const int descriptor = descriptor_;
    descriptor_ = -1;
    return descriptor;
  }

 private:
  int descriptor_;
};

// open(2) at `path` relative to `directory` (AT_FDCWD for the current one), tried again when a
// signal interrupts it; the descriptor never passes to another program. -1 with errno set when
// it fails.
int openRetrying(int directory, const char* path, int flags, mode_t bits = 0);

// Writes all `size` bytes, at `offset` when one is given and at the file's position otherwise,
// tried again after an interruption. 0 when every byte went, else the error; a write that takes
// no byte at all gives `noProgress`.
int writeFully(int descriptor, const void* data, size_t size, std::optional<uint64_t> offset,
               int noProgress);

// Reads up to `size` bytes, at `offset` when one is given; fewer only where the file ends. The
// count, or -1 with errno set when a read fails.
ssize_t readFully(int descriptor, void* data, size_t size, std::optional<uint64_t> offset);

// Makes the renames and deletions in the open directory durable. 0, or the error; a file system
// that cannot flush a directory says so with EINVAL, and nothing is lost then.
int syncDirectory(int directory);

// Whether only root may change a directory of `status`: root's, with no group or other write
// bit, or, for a directory above the first one looked at, root's with the sticky bit (as /tmp).
bool onlyRootMayChange(const struct stat& status, bool aboveTheFirst);

}  // namespace keldran
