// Windows paths as the system takes them: the full path of a name, the spelling of an entry on
// disk, and a handle that closes itself. Used by the Windows file system and its entry facts.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace keldran {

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

// The position where the last component of `path` begins (after "\", "/" or a drive's ":").
inline size_t lastComponentStart(std::wstring_view path) {
  const size_t at = path.find_last_of(L"\\/:");
  return at == path.npos ? 0 : at + 1;
}

// `path` from its drive (or share) on, as the system completes it against the current folder;
// `path` itself when the system cannot.
inline std::wstring fullPath(const std::wstring& path) {
  DWORD size = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return path;
  std::wstring full(size, L'\0');
  size = ::GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
  if (size == 0 || size >= full.size()) return path;
  full.resize(size);
  return full;
}

// The last component of `path` as the entry is spelled on disk (its long name); empty when no
// entry is found. `path` must hold no wildcard.
inline std::wstring nameOnDisk(const std::wstring& path) {
  WIN32_FIND_DATAW found;
  HANDLE search =
      ::FindFirstFileExW(path.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return {};
  ::FindClose(search);
  return found.cFileName;
}

// The full path of `path` with its last component spelled as on disk, when the entry is there.
inline std::wstring fullPathAsOnDisk(const std::wstring& path) {
  std::wstring full = fullPath(path);
  if (full.find_first_of(L"*?") != full.npos) return full;
  const std::wstring name = nameOnDisk(full);
  if (!name.empty()) full = full.substr(0, lastComponentStart(full)) + name;
  return full;
}

// The directory part of a full path, with the root keeping its "\" ("C:\").
inline std::wstring directoryOf(const std::wstring& full) {
  size_t start = lastComponentStart(full);
  std::wstring directory = full.substr(0, start);
  if (directory.size() > 1 && (directory.back() == L'\\' || directory.back() == L'/') &&
      directory[directory.size() - 2] != L':') {
    directory.pop_back();
  }
  return directory;
}

}  // namespace keldran
