#include "platform/new_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "io/failure.h"
#include "platform/dos_path.h"
#include "platform/host_error.h"

namespace keldran {

namespace {

[[noreturn]] void failWith(int error, const char* operation, const std::string& hostPath) {
  failWithError(error, hostPath, operation);
}

// The temporary file: removed again unless it has been renamed into place.
class WorkFile {
 public:
  explicit WorkFile(const std::string& target) {
    // ".NAME.PID.N.tmp" next to the target; the folder part is the target's own, as written.
    const size_t nameStart = target.find_last_of('/') + 1;  // 0 without a folder part
    const std::string folder = target.substr(0, nameStart);
    const std::string name = target.substr(nameStart);
    // A name taken by someone else is skipped; O_EXCL makes sure nothing is reused.
    for (int attempt = 0; attempt < 100; ++attempt) {
      path_ = folder + "." + name + "." + std::to_string(::getpid()) + "." +
              std::to_string(attempt) + ".tmp";
      descriptor_ =
          ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (descriptor_ >= 0) return;
      if (errno == EINTR) {
        --attempt;
        continue;
      }
      if (errno != EEXIST) failWith(errno, "create", path_);
    }
    failWith(EEXIST, "create", path_);
  }
  ~WorkFile() {
    if (descriptor_ >= 0) ::close(descriptor_);
    if (!renamed_) ::unlink(path_.c_str());
  }
  WorkFile(const WorkFile&) = delete;
  WorkFile& operator=(const WorkFile&) = delete;

  void write(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t written = ::write(descriptor_, bytes.data(), bytes.size());
      if (written < 0) {
        if (errno == EINTR) continue;
        failWith(errno, "write", path_);
      }
      bytes.remove_prefix(static_cast<size_t>(written));
    }
  }

  void syncAndClose() {
    if (::fsync(descriptor_) != 0) failWith(errno, "sync", path_);
    const int descriptor = descriptor_;
    descriptor_ = -1;
    if (::close(descriptor) != 0) failWith(errno, "close", path_);
  }

  void renameTo(const std::string& target) {
    if (::rename(path_.c_str(), target.c_str()) != 0) failWith(errno, "rename to", target);
    renamed_ = true;
  }

 private:
  std::string path_;
  int descriptor_ = -1;
  bool renamed_ = false;
};

void refuseAnythingButAFile(const std::string& hostPath) {
  struct stat status;
  if (::lstat(hostPath.c_str(), &status) != 0) {
    if (errno == ENOENT) return;
    failWith(errno, "write", hostPath);
  }
  if (S_ISREG(status.st_mode)) return;
  if (S_ISDIR(status.st_mode)) failWith(EISDIR, "replace the directory", hostPath);
  // A link is not followed, and not replaced either: it may be how the sysop meant the page to
  // reach another place, and a file in its stead would quietly break that.
  if (S_ISLNK(status.st_mode)) failWith(EPERM, "replace the symbolic link", hostPath);
  failWith(EPERM, "replace the special file", hostPath);
}

void syncDirectory(const std::string& directory) {
  const int descriptor = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) failWith(errno, "sync", directory);
  // Some file systems cannot sync a directory and say so with EINVAL; nothing is lost then.
  const bool synced = ::fsync(descriptor) == 0 || errno == EINVAL;
  const int error = errno;
  ::close(descriptor);
  if (!synced) failWith(error, "sync", directory);
}

}  // namespace

void writeNewFileAtomically(const std::string& hostPath, std::string_view bytes) {
  if (hostPath.empty()) failWith(ENOENT, "create", hostPath);
  if (hostPath.back() == '/') failWith(EISDIR, "replace the directory", hostPath);
  refuseAnythingButAFile(hostPath);
  WorkFile work(hostPath);
  work.write(bytes);
  work.syncAndClose();
  // rename(2) replaces the entry itself: whatever stands at hostPath by now is never followed.
  work.renameTo(hostPath);
  syncDirectory(parentHostPath(hostPath));
}

}  // namespace keldran
