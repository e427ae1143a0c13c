/*
 * Limits what a run acting as root does to files: it swaps root's rights for those of a non-root
 * owner, or else refuses changes in directories that others may change. Both turn on the shared
 * actingAsRoot flag: once takeOwnersRights has cleared it, mayChangeIn allows everything without a
 * check.
 */
#include "run/safety.h"

#include "io/dos_names.h"
#include "io/text.h"
#include "run/warnings.h"

namespace keldran {

void takeOwnersRights(Run& run, const std::string& path, bool directoryOfPath) {
  if (!run.root.actingAsRoot) return;
  Rights& rights = run.host.rights;
  std::optional<EntryOwner> owner =
      directoryOfPath ? rights.ownerOfDirectoryOf(path) : rights.ownerOf(path);
  if (!owner || owner->user == 0) return;
  run.root.rightsTakenName = rights.userName(owner->user);
  rights.becomeOwner(*owner);
  // Cleared only after becomeOwner returns, so a throw from it would leave the run still counted
  // as root.
  run.root.actingAsRoot = false;
  run.root.rightsTaken = owner;
}

namespace {

std::string groupText(Rights& rights, uint32_t group) {
  const std::string name = rights.groupName(group);
  return "group " + std::to_string(group) + (name.empty() ? "" : " (" + name + ")");
}

}  // namespace

void warnOfGroupChange(Run& run, const std::string& path) {
  Rights& rights = run.host.rights;
  const std::optional<uint32_t> group = rights.groupOfNewFile(path);
  if (!group) return;
  const std::optional<EntryOwner> old = rights.ownerOf(path);
  // With no file at the path there is no old group to compare, so nothing is warned.
  if (!old || old->group == *group) return;
  warn(run, run.host.files.hostPath(path),
       "the new file takes " + groupText(rights, *group) + " in place of " +
           groupText(rights, old->group));
}

std::string dosDirectoryOf(const std::string& path) {
  return path.substr(0, lastComponentStart(path));
}

namespace {

constexpr std::string_view othersMayChange =
    "may be changed by others than root; run as the account that owns the BBS files or as a "
    "member of the group that may write it, or let only root write it (chown root, chmod go-w)";

}  // namespace

std::string unsafeDirectoryAdvice(const std::string& hostDirectory) {
  return hostDirectory + " " + std::string(othersMayChange);
}

bool mayChangeIn(Run& run, const std::string& path, std::string_view consequence) {
  if (!run.root.actingAsRoot) return true;
  const std::string directory = dosDirectoryOf(path);
  auto found = run.root.directoryVerdicts.find(directory);
  if (found != run.root.directoryVerdicts.end()) return found->second;
  const std::string unsafe = run.host.rights.directoryOthersMayChange(path);
  // Stored before the warning, so a directory is checked and warned of once. The key is the
  // directory as spelled in the path, so another spelling of it gets its own check.
  run.root.directoryVerdicts.emplace(directory, unsafe.empty());
  if (unsafe.empty()) return true;
  warn(run, unsafe, "the folder " + std::string(othersMayChange) + ": " + std::string(consequence));
  return false;
}

}  // namespace keldran
