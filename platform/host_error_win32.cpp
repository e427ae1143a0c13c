// Windows errors (GetLastError) as the DOS error codes, and the failure that carries them.
#include "platform/host_error.h"

#include <windows.h>

#include "io/failure.h"
#include "platform/path_win32.h"
#include "platform/platform.h"
#include "platform/wide_text_win32.h"

namespace keldran {

namespace {

// ERROR_DISK_QUOTA_EXCEEDED, which MinGW's headers lack.
constexpr DWORD diskQuotaExceeded = 1295;

}  // namespace

// The one table from Windows errors to the DOS error codes; a condition maps to the code the
// POSIX build gives for it. Windows tells a missing file from a missing folder itself.
int errorCodeFor(int error, const std::string& /*hostPath*/) {
  switch (static_cast<DWORD>(error)) {
    case ERROR_FILE_NOT_FOUND:
      return code::fileNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_DIRECTORY:
      return code::pathNotFound;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return code::permissionDenied;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_CANNOT_MAKE:
      return code::pathFileAccessError;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return code::fileAlreadyExists;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case diskQuotaExceeded:
      return code::diskFull;
    case ERROR_TOO_MANY_OPEN_FILES:
      return code::tooManyFiles;
    case ERROR_NOT_SAME_DEVICE:
      return code::renameAcrossDisks;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
      return code::badFileNameForm;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return code::outOfMemory;
    default:
      return code::deviceIoError;
  }
}

std::string shownPath(const std::string& hostPath) {
  if (hostPath.empty()) return hostPath;
  return narrowText(fullPathAsOnDisk(wideText(hostPath)));
}

void failWithError(int error, const std::string& hostPath, const char* operation) {
  failOnHost(errorCodeFor(error, hostPath), operation, shownPath(hostPath), error,
             systemErrorText(error));
}

}  // namespace keldran
