#include "platform/replace_file.h"

namespace keldran {

bool removeIfPresent(FileSystem& files, const std::string& path) {
  if (!files.exists(path)) return false;
  files.remove(path);
  return true;
}

void replaceWithBackup(FileSystem& files, const ReplacementNames& names, bool installWork) {
  removeIfPresent(files, names.backup);
  files.rename(names.live, names.backup);
  if (installWork) files.rename(names.work, names.live);
  files.syncDirectory(names.live);
}

}  // namespace keldran
