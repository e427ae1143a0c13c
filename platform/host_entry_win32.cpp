// The entries of a Windows host as the real file system finds and judges them: the system
// completes and finds the path itself, and the attributes say what the entry is. A key is the
// full path upper-cased by the system's own rule, so every spelling of a name has one key.

#include "platform/host_entry.h"

#include <windows.h>

#include "platform/path_win32.h"
#include "platform/wide_text_win32.h"

namespace keldran {

namespace {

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

}  // namespace

// The system finds every name itself: nothing is kept between look-ups.
std::unique_ptr<HostLookups> makeHostLookups() {
  return std::make_unique<HostLookups>();
}

HostEntry findHostEntry(const std::string& dosPath, const Environment& /*environment*/,
                        HostLookups& /*lookups*/) {
  HostEntry entry;
  const std::wstring path = wideText(dosPath);
  entry.written = narrowText(std::wstring_view(path).substr(lastComponentStart(path)));
  if (path.empty()) return entry;
  const std::wstring full = fullPath(path);
  const std::wstring directory = directoryOf(full);
  entry.key = narrowText(upperCased(full));
  entry.directory = narrowText(upperCased(directory));
  entry.directoryExists = isDirectory(directory);
  entry.name = entry.written;
  if (entry.written.empty() || entry.written.find_first_of("*?") != std::string::npos) {
    return entry;
  }
  entry.exists = ::GetFileAttributesW(full.c_str()) != INVALID_FILE_ATTRIBUTES;
  if (entry.exists) {
    const std::wstring onDisk = nameOnDisk(full);
    if (!onDisk.empty()) entry.name = narrowText(onDisk);
  }
  return entry;
}

// The entry itself, a reparse point not followed: the real file system writes, renames and
// deletes no reparse point, device or folder.
EntryFacts entryFacts(const std::string& key, std::string_view /*name*/) {
  EntryFacts facts;
  const std::wstring path = wideText(key);
  Handle handle(::CreateFileW(
      path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  BY_HANDLE_FILE_INFORMATION information;
  if (!handle.valid() || !::GetFileInformationByHandle(handle.get(), &information)) {
    return facts;
  }
  const DWORD attributes = information.dwFileAttributes;
  facts.exists = true;
  facts.regular = ::GetFileType(handle.get()) == FILE_TYPE_DISK &&
                  (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE |
                                 FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
  facts.hidden = (attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0;
  facts.readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  // The process runs with its own rights and takes no other account's; only the attributes
  // are judged here, not the access lists of files and folders.
  facts.writable = !facts.readOnly;
  facts.own = true;
  return facts;
}

// Access lists are not judged: every folder counts as one the process may change.
DirectoryRights directoryRights(const std::string& /*directoryKey*/) {
  return {true, false};
}

std::optional<std::vector<std::string>> directoryNames(const std::string& directoryKey) {
  std::wstring pattern = wideText(directoryKey);
  if (pattern.empty()) return std::nullopt;
  if (pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW found;
  HANDLE listing = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                      FindExSearchNameMatch, nullptr, 0);
  if (listing == INVALID_HANDLE_VALUE) return std::nullopt;
  std::vector<std::string> names;
  do {
    const std::wstring_view name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(narrowText(name));
  } while (::FindNextFileW(listing, &found));
  ::FindClose(listing);
  return names;
}

std::string entryKey(const std::string& directoryKey, std::string_view name) {
  std::wstring key = wideText(directoryKey);
  if (!key.empty() && key.back() != L'\\' && key.back() != L'/') key += L'\\';
  key += wideText(name);
  return narrowText(upperCased(key));
}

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

}  // namespace keldran
