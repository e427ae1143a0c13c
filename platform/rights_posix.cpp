// The rights of the process on a POSIX host: owners from lstat, directory chains walked from their
// canonical path, and the account switch through setgroups/initgroups, setresgid and setresuid.

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>

#include "platform/dos_path.h"
#include "platform/failure.h"
#include "platform/host_error.h"
#include "platform/rights.h"

namespace keldran {

namespace {

constexpr uint32_t nobodyGroup = 65534;

// The owner of the entry itself (`follow` false) or of what a symlink there leads to.
std::optional<EntryOwner> ownerAt(const std::string& hostPath, bool follow) {
  struct stat status;
  const int result =
      follow ? ::stat(hostPath.c_str(), &status) : ::lstat(hostPath.c_str(), &status);
  if (result != 0) return std::nullopt;
  return EntryOwner{status.st_uid, status.st_gid};
}

std::string parentDirectory(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return path.substr(0, slash);
}

// The canonical path of `hostPath`, or of the nearest directory above it that exists.
std::string canonicalExisting(std::string hostPath) {
  if (hostPath.empty()) hostPath = ".";
  for (;;) {
    char resolved[PATH_MAX];
    if (::realpath(hostPath.c_str(), resolved) != nullptr) return resolved;
    if (hostPath == "/" || hostPath == ".") return "/";
    std::string parent = hostPath.find('/') == std::string::npos ? "." : parentDirectory(hostPath);
    if (parent == hostPath) return "/";
    hostPath = parent;
  }
}

class PosixRights final : public Rights {
 public:
  explicit PosixRights(const Environment& environment) : environment_(environment) {}

  bool isRoot() override { return ::geteuid() == 0; }

  std::optional<EntryOwner> ownerOf(const std::string& path) override {
    ResolvedPath entry = resolveDosPath(path, environment_);
    if (!entry.exists) return std::nullopt;
    return ownerAt(entry.hostPath, false);
  }

  std::optional<EntryOwner> ownerOfDirectoryOf(const std::string& path) override {
    ResolvedPath entry = resolveDosPath(path, environment_);
    if (!entry.directoryExists) return std::nullopt;
    // A directory named through a symlink is owned by whoever owns the directory itself.
    return ownerAt(entry.directory.empty() ? "." : entry.directory, true);
  }

  std::string directoryOthersMayChange(const std::string& path) override {
    const ResolvedPath entry = resolveDosPath(path, environment_);
    std::string directory = canonicalExisting(entry.directory);
    for (bool first = true;; first = false) {
      const Status status = statusOf(directory);
      const bool rootsAlone =
          status.rootOwned && (!status.othersMayWrite || (!first && status.sticky));
      if (!rootsAlone) return directory;
      if (directory == "/") return {};
      directory = parentDirectory(directory);
    }
  }

  void becomeOwner(const EntryOwner& owner) override {
    const struct passwd* account = ::getpwuid(owner.user);
    const std::string name = account != nullptr ? account->pw_name : std::string();
    gid_t group = owner.group;
    if (group == 0) {
      // Root's group is never taken; without an account entry the group of nobody is.
      group = account != nullptr && account->pw_gid != 0 ? account->pw_gid : nobodyGroup;
    }
    const std::string what = "account " + std::to_string(owner.user);
    const auto refused = [&what] {
      failOnHost(code::permissionDenied, "take the rights of", what, errno);
    };
    if (account != nullptr) {
      if (::initgroups(name.c_str(), group) != 0) refused();
    } else if (::setgroups(0, nullptr) != 0) {
      refused();
    }
    if (::setresgid(group, group, group) != 0) refused();
    if (::setresuid(owner.user, owner.user, owner.user) != 0) refused();
    // Root's rights must be gone for good.
    if (::setuid(0) == 0 || ::geteuid() != owner.user || ::getegid() != group) {
      fail(code::permissionDenied);
    }
  }

 private:
  struct Status {
    bool rootOwned = false;
    bool othersMayWrite = true;
    bool sticky = false;
  };

  // A directory that cannot be looked at counts as one that others may change.
  Status statusOf(const std::string& directory) {
    auto found = cache_.find(directory);
    if (found != cache_.end()) return found->second;
    Status status;
    struct stat info;
    if (::lstat(directory.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
      status.rootOwned = info.st_uid == 0;
      status.othersMayWrite = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
      status.sticky = (info.st_mode & S_ISVTX) != 0;
    }
    cache_.emplace(directory, status);
    return status;
  }

  const Environment& environment_;
  std::map<std::string, Status, std::less<>> cache_;
};

}  // namespace

std::unique_ptr<Rights> makeRealRights(const Environment& environment) {
  return std::make_unique<PosixRights>(environment);
}

}  // namespace keldran
