// A file system that reads the real files and changes none of them: every create, write,
// truncate, rename and delete is kept in memory as an overlay that later calls see, so a whole run
// can go through it and leave the host exactly as it was. Each change is checked first as the
// real file system checks it (a read-only or missing file, a missing directory, a name taken, a
// file the process may not write, a directory it may not make or remove entries in), and fails
// with the same code. The process's own rights are the ones judged: a run as root has taken the
// account's before the first look.
#pragma once

#include <memory>

#include "io/file_system.h"
#include "io/forwarding_file_system.h"

namespace keldran {

class RecordingFileSystem : public ForwardingFileSystem {
 public:
  explicit RecordingFileSystem(FileSystem& real) : ForwardingFileSystem(real) {}

  // True when the entry of `page` (what the host tells of a path the sysop names) is a file that
  // the run read, wrote, created, deleted or looked for by name, or would be one: the same entry
  // (the same file by the host's identity, a link at either name followed), the same name in the
  // same folder (letter case folded, as the run's look-ups fold it), or a name that the run's
  // look for active-node markers matches in that folder.
  virtual bool runUses(const EntrySignature& page) = 0;

  // Lets go of the bytes the overlay holds for the files the run wrote, once nothing will read
  // them again; what it knows of names (runUses, which files are there) stays.
  virtual void forgetContents() = 0;
};

// Reads go to `real`, which must outlive the result, and so does what is asked of the real
// tree: where a name leads and what stands there (FileSystem::describe).
std::unique_ptr<RecordingFileSystem> makeRecordingFileSystem(FileSystem& real);

}  // namespace keldran
