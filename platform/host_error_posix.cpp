#include "platform/host_error.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string_view>

#include "platform/failure.h"

namespace keldran {

namespace {

bool directoryExists(const std::string& hostPath) {
  struct stat status;
  return ::stat(hostPath.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::string parentOf(const std::string& hostPath) {
  size_t slash = hostPath.find_last_of('/');
  if (slash == hostPath.npos) return ".";
  if (slash == 0) return "/";
  return hostPath.substr(0, slash);
}

}  // namespace

int errorCodeFor(int error, const std::string& hostPath) {
  if (error == EAGAIN || error == EWOULDBLOCK || error == EBUSY) return code::permissionDenied;
  switch (error) {
    case ENOENT:
      return directoryExists(parentOf(hostPath)) ? code::fileNotFound : code::pathNotFound;
    case ENOTDIR:
      return code::pathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ELOOP:  // a symlink where the program never follows one
      return code::pathFileAccessError;
    case EEXIST:
      return code::fileAlreadyExists;
    case ENOSPC:
    case EDQUOT:
      return code::diskFull;
    case EMFILE:
    case ENFILE:
      return code::tooManyFiles;
    case EXDEV:
      return code::renameAcrossDisks;
    case ENAMETOOLONG:
      return code::badFileNameForm;
    case ENOMEM:
      return code::outOfMemory;
    default:
      return code::deviceIoError;
  }
}

std::string shownPath(const std::string& hostPath) {
  if (hostPath.empty()) return hostPath;
  std::string full = hostPath;
  if (full[0] != '/') {
    char buffer[PATH_MAX];
    if (::getcwd(buffer, sizeof buffer) == nullptr) return hostPath;
    full = std::string(buffer) + "/" + hostPath;
  }
  std::string shown;
  for (size_t start = 0; start < full.size();) {
    size_t end = full.find('/', start);
    if (end == std::string::npos) end = full.size();
    std::string_view part = std::string_view(full).substr(start, end - start);
    if (!part.empty() && part != ".") {
      shown += '/';
      shown += part;
    }
    start = end + 1;
  }
  return shown.empty() ? "/" : shown;
}

void failWithError(int error, const std::string& hostPath, const char* operation) {
  failOnHost(errorCodeFor(error, hostPath), operation, shownPath(hostPath), error);
}

}  // namespace keldran
