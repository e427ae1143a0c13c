// A file system that reads the real files and changes none of them: every create, write,
// truncate, rename and delete is kept in memory as an overlay that later calls see, so a whole run
// can go through it and leave the host exactly as it was. Each change is checked first as the
// real file system checks it (a read-only or missing file, a missing directory, a name taken), and
// fails with the same code.
#pragma once

#include <memory>

#include "io/environment.h"
#include "io/file_system.h"

namespace keldran {

// Reads go to `real` (which must outlive the result); names are resolved through `environment`.
std::unique_ptr<FileSystem> makeRecordingFileSystem(FileSystem& real,
                                                    const Environment& environment);

}  // namespace keldran
