// Writing a whole new file at a path of the host, as the sysop names it on the command line (not
// a DOS path of the BBS), so that the file is either there complete or not changed at all.
#pragma once

#include <string>
#include <string_view>

namespace keldran {

struct NewFileRules {
  // An existing file is replaced only when it is empty or begins with these bytes.
  std::string_view replaceableStart;
  // The process has root's rights: the file's folder and every folder on the way to it must be
  // root's alone (owned by root without a group or other write bit; on the way, the sticky bit
  // also does), and a link on the way is followed only when root owns it. Not on Windows.
  bool root = false;
};

// Why the file was not written, where that is no failure of a system call.
struct NewFileRefusal {
  enum class Reason {
    none,             // written
    notReplaceable,   // an existing file does not begin as `replaceableStart` asks
    othersMayChange,  // `hostPath` names a folder (or a link) that others than root may change
  };
  Reason reason = Reason::none;
  std::string hostPath;  // the folder or link, for othersMayChange
};

// Writes `bytes` to a new file under a temporary name in the folder of `hostPath` (created with
// O_CREAT | O_EXCL | O_NOFOLLOW, mode 0600, through the process's own rights), flushes it, renames
// it over `hostPath` and flushes the folder. On POSIX the folder is opened once, a link at its
// last component not followed, and the temporary file and the rename are made in that open
// folder, so a link swapped in on the way afterwards gains nothing. An entry at `hostPath` that
// is not a regular file (a directory, a symbolic link, a device) is refused and left as it is; a
// regular one is replaced when `rules` allow it. A failure raises StepFailure with the operation,
// the host path and errno, and leaves no temporary file behind.
NewFileRefusal writeNewFileAtomically(const std::string& hostPath, std::string_view bytes,
                                      const NewFileRules& rules = {});

}  // namespace keldran
