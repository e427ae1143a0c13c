#include "tests/program/file_stamp.h"

#include <gtest/gtest.h>
#include <windows.h>

namespace keldran::testing {

// The times in 100-nanosecond units; the change time moves with every change of the entry's
// attributes as well as of its contents.
FileStamp fileStamp(const std::filesystem::path& path) {
  FileStamp stamp;
  HANDLE handle = ::CreateFileW(
      path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  EXPECT_NE(handle, INVALID_HANDLE_VALUE) << path;
  if (handle == INVALID_HANDLE_VALUE) return stamp;
  FILE_BASIC_INFO basic{};
  EXPECT_TRUE(::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) << path;
  ::CloseHandle(handle);
  stamp.mode = basic.FileAttributes;
  stamp.modified = basic.LastWriteTime.QuadPart;
  stamp.changed = basic.ChangeTime.QuadPart;
  return stamp;
}

bool hasNewFileRights(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) == 0;
}

}  // namespace keldran::testing
