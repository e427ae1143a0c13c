// Writing a whole new file on a Windows host: a new file under a temporary name in the target's
// folder, flushed, then moved over the target with the write going through to the disk.
#include "platform/new_file.h"

#include <windows.h>

#include <algorithm>
#include <string>

#include "io/failure.h"
#include "platform/host_error.h"
#include "platform/wide_text_win32.h"

namespace keldran {

namespace {

[[noreturn]] void failWith(DWORD error, const char* operation, const std::string& hostPath) {
  failWithError(static_cast<int>(error), hostPath, operation);
}

class WorkFile {
 public:
  explicit WorkFile(const std::string& target) {
    for (int attempt = 0; attempt < 100; ++attempt) {
      path_ = target + "." + std::to_string(::GetCurrentProcessId()) + "." +
              std::to_string(attempt) + ".tmp";
      handle_ = ::CreateFileW(wideText(path_).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
      if (handle_ != INVALID_HANDLE_VALUE) return;
      const DWORD error = ::GetLastError();
      if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
        failWith(error, "create", path_);
      }
    }
    failWith(ERROR_FILE_EXISTS, "create", path_);
  }
  ~WorkFile() {
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
    if (!renamed_) ::DeleteFileW(wideText(path_).c_str());
  }
  WorkFile(const WorkFile&) = delete;
  WorkFile& operator=(const WorkFile&) = delete;

  void write(std::string_view bytes) {
    while (!bytes.empty()) {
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
    handle_ = INVALID_HANDLE_VALUE;
    if (!::CloseHandle(handle)) failWith(::GetLastError(), "close", path_);
  }

  void moveTo(const std::string& target) {
    if (!::MoveFileExW(wideText(path_).c_str(), wideText(target).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      failWith(::GetLastError(), "rename to", target);
    }
    renamed_ = true;
  }

 private:
  std::string path_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  bool renamed_ = false;
};

}  // namespace

void writeNewFileAtomically(const std::string& hostPath, std::string_view bytes) {
  if (hostPath.empty()) failWith(ERROR_PATH_NOT_FOUND, "create", hostPath);
  const DWORD attributes = ::GetFileAttributesW(wideText(hostPath).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes &
       (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) != 0) {
    failWith(ERROR_ACCESS_DENIED, "replace what is not a file:", hostPath);
  }
  WorkFile work(hostPath);
  work.write(bytes);
  work.flushAndClose();
  work.moveTo(hostPath);
}

}  // namespace keldran
