#include "platform/replace_file.h"

#include <vector>

#include "platform/failure.h"

namespace keldran {

namespace {

enum class Backup { none, linked, renamed };

// Undo steps run after a failure; a failure of their own must not hide the first one.
template <typename Action>
void tryTo(Action action) {
  try {
    action();
  } catch (const StepFailure&) {
  }
}

// Takes back the backup made for `names`, leaving `live` as it was before.
void undoBackup(FileSystem& files, const ReplacementNames& names, Backup backup) {
  if (backup == Backup::linked) tryTo([&] { files.remove(names.backup); });
  if (backup == Backup::renamed) tryTo([&] { files.rename(names.backup, names.live); });
}

}  // namespace

void removeIfPresent(FileSystem& files, const std::string& path) {
  if (files.entryExists(path)) files.remove(path);
}

void discardWorkFile(FileSystem& files, const std::string& path) {
  tryTo([&] { removeIfPresent(files, path); });
}

void replaceWithBackups(FileSystem& files, std::initializer_list<ReplacementNames> group,
                        bool* installed) {
  if (group.size() == 0) return;
  const std::vector<ReplacementNames> items(group);
  std::vector<Backup> backups(items.size(), Backup::none);
  size_t done = 0;
  try {
    for (const ReplacementNames& names : items) removeIfPresent(files, names.backup);
    for (size_t i = 0; i < items.size(); ++i) {
      const ReplacementNames& names = items[i];
      if (names.installWork && files.link(names.live, names.backup)) {
        backups[i] = Backup::linked;
      } else {
        files.rename(names.live, names.backup);
        backups[i] = Backup::renamed;
      }
    }
    for (; done < items.size(); ++done) {
      const ReplacementNames& names = items[done];
      if (names.installWork) files.replace(names.work, names.live);
    }
  } catch (const StepFailure&) {
    for (size_t i = 0; i < items.size(); ++i) {
      const ReplacementNames& names = items[i];
      if (i < done && names.installWork) {
        // The old contents go back under the live name from the backup.
        tryTo([&] { files.replace(names.backup, names.live); });
      } else {
        undoBackup(files, names, backups[i]);
      }
    }
    tryTo([&] { files.syncDirectory(items.front().live); });
    throw;
  }
  if (installed != nullptr) *installed = true;
  files.syncDirectory(items.front().live);
}

void replaceWithBackup(FileSystem& files, const ReplacementNames& names) {
  replaceWithBackups(files, {names});
}

}  // namespace keldran
