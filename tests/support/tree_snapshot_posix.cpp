/*
 * Reads an entry's mode, owner and times with lstat, so a link is described itself, while the
 * rights check uses stat and judges what a link points to.
 */
#include "tests/support/tree_snapshot.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace keldran::testing {

FileStamp fileStamp(const std::filesystem::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) {
    throw std::system_error(errno, std::generic_category(), path.string());
  }
  return FileStamp{status.st_mode,         status.st_uid,         status.st_mtim.tv_sec,
                   status.st_mtim.tv_nsec, status.st_ctim.tv_sec, status.st_ctim.tv_nsec};
}

bool hasNewFileRights(const std::filesystem::path& path) {
  struct stat status {};
  // The mask keeps the set-id and sticky bits, so 04600 does not pass.
  return ::stat(path.c_str(), &status) == 0 && (status.st_mode & 07777) == 0600;
}

}  // namespace keldran::testing
