// Writing a whole new file on a Linux host: the folder opened once, a temporary file made and
// renamed in it through that descriptor, the folder flushed. Linux's own is O_PATH, which opens
// each directory on the way for nothing but the walk, so a folder that may be searched but not
// read is no hindrance.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

#include "io/failure.h"
#include "io/temporary_name.h"
#include "platform/descriptor_posix.h"
#include "platform/dos_path.h"
#include "platform/host_error.h"
#include "platform/new_file.h"

namespace keldran {

namespace {

[[noreturn]] void failWith(int error, const char* operation, const std::string& hostPath) {
  failWithError(error, hostPath, operation);
}

// The folder part and the last component of a host path: "." for a bare name, "/" for an entry
// of the root, the folder without the separators before the name.
struct PathParts {
  std::string folder;
  std::string name;
};

PathParts splitHostPath(const std::string& hostPath) {
  const size_t slash = hostPath.find_last_of('/');
  if (slash == std::string::npos) return {".", hostPath};
  const size_t end = hostPath.find_last_not_of('/', slash);
  return {end == std::string::npos ? "/" : hostPath.substr(0, end + 1), hostPath.substr(slash + 1)};
}

// Links followed on the way to the folder before the walk gives up, as the kernel does.
constexpr int mostLinks = 40;

// The way to the folder of a new file, opened one directory at a time: each component is opened
// from the descriptor of the one before it, never through a link, so every directory that is
// checked is the one that is entered. Links on the way are read and their targets walked in
// turn; a link at the folder's own last component is refused.
class FolderWalk {
 public:
  explicit FolderWalk(bool root) : root_(root) {}

  // The open folder, or an invalid descriptor when a folder on the way is not root's alone
  // (`refused()` names it).
  Descriptor open(const std::string& folder) {
    std::string path = folder;
    if (root_ && path[0] != '/') {
      // A root run checks the folders above the current one too, so it walks from the root.
      std::vector<char> buffer(PATH_MAX);
      if (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        failWith(errno, "open the folder", ".");
      }
      path = joinHostPath(buffer.data(), path);
    }
    at_ = openDirectory(AT_FDCWD, ".", ".", O_PATH);
    where_ = ".";
    if (!walk(path, false)) return Descriptor();
    // The folder itself, once more as a descriptor that files can be made and synced in.
    Descriptor folderItself = openDirectory(at_.get(), ".", where_, O_RDONLY);
    if (!rootsAlone(folderItself, false)) {
      refused_ = where_;
      return Descriptor();
    }
    return folderItself;
  }

  const std::string& refused() const { return refused_; }

 private:
  static Descriptor openDirectory(int from, const char* name, const std::string& shown,
                                  int access) {
    Descriptor directory(openRetrying(from, name, access | O_DIRECTORY | O_NOFOLLOW));
    if (directory.valid()) return directory;
    if (errno == ELOOP) failWith(errno, "write through the symbolic link", shown);
    failWith(errno, "open the folder", shown);
  }

  // True when only root may change the directory: nothing to check unless the run is root.
  // Above the folder itself a directory with the sticky bit also does, as /tmp.
  bool rootsAlone(const Descriptor& directory, bool onTheWay) const {
    if (!root_) return true;
    struct stat status;
    return ::fstat(directory.get(), &status) == 0 && onlyRootMayChange(status, onTheWay);
  }

  // Walks `path` from the directory reached so far; `isLink` when it is a link's target, whose
  // last component is followed further.
  bool walk(const std::string& path, bool isLink) {
    if (!path.empty() && path[0] == '/') {
      at_ = openDirectory(AT_FDCWD, "/", "/", O_PATH);
      where_ = "/";
      if (!rootsAlone(at_, true)) return refuse("/");
    }
    std::vector<std::string> components;
    for (size_t start = 0; start <= path.size();) {
      size_t end = path.find('/', start);
      if (end == std::string::npos) end = path.size();
      std::string part = path.substr(start, end - start);
      if (!part.empty() && part != ".") components.push_back(std::move(part));
      start = end + 1;
    }
    for (size_t i = 0; i < components.size(); ++i) {
      const std::string& name = components[i];
      const bool last = i + 1 == components.size() && !isLink;
      if (name == "..") {
        where_ = where_[0] == '/' ? parentHostPath(where_) : joinHostPath(where_, "..");
        at_ = openDirectory(at_.get(), "..", where_, O_PATH);
        if (!rootsAlone(at_, true)) return refuse(where_);
        continue;
      }
      const std::string next = joinHostPath(where_, name);
      struct stat status;
      if (::fstatat(at_.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        failWith(errno, "open the folder", next);
      }
      if (S_ISLNK(status.st_mode)) {
        if (last) failWith(ELOOP, "write through the symbolic link", next);
        // A link that another account made may lead anywhere it likes.
        if (root_ && status.st_uid != 0) return refuse(next);
        if (++links_ > mostLinks) failWith(ELOOP, "open the folder", next);
        if (!walk(readLink(name, next), true)) return false;
        continue;
      }
      at_ = openDirectory(at_.get(), name.c_str(), next, O_PATH);
      where_ = next;
      if (!rootsAlone(at_, true)) return refuse(next);
    }
    return true;
  }

  bool refuse(const std::string& hostPath) {
    refused_ = hostPath;
    return false;
  }

  std::string readLink(const std::string& name, const std::string& shown) const {
    std::vector<char> target(PATH_MAX + 1);
    const ssize_t length = ::readlinkat(at_.get(), name.c_str(), target.data(), target.size());
    if (length < 0) failWith(errno, "open the folder", shown);
    if (static_cast<size_t>(length) >= target.size()) {
      failWith(ENAMETOOLONG, "open the folder", shown);
    }
    return std::string(target.data(), static_cast<size_t>(length));
  }

  bool root_;
  Descriptor at_;
  std::string where_;
  int links_ = 0;
  std::string refused_;
};

// What stands at `name` in the open folder; a refusal of anything but a regular file, or false
// when a regular file is there that `replaceableStart` does not allow to be replaced.
bool mayReplace(int folder, const std::string& name, const std::string& shown,
                std::string_view replaceableStart) {
  struct stat status;
  if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return true;
    failWith(errno, "write", shown);
  }
  if (S_ISDIR(status.st_mode)) failWith(EISDIR, "replace the directory", shown);
  // A link is not followed, and not replaced either: it may be how the sysop meant the page to
  // reach another place, and a file in its stead would quietly break that.
  if (S_ISLNK(status.st_mode)) failWith(EPERM, "replace the symbolic link", shown);
  if (!S_ISREG(status.st_mode)) failWith(EPERM, "replace the special file", shown);
  if (replaceableStart.empty()) return true;
  const Descriptor file(
      openRetrying(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (!file.valid()) failWith(errno, "read", shown);
  std::string start(replaceableStart.size(), '\0');
  const ssize_t got = readFully(file.get(), start.data(), start.size(), std::nullopt);
  if (got < 0) failWith(errno, "read", shown);
  return got == 0 ||
         std::string_view(start).substr(0, static_cast<size_t>(got)) == replaceableStart;
}

// The temporary file in the open folder: removed again unless it has been renamed into place.
class WorkFile {
 public:
  WorkFile(int folder, const PathParts& target) : folder_(folder), target_(target) {
    long longest = ::fpathconf(folder, _PC_NAME_MAX);
    if (longest <= 0) longest = NAME_MAX;
    // A name taken by someone else is skipped; O_EXCL makes sure nothing is reused.
    for (int attempt = 0; attempt < 100; ++attempt) {
      name_ = temporaryFileName(target.name, static_cast<unsigned long>(::getpid()), attempt,
                                static_cast<size_t>(longest));
      descriptor_ =
          openRetrying(folder, name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
      if (descriptor_ >= 0) return;
      if (errno != EEXIST) failWith(errno, "create", shown());
    }
    failWith(EEXIST, "create", shown());
  }
  ~WorkFile() {
    if (descriptor_ >= 0) ::close(descriptor_);
    if (!renamed_) ::unlinkat(folder_, name_.c_str(), 0);
  }
  WorkFile(const WorkFile&) = delete;
  WorkFile& operator=(const WorkFile&) = delete;

  // A write that takes no byte is a full disk.
  void write(std::string_view bytes) {
    const int error = writeFully(descriptor_, bytes.data(), bytes.size(), std::nullopt, ENOSPC);
    if (error != 0) failWith(error, "write", shown());
  }

  void syncAndClose() {
    if (::fsync(descriptor_) != 0) failWith(errno, "sync", shown());
    const int descriptor = descriptor_;
    descriptor_ = -1;
    if (::close(descriptor) != 0) failWith(errno, "close", shown());
  }

  // renameat(2) replaces the entry itself: whatever stands at the name by now is never followed.
  void renameIntoPlace(const std::string& shownTarget) {
    if (::renameat(folder_, name_.c_str(), folder_, target_.name.c_str()) != 0) {
      failWith(errno, "rename to", shownTarget);
    }
    renamed_ = true;
  }

 private:
  std::string shown() const { return joinHostPath(target_.folder, name_); }

  int folder_;
  const PathParts& target_;
  std::string name_;
  int descriptor_ = -1;
  bool renamed_ = false;
};

}  // namespace

NewFileRefusal writeNewFileAtomically(const std::string& hostPath, std::string_view bytes,
                                      const NewFileRules& rules) {
  if (hostPath.empty()) failWith(ENOENT, "create", hostPath);
  const PathParts parts = splitHostPath(hostPath);
  if (parts.name.empty() || parts.name == "." || parts.name == "..") {
    failWith(EISDIR, "replace the directory", hostPath);
  }
  FolderWalk walk(rules.root);
  const Descriptor folder = walk.open(parts.folder);
  if (!folder.valid()) return {NewFileRefusal::Reason::othersMayChange, shownPath(walk.refused())};
  if (!mayReplace(folder.get(), parts.name, hostPath, rules.replaceableStart)) {
    return {NewFileRefusal::Reason::notReplaceable, {}};
  }
  WorkFile work(folder.get(), parts);
  work.write(bytes);
  work.syncAndClose();
  work.renameIntoPlace(hostPath);
  if (const int error = syncDirectory(folder.get()); error != 0) {
    failWith(error, "sync", parts.folder);
  }
  return {};
}

}  // namespace keldran
