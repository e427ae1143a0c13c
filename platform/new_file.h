// Writing a whole new file at a path of the host, as the sysop names it on the command line (not
// a DOS path of the BBS), so that the file is either there complete or not changed at all.
#pragma once

#include <string>
#include <string_view>

namespace keldran {

// Writes `bytes` to a new file under a temporary name in the directory of `hostPath` (created
// with O_CREAT | O_EXCL | O_NOFOLLOW, mode 0600, through the process's own rights), flushes it,
// renames it over `hostPath` and flushes the directory. An entry at `hostPath` that is not a
// regular file (a directory, a symbolic link, a device) is refused and left as it is; a regular
// one is replaced. A failure raises StepFailure with the operation, the host path and errno,
// and leaves no temporary file behind.
void writeNewFileAtomically(const std::string& hostPath, std::string_view bytes);

}  // namespace keldran
