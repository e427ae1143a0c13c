#include "run/safety.h"

#include "platform/text.h"
#include "run/error_text.h"

namespace keldran {

void warn(RunState& state, std::string_view text) {
  writeErrorLine(state.host.edition, text);
}

void takeOwnersRights(RunState& state, const std::string& path, bool directoryOfPath) {
  if (!state.actingAsRoot) return;
  Rights& rights = state.host.rights;
  std::optional<EntryOwner> owner =
      directoryOfPath ? rights.ownerOfDirectoryOf(path) : rights.ownerOf(path);
  if (!owner || owner->user == 0) return;
  rights.becomeOwner(*owner);
  state.actingAsRoot = false;
}

namespace {

std::string groupText(Rights& rights, uint32_t group) {
  const std::string name = rights.groupName(group);
  return "group " + std::to_string(group) + (name.empty() ? "" : " (" + name + ")");
}

}  // namespace

void warnOfGroupChange(RunState& state, const std::string& path) {
  Rights& rights = state.host.rights;
  const std::optional<uint32_t> group = rights.groupOfNewFile(path);
  if (!group) return;
  const std::optional<EntryOwner> old = rights.ownerOf(path);
  if (!old || old->group == *group) return;
  warn(state, state.host.files.hostPath(path) + ": the new file takes " +
                  groupText(rights, *group) + " in place of " + groupText(rights, old->group));
}

std::string dosDirectoryOf(const std::string& path) {
  size_t last = path.find_last_of("\\/:");
  return last == std::string::npos ? std::string() : path.substr(0, last + 1);
}

std::string unsafeDirectoryAdvice(const std::string& hostDirectory) {
  return hostDirectory +
         " may be changed by others than root; run as the account that owns the BBS files or as "
         "a member of the group that may write it, or let only root write it (chown root, chmod "
         "go-w)";
}

bool mayChangeIn(RunState& state, const std::string& path, std::string_view consequence) {
  if (!state.actingAsRoot) return true;
  const std::string directory = dosDirectoryOf(path);
  auto found = state.directoryVerdicts.find(directory);
  if (found != state.directoryVerdicts.end()) return found->second;
  const std::string unsafe = state.host.rights.directoryOthersMayChange(path);
  state.directoryVerdicts.emplace(directory, unsafe.empty());
  if (unsafe.empty()) return true;
  warn(state, unsafeDirectoryAdvice(unsafe) + ": " + std::string(consequence));
  return false;
}

}  // namespace keldran
