/*
 * Translates a system error number into one of the program's codes and throws it through fail.
 * Only ENOENT needs a look at the disk: the folder above the path decides whether the file or the
 * path is missing.
 */
#include "platform/host_error.h"

#include <sys/stat.h>

#include <cerrno>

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
  // Tested outside the switch because EAGAIN and EWOULDBLOCK are the same number on Linux, and
  // equal case labels do not compile.
  if (error == EAGAIN || error == EWOULDBLOCK || error == EBUSY) return code::permissionDenied;
  switch (error) {
    case ENOENT:
      // For "/a/b/c" this is fileNotFound when "/a/b" is a directory or a link to one, otherwise
      // pathNotFound.
      return directoryExists(parentOf(hostPath)) ? code::fileNotFound : code::pathNotFound;
    case ENOTDIR:
      return code::pathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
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

void failWithError(int error, const std::string& hostPath) {
  fail(errorCodeFor(error, hostPath));
}

}  // namespace keldran
