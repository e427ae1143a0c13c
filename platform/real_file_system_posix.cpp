// The file system of the host behind the FileSystem interface. DOS paths are mapped and resolved
// by dos_path.h; this file opens, reads, writes, deletes and renames, and turns the host's errors
// into DOS error codes.
//
// Read-only means no write bit in the mode, and it is checked here rather than left to the
// kernel, so that a run as root refuses to change a read-only file just as any other user would.

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "io/failure.h"
#include "io/file_copy.h"
#include "platform/dos_path.h"
#include "platform/host_error.h"
#include "platform/platform.h"

namespace keldran {

namespace {

// Raises a failure that the host would have given for `error`, with the code chosen here.
[[noreturn]] void failAs(int errorCode, int error, const std::string& hostPath,
                         const char* operation) {
  failOnHost(errorCode, operation, shownPath(hostPath), error, systemErrorText(error));
}

[[noreturn]] void failMissing(const ResolvedPath& path, const char* operation) {
  failAs(path.directoryExists ? code::fileNotFound : code::pathNotFound, ENOENT, path.hostPath,
         operation);
}

// A file the program will not change or open is refused as the host refuses access.
[[noreturn]] void failRefused(const struct stat& status, const std::string& hostPath,
                              const char* operation) {
  failAs(code::pathFileAccessError, S_ISDIR(status.st_mode) ? EISDIR : EACCES, hostPath, operation);
}

bool isReadOnly(const struct stat& status) {
  return (status.st_mode & 0222) == 0;
}

// A name that starts with "." is hidden on this host and never counts as a file.
bool isOrdinaryName(std::string_view name) {
  return !name.empty() && name[0] != '.';
}

// A regular file (links followed) whose name does not start with ".". An entry that its listing
// shows as a regular file or as something other than a link needs no look of its own.
bool isOrdinaryEntry(const std::string& hostPath, std::string_view name, EntryKind kind) {
  if (!isOrdinaryName(name)) return false;
  if (kind == EntryKind::regular) return true;
  if (kind != EntryKind::unknown && kind != EntryKind::link) return false;
  struct stat status;
  return ::stat(hostPath.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

int openDescriptor(const std::string& hostPath, int flags, mode_t bits = 0) {
  for (;;) {
    int descriptor = ::open(hostPath.c_str(), flags | O_CLOEXEC | O_NOCTTY, bits);
    if (descriptor >= 0 || errno != EINTR) return descriptor;
  }
}

class RealFile final : public File {
 public:
  RealFile(int descriptor, std::string hostPath)
      : descriptor_(descriptor), hostPath_(std::move(hostPath)) {}
  ~RealFile() override {
    if (descriptor_ >= 0) ::close(descriptor_);
  }
  RealFile(const RealFile&) = delete;
  RealFile& operator=(const RealFile&) = delete;

  uint64_t length() override {
    if (knownLength_ >= 0) return static_cast<uint64_t>(knownLength_);
    struct stat status;
    if (::fstat(descriptor_, &status) != 0) failHere("read");
    return static_cast<uint64_t>(status.st_size);
  }

  size_t readAt(uint64_t offset, uint8_t* data, size_t size) override {
    size_t done = 0;
    while (done < size) {
      ssize_t count = ::pread(descriptor_, data + done, size - done, position(offset + done));
      if (count < 0 && errno == EINTR) continue;
      if (count < 0) failHere("read");
      if (count == 0) break;
      done += static_cast<size_t>(count);
    }
    return done;
  }

  void writeAt(uint64_t offset, const uint8_t* data, size_t size) override {
    size_t done = 0;
    while (done < size) {
      ssize_t count = ::pwrite(descriptor_, data + done, size - done, position(offset + done));
      if (count < 0 && errno == EINTR) continue;
      if (count < 0) failHere("write");
      if (count == 0) failAs(code::diskFull, ENOSPC, hostPath_, "write");
      done += static_cast<size_t>(count);
    }
    knownLength_ = -1;
  }

  void truncate(uint64_t length) override {
    knownLength_ = -1;
    while (::ftruncate(descriptor_, position(length)) != 0) {
      if (errno != EINTR) failHere("truncate");
    }
  }

  void sync() override {
    if (::fsync(descriptor_) != 0) failHere("sync");
  }

  void close() override {
    int descriptor = descriptor_;
    descriptor_ = -1;
    // On Linux the descriptor is gone even when close is interrupted.
    if (::close(descriptor) != 0 && errno != EINTR) failHere("close");
  }

  int descriptor() const { return descriptor_; }
  const std::string& hostPath() const { return hostPath_; }

  // The length the file had when it was opened, taken from the look made then; the first write
  // or cut of the file forgets it.
  void rememberLength(off_t length) { knownLength_ = length; }

 private:
  [[noreturn]] void failHere(const char* operation) const {
    failWithError(errno, hostPath_, operation);
  }

  off_t position(uint64_t offset) const {
    if (offset > static_cast<uint64_t>(INT64_MAX)) fail(code::badRecordNumber);
    return static_cast<off_t>(offset);
  }

  int descriptor_;
  std::string hostPath_;
  off_t knownLength_ = -1;
};

// Opens an existing entry; anything but a regular file fails with 75, and so does a read-only
// file that is to be written. A file to be written is never reached through a symlink.
std::unique_ptr<RealFile> openExisting(const std::string& hostPath, bool forWriting,
                                       struct stat& status) {
  // Without O_NONBLOCK a FIFO would wait for a writer before it could be turned away.
  int descriptor =
      openDescriptor(hostPath, forWriting ? O_RDWR | O_NOFOLLOW : O_RDONLY | O_NONBLOCK);
  if (descriptor < 0) failWithError(errno, hostPath, "open");
  auto file = std::make_unique<RealFile>(descriptor, hostPath);
  if (::fstat(descriptor, &status) != 0) failWithError(errno, hostPath, "open");
  if (!S_ISREG(status.st_mode) || (forWriting && isReadOnly(status))) {
    failRefused(status, hostPath, forWriting ? "write" : "open");
  }
  file->rememberLength(status.st_size);
  if (!forWriting) {
    int flags = ::fcntl(descriptor, F_GETFL);
    if (flags < 0 || ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0) {
      failWithError(errno, hostPath, "open");
    }
  }
  return file;
}

// The bits a file made from `source` gets: its permission bits with the owner's write bit.
mode_t bitsFrom(const struct stat& source) {
  return (source.st_mode & 0777) | 0200;
}

// Takes the result of a call whose failure leaves things no worse than before.
void bestEffort(int /*result*/) {}

// A root job that replaces a file keeps it owned as before, so the BBS can still write it. A
// file system without owners leaves the file as it is.
void takeOwnerFrom(int descriptor, const struct stat& source) {
  if (::geteuid() == 0) bestEffort(::fchown(descriptor, source.st_uid, source.st_gid));
}

void renameWithoutReplacing(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
    failWithError(errno, from, "rename");
  }
  // The file system cannot refuse to replace by itself: look first.
  struct stat status;
  if (::lstat(to.c_str(), &status) == 0) failAs(code::fileAlreadyExists, EEXIST, to, "rename to");
  if (::rename(from.c_str(), to.c_str()) != 0) failWithError(errno, from, "rename");
}

bool copyNeedsBuffer(int error) {
  return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

class RealFileSystem final : public FileSystem {
 public:
  explicit RealFileSystem(const Environment& environment) : environment_(environment) {}

  bool exists(const std::string& pattern) override { return anyOrdinaryFile(pattern, false); }

  bool existsAfresh(const std::string& pattern) override { return anyOrdinaryFile(pattern, true); }

  void forgetListings() override { cache_ = DirectoryCache{}; }

  std::unique_ptr<File> open(const std::string& path, OpenMode mode,
                             const std::string& permissionsFrom) override {
    if (hasWildcard(path)) fail(code::badFileNameForm);
    const bool reading = mode == OpenMode::read || mode == OpenMode::readWrite;
    ResolvedPath file = resolve(path, !reading);
    struct stat status;
    if (reading) {
      if (!file.exists) failMissing(file, "open");
      return openExisting(file.hostPath, mode == OpenMode::readWrite, status);
    }
    std::optional<struct stat> source = sourceStatus(permissionsFrom);
    if (mode == OpenMode::create || !file.exists) {
      if (!file.directoryExists) failMissing(file, "create");
      mode_t bits = source ? bitsFrom(*source) : 0666;
      // Always a new file: whatever stands at the name (a symlink planted there included) makes
      // the create fail rather than be opened.
      int descriptor = openDescriptor(file.hostPath, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, bits);
      const int error = errno;
      // An entry that was there already is of a kind only a look at it can tell.
      if (descriptor >= 0 || error == EEXIST) {
        cache_.added(file.directory, file.name,
                     descriptor >= 0 ? EntryKind::regular : EntryKind::unknown);
      }
      if (descriptor >= 0) {
        auto made = std::make_unique<RealFile>(descriptor, file.hostPath);
        if (source) {
          takeOwnerFrom(descriptor, *source);
          // The umask may have taken bits away; the source's bits are the ones wanted. Made
          // with those bits or fewer, the file is never more open than its source.
          bestEffort(::fchmod(descriptor, bits));
        }
        return made;
      }
      // A file to append to that someone made a moment ago is the existing file it now is.
      if (error != EEXIST || mode == OpenMode::create)
        failWithError(error, file.hostPath, "create");
    }
    return openExisting(file.hostPath, true, status);
  }

  void remove(const std::string& path) override {
    if (hasWildcard(path)) fail(code::badFileNameForm);
    ResolvedPath file = resolve(path, false);
    if (!file.exists) failMissing(file, "remove");
    struct stat status;
    if (::lstat(file.hostPath.c_str(), &status) != 0) failWithError(errno, file.hostPath, "remove");
    // A symlink goes itself; what it points at is never looked at.
    const bool deletable =
        S_ISLNK(status.st_mode) || (S_ISREG(status.st_mode) && !isReadOnly(status));
    if (!isOrdinaryName(file.name) || !deletable) failRefused(status, file.hostPath, "remove");
    if (::unlink(file.hostPath.c_str()) != 0) failWithError(errno, file.hostPath, "remove");
    cache_.removed(file.directory, file.name);
  }

  bool entryExists(const std::string& path) override {
    if (hasWildcard(path)) fail(code::badFileNameForm);
    return resolve(path, false).exists;
  }

  void replace(const std::string& from, const std::string& to, Spelling spelling) override {
    if (hasWildcard(from) || hasWildcard(to)) fail(code::badFileNameForm);
    ResolvedPath source = resolve(from, false);
    if (!source.exists) failMissing(source, "rename");
    ResolvedPath target = resolve(to, false);
    if (!target.exists) target = targetOf(to, spelling);
    if (::rename(source.hostPath.c_str(), target.hostPath.c_str()) != 0) {
      failWithError(errno, source.hostPath, "rename");
    }
    cache_.removed(source.directory, source.name);
    cache_.added(target.directory, target.name, source.kind);
  }

  bool link(const std::string& from, const std::string& to, Spelling spelling) override {
    if (hasWildcard(from) || hasWildcard(to)) fail(code::badFileNameForm);
    ResolvedPath source = resolve(from, false);
    if (!source.exists) failMissing(source, "link");
    ResolvedPath target = targetOf(to, spelling);
    // linkat without AT_SYMLINK_FOLLOW links a symlink itself, never what it points at.
    if (::linkat(AT_FDCWD, source.hostPath.c_str(), AT_FDCWD, target.hostPath.c_str(), 0) == 0) {
      cache_.added(target.directory, target.name, source.kind);
      return true;
    }
    if (errno == EPERM || errno == EOPNOTSUPP || errno == EMLINK || errno == EXDEV) return false;
    failWithError(errno, target.hostPath, "link");
  }

  DirectoryLock lockDirectory(const std::string& path) override {
    ResolvedPath file = resolve(path, false);
    int descriptor = openDescriptor(file.directory, O_RDONLY | O_DIRECTORY);
    if (descriptor < 0) failWithError(errno, file.directory, "lock");
    std::shared_ptr<void> hold(nullptr, [descriptor](void*) { ::close(descriptor); });
    for (;;) {
      if (::flock(descriptor, LOCK_EX | LOCK_NB) == 0) return {DirectoryLock::Kind::locked, hold};
      if (errno == EINTR) continue;
      if (errno == EWOULDBLOCK) return {DirectoryLock::Kind::heldElsewhere, {}};
      // NFS answers EBADF for a directory opened for reading.
      if (errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL || errno == EBADF) {
        return {DirectoryLock::Kind::unsupported, {}};
      }
      failWithError(errno, file.directory, "lock");
    }
  }

  // The lock is a flock on the directory itself, which creates nothing: taken and let go at once.
  DirectoryLock::Kind probeDirectoryLock(const std::string& path) override {
    return lockDirectory(path).kind;
  }

  void rename(const std::string& from, const std::string& to, Spelling spelling) override {
    if (hasWildcard(from) || hasWildcard(to)) fail(code::badFileNameForm);
    ResolvedPath source = resolve(from, false);
    if (!source.exists) failMissing(source, "rename");
    ResolvedPath target = targetOf(to, spelling);
    renameWithoutReplacing(source.hostPath, target.hostPath);
    cache_.removed(source.directory, source.name);
    cache_.added(target.directory, target.name, source.kind);
  }

  std::string hostPath(const std::string& path) override {
    return shownPath(resolve(path, true).hostPath);
  }

  void syncDirectory(const std::string& path) override {
    ResolvedPath file = resolve(path, false);
    int descriptor = openDescriptor(file.directory, O_RDONLY | O_DIRECTORY);
    if (descriptor < 0) {
      if (errno == ENOENT) failAs(code::pathNotFound, ENOENT, file.directory, "sync");
      failWithError(errno, file.directory, "sync");
    }
    RealFile directory(descriptor, file.directory);
    // Some file systems cannot sync a directory and say so with EINVAL; nothing is lost then.
    if (::fsync(descriptor) != 0 && errno != EINVAL) {
      failWithError(errno, file.directory, "sync");
    }
    directory.close();
  }

  void copyRange(File& from, uint64_t fromOffset, File& to, uint64_t toOffset,
                 uint64_t length) override {
    auto* source = dynamic_cast<RealFile*>(&from);
    auto* target = dynamic_cast<RealFile*>(&to);
    if (target != nullptr) target->rememberLength(-1);
    uint64_t done = 0;
    while (source != nullptr && target != nullptr && done < length) {
      off64_t in = static_cast<off64_t>(fromOffset + done);
      off64_t out = static_cast<off64_t>(toOffset + done);
      size_t chunk = static_cast<size_t>(std::min<uint64_t>(length - done, size_t{1} << 30));
      ssize_t count =
          ::copy_file_range(source->descriptor(), &in, target->descriptor(), &out, chunk, 0);
      if (count > 0) {
        done += static_cast<uint64_t>(count);
        continue;
      }
      if (count < 0 && errno == EINTR) continue;
      // Either the kernel cannot copy between these two, or the source seems to end early:
      // the buffered copy takes over (and reports a source that really is too short).
      if (count == 0 || copyNeedsBuffer(errno)) break;
      const int error = errno;
      failAs(errorCodeFor(error, {}), error, target->hostPath(), "write");
    }
    copyThroughBuffer(from, fromOffset + done, to, toOffset + done, length - done);
  }

 private:
  // Where a new name `to` goes: it must not exist yet and its directory must. With
  // Spelling::exact the new entry takes the last component just as written.
  ResolvedPath targetOf(const std::string& to, Spelling spelling) {
    ResolvedPath target = resolve(to, true);
    if (target.exists) failAs(code::fileAlreadyExists, EEXIST, target.hostPath, "rename to");
    if (!target.directoryExists) failAs(code::pathNotFound, ENOENT, target.hostPath, "rename to");
    if (spelling == Spelling::exact) {
      HostPath written = mapDosPath(to, environment_);
      if (!written.components.empty()) {
        target.name = written.components.back();
        target.hostPath = joinHostPath(target.directory, target.name);
      }
    }
    return target;
  }

  // The status of the file whose permission bits a new file takes, when there is one.
  std::optional<struct stat> sourceStatus(const std::string& dosPath) {
    if (dosPath.empty()) return std::nullopt;
    ResolvedPath file = resolve(dosPath, false);
    struct stat status;
    if (!file.exists || ::stat(file.hostPath.c_str(), &status) != 0) return std::nullopt;
    return status;
  }

  ResolvedPath resolve(const std::string& dosPath, bool forCreating) {
    return resolveDosPath(dosPath, environment_, cache_, forCreating);
  }

  // Whether an ordinary file matches `pattern`; with `afresh` the directory that holds it is read
  // again instead of taken from the run's listings.
  bool anyOrdinaryFile(const std::string& pattern, bool afresh) {
    HostPath path = mapDosPath(pattern, environment_);
    if (path.components.empty()) return false;
    const std::string last = path.components.back();
    if (!hasWildcard(last)) {
      DirectoryCache fresh;
      ResolvedPath file = resolveHostPath(path, afresh ? fresh : cache_, false);
      return file.exists && isOrdinaryEntry(file.hostPath, file.name, file.kind);
    }
    path.components.pop_back();
    ResolvedPath directory = resolveHostPath(path, cache_, false);
    if (!directory.exists) return false;
    DirectoryRead fresh;
    if (afresh) fresh = readDirectory(directory.hostPath);
    const DirectoryRead& read = afresh ? fresh : listingOf(cache_, directory.hostPath);
    if (!read.readable) return false;
    const DirectoryListing& listing = read.listing;
    for (size_t i = 0; i < listing.names().size(); ++i) {
      const std::string& name = listing.name(i);
      if (matchesWildcard(last, name) &&
          isOrdinaryEntry(joinHostPath(directory.hostPath, name), name, listing.kind(i))) {
        return true;
      }
    }
    return false;
  }

  const Environment& environment_;
  DirectoryCache cache_;
};

}  // namespace

PathFacts lookUpPath(const std::string& dosPath, const Environment& environment) {
  const ResolvedPath file = resolveDosPath(dosPath, environment);
  PathFacts facts;
  std::error_code ignored;
  const std::filesystem::path absolute = std::filesystem::absolute(file.hostPath, ignored);
  facts.hostPath = absolute.empty() ? file.hostPath : absolute.lexically_normal().string();
  struct stat status;
  if (file.exists && ::stat(file.hostPath.c_str(), &status) == 0) {
    facts.exists = true;
    facts.directory = S_ISDIR(status.st_mode);
    facts.readOnly = isReadOnly(status);
  }
  return facts;
}

std::unique_ptr<FileSystem> makeRealFileSystem(const Environment& environment) {
  return std::make_unique<RealFileSystem>(environment);
}

}  // namespace keldran
