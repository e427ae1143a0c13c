// The file system of a Windows host behind the FileSystem interface.
//
// Windows has DOS's conventions itself, so paths go to the system as they are: drive letters,
// both separators, relative and drive-relative paths, names found without regard to case,
// wildcards (matched by the rule every host shares, dos_names.h, so that no name is found
// through its 8.3 short name). Only the bytes are turned into wide characters (wide_text_win32.h).
// The read-only attribute is DOS's own: such a file is not written or deleted. Hidden and system
// files, folders and devices ("NUL", "COM1") are never ordinary files.
//
// Sharing: a file opened for reading lets others go on reading and writing it; a file opened to
// be written is opened without sharing, so nobody else changes it under the run. A file that is
// written is never reached through a reparse point (a symbolic link or a junction).
//
// The drive map of the Linux build (KELDRAN_DRIVE_X) means nothing here: when one is set,
// environmentNotice says it is ignored, for the program to tell the sysop.
//
// The system finds every name itself, so nothing keeps directory listings here: a look is
// always afresh, and the run's directory cache stays empty.
//
// One run at a time: the run lock is the file KELDRAN.LCK in the user file's folder, opened
// without sharing and deleted by the system when the handle closes, however the process ends.
// A lock on the folder itself would also block the program's own listings and renames there,
// and a lock on the user file would block the reading that others share.

#include <windows.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "io/dos_names.h"
#include "io/failure.h"
#include "io/file_copy.h"
#include "io/text.h"
#include "platform/host_error.h"
#include "platform/path_win32.h"
#include "platform/platform.h"
#include "platform/wide_text_win32.h"

namespace keldran {

namespace {

constexpr DWORD ioChunk = DWORD{1} << 30;
constexpr DWORD notOrdinary = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN |
                              FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DEVICE;

// `path` as a message shows it: the full path, its last component spelled as on disk.
std::string shownPath(const std::wstring& path) {
  return narrowText(fullPathAsOnDisk(path));
}

// Raises a failure that the host would have given for `error`, with the code chosen here.
[[noreturn]] void failAs(int errorCode, DWORD error, const char* operation,
                         const std::wstring& path) {
  failOnHost(errorCode, operation, shownPath(path), static_cast<int>(error),
             systemErrorText(static_cast<int>(error)));
}

// Raises the failure of a system call: the DOS code for `error`, and what was tried where.
[[noreturn]] void failWithError(DWORD error, const char* operation, const std::wstring& path) {
  failAs(errorCodeFor(static_cast<int>(error), {}), error, operation, path);
}

[[noreturn]] void failWithLastError(const char* operation, const std::wstring& path) {
  failWithError(::GetLastError(), operation, path);
}

// A file the program will not change or open is refused as the system refuses access.
[[noreturn]] void failRefused(const char* operation, const std::wstring& path) {
  failAs(code::pathFileAccessError, ERROR_ACCESS_DENIED, operation, path);
}

std::wstring widePath(std::string_view path) {
  if (path.empty() || hasWildcard(path)) fail(code::badFileNameForm);
  return wideText(path);
}

// The host's verdicts on an entry by its attributes, which every operation and describe() take
// from here: what remove() deletes (a reparse point goes itself), and what counts as a regular
// file that is written in place (never a reparse point, a device or a folder).
bool isDeletable(DWORD attributes) {
  return (attributes & (notOrdinary | FILE_ATTRIBUTE_READONLY)) == 0;
}
bool isWritable(DWORD attributes) {
  return (attributes &
          (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

class RealFile final : public File {
 public:
  RealFile(HANDLE handle, std::wstring path) : handle_(handle), path_(std::move(path)) {}
  ~RealFile() override {
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
  }
  RealFile(const RealFile&) = delete;
  RealFile& operator=(const RealFile&) = delete;

  uint64_t length() override {
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(handle_, &size)) failWithLastError("read", path_);
    return static_cast<uint64_t>(size.QuadPart);
  }

  size_t readAt(uint64_t offset, uint8_t* data, size_t size) override {
    size_t done = 0;
    while (done < size) {
      OVERLAPPED at = positionOf(offset + done);
      DWORD count = 0;
      const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size - done, ioChunk));
      if (!::ReadFile(handle_, data + done, chunk, &count, &at)) {
        if (::GetLastError() == ERROR_HANDLE_EOF) break;
        failWithLastError("read", path_);
      }
      if (count == 0) break;
      done += count;
    }
    return done;
  }

  void writeAt(uint64_t offset, const uint8_t* data, size_t size) override {
    size_t done = 0;
    while (done < size) {
      OVERLAPPED at = positionOf(offset + done);
      DWORD count = 0;
      const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size - done, ioChunk));
      if (!::WriteFile(handle_, data + done, chunk, &count, &at)) failWithLastError("write", path_);
      if (count == 0) failAs(code::diskFull, ERROR_DISK_FULL, "write", path_);
      done += count;
    }
  }

  // An offset of all ones asks the system to write at the end of the file as it is at that
  // moment, as a handle opened for appending only would.
  void append(const uint8_t* data, size_t size) override {
    size_t done = 0;
    while (done < size) {
      OVERLAPPED atEnd{};
      atEnd.Offset = 0xFFFFFFFF;
      atEnd.OffsetHigh = 0xFFFFFFFF;
      DWORD count = 0;
      const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size - done, ioChunk));
      if (!::WriteFile(handle_, data + done, chunk, &count, &atEnd)) {
        failWithLastError("write", path_);
      }
      if (count == 0) failAs(code::diskFull, ERROR_DISK_FULL, "write", path_);
      done += count;
    }
  }

  void truncate(uint64_t length) override {
    LARGE_INTEGER end;
    end.QuadPart = checkedPosition(length);
    if (!::SetFilePointerEx(handle_, end, nullptr, FILE_BEGIN) || !::SetEndOfFile(handle_)) {
      failWithLastError("truncate", path_);
    }
  }

  void sync() override {
    if (!::FlushFileBuffers(handle_)) failWithLastError("sync", path_);
  }

  void close() override {
    HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    if (!::CloseHandle(handle)) failWithLastError("close", path_);
  }

 private:
  static LONGLONG checkedPosition(uint64_t offset) {
    if (offset > static_cast<uint64_t>(INT64_MAX)) fail(code::badRecordNumber);
    return static_cast<LONGLONG>(offset);
  }
  static OVERLAPPED positionOf(uint64_t offset) {
    const auto position = static_cast<uint64_t>(checkedPosition(offset));
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(position);
    at.OffsetHigh = static_cast<DWORD>(position >> 32);
    return at;
  }

  HANDLE handle_;
  std::wstring path_;
};

// Opens an existing file to be written, without sharing: 53 or 76 when it is missing, 75 when
// it is read-only, a folder, a device or a reparse point.
HANDLE openForWriting(const std::wstring& path) {
  Handle handle(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!handle.valid()) failWithLastError("open", path);
  BY_HANDLE_FILE_INFORMATION information;
  if (::GetFileType(handle.get()) != FILE_TYPE_DISK ||
      !::GetFileInformationByHandle(handle.get(), &information) ||
      !isWritable(information.dwFileAttributes)) {
    failRefused("write", path);
  }
  return handle.release();
}

// The run lock's file, in the folder that holds `path`.
std::wstring lockFileFor(const std::wstring& path) {
  std::wstring directory = directoryOf(fullPath(path));
  if (!directory.empty() && directory.back() != L'\\' && directory.back() != L'/') {
    directory += L'\\';
  }
  return directory + L"KELDRAN.LCK";
}

// Whether an open of `lockFile` that failed with `error` found the lock held by another run:
// its handle shares nothing, or the file is there but being deleted as that run ends. A folder
// the process may not write, or a read-only file or a folder of that name, is a failure, not a
// lock.
bool lockHeldElsewhere(DWORD error, const std::wstring& lockFile) {
  if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) return true;
  const DWORD attributes = ::GetFileAttributesW(lockFile.c_str());
  return error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) == 0;
}

std::wstring upperCased(std::wstring text) {
  if (!text.empty()) ::CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
  return text;
}

bool isDirectory(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The identity of the entry at `path`; a reparse point there is followed only with `follow`.
std::optional<FileId> fileIdentity(const std::wstring& path, bool follow) {
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  Handle handle(::CreateFileW(path.c_str(), 0,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, flags, nullptr));
  BY_HANDLE_FILE_INFORMATION information;
  if (!handle.valid() || !::GetFileInformationByHandle(handle.get(), &information)) {
    return std::nullopt;
  }
  return FileId{information.dwVolumeSerialNumber,
                (uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow};
}

// A file that the system finds under `path` (a reparse point followed) is an ordinary file.
bool isOrdinaryFile(const std::wstring& path) {
  Handle handle(::CreateFileW(path.c_str(), 0,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION information;
  return handle.valid() && ::GetFileType(handle.get()) == FILE_TYPE_DISK &&
         ::GetFileInformationByHandle(handle.get(), &information) &&
         (information.dwFileAttributes & notOrdinary) == 0;
}

// The names, as on disk, of the ordinary files that `pattern` matches (the first one only with
// `firstOnly`). An exact name is found by the system; a wildcard is matched here against the long
// name of every entry of its folder.
std::vector<std::string> ordinaryFiles(const std::string& pattern, bool firstOnly) {
  const std::wstring path = wideText(pattern);
  if (path.empty()) return {};
  const size_t nameStart = lastComponentStart(path);
  const std::string wanted = narrowText(path.substr(nameStart));
  if (wanted.empty()) return {};
  const std::wstring directory = path.substr(0, nameStart);
  const bool wildcard = hasWildcard(wanted);
  if (directory.find_first_of(L"*?") != std::wstring::npos) return {};
  const std::wstring search = wildcard ? directory + L"*" : path;
  WIN32_FIND_DATAW found;
  HANDLE listing = ::FindFirstFileExW(search.c_str(), FindExInfoBasic, &found,
                                      FindExSearchNameMatch, nullptr, 0);
  if (listing == INVALID_HANDLE_VALUE) return {};
  std::vector<std::string> names;
  do {
    // The attributes rule most entries out; opening the entry rules out a device name ("NUL")
    // and follows a reparse point to what it leads to.
    const std::string name = narrowText(found.cFileName);
    if ((found.dwFileAttributes & notOrdinary) == 0 &&
        (!wildcard || matchesWildcard(wanted, name)) &&
        isOrdinaryFile(directory + found.cFileName)) {
      names.push_back(name);
    }
  } while (!(firstOnly && !names.empty()) && ::FindNextFileW(listing, &found));
  ::FindClose(listing);
  return names;
}

class RealFileSystem final : public FileSystem {
 public:
  // An exact name is found by the system; a wildcard is matched here against the long name of
  // every entry of its folder.
  bool exists(const std::string& pattern) override { return !ordinaryFiles(pattern, true).empty(); }

  std::unique_ptr<File> open(const std::string& path, OpenMode mode,
                             const std::string& /*permissionsFrom*/) override {
    const std::wstring wide = widePath(path);
    if (mode == OpenMode::read) {
      Handle handle(::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
      if (!handle.valid()) failWithLastError("open", wide);
      if (::GetFileType(handle.get()) != FILE_TYPE_DISK) failRefused("open", wide);
      return std::make_unique<RealFile>(handle.release(), wide);
    }
    if (mode != OpenMode::readWrite) {
      // A new file inherits the access rights of its folder, as every file the BBS makes there
      // does, and is never read-only. Made with CREATE_NEW it cannot be an existing file or
      // whatever a link of that name points to: a created file is always new, and any entry of
      // its name (the caller removes the old one first) makes the create fail with 58.
      Handle made(::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
      if (made.valid()) {
        if (::GetFileType(made.get()) != FILE_TYPE_DISK) failRefused("create", wide);
        return std::make_unique<RealFile>(made.release(), wide);
      }
      const DWORD error = ::GetLastError();
      // A file to append to that is there already is written where it stands.
      if (mode == OpenMode::create ||
          (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)) {
        failWithError(error, "create", wide);
      }
    }
    return std::make_unique<RealFile>(openForWriting(wide), wide);
  }

  bool existsAfresh(const std::string& pattern) override { return exists(pattern); }

  // Any entry: a folder, a device name or a reparse point, which is not followed.
  bool entryExists(const std::string& path) override {
    const std::wstring wide = widePath(path);
    WIN32_FIND_DATAW found;
    HANDLE search = ::FindFirstFileExW(wide.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                       nullptr, 0);
    if (search != INVALID_HANDLE_VALUE) {
      ::FindClose(search);
      return true;
    }
    return ::GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES;
  }

  // One move that replaces `to` when it is there; a replaced name keeps its spelling on disk.
  void replace(const std::string& from, const std::string& to, Spelling /*spelling*/) override {
    const std::wstring source = widePath(from);
    const std::wstring target = fullPathAsOnDisk(widePath(to));
    if (!::MoveFileExW(source.c_str(), target.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
        failWithError(error, "rename", source);
      }
      failWithError(error, "rename to", target);
    }
  }

  // A second name of the file, written as given. A volume without hard links (FAT, some network
  // shares) refuses with one of the errors below, and the caller renames instead.
  bool link(const std::string& from, const std::string& to, Spelling /*spelling*/) override {
    const std::wstring source = widePath(from);
    const std::wstring target = widePath(to);
    if (::CreateHardLinkW(target.c_str(), source.c_str(), nullptr)) return true;
    const DWORD error = ::GetLastError();
    if (error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION ||
        error == ERROR_NOT_SAME_DEVICE || error == ERROR_TOO_MANY_LINKS) {
      return false;
    }
    if (error == ERROR_FILE_NOT_FOUND) failWithError(error, "link", source);
    failWithError(error, "link", target);
  }

  DirectoryLock lockDirectory(const std::string& path) override {
    const std::wstring lockFile = lockFileFor(widePath(path));
    // A reparse point at the name is opened itself and never followed.
    auto handle = std::make_shared<Handle>(::CreateFileW(
        lockFile.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, OPEN_ALWAYS,
        FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (handle->valid()) return {DirectoryLock::Kind::locked, std::move(handle)};
    const DWORD error = ::GetLastError();
    if (lockHeldElsewhere(error, lockFile)) return {DirectoryLock::Kind::heldElsewhere, {}};
    if (error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_PARAMETER) {
      return {DirectoryLock::Kind::unsupported, {}};
    }
    failWithError(error, "lock", lockFile);
  }

  // Opens the lock file only when it is there: a run that holds it shares nothing, so the open
  // fails; no file means no run holds the lock.
  DirectoryLock::Kind probeDirectoryLock(const std::string& path) override {
    const std::wstring lockFile = lockFileFor(widePath(path));
    Handle handle(::CreateFileW(lockFile.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (handle.valid()) return DirectoryLock::Kind::locked;
    const DWORD error = ::GetLastError();
    if (lockHeldElsewhere(error, lockFile)) return DirectoryLock::Kind::heldElsewhere;
    if (error == ERROR_FILE_NOT_FOUND) return DirectoryLock::Kind::locked;
    if (error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_PARAMETER) {
      return DirectoryLock::Kind::unsupported;
    }
    failWithError(error, "lock", lockFile);
  }

  void remove(const std::string& path) override {
    const std::wstring wide = widePath(path);
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) failWithLastError("remove", wide);
    if (!isDeletable(attributes)) failRefused("remove", wide);
    if (!::DeleteFileW(wide.c_str())) failWithLastError("remove", wide);
  }

  // This host finds names without listings of its own.
  void keepListing(const std::string& /*path*/) override {}

  // Deleted at once: the run on this host leaves no work behind it. A step's own file fails as
  // remove() fails; a file of the earlier run's undo data that remove() refuses is kept for
  // finishBeside(), as the thread of the Linux host keeps it, and a missing one fails.
  void removeSoon(const std::string& path, Beside kind) override {
    try {
      remove(path);
    } catch (const StepFailure& failure) {
      if (kind == Beside::stepFiles || failure.errorCode != code::pathFileAccessError) throw;
      refusedDeletions_.push_back(failure);
    }
  }
  std::vector<StepFailure> finishBeside(Beside kind) override {
    if (kind == Beside::stepFiles) return {};
    return std::exchange(refusedDeletions_, {});
  }

  // Windows has no letter-case rule of its own for new names: the new name is written as given,
  // whatever the spelling asked for. A replaced file keeps its name on disk because the caller
  // gives it as it stands there (hostPath).
  void rename(const std::string& from, const std::string& to, Spelling /*spelling*/) override {
    const std::wstring source = widePath(from);
    const std::wstring target = widePath(to);
    if (!::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
        failWithError(error, "rename to", target);
      }
      failWithError(error, "rename", source);
    }
  }

  // A move to another volume is refused (74): the caller copies instead.
  // Moved at once, as removeSoon deletes.
  uint64_t moveSoon(const std::string& from, const std::string& to, Spelling spelling) override {
    return moveFile(from, to, spelling);
  }

  uint64_t moveFile(const std::string& from, const std::string& to,
                    Spelling /*spelling*/) override {
    const std::wstring source = widePath(from);
    const std::wstring target = widePath(to);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(source.c_str(), GetFileExInfoStandard, &data)) {
      failWithLastError("rename", source);
    }
    if (!isDeletable(data.dwFileAttributes)) failRefused("remove", source);
    if (!::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ||
          error == ERROR_NOT_SAME_DEVICE) {
        failWithError(error, "rename to", target);
      }
      failWithError(error, "rename", source);
    }
    return uint64_t{data.nFileSizeHigh} << 32 | data.nFileSizeLow;
  }

  std::string hostPath(const std::string& path) override { return shownPath(wideText(path)); }

  // Every rename is written through before it returns and a deletion is the system's to keep;
  // what is left is to report a folder that is not there.
  void syncDirectory(const std::string& path) override {
    const std::wstring directory = directoryOf(fullPath(widePath(path)));
    const DWORD attributes = ::GetFileAttributesW(directory.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      failAs(code::pathNotFound, ERROR_PATH_NOT_FOUND, "sync", directory);
    }
  }

  void copyRange(File& from, uint64_t fromOffset, File& to, uint64_t toOffset,
                 uint64_t length) override {
    copyThroughBuffer(from, fromOffset, to, toOffset, length);
  }

  // The entry itself, a reparse point at the name not followed.
  std::optional<FileIdentity> identity(const std::string& path) override {
    const std::wstring wide = widePath(path);
    Handle handle(::CreateFileW(
        wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle.valid()) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return std::nullopt;
      failWithError(error, "look at", wide);
    }
    BY_HANDLE_FILE_INFORMATION information;
    if (!::GetFileInformationByHandle(handle.get(), &information)) {
      failWithLastError("look at", wide);
    }
    const uint64_t written = (uint64_t{information.ftLastWriteTime.dwHighDateTime} << 32) |
                             information.ftLastWriteTime.dwLowDateTime;
    return FileIdentity{
        FileId{information.dwVolumeSerialNumber,
               (uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow},
        (uint64_t{information.nFileSizeHigh} << 32) | information.nFileSizeLow,
        static_cast<int64_t>(written) * 100};
  }

  void makeDirectory(const std::string& path) override {
    const std::wstring wide = widePath(path);
    if (!::CreateDirectoryW(wide.c_str(), nullptr)) failWithLastError("make", wide);
  }

  // The entry itself, a reparse point not followed, except for whether what it leads to is
  // there. A key is the full path upper-cased by the system's own rule, so every spelling of a
  // name has one key. Access lists are not judged: the process runs with its own rights and
  // takes no other account's, so every folder counts as one it may change.
  EntryDescription describe(const std::string& path, Spelling /*spelling*/) override {
    EntryDescription entry;
    const std::wstring wide = wideText(path);
    if (wide.empty()) return entry;
    const std::string written =
        narrowText(std::wstring_view(wide).substr(lastComponentStart(wide)));
    const std::wstring full = fullPath(wide);
    const std::wstring directory = directoryOf(full);
    entry.hostPath = shownPath(wide);
    entry.key = narrowText(upperCased(full));
    entry.directoryKey = narrowText(upperCased(directory));
    entry.directory = narrowText(directory);
    entry.directoryExists = isDirectory(directory);
    entry.name = written;
    entry.mayReadDirectory = entry.directoryExists;
    entry.mayChangeDirectory = true;
    entry.signature = entrySignature(path);
    if (written.empty()) return entry;
    if (hasWildcard(written)) {
      entry.matches = ordinaryFiles(path, false);
      return entry;
    }
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExW(full.c_str(), GetFileExInfoStandard, &data)) return entry;
    const DWORD attributes = data.dwFileAttributes;
    entry.exists = entry.reachable = true;
    // A FILETIME counts 100-nanosecond steps from 1601-01-01 UTC.
    const uint64_t lastWrite =
        (uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32) | data.ftLastWriteTime.dwLowDateTime;
    entry.modified = localTimeOf(static_cast<int64_t>(lastWrite / 10000000) - 11644473600);
    const std::wstring onDisk = nameOnDisk(full);
    if (!onDisk.empty()) entry.name = narrowText(onDisk);
    entry.isDirectory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    entry.readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    entry.symlink = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    entry.own = true;
    // A device name ("NUL") is no file on a disk: neither written nor deleted.
    Handle handle(::CreateFileW(
        full.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    const bool disk = handle.valid() && ::GetFileType(handle.get()) == FILE_TYPE_DISK;
    entry.deletable = disk && isDeletable(attributes);
    entry.writable = disk && isWritable(attributes);
    entry.ordinary = (attributes & notOrdinary) == 0 && isOrdinaryFile(full);
    return entry;
  }

  std::vector<StepFailure> refusedDeletions_;  // of earlier undo data, for finishBeside
};

}  // namespace

EntrySignature entrySignature(const std::string& hostPath) {
  EntrySignature signature;
  const std::wstring path = wideText(hostPath);
  if (path.empty()) return signature;
  const std::wstring full = fullPath(path);
  signature.entry = fileIdentity(full, false);
  signature.target = fileIdentity(full, true);
  signature.folder = fileIdentity(directoryOf(full), true);
  signature.name = narrowText(std::wstring_view(full).substr(lastComponentStart(full)));
  return signature;
}

// The drive map of the Linux build means nothing here; the sysop who set one is told so.
std::string environmentNotice(const Environment& environment) {
  constexpr std::string_view prefix = "KELDRAN_DRIVE_";
  std::string names;
  for (const auto& [name, value] : environment) {
    if (name.size() > prefix.size() && name.starts_with(prefix) && !value.empty()) {
      names += (names.empty() ? "" : ", ") + printableText(name);
    }
  }
  if (names.empty()) return {};
  return names + " ignored: on Windows a drive letter names the drive itself";
}

std::unique_ptr<FileSystem> makeRealFileSystem(const Environment& /*environment*/,
                                               DirectoryCache& /*listings*/) {
  return std::make_unique<RealFileSystem>();
}

}  // namespace keldran
