// The rights of the process on a POSIX host: owners from lstat, directory chains walked from their
// canonical path, and the account switch through setgroups/initgroups, setresgid and setresuid.

#include "platform/rights.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>
#include <string_view>
#include <vector>

#include "platform/directory_cache.h"
#include "platform/dos_path.h"
#include "platform/failure.h"
#include "platform/host_error.h"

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

class PosixRights final : public Rights {
 public:
  explicit PosixRights(const Environment& environment) : environment_(environment) {}

  bool isRoot() override { return ::geteuid() == 0; }

  std::optional<EntryOwner> ownerOf(const std::string& path) override {
    ResolvedPath entry = resolve(path);
    if (!entry.exists) return std::nullopt;
    return ownerAt(entry.hostPath, false);
  }

  std::optional<EntryOwner> ownerOfDirectoryOf(const std::string& path) override {
    ResolvedPath entry = resolve(path);
    if (!entry.directoryExists) return std::nullopt;
    // A directory named through a symlink is owned by whoever owns the directory itself.
    return ownerAt(entry.directory.empty() ? "." : entry.directory, true);
  }

  std::string directoryOthersMayChange(const std::string& path) override {
    const ResolvedPath entry = resolve(path);
    std::string directory =
        canonicalExisting(absoluteHostPath(entry.directory, workingDirectory()));
    for (bool first = true;; first = false) {
      const Status status = statusOf(directory);
      const bool rootsAlone =
          status.rootOwned && (!status.othersMayWrite || (!first && status.sticky));
      if (!rootsAlone) return directory;
      if (directory == "/") return {};
      directory = parentHostPath(directory);
    }
  }

  std::string fileOthersMayChange(const std::string& path) override {
    const ResolvedPath entry = resolve(path);
    if (!entry.exists) return {};
    const std::string host = absoluteHostPath(entry.hostPath, workingDirectory());
    const auto othersMay = [](const struct stat& status) {
      return status.st_uid != 0 || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    };
    struct stat status;
    if (::lstat(host.c_str(), &status) != 0) return {};
    if (S_ISLNK(status.st_mode)) {
      if (status.st_uid != 0) return host;
      if (::stat(host.c_str(), &status) != 0) return {};
    }
    return othersMay(status) ? host : std::string();
  }

  void becomeOwner(const EntryOwner& owner) override {
    const struct passwd* entry = ::getpwuid(owner.user);
    const bool hasEntry = entry != nullptr;
    const std::string name = hasEntry ? entry->pw_name : std::string();
    const gid_t primary = hasEntry ? entry->pw_gid : nobodyGroup;
    const std::string what = "account " + std::to_string(owner.user);
    const auto refused = [&what] {
      failOnHost(code::permissionDenied, "take the rights of", what, errno);
    };
    // The account's own groups, whatever the tree's group is: a group it is not in is never
    // taken on as a supplementary one.
    if (hasEntry) {
      if (::initgroups(name.c_str(), primary) != 0) refused();
    } else if (::setgroups(0, nullptr) != 0) {
      refused();
    }
    gid_t group = isMember(owner.group, primary) ? owner.group : primary;
    // Root's group is never taken.
    if (group == 0) group = primary != 0 ? primary : nobodyGroup;
    if (::setresgid(group, group, group) != 0) refused();
    if (::setresuid(owner.user, owner.user, owner.user) != 0) refused();
    // Root's rights must be gone for good.
    if (::setuid(0) == 0 || ::geteuid() != owner.user || ::getegid() != group) {
      fail(code::permissionDenied);
    }
  }

  std::optional<uint32_t> groupOfNewFile(const std::string& path) override {
    // Root gives a new file the owner and group of the file it is made from.
    if (::geteuid() == 0) return std::nullopt;
    const ResolvedPath entry = resolve(path);
    struct stat status;
    // A directory with the set-group-ID bit hands its own group on.
    if (::stat(entry.directory.empty() ? "." : entry.directory.c_str(), &status) == 0 &&
        S_ISDIR(status.st_mode) && (status.st_mode & S_ISGID) != 0) {
      return status.st_gid;
    }
    return ::getegid();
  }

  std::string groupName(uint32_t group) override {
    const struct group* entry = ::getgrgid(group);
    return entry != nullptr ? entry->gr_name : std::string();
  }

 private:
  // Whether `group` is `primary` or one of the supplementary groups the process now has.
  static bool isMember(gid_t group, gid_t primary) {
    if (group == primary) return true;
    const int count = ::getgroups(0, nullptr);
    if (count <= 0) return false;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    const int listed = ::getgroups(count, groups.data());
    return listed > 0 &&
           std::find(groups.begin(), groups.begin() + listed, group) != groups.begin() + listed;
  }

  // The current directory, which a run never changes; "/" when it cannot be told.
  const std::string& workingDirectory() {
    if (workingDirectory_.empty()) {
      char buffer[PATH_MAX];
      workingDirectory_ = ::getcwd(buffer, sizeof buffer) != nullptr ? buffer : "/";
    }
    return workingDirectory_;
  }

  // Directories are looked up through listings kept for the run: the program never makes or
  // renames a directory, so they cannot go stale by its own doing.
  ResolvedPath resolve(const std::string& dosPath) {
    return resolveDosPath(dosPath, environment_, listings_, false);
  }

  // The canonical path of the absolute `directory` (symlinks resolved), or of the nearest
  // directory above it that exists. Each directory on the way is looked at once for the run.
  std::string canonicalExisting(const std::string& directory) { return canonical(directory).path; }

  struct Canonical {
    std::string path;
    bool missing = false;  // `path` is the nearest existing directory above a missing one
  };

  const Canonical& canonical(const std::string& directory) {
    auto found = canonical_.find(directory);
    if (found != canonical_.end()) return found->second;
    Canonical result{"/", false};
    if (directory != "/") {
      const Canonical parent = canonical(parentHostPath(directory));
      const std::string name = directory.substr(directory.find_last_of('/') + 1);
      if (parent.missing) {
        result = parent;
      } else if (name == "..") {
        result.path = parentHostPath(parent.path);
      } else {
        const std::string candidate = parent.path == "/" ? "/" + name : parent.path + "/" + name;
        struct stat status;
        char resolved[PATH_MAX];
        if (::lstat(candidate.c_str(), &status) != 0) {
          result = {parent.path, true};
        } else if (!S_ISLNK(status.st_mode)) {
          result.path = candidate;
        } else if (::realpath(candidate.c_str(), resolved) != nullptr) {
          result.path = resolved;
        } else {
          result = {parent.path, true};  // a link that leads nowhere
        }
      }
    }
    return canonical_.emplace(directory, result).first->second;
  }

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
  DirectoryCache listings_;
  std::string workingDirectory_;
  std::map<std::string, Canonical, std::less<>> canonical_;
  std::map<std::string, Status, std::less<>> cache_;
};

}  // namespace

std::unique_ptr<Rights> makeRealRights(const Environment& environment) {
  return std::make_unique<PosixRights>(environment);
}

}  // namespace keldran
