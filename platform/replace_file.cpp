#include "platform/replace_file.h"

#include "platform/text.h"

namespace keldran {

namespace {

// `path` with its last component spelled as the entry it names is spelled on disk.
std::string spelledAsOnDisk(FileSystem& files, const std::string& path) {
  const std::string host = files.hostPath(path);
  const size_t hostSlash = host.find_last_of("/\\");
  const std::string name = hostSlash == std::string::npos ? host : host.substr(hostSlash + 1);
  size_t end = path.size();
  while (end > 0 && !isPathSeparator(path[end - 1])) --end;
  // "C:NAME" keeps its drive.
  if (end == 0 && path.size() >= 2 && path[1] == ':') end = 2;
  return path.substr(0, end) + name;
}

}  // namespace

bool removeIfPresent(FileSystem& files, const std::string& path) {
  if (!files.exists(path)) return false;
  files.remove(path);
  return true;
}

// The live file keeps its exact name, and a backup that is replaced keeps its own: both are
// taken as they stand on disk before the renames, since a renamed-away name no longer shows it.
void replaceWithBackup(FileSystem& files, const ReplacementNames& names, bool installWork) {
  const std::string live = spelledAsOnDisk(files, names.live);
  std::string backup = names.backup;
  Spelling backupSpelling = Spelling::caseRule;
  if (files.exists(names.backup)) {
    backup = spelledAsOnDisk(files, names.backup);
    backupSpelling = Spelling::exact;
    files.remove(names.backup);
  }
  files.rename(names.live, backup, backupSpelling);
  if (installWork) files.rename(names.work, live, Spelling::exact);
  files.syncDirectory(live);
}

}  // namespace keldran
