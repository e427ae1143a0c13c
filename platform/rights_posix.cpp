// The rights of the process on a POSIX host: owners from lstat, directory chains walked from their
// canonical path (each directory looked at once a run), and the account switch through setgroups or
// initgroups, setgid and setuid (which, made with root's rights, set the real, effective and saved
// IDs alike). Entries are found through the real file system, and what is learnt of directories is
// kept in the run's one directory cache, which each step forgets.

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "io/directory_cache.h"
#include "io/failure.h"
#include "platform/descriptor_posix.h"
#include "platform/dos_path.h"
#include "platform/host_error.h"
#include "platform/platform.h"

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
  PosixRights(FileSystem& files, DirectoryCache& cache) : files_(files), cache_(cache) {}

  bool isRoot() override { return ::geteuid() == 0; }

  std::optional<EntryOwner> ownerOf(const std::string& path) override {
    if (!files_.entryExists(path)) return std::nullopt;
    return ownerAt(files_.hostPath(path), false);
  }

  // A directory named through a symlink is owned by whoever owns the directory itself.
  std::optional<EntryOwner> ownerOfDirectoryOf(const std::string& path) override {
    return ownerAt(directoryOf(path), true);
  }

  // A directory that cannot be looked at counts as one that others may change.
  std::string directoryOthersMayChange(const std::string& path) override {
    std::string directory = canonical(directoryOf(path)).path;
    for (bool first = true;; first = false) {
      if (!rootAlone(directory, !first)) return directory;
      if (directory == "/") return {};
      directory = parentHostPath(directory);
    }
  }

  std::string fileOthersMayChange(const std::string& path) override {
    if (!files_.entryExists(path)) return {};
    const std::string host = files_.hostPath(path);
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
      const int error = errno;
      failOnHost(code::permissionDenied, "take the rights of", what, error, systemErrorText(error));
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
    if (::setgid(group) != 0) refused();
    if (::setuid(owner.user) != 0) refused();
    // Root's rights must be gone for good.
    if (::setuid(0) == 0 || ::geteuid() != owner.user || ::getegid() != group) {
      fail(code::permissionDenied);
    }
  }

  std::optional<uint32_t> groupOfNewFile(const std::string& path) override {
    // Root gives a new file the owner and group of the file it is made from.
    if (::geteuid() == 0) return std::nullopt;
    struct stat status;
    // A directory with the set-group-ID bit hands its own group on.
    if (::stat(directoryOf(path).c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
        (status.st_mode & S_ISGID) != 0) {
      return status.st_gid;
    }
    return ::getegid();
  }

  std::string groupName(uint32_t group) override {
    const struct group* entry = ::getgrgid(group);
    return entry != nullptr ? entry->gr_name : std::string();
  }

  std::string userName(uint32_t user) override {
    const struct passwd* entry = ::getpwuid(user);
    return entry != nullptr ? entry->pw_name : std::string();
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

  // The host path, from the root, of the directory that holds `path`. Only the directory is
  // resolved; a bare name (or a drive and a name) has its directory found through its own path.
  std::string directoryOf(const std::string& path) {
    const size_t name = lastComponentStart(path);
    if (name == 0 || path[name - 1] == ':') return parentHostPath(files_.hostPath(path));
    return files_.hostPath(path.substr(0, name));
  }

  // Where the absolute `directory` leads, links resolved. Each directory on the way is looked at
  // once a run: the answers are kept in the run's directory cache, and the look at a directory
  // that is no link also gives whether only root may change it.
  using Canonical = DirectoryCache::Canonical;
  const Canonical& canonical(const std::string& directory) {
    if (const Canonical* kept = cache_.canonical(directory)) return *kept;
    return cache_.keepCanonical(directory, canonicalAfresh(directory));
  }

  Canonical canonicalAfresh(const std::string& directory) {
    if (directory == "/") return {"/", false};
    const Canonical parent = canonical(parentHostPath(directory));
    const std::string name = directory.substr(directory.find_last_of('/') + 1);
    if (parent.missing) return parent;
    if (name == "..") return {parentHostPath(parent.path), false};
    const std::string candidate = parent.path == "/" ? "/" + name : parent.path + "/" + name;
    struct stat status;
    char resolved[PATH_MAX];
    if (::lstat(candidate.c_str(), &status) != 0) return {parent.path, true};
    if (!S_ISLNK(status.st_mode)) {
      for (const bool aboveTheFirst : {false, true}) {
        cache_.keepOnlyRootMayChange(
            candidate, aboveTheFirst,
            S_ISDIR(status.st_mode) && onlyRootMayChange(status, aboveTheFirst));
      }
      return {candidate, false};
    }
    if (::realpath(candidate.c_str(), resolved) != nullptr) return {resolved, false};
    return {parent.path, true};  // a link that leads nowhere
  }

  // Whether only root may change `directory`, one above the first looked at when
  // `aboveTheFirst` (see onlyRootMayChange). The answer is kept in the run's directory cache.
  bool rootAlone(const std::string& directory, bool aboveTheFirst) {
    if (const std::optional<bool> kept = cache_.onlyRootMayChange(directory, aboveTheFirst)) {
      return *kept;
    }
    struct stat status;
    const bool alone = ::lstat(directory.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
                       onlyRootMayChange(status, aboveTheFirst);
    cache_.keepOnlyRootMayChange(directory, aboveTheFirst, alone);
    return alone;
  }

  FileSystem& files_;
  DirectoryCache& cache_;
};

}  // namespace

std::unique_ptr<Rights> makeRealRights(FileSystem& files, DirectoryCache& listings) {
  return std::make_unique<PosixRights>(files, listings);
}

}  // namespace keldran
