/*
 * Turns an errno value into a DOS error code and raises the failure that carries it. The raising
 * function takes the code from the mapping and the path from the display function, then hands both
 * on with the original number and its system text. Nothing is kept between calls.
 */
#include "platform/host_error.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string_view>

#include "io/failure.h"
#include "platform/dos_path.h"
#include "platform/platform.h"

namespace keldran {

namespace {

// Follows links, so a link to a directory counts; a failing stat of whatever cause gives false.
bool directoryExists(const std::string& hostPath) {
  struct stat status;
  return ::stat(hostPath.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

int errorCodeFor(int error, const std::string& hostPath) {
  // EAGAIN and EWOULDBLOCK are the same number on Linux, and two equal case labels would not
  // compile in the switch.
  if (error == EAGAIN || error == EWOULDBLOCK || error == EBUSY) return code::permissionDenied;
  switch (error) {
    case ENOENT:
      // For "/a/b.txt", fileNotFound when "/a" is a directory, otherwise pathNotFound.
      return directoryExists(parentHostPath(hostPath)) ? code::fileNotFound : code::pathNotFound;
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
  char buffer[PATH_MAX];
  // An absolute path skips getcwd and leaves `buffer` unset, so the next line must not read it
  // then.
  if (hostPath[0] != '/' && ::getcwd(buffer, sizeof buffer) == nullptr) return hostPath;
  return absoluteHostPath(hostPath, hostPath[0] == '/' ? std::string() : buffer);
}

void failWithError(int error, const std::string& hostPath, const char* operation) {
  failOnHost(errorCodeFor(error, hostPath), operation, shownPath(hostPath), error,
             systemErrorText(error));
}

}  // namespace keldran
