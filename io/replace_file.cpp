#include "io/replace_file.h"

#include <vector>

#include "io/dos_names.h"
#include "io/failure.h"
#include "io/text.h"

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

// The names of one replacement as they stand on disk before anything moves: the live file
// keeps its exact name, and so does a backup that is replaced (a name renamed away no longer
// shows its spelling). A backup that is new is named by the case rule of new names.
struct Spelled {
  ReplacementNames names;
  Spelling backupSpelling = Spelling::caseRule;
};

Spelled spelledNames(FileSystem& files, const ReplacementNames& names) {
  Spelled spelled{names};
  spelled.names.live = spelledAsOnDisk(files, names.live);
  if (files.entryExists(names.backup)) {
    spelled.names.backup = spelledAsOnDisk(files, names.backup);
    spelled.backupSpelling = Spelling::exact;
  }
  return spelled;
}

// Takes back the backup made for `names`, leaving `live` as it was before.
void undoBackup(FileSystem& files, const ReplacementNames& names, Backup backup) {
  if (backup == Backup::linked) tryTo([&] { files.remove(names.backup); });
  if (backup == Backup::renamed) {
    tryTo([&] { files.rename(names.backup, names.live, Spelling::exact); });
  }
}

}  // namespace

std::string spelledAsOnDisk(FileSystem& files, const std::string& path) {
  const std::string host = files.hostPath(path);
  const size_t hostSlash = host.find_last_of("/\\");
  const std::string name = hostSlash == std::string::npos ? host : host.substr(hostSlash + 1);
  // "C:NAME" keeps its drive.
  return path.substr(0, lastComponentStart(path)) + name;
}

bool removeIfPresent(FileSystem& files, const std::string& path) {
  if (!files.entryExists(path)) return false;
  files.remove(path);
  return true;
}

void discardWorkFile(FileSystem& files, const std::string& path) {
  tryTo([&] { removeIfPresent(files, path); });
}

void replaceWithBackups(FileSystem& files, std::initializer_list<ReplacementNames> group,
                        bool* installed, const std::function<void()>& oldBackupsGone,
                        const std::function<void(const std::string&)>& removeOld) {
  if (group.size() == 0) return;
  std::vector<Spelled> items;
  items.reserve(group.size());
  for (const ReplacementNames& names : group) items.push_back(spelledNames(files, names));
  std::vector<Backup> backups(items.size(), Backup::none);
  size_t done = 0;
  try {
    for (const Spelled& item : items) {
      if (!removeOld) {
        removeIfPresent(files, item.names.backup);
      } else if (files.entryExists(item.names.backup)) {
        removeOld(item.names.backup);
      }
    }
    if (oldBackupsGone) oldBackupsGone();
    for (size_t i = 0; i < items.size(); ++i) {
      const ReplacementNames& names = items[i].names;
      const Spelling spelling = items[i].backupSpelling;
      if (names.installWork && files.link(names.live, names.backup, spelling)) {
        backups[i] = Backup::linked;
      } else {
        files.rename(names.live, names.backup, spelling);
        backups[i] = Backup::renamed;
      }
    }
    for (; done < items.size(); ++done) {
      const ReplacementNames& names = items[done].names;
      if (names.installWork) files.replace(names.work, names.live, Spelling::exact);
    }
  } catch (const StepFailure&) {
    for (size_t i = 0; i < items.size(); ++i) {
      const ReplacementNames& names = items[i].names;
      if (i < done && names.installWork) {
        // The old contents go back under the live name from the backup.
        tryTo([&] { files.replace(names.backup, names.live, Spelling::exact); });
      } else {
        undoBackup(files, names, backups[i]);
      }
    }
    tryTo([&] { files.syncDirectory(items.front().names.live); });
    throw;
  }
  if (installed != nullptr) *installed = true;
  files.syncDirectory(items.front().names.live);
}

void replaceWithBackup(FileSystem& files, const ReplacementNames& names,
                       const std::function<void()>& oldBackupsGone,
                       const std::function<void(const std::string&)>& removeOld) {
  replaceWithBackups(files, {names}, nullptr, oldBackupsGone, removeOld);
}

}  // namespace keldran
