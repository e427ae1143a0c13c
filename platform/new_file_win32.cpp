// Writing a whole new file on a Windows host: a new file under a temporary name in the target's
// folder, flushed, then moved over the target with the write going through to the disk.
#include "platform/new_file.h"

#include <windows.h>

#include <algorithm>
#include <string>

#include "io/failure.h"
#include "io/temporary_name.h"
#include "platform/host_error.h"
#include "platform/path_win32.h"
#include "platform/wide_text_win32.h"

namespace keldran {

namespace {

// The cast to int is undone by errorCodeFor, which casts back to DWORD before its switch.
[[noreturn]] void failWith(DWORD error, const char* operation, const std::string& hostPath) {
  failWithError(static_cast<int>(error), hostPath, operation);
}

// A name on Windows has at most 255 UTF-16 units, and never fewer than its bytes here.
constexpr size_t longestName = 255;

// Owns the temporary file from creation to the move. Call write, flushAndClose and moveTo in that
// order; leaving early by an exception lets the destructor remove the file.
class WorkFile {
 public:
  explicit WorkFile(const std::string& target) {
    const std::wstring wide = wideText(target);
    // For "C:\out\page.htm" this is 7: the folder keeps its trailing separator, so the temporary
    // name can be appended directly. A bare name gives 0 and an empty folder.
    const size_t nameStart = lastComponentStart(wide);
    const std::string folder = narrowText(std::wstring_view(wide).substr(0, nameStart));
    const std::string name = narrowText(std::wstring_view(wide).substr(nameStart));
    for (int attempt = 0; attempt < 100; ++attempt) {
      path_ = folder + temporaryFileName(name, ::GetCurrentProcessId(), attempt, longestName);
      handle_ = ::CreateFileW(wideText(path_).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
      if (handle_ != INVALID_HANDLE_VALUE) return;
      const DWORD error = ::GetLastError();
      // Only a taken name leads to the next attempt; any other error would most likely repeat, so
      // it is raised at once.
      if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
        failWith(error, "create", path_);
      }
    }
    failWith(ERROR_FILE_EXISTS, "create", path_);
  }
  // Closes before deleting, because the handle was opened without sharing and would block the
  // deletion. A throwing constructor skips this, but then it has created no file.
  ~WorkFile() {
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
    if (!renamed_) ::DeleteFileW(wideText(path_).c_str());
  }
  WorkFile(const WorkFile&) = delete;
  WorkFile& operator=(const WorkFile&) = delete;

  void write(std::string_view bytes) {
    while (!bytes.empty()) {
      // WriteFile counts in a DWORD, so larger texts go out in pieces: 2.5 GiB is asked for as 1,
      // 1 and 0.5 GiB.
      const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), DWORD{1} << 30));
      DWORD written = 0;
      if (!::WriteFile(handle_, bytes.data(), chunk, &written, nullptr) || written == 0) {
        failWith(::GetLastError(), "write", path_);
      }
      bytes.remove_prefix(written);
    }
  }

  void flushAndClose() {
    if (!::FlushFileBuffers(handle_)) failWith(::GetLastError(), "sync", path_);
    const HANDLE handle = handle_;
    // Cleared before the close is tried, so that the destructor doesn't close the same handle
    // again if it fails.
    handle_ = INVALID_HANDLE_VALUE;
    if (!::CloseHandle(handle)) failWith(::GetLastError(), "close", path_);
  }

  void moveTo(const std::string& target) {
    if (!::MoveFileExW(wideText(path_).c_str(), wideText(target).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      failWith(::GetLastError(), "rename to", target);
    }
    // Set only after success: a failed move still has its temporary file deleted.
    renamed_ = true;
  }

 private:
  std::string path_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  bool renamed_ = false;
};

// Whether the existing file at `hostPath` begins with `start` (or is empty).
bool beginsWith(const std::string& hostPath, std::string_view start) {
  // Sharing everything lets the check open a file that others are reading or writing, if they
  // share it too.
  Handle file(::CreateFileW(wideText(hostPath).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.valid()) failWith(::GetLastError(), "read", hostPath);
  std::string bytes(start.size(), '\0');
  DWORD got = 0;
  while (got < bytes.size()) {
    DWORD count = 0;
    if (!::ReadFile(file.get(), bytes.data() + got, static_cast<DWORD>(bytes.size() - got), &count,
                    nullptr)) {
      failWith(::GetLastError(), "read", hostPath);
    }
    // A read of no bytes is the end of the file, which may come before `start.size()` bytes.
    if (count == 0) break;
    got += count;
  }
  // A file shorter than `start` but not empty never matches: 3 bytes read against a `start` of 5
  // compare unequal.
  return got == 0 || std::string_view(bytes).substr(0, got) == start;
}

}  // namespace

NewFileRefusal writeNewFileAtomically(const std::string& hostPath, std::string_view bytes,
                                      const NewFileRules& rules) {
  if (hostPath.empty()) failWith(ERROR_PATH_NOT_FOUND, "create", hostPath);
  const DWORD attributes = ::GetFileAttributesW(wideText(hostPath).c_str());
  // INVALID_FILE_ATTRIBUTES has all bits set, so it must be ruled out before the mask, or a new
  // name would be refused as a directory.
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes &
       (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) != 0) {
    failWith(ERROR_ACCESS_DENIED, "replace what is not a file:", hostPath);
  }
  if (attributes != INVALID_FILE_ATTRIBUTES && !rules.replaceableStart.empty() &&
      !beginsWith(hostPath, rules.replaceableStart)) {
    return {NewFileRefusal::Reason::notReplaceable, {}};
  }
  // Both refusals come before this, so a refused target never gets a temporary file beside it.
  WorkFile work(hostPath);
  work.write(bytes);
  work.flushAndClose();
  work.moveTo(hostPath);
  return {};
}

}  // namespace keldran
