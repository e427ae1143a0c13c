// The replace-with-backup convention, the one way a live file of the BBS is replaced.
//
// The new contents are complete, flushed to stable storage and closed in `work` before this is
// called. Then: delete `backup` if present, rename `live` to `backup`, rename `work` to `live`,
// and sync the directory. At every moment the data is whole under one of the three names.
#pragma once

#include <string>

#include "platform/platform.h"

namespace keldran {

struct ReplacementNames {
  std::string live;
  std::string backup;
  std::string work;
};

// Moves `live` to `backup` (an existing backup is deleted first) and, when `installWork` is
// set, `work` to `live`. The live file keeps the exact name it has on disk, and so does a
// backup that is replaced. The directory is synced afterwards.
void replaceWithBackup(FileSystem& files, const ReplacementNames& names, bool installWork = true);

// Deletes `path` when an ordinary file of that name exists; true when it did.
bool removeIfPresent(FileSystem& files, const std::string& path);

}  // namespace keldran
