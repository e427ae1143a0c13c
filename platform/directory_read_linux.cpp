// Reading a directory on Linux: the entries straight from getdents64 into one buffer, without
// the look at the directory that opendir makes (the open with O_DIRECTORY already refuses
// anything else), so that a listing costs an open, its reads and a close.

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/descriptor_posix.h"
#include "platform/dos_path.h"
#include "platform/host_error.h"

namespace keldran {

namespace {

EntryKind kindOf(unsigned char type) {
  switch (type) {
    case DT_REG:
      return EntryKind::regular;
    case DT_DIR:
      return EntryKind::directory;
    case DT_LNK:
      return EntryKind::link;
    case DT_UNKNOWN:
      return EntryKind::unknown;
    default:
      return EntryKind::other;
  }
}

}  // namespace

DirectoryRead readDirectory(const std::string& directory) {
  DirectoryRead result;
  const int descriptor = ::open(directory.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_DIRECTORY);
  if (descriptor < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return result;
    result.exists = true;
    // A directory that may be searched but not listed still finds names spelled as on disk.
    if (errno == EACCES || errno == EPERM) return result;
    failWithError(errno, directory, "read the directory");
  }
  Descriptor open(descriptor);
  result.exists = result.readable = true;
  std::vector<std::string> names;
  std::vector<EntryKind> kinds;
  alignas(struct dirent64) char buffer[32768];
  for (;;) {
    const ssize_t count = ::getdents64(descriptor, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) failWithError(errno, directory, "read the directory");
    if (count == 0) break;
    for (ssize_t at = 0; at < count;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
      at += entry->d_reclen;
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      names.emplace_back(name);
      kinds.push_back(kindOf(entry->d_type));
    }
  }
  result.listing = DirectoryListing(std::move(names), std::move(kinds));
  return result;
}

}  // namespace keldran
