#include "tests/support/tree_snapshot.h"

#include <windows.h>

#include <stdexcept>

namespace keldran::testing {

// The times in 100-nanosecond units; the change time moves with every change of the entry's
// attributes as well as of its contents.
FileStamp fileStamp(const std::filesystem::path& path) {
  HANDLE handle = ::CreateFileW(
      path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + path.string());
  FILE_BASIC_INFO basic{};
  const bool read = ::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic);
  ::CloseHandle(handle);
  if (!read) throw std::runtime_error("cannot read the attributes of " + path.string());
  FileStamp stamp;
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
