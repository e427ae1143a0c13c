// The entries of a POSIX host as the real file system finds and judges them: DOS paths resolved
// by dos_path.h, and what stat and the process's rights say of the file.

#include "platform/host_entry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/directory_cache.h"
#include "platform/dos_path.h"

namespace keldran {

namespace {

struct PosixLookups final : HostLookups {
  DirectoryCache listings;
};

}  // namespace

std::unique_ptr<HostLookups> makeHostLookups() {
  return std::make_unique<PosixLookups>();
}

HostEntry findHostEntry(const std::string& dosPath, const Environment& environment,
                        HostLookups& lookups) {
  const HostPath path = mapDosPath(dosPath, environment);
  DirectoryCache& listings = static_cast<PosixLookups&>(lookups).listings;
  const ResolvedPath resolved = resolveHostPath(path, listings, true);
  return HostEntry{
      resolved.hostPath, resolved.directory,
      resolved.name,     path.components.empty() ? std::string() : path.components.back(),
      resolved.exists,   resolved.directoryExists};
}

// Links are followed, as the real file system follows them, except for whose the entry is; a
// name that starts with "." is hidden on this host. The rights are the process's as the kernel
// judges them (its user and groups, access lists, a read-only mount); root may act as any owner.
EntryFacts entryFacts(const std::string& key, std::string_view name) {
  EntryFacts facts;
  facts.hidden = name.empty() || name[0] == '.';
  struct stat status;
  if (::lstat(key.c_str(), &status) == 0) {
    facts.symlink = S_ISLNK(status.st_mode);
    facts.own = status.st_uid == ::geteuid() || ::geteuid() == 0;
  }
  if (::stat(key.c_str(), &status) != 0) return facts;
  facts.exists = true;
  facts.regular = S_ISREG(status.st_mode);
  facts.readOnly = (status.st_mode & 0222) == 0;
  facts.writable = ::faccessat(AT_FDCWD, key.c_str(), W_OK, AT_EACCESS) == 0;
  return facts;
}

// Making or removing an entry needs the rights to write and search the directory; in a sticky
// directory of another, removing or renaming one also needs the entry to be the process's own.
DirectoryRights directoryRights(const std::string& directoryKey) {
  DirectoryRights rights;
  const std::string directory = directoryKey.empty() ? "." : directoryKey;
  struct stat status;
  if (::stat(directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return rights;
  rights.mayChange = ::faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
  const uid_t self = ::geteuid();
  rights.ownEntriesOnly = (status.st_mode & S_ISVTX) != 0 && self != 0 && status.st_uid != self;
  return rights;
}

std::optional<std::vector<std::string>> directoryNames(const std::string& directoryKey) {
  DirectoryRead read = readDirectory(directoryKey);
  if (!read.readable) return std::nullopt;
  return read.listing.names();
}

std::string entryKey(const std::string& directoryKey, std::string_view name) {
  return joinHostPath(directoryKey, name);
}

EntrySignature entrySignature(const std::string& hostPath) {
  const auto identity = [](const std::string& path, bool follow) -> std::optional<FileId> {
    struct stat status;
    if ((follow ? ::stat(path.c_str(), &status) : ::lstat(path.c_str(), &status)) != 0) {
      return std::nullopt;
    }
    return FileId{static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
  };
  EntrySignature signature;
  signature.entry = identity(hostPath, false);
  signature.target = identity(hostPath, true);
  signature.folder = identity(parentHostPath(hostPath), true);
  signature.name = hostPath.substr(hostPath.find_last_of('/') + 1);
  return signature;
}

}  // namespace keldran
