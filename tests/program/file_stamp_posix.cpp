/*
 * Reads stamps through lstat, so a link is stamped itself, but checks rights through stat, which
 * follows it.
 */
#include "tests/program/file_stamp.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace keldran::testing {

FileStamp fileStamp(const std::filesystem::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return FileStamp{status.st_mode, status.st_mtim.tv_sec, status.st_mtim.tv_nsec,
                   status.st_ctim.tv_sec, status.st_ctim.tv_nsec};
}

bool hasNewFileRights(const std::filesystem::path& path) {
  struct stat status {};
  // The mask drops the file type: 0100600 becomes 0600.
  return ::stat(path.c_str(), &status) == 0 && (status.st_mode & 07777) == 0600;
}

}  // namespace keldran::testing
