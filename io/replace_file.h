// The replace-with-backup convention, the one way a live file of the BBS is replaced.
//
// The new contents are complete, flushed to stable storage and closed in `work` before this is
// called. Then: delete the old `backup`, make `backup` a second name (a hard link) of `live`,
// rename `work` over `live` in one atomic step, and sync the directory. So the live name is never
// missing, and it holds the old contents or the new. Where the file system refuses hard links,
// `live` is renamed to `backup` and `work` to `live` instead.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>

#include "io/file_system.h"

namespace keldran {

struct ReplacementNames {
  std::string live;
  std::string backup;
  std::string work;
  // False: `live` only becomes `backup` (renamed), and no new file goes in.
  bool installWork = true;
};

// Replaces each file of `group` (live files in one directory) as above, together. A live file
// keeps the exact name it has on disk, and so does a backup that is replaced: every old
// backup is deleted and every new backup made before the first live file changes, and then the
// work files go in back to back. When one cannot go in, the live files that went in before it get
// their old contents back and the backups made are undone before the failure is passed on, so
// the live files stay a set: all old or all new. `installed`, when given, is set once every work
// file is in, so a caller can tell a failure after that point (the directory sync) from one
// that left the old files live. `oldBackupsGone`, when given, runs once every old backup is
// deleted and before the first new backup is made (where a step logs that it backs up).
// `removeOld`, when given, takes an old backup away in place of deleting it (it is called only
// for one that exists, with its name as on disk).
void replaceWithBackups(FileSystem& files, std::initializer_list<ReplacementNames> group,
                        bool* installed = nullptr, const std::function<void()>& oldBackupsGone = {},
                        const std::function<void(const std::string&)>& removeOld = {});

// The same for one file.
void replaceWithBackup(FileSystem& files, const ReplacementNames& names,
                       const std::function<void()>& oldBackupsGone = {},
                       const std::function<void(const std::string&)>& removeOld = {});

// `path` with its last component spelled as the entry it names is spelled on disk (as a new
// entry of that name would be, when there is none).
std::string spelledAsOnDisk(FileSystem& files, const std::string& path);

// Deletes the entry `path` when there is one; a symlink is deleted itself, never followed. True
// when it did.
bool removeIfPresent(FileSystem& files, const std::string& path);

// Deletes the work file `path` of a step that stopped or failed (it is of no use: the next run
// makes it anew, and it must not keep a full disk full). Reports nothing, so the failure that
// ended the step is the one passed on.
void discardWorkFile(FileSystem& files, const std::string& path);

}  // namespace keldran
