// A picture of a tree on disk, to compare before and after a run: every entry with its bytes,
// its mode bits or attributes, its owner and the times it was last written and last changed.
// Equal pictures mean that nothing was written, made, deleted, renamed, chmodded, chowned or
// restored. The stamp of an entry has one implementation per host.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "tests/support/test_support.h"

namespace keldran::testing {

// What the tests compare of one entry besides its bytes, to the host's finest.
struct FileStamp {
  uint32_t mode = 0;   // the mode bits, or the Windows attributes
  uint32_t owner = 0;  // the owner's user id; 0 on Windows
  int64_t modified = 0;
  int64_t modifiedFraction = 0;
  int64_t changed = 0;
  int64_t changedFraction = 0;
  bool operator==(const FileStamp&) const = default;
};

// The entry itself, a link not followed; throws when it cannot be read.
FileStamp fileStamp(const std::filesystem::path& path);

// One entry of a tree, a link not followed.
struct TreeEntry {
  std::filesystem::file_type type = std::filesystem::file_type::none;
  Bytes bytes;  // a regular file's; empty for any other entry
  FileStamp stamp;
  bool operator==(const TreeEntry&) const = default;
};

// Every entry below `dir` (not `dir` itself), by its path relative to it with "/" between the
// names.
using TreeSnapshot = std::map<std::string, TreeEntry>;

TreeSnapshot snapshotTree(const std::filesystem::path& dir);

// What a run made of a tree, to compare with what another run made: every entry's type, bytes and
// mode bits, without its times and owner, and without the log (whose lines carry the time), the
// run's journal and its undo data, named in any case.
TreeSnapshot runContents(const std::filesystem::path& dir);
TreeEntry treeEntry(const std::filesystem::path& path);

// Whether `path` has the rights a file that the program writes anew gets on this host: only its
// owner may read and write it (mode 0600), or, on Windows, it takes its folder's rights and is
// not read-only.
bool hasNewFileRights(const std::filesystem::path& path);

}  // namespace keldran::testing
