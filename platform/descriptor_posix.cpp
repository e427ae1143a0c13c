/*
 * Wraps POSIX calls so that interruptions and partial transfers are dealt with here and callers
 * get a finished result or an error. Descriptor owns one number and closes it, while openRetrying
 * returns a bare number that its caller must close. The read and write loops count the bytes moved
 * so far and resume from there.
 */
#include "platform/descriptor_posix.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace keldran {

Descriptor::~Descriptor() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
  // Without this test, self-assignment would close the descriptor and then keep its dead number.
  if (this != &other) {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = other.release();
  }
  return *this;
}

int openRetrying(int directory, const char* path, int flags, mode_t bits) {
  for (;;) {
    const int descriptor = ::openat(directory, path, flags | O_CLOEXEC, bits);
    if (descriptor >= 0 || errno != EINTR) return descriptor;
  }
}

int writeFully(int descriptor, const void* data, size_t size, std::optional<uint64_t> offset,
               int noProgress) {
  const auto* bytes = static_cast<const char*>(data);
  size_t done = 0;
  while (done < size) {
    const ssize_t count =
        offset ? ::pwrite(descriptor, bytes + done, size - done, static_cast<off_t>(*offset + done))
               : ::write(descriptor, bytes + done, size - done);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return errno;
    // Trying again after zero bytes could loop forever, since done would not grow.
    if (count == 0) return noProgress;
    done += static_cast<size_t>(count);
  }
  return 0;
}

ssize_t readFully(int descriptor, void* data, size_t size, std::optional<uint64_t> offset) {
  auto* bytes = static_cast<char*>(data);
  size_t done = 0;
  while (done < size) {
    const ssize_t count =
        offset ? ::pread(descriptor, bytes + done, size - done, static_cast<off_t>(*offset + done))
               : ::read(descriptor, bytes + done, size - done);
    if (count < 0 && errno == EINTR) continue;
    // An error after some bytes were read still gives -1, and their count is lost.
    if (count < 0) return -1;
    if (count == 0) break;
    done += static_cast<size_t>(count);
  }
  return static_cast<ssize_t>(done);
}

int syncDirectory(int directory) {
  if (::fsync(directory) == 0 || errno == EINVAL) return 0;
  return errno;
}

bool onlyRootMayChange(const struct stat& status, bool aboveTheFirst) {
  const bool othersMayWrite = (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  // In a sticky directory others may add entries but not rename or delete root's. Root's directory
  // with mode 1777 thus passes above the first, but not as the first.
  return status.st_uid == 0 && (!othersMayWrite || (aboveTheFirst && (status.st_mode & S_ISVTX)));
}

}  // namespace keldran
