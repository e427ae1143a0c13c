// The file system of a Windows host behind the FileSystem interface.
//
// Windows has DOS's conventions itself, so paths go to the system as they are: drive letters,
// both separators, relative and drive-relative paths, names found without regard to case,
// wildcards. Only the bytes are turned into wide characters (wide_text_win32.h). The read-only
// attribute is DOS's own: such a file is not written or deleted. Hidden and system files, folders
// and devices ("NUL", "COM1") are never ordinary files.
//
// Sharing: a file opened for reading lets others go on reading and writing it; a file opened to
// be written is opened without sharing, so nobody else changes it under the run. A file that is
// written is never reached through a reparse point (a symbolic link or a junction).
//
// The drive map of the Linux build (KELDRAN_DRIVE_X) means nothing here: when one is set, one
// line on standard error says it is ignored.

#include <windows.h>

#include <algorithm>
#include <map>
#include <vector>

#include "platform/failure.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "platform/wide_text_win32.h"

namespace keldran {

namespace {

constexpr size_t copyBufferSize = size_t{1} << 20;
constexpr DWORD ioChunk = DWORD{1} << 30;
constexpr DWORD notOrdinary = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN |
                              FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DEVICE;

// ERROR_DISK_QUOTA_EXCEEDED, which MinGW's headers lack.
constexpr DWORD diskQuotaExceeded = 1295;

// The one table from Windows errors to the DOS error codes; a condition maps to the code the
// POSIX build gives for it.
int errorCodeFor(DWORD error) {
  switch (error) {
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

[[noreturn]] void failWithLastError() {
  fail(errorCodeFor(::GetLastError()));
}

std::wstring widePath(std::string_view path) {
  if (path.empty()) fail(code::badFileNameForm);
  return wideText(path);
}

// The position where the last component of `path` begins.
size_t lastComponentStart(std::wstring_view path) {
  size_t at = path.find_last_of(L"\\/:");
  return at == path.npos ? 0 : at + 1;
}

// The full path of `path`, upper-cased by the system's own rule: the key under which two
// spellings of one name are the same.
std::wstring nameKey(const std::wstring& path) {
  DWORD size = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  std::wstring full(size, L'\0');
  if (size == 0 || (size = ::GetFullPathNameW(path.c_str(), size, full.data(), nullptr)) == 0) {
    full = path;
  } else {
    full.resize(size);
  }
  ::CharUpperBuffW(full.data(), static_cast<DWORD>(full.size()));
  return full;
}

class Handle {
 public:
  explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
  ~Handle() {
    if (valid()) ::CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE get() const { return handle_; }
  HANDLE release() {
    HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return handle;
  }

 private:
  HANDLE handle_;
};

class RealFile final : public File {
 public:
  explicit RealFile(HANDLE handle) : handle_(handle) {}
  ~RealFile() override {
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
  }
  RealFile(const RealFile&) = delete;
  RealFile& operator=(const RealFile&) = delete;

  uint64_t length() override {
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(handle_, &size)) failWithLastError();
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
        failWithLastError();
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
      if (!::WriteFile(handle_, data + done, chunk, &count, &at)) failWithLastError();
      if (count == 0) fail(code::diskFull);
      done += count;
    }
  }

  void truncate(uint64_t length) override {
    LARGE_INTEGER end;
    end.QuadPart = checkedPosition(length);
    if (!::SetFilePointerEx(handle_, end, nullptr, FILE_BEGIN) || !::SetEndOfFile(handle_)) {
      failWithLastError();
    }
  }

  void sync() override {
    if (!::FlushFileBuffers(handle_)) failWithLastError();
  }

  void close() override {
    HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    if (!::CloseHandle(handle)) failWithLastError();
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
};

// Opens an existing file to be written, without sharing: 53 or 76 when it is missing, 75 when
// it is read-only, a folder, a device or a reparse point.
HANDLE openForWriting(const std::wstring& path) {
  Handle handle(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!handle.valid()) failWithLastError();
  BY_HANDLE_FILE_INFORMATION information;
  if (::GetFileType(handle.get()) != FILE_TYPE_DISK ||
      !::GetFileInformationByHandle(handle.get(), &information) ||
      (information.dwFileAttributes &
       (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    fail(code::pathFileAccessError);
  }
  return handle.release();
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

// Copies through a buffer with positioned reads and writes; the source must hold every byte.
void copyThroughBuffer(File& from, uint64_t fromOffset, File& to, uint64_t toOffset,
                       uint64_t length) {
  if (length == 0) return;
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min<uint64_t>(length, copyBufferSize)));
  for (uint64_t done = 0; done < length;) {
    size_t chunk = static_cast<size_t>(std::min<uint64_t>(length - done, buffer.size()));
    size_t count = from.readAt(fromOffset + done, buffer.data(), chunk);
    if (count != chunk) fail(code::inputPastEnd);
    to.writeAt(toOffset + done, buffer.data(), count);
    done += count;
  }
}

void reportIgnoredDriveMap(const Environment& environment) {
  constexpr std::string_view prefix = "KELDRAN_DRIVE_";
  std::string names;
  for (const auto& [name, value] : environment) {
    if (name.size() > prefix.size() && name.starts_with(prefix) && !value.empty()) {
      names += (names.empty() ? "" : ", ") + printableText(name);
    }
  }
  if (!names.empty()) {
    writeStandardError("keldran: " + names +
                       " ignored: on Windows a drive letter names the drive itself\n");
  }
}

class RealFileSystem final : public FileSystem {
 public:
  bool exists(const std::string& pattern) override {
    const std::wstring path = wideText(pattern);
    if (path.empty()) return false;
    WIN32_FIND_DATAW found;
    HANDLE search = ::FindFirstFileExW(path.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                       nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return false;
    const std::wstring directory = path.substr(0, lastComponentStart(path));
    bool any = false;
    do {
      // The attributes rule most entries out; opening the entry rules out a device name
      // ("NUL") and follows a reparse point to what it leads to.
      any = (found.dwFileAttributes & notOrdinary) == 0 &&
            isOrdinaryFile(directory + found.cFileName);
    } while (!any && ::FindNextFileW(search, &found));
    ::FindClose(search);
    return any;
  }

  std::unique_ptr<File> open(const std::string& path, OpenMode mode,
                             const std::string& /*permissionsFrom*/) override {
    const std::wstring wide = widePath(path);
    if (mode == OpenMode::read) {
      Handle handle(::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
      if (!handle.valid()) failWithLastError();
      if (::GetFileType(handle.get()) != FILE_TYPE_DISK) fail(code::pathFileAccessError);
      return std::make_unique<RealFile>(handle.release());
    }
    if (mode != OpenMode::readWrite) {
      // A new file inherits the access rights of its folder, as every file the BBS makes there
      // does, and is never read-only. Made with CREATE_NEW it cannot be an existing file or
      // whatever a link of that name points to.
      Handle made(::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
      if (made.valid()) {
        if (::GetFileType(made.get()) != FILE_TYPE_DISK) fail(code::pathFileAccessError);
        return std::make_unique<RealFile>(made.release());
      }
      const DWORD error = ::GetLastError();
      if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) fail(errorCodeFor(error));
    }
    auto file = std::make_unique<RealFile>(openForWriting(wide));
    if (mode == OpenMode::create && file->length() != 0) file->truncate(0);
    return file;
  }

  void remove(const std::string& path) override {
    const std::wstring wide = widePath(path);
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) failWithLastError();
    if ((attributes & (notOrdinary | FILE_ATTRIBUTE_READONLY)) != 0) {
      fail(code::pathFileAccessError);
    }
    if (!::DeleteFileW(wide.c_str())) failWithLastError();
  }

  // The new name is written as given, except where it names a file that this run renamed away:
  // then it gets that file's name exactly as it stood on disk, so a replaced live file keeps its
  // spelling ("user.bbs" stays "user.bbs" when the BBS names it "USER.BBS").
  void rename(const std::string& from, const std::string& to) override {
    const std::wstring source = widePath(from);
    std::wstring target = widePath(to);
    const std::wstring sourceName = nameOnDisk(source);
    auto earlier = renamedAway_.find(nameKey(target));
    if (earlier != renamedAway_.end()) {
      target = target.substr(0, lastComponentStart(target)) + earlier->second;
    }
    if (!::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
      failWithLastError();
    }
    if (!sourceName.empty()) renamedAway_[nameKey(source)] = sourceName;
  }

  // Every rename is written through before it returns and a deletion is the system's to keep;
  // what is left is to report a folder that is not there.
  void syncDirectory(const std::string& path) override {
    std::wstring wide = widePath(path);
    std::wstring directory = wide.substr(0, lastComponentStart(wide));
    if (directory.empty()) directory = L".";
    const DWORD attributes = ::GetFileAttributesW(directory.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      fail(code::pathNotFound);
    }
  }

  void copyRange(File& from, uint64_t fromOffset, File& to, uint64_t toOffset,
                 uint64_t length) override {
    copyThroughBuffer(from, fromOffset, to, toOffset, length);
  }

 private:
  // The last component of `path` as the entry is spelled on disk; empty when it is not found.
  static std::wstring nameOnDisk(const std::wstring& path) {
    WIN32_FIND_DATAW found;
    HANDLE search = ::FindFirstFileExW(path.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                       nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return {};
    ::FindClose(search);
    return found.cFileName;
  }

  // Full paths (upper-cased) of files renamed by this run, and their names as they were on disk.
  std::map<std::wstring, std::wstring> renamedAway_;
};

}  // namespace

std::unique_ptr<FileSystem> makeRealFileSystem(const Environment& environment) {
  reportIgnoredDriveMap(environment);
  return std::make_unique<RealFileSystem>();
}

}  // namespace keldran
