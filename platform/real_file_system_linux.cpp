// The file system of a Linux host behind the FileSystem interface. DOS paths are mapped and
// resolved by dos_path.h through the run's directory cache; this file opens, reads, writes,
// deletes and renames, describes what it finds, and turns the host's errors into DOS error codes.
// It is Linux's own for the rename that never replaces (renameat2) and the copy inside the
// kernel (copy_file_range).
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
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "io/background_work.h"
#include "io/dos_names.h"
#include "io/failure.h"
#include "io/file_copy.h"
#include "io/own_files.h"
#include "platform/descriptor_posix.h"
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

// The host's verdicts on an entry, which every operation and describe() take from here.

bool isReadOnly(const struct stat& status) {
  return (status.st_mode & 0222) == 0;
}

// A name that starts with "." is hidden on this host and never counts as a file.
bool isOrdinaryName(std::string_view name) {
  return !name.empty() && name[0] != '.';
}

// What remove() deletes, by the entry itself (`status` from lstat): a symlink goes itself,
// whatever it points at; otherwise a regular file that is not read-only. Never a hidden one.
bool isDeletable(const struct stat& status, std::string_view name) {
  const bool deletable =
      S_ISLNK(status.st_mode) || (S_ISREG(status.st_mode) && !isReadOnly(status));
  return isOrdinaryName(name) && deletable;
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
  return openRetrying(AT_FDCWD, hostPath.c_str(), flags | O_NOCTTY, bits);
}

int appendFlag(OpenMode mode) {
  return mode == OpenMode::append ? O_APPEND : 0;
}

class RealFile;
using RealFiles = OwnFiles<RealFile>;

class RealFile final : public File {
 public:
  RealFile(RealFiles& owner, int descriptor, std::string hostPath)
      : owner_(owner), descriptor_(descriptor), hostPath_(std::move(hostPath)) {
    owner_.add(*this);
  }
  ~RealFile() override {
    beside_.finish();
    owner_.remove(*this);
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
    const ssize_t count = readFully(descriptor_, data, size, position(offset));
    if (count < 0) failHere("read");
    return static_cast<size_t>(count);
  }

  // A write that takes no byte is a full disk.
  void writeAt(uint64_t offset, const uint8_t* data, size_t size) override {
    const int error = writeFully(descriptor_, data, size, position(offset), ENOSPC);
    if (error != 0) failWithError(error, hostPath_, "write");
    knownLength_ = -1;
  }

  // The descriptor of a file opened to append has O_APPEND: the kernel puts each write at the
  // end as it stands at that moment.
  void append(const uint8_t* data, size_t size) override {
    const int error = writeFully(descriptor_, data, size, std::nullopt, ENOSPC);
    if (error != 0) failWithError(error, hostPath_, "write");
    knownLength_ = -1;
  }

  void truncate(uint64_t length) override {
    knownLength_ = -1;
    while (::ftruncate(descriptor_, static_cast<off_t>(position(length))) != 0) {
      if (errno != EINTR) failHere("truncate");
    }
  }

  void sync() override {
    if (::fsync(descriptor_) != 0) failHere("sync");
  }

  // The write and the flush are the thread's; the descriptor stays open until they are done.
  void writeDurablyBeside(uint64_t offset,
                          std::function<std::span<const uint8_t>()> prepare) override {
    awaitWrite();
    const uint64_t at = position(offset);
    knownLength_ = -1;
    beside_.add([this, at, prepare = std::move(prepare)] {
      const std::span<const uint8_t> bytes = prepare();
      besideError_ = writeFully(descriptor_, bytes.data(), bytes.size(), at, ENOSPC);
      besideOperation_ = "write";
      if (besideError_ == 0 && ::fsync(descriptor_) != 0) {
        besideError_ = errno;
        besideOperation_ = "sync";
      }
    });
  }

  bool awaitWrite() override {
    const bool waited = beside_.wait();
    if (const int error = std::exchange(besideError_, 0); error != 0) {
      failWithError(error, hostPath_, besideOperation_);
    }
    return waited;
  }

  void close() override {
    awaitWrite();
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

  // `offset`, when it is a position a file can have.
  static uint64_t position(uint64_t offset) {
    if (offset > static_cast<uint64_t>(INT64_MAX)) fail(code::badRecordNumber);
    return offset;
  }

  RealFiles& owner_;
  int descriptor_;
  std::string hostPath_;
  off_t knownLength_ = -1;
  // The write beside the caller's work, and how it ended (the thread's own until it is
  // finished).
  int besideError_ = 0;
  const char* besideOperation_ = "write";
  BackgroundWork beside_;
};

// Opens an existing entry; anything but a regular file fails with 75, and so does a read-only
// file that is to be written. A file to be written is never reached through a symlink.
std::unique_ptr<RealFile> openExisting(RealFiles& files, const std::string& hostPath,
                                       bool forWriting, struct stat& status, int extraFlags = 0) {
  // Without O_NONBLOCK a FIFO would wait for a writer before it could be turned away.
  int descriptor = openDescriptor(
      hostPath, forWriting ? O_RDWR | O_NOFOLLOW | extraFlags : O_RDONLY | O_NONBLOCK);
  if (descriptor < 0) failWithError(errno, hostPath, "open");
  auto file = std::make_unique<RealFile>(files, descriptor, hostPath);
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

// 0, or the error of a rename that would have replaced `to` (EEXIST) or failed.
int renameNotReplacing(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
  // The file system cannot refuse to replace by itself: look first.
  struct stat status;
  if (::lstat(to.c_str(), &status) == 0) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

[[noreturn]] void failRename(int error, const std::string& from, const std::string& to) {
  if (error == EEXIST) failAs(code::fileAlreadyExists, EEXIST, to, "rename to");
  failWithError(error, from, "rename");
}

void renameWithoutReplacing(const std::string& from, const std::string& to) {
  if (const int error = renameNotReplacing(from, to); error != 0) failRename(error, from, to);
}

bool copyNeedsBuffer(int error) {
  return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

class RealFileSystem final : public FileSystem {
 public:
  RealFileSystem(const Environment& environment, DirectoryCache& cache)
      : environment_(environment), cache_(cache) {}

  bool exists(const std::string& pattern) override {
    return !ordinaryFiles(pattern, false, true).empty();
  }

  bool existsAfresh(const std::string& pattern) override {
    return !ordinaryFiles(pattern, true, true).empty();
  }

  std::unique_ptr<File> open(const std::string& path, OpenMode mode,
                             const std::string& permissionsFrom) override {
    if (hasWildcard(path)) fail(code::badFileNameForm);
    const bool reading = mode == OpenMode::read || mode == OpenMode::readWrite;
    ResolvedPath file = resolve(path, !reading);
    struct stat status;
    if (reading) {
      if (!file.exists) failMissing(file, "open");
      return openExisting(files_, file.hostPath, mode == OpenMode::readWrite, status);
    }
    std::optional<struct stat> source = sourceStatus(permissionsFrom);
    if (mode == OpenMode::create || !file.exists) {
      if (!file.directoryExists) failMissing(file, "create");
      mode_t bits = source ? bitsFrom(*source) : 0666;
      // Always a new file: whatever stands at the name (a symlink planted there included) makes
      // the create fail rather than be opened.
      int descriptor = openDescriptor(
          file.hostPath, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | appendFlag(mode), bits);
      const int error = errno;
      // An entry that was there already is of a kind only a look at it can tell.
      if (descriptor >= 0 || error == EEXIST) {
        cache_.added(file.directory, file.name,
                     descriptor >= 0 ? EntryKind::regular : EntryKind::unknown);
      }
      if (descriptor >= 0) {
        auto made = std::make_unique<RealFile>(files_, descriptor, file.hostPath);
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
    return openExisting(files_, file.hostPath, true, status, appendFlag(mode));
  }

  void remove(const std::string& path) override {
    if (hasWildcard(path)) fail(code::badFileNameForm);
    ResolvedPath file = resolve(path, false);
    if (!file.exists) failMissing(file, "remove");
    lookBeforeTakingAway(file, "remove");
    if (::unlink(file.hostPath.c_str()) != 0) failWithError(errno, file.hostPath, "remove");
    cache_.removed(file.directory, file.name);
  }

  void keepListing(const std::string& path) override {
    cache_.keepAcrossSteps(resolve(path + "\\x", false).directory);
  }

  // The unlink is the thread's, and so is remove()'s look at the earlier run's undo data; a file
  // gone meanwhile is as good as deleted.
  void removeSoon(const std::string& path, Beside kind) override {
    if (hasWildcard(path)) fail(code::badFileNameForm);
    const ResolvedPath file = resolve(path, false);
    if (!file.exists) failMissing(file, "remove");
    const bool lookNow = kind == Beside::stepFiles;
    if (lookNow) lookBeforeTakingAway(file, "remove");
    besideWork_.add([this, kind, lookNow, hostPath = file.hostPath, name = file.name] {
      struct stat status;
      if (!lookNow && ::lstat(hostPath.c_str(), &status) != 0) {
        if (errno != ENOENT) besideFailures_.push_back({hostPath, errno, false, kind});
      } else if (!lookNow && !isDeletable(status, name)) {
        besideFailures_.push_back(
            {hostPath, S_ISDIR(status.st_mode) ? EISDIR : EACCES, true, kind});
      } else if (::unlink(hostPath.c_str()) != 0 && errno != ENOENT) {
        besideFailures_.push_back({hostPath, errno, false, kind});
      }
    });
    cache_.removed(file.directory, file.name);
  }

  std::vector<StepFailure> finishBeside(Beside kind) override {
    besideWork_.finish();
    std::vector<StepFailure> failures;
    std::vector<BesideFailure> others;
    for (BesideFailure& left : std::exchange(besideFailures_, {})) {
      if (left.kind != kind) {
        others.push_back(std::move(left));
        continue;
      }
      try {
        if (left.refused) failAs(code::pathFileAccessError, left.error, left.hostPath, "remove");
        if (!left.movedTo.empty()) failRename(left.error, left.hostPath, left.movedTo);
        failWithError(left.error, left.hostPath, "remove");
      } catch (const StepFailure& failure) {
        failures.push_back(failure);
      }
    }
    besideFailures_ = std::move(others);
    return failures;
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

  uint64_t moveFile(const std::string& from, const std::string& to, Spelling spelling) override {
    return move(from, to, spelling, false);
  }

  // The rename is the thread's when both names lie on one file system; else the move fails at
  // once, as moveFile() fails there (74).
  uint64_t moveSoon(const std::string& from, const std::string& to, Spelling spelling) override {
    return move(from, to, spelling, true);
  }

  std::string hostPath(const std::string& path) override {
    return fromRoot(resolve(path, true).hostPath);
  }

  void syncDirectory(const std::string& path) override {
    ResolvedPath file = resolve(path, false);
    Descriptor directory(openDescriptor(file.directory, O_RDONLY | O_DIRECTORY));
    if (!directory.valid()) {
      if (errno == ENOENT) failAs(code::pathNotFound, ENOENT, file.directory, "sync");
      failWithError(errno, file.directory, "sync");
    }
    if (const int error = keldran::syncDirectory(directory.get()); error != 0) {
      failWithError(error, file.directory, "sync");
    }
    // On Linux the descriptor is gone even when close is interrupted.
    if (::close(directory.release()) != 0 && errno != EINTR) {
      failWithError(errno, file.directory, "close");
    }
  }

  // Between two files of its own the kernel copies; any other pair goes through a buffer.
  void copyRange(File& from, uint64_t fromOffset, File& to, uint64_t toOffset,
                 uint64_t length) override {
    RealFile* source = files_.find(from);
    RealFile* target = files_.find(to);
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

  // lstat of the name as it resolves: the entry itself, a link at the name not followed.
  std::optional<FileIdentity> identity(const std::string& path) override {
    if (hasWildcard(path)) fail(code::badFileNameForm);
    ResolvedPath file = resolve(path, false);
    struct stat status;
    if (::lstat(file.hostPath.c_str(), &status) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
      failWithError(errno, file.hostPath, "look at");
    }
    return FileIdentity{
        FileId{static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)},
        static_cast<uint64_t>(status.st_size),
        int64_t{status.st_mtim.tv_sec} * 1000000000 + status.st_mtim.tv_nsec};
  }

  void makeDirectory(const std::string& path) override {
    if (hasWildcard(path)) fail(code::badFileNameForm);
    ResolvedPath directory = resolve(path, true);
    if (directory.exists) failAs(code::fileAlreadyExists, EEXIST, directory.hostPath, "make");
    if (!directory.directoryExists) failMissing(directory, "make");
    if (::mkdir(directory.hostPath.c_str(), 0700) != 0) {
      const int error = errno;
      if (error == EEXIST) cache_.added(directory.directory, directory.name, EntryKind::unknown);
      failWithError(error, directory.hostPath, "make");
    }
    cache_.added(directory.directory, directory.name, EntryKind::directory);
  }

  EntryDescription describe(const std::string& path, Spelling spelling) override {
    const HostPath mapped = mapDosPath(path, environment_);
    ResolvedPath file = resolveHostPath(mapped, cache_, true);
    const std::string written = mapped.components.empty() ? "" : mapped.components.back();
    if (!file.exists && spelling == Spelling::exact && !written.empty()) {
      file.name = written;
      file.hostPath = joinHostPath(file.directory, written);
    }
    EntryDescription entry;
    entry.hostPath = fromRoot(file.hostPath);
    entry.key = entry.hostPath;
    entry.directory = fromRoot(file.directory);
    entry.directoryKey = entry.directory;
    entry.name = file.name;
    entry.exists = file.exists;
    entry.directoryExists = file.directoryExists;

    struct stat status;
    if (::lstat(file.hostPath.c_str(), &status) == 0) {
      entry.symlink = S_ISLNK(status.st_mode);
      entry.deletable = isDeletable(status, file.name);
      entry.own = status.st_uid == ::geteuid() || ::geteuid() == 0;
    }
    if (::stat(file.hostPath.c_str(), &status) == 0) {
      entry.reachable = true;
      entry.isDirectory = S_ISDIR(status.st_mode);
      entry.readOnly = isReadOnly(status);
      entry.ordinary = S_ISREG(status.st_mode) && isOrdinaryName(file.name);
      entry.modified = localTimeOf(status.st_mtim.tv_sec);
      // As open(readWrite) takes it: never through a symlink, and by the process's rights as
      // the kernel judges them (its user and groups, access lists, a read-only mount).
      entry.writable = S_ISREG(status.st_mode) && !entry.symlink && !entry.readOnly &&
                       ::faccessat(AT_FDCWD, file.hostPath.c_str(), W_OK, AT_EACCESS) == 0;
    }
    entry.signature = entrySignature(entry.hostPath);
    // Making or removing an entry needs the rights to write and search the directory; in a
    // sticky directory of another, removing or renaming one also needs the entry to be the
    // process's own.
    const std::string directory = file.directory.empty() ? "." : file.directory;
    if (::stat(directory.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
      entry.mayReadDirectory =
          ::faccessat(AT_FDCWD, directory.c_str(), R_OK | X_OK, AT_EACCESS) == 0;
      entry.mayChangeDirectory =
          ::faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
      const uid_t self = ::geteuid();
      entry.ownEntriesOnly = (status.st_mode & S_ISVTX) != 0 && self != 0 && status.st_uid != self;
    }
    if (hasWildcard(written)) entry.matches = ordinaryFiles(path, false, false);
    return entry;
  }

 private:
  uint64_t move(const std::string& from, const std::string& to, Spelling spelling, bool soon) {
    if (hasWildcard(from) || hasWildcard(to)) fail(code::badFileNameForm);
    ResolvedPath source = resolve(from, false);
    if (!source.exists) failMissing(source, "rename");
    // Refused as remove() refuses it: the file is taken away from its name.
    const struct stat status = lookBeforeTakingAway(source, "rename");
    ResolvedPath target = targetOf(to, spelling);
    if (soon && status.st_dev == deviceOf(target.directory)) {
      besideWork_.add([this, from = source.hostPath, to = target.hostPath] {
        if (const int error = renameNotReplacing(from, to); error != 0) {
          besideFailures_.push_back({from, error, false, Beside::stepFiles, to});
        }
      });
    } else {
      renameWithoutReplacing(source.hostPath, target.hostPath);
    }
    cache_.removed(source.directory, source.name);
    cache_.added(target.directory, target.name, source.kind);
    return static_cast<uint64_t>(status.st_size);
  }

  // remove()'s look at the entry `file` before it is deleted or moved away: a symlink goes
  // itself, and what it points at is never looked at; a file remove() refuses fails (75), and so
  // does one that cannot be looked at, with `operation`.
  struct stat lookBeforeTakingAway(const ResolvedPath& file, const char* operation) {
    struct stat status;
    if (::lstat(file.hostPath.c_str(), &status) != 0)
      failWithError(errno, file.hostPath, operation);
    if (!isDeletable(status, file.name)) failRefused(status, file.hostPath, "remove");
    return status;
  }

  // The file system of `directory`, looked at once for each directory that moves go to.
  dev_t deviceOf(const std::string& directory) {
    if (directory != movesTo_) {
      struct stat status;
      movesToDevice_ = ::stat(directory.c_str(), &status) == 0 ? status.st_dev : dev_t(-1);
      movesTo_ = directory;
    }
    return movesToDevice_;
  }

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

  // `hostPath` from the root, as shownPath gives it. The working directory is asked for once:
  // the program never changes it.
  std::string fromRoot(const std::string& hostPath) {
    if (hostPath.empty() || hostPath[0] == '/') return shownPath(hostPath);
    if (workingDirectory_.empty()) {
      char buffer[PATH_MAX];
      if (::getcwd(buffer, sizeof buffer) == nullptr) return shownPath(hostPath);
      workingDirectory_ = buffer;
    }
    return absoluteHostPath(hostPath, workingDirectory_);
  }

  // The names, as on disk, of the ordinary files that `pattern` matches (the first one only with
  // `firstOnly`); with `afresh` the directory that holds them is read again instead of taken
  // from the run's listings.
  std::vector<std::string> ordinaryFiles(const std::string& pattern, bool afresh, bool firstOnly) {
    HostPath path = mapDosPath(pattern, environment_);
    if (path.components.empty()) return {};
    const std::string last = path.components.back();
    if (!hasWildcard(last)) {
      DirectoryCache fresh;
      ResolvedPath file = resolveHostPath(path, afresh ? fresh : cache_, false);
      if (!file.exists || !isOrdinaryEntry(file.hostPath, file.name, file.kind)) return {};
      return {file.name};
    }
    path.components.pop_back();
    ResolvedPath directory = resolveHostPath(path, cache_, false);
    if (!directory.exists) return {};
    DirectoryRead fresh;
    if (afresh) fresh = readDirectory(directory.hostPath);
    const DirectoryRead& read = afresh ? fresh : listingOf(cache_, directory.hostPath);
    if (!read.readable) return {};
    const DirectoryListing& listing = read.listing;
    std::vector<std::string> names;
    for (const uint32_t i : listing.inByteOrder()) {
      if (!listing.present(i)) continue;
      const std::string& name = listing.name(i);
      if (matchesWildcard(last, name) &&
          isOrdinaryEntry(joinHostPath(directory.hostPath, name), name, listing.kind(i))) {
        names.push_back(name);
        if (firstOnly) break;
      }
    }
    return names;
  }

  const Environment& environment_;
  DirectoryCache& cache_;
  RealFiles files_;
  // The deletions and moves left beside the run that failed or were refused as remove() refuses
  // (the thread's own until besideWork_ is finished), and the work itself, finished before the
  // list goes; the file system that moves go to, for the directory looked at last.
  struct BesideFailure {
    std::string hostPath;
    int error = 0;
    bool refused = false;
    Beside kind = Beside::stepFiles;
    std::string movedTo{};  // the new name of a move; empty for a deletion
  };
  std::vector<BesideFailure> besideFailures_;
  BackgroundWork besideWork_;
  std::string movesTo_;
  dev_t movesToDevice_ = 0;
  std::string workingDirectory_;
};

}  // namespace

std::unique_ptr<FileSystem> makeRealFileSystem(const Environment& environment,
                                               DirectoryCache& listings) {
  return std::make_unique<RealFileSystem>(environment, listings);
}

}  // namespace keldran
