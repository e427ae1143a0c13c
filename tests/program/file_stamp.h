// What the tests compare of one entry besides its bytes, to the host's finest: its mode bits or
// attributes and the times it was last written and last changed. Equal stamps before and after
// a preview mean that nothing was written, chmodded, renamed over or restored. One
// implementation per host.
#pragma once

#include <cstdint>
#include <filesystem>

namespace keldran::testing {

struct FileStamp {
  uint32_t mode = 0;  // the mode bits, or the Windows attributes
  int64_t modified = 0;
  int64_t modifiedFraction = 0;
  int64_t changed = 0;
  int64_t changedFraction = 0;
  bool operator==(const FileStamp&) const = default;
};

// The entry itself, a link not followed.
FileStamp fileStamp(const std::filesystem::path& path);

// Whether `path` has the rights a file that the program writes anew gets on this host: only its
// owner may read and write it (mode 0600), or, on Windows, it takes its folder's rights and is
// not read-only.
bool hasNewFileRights(const std::filesystem::path& path);

}  // namespace keldran::testing
