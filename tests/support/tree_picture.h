// What a BBS tree holds, to compare one tree with another byte for byte: every entry of its
// snapshot (tree_snapshot.h) by its exact name, with its bytes and mode bits (or attributes),
// but not its times or owner, which a run and an undo may change.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "tests/support/test_support.h"

namespace keldran::testing {

struct EntryFacts {
  std::filesystem::file_type type = std::filesystem::file_type::none;
  Bytes bytes;
  uint32_t mode = 0;
  bool operator==(const EntryFacts&) const = default;
};
using TreePicture = std::map<std::string, EntryFacts>;

// Every entry below `dir` (links not followed) but the log, whose time stamps differ, and the
// journal and the undo folder.
TreePicture treePicture(const std::filesystem::path& dir);

// The names whose entries differ between two pictures, for a test's message.
std::string pictureDifference(const TreePicture& expected, const TreePicture& actual);

// Makes `dir` the current directory while the object lives.
class InDirectory {
 public:
  explicit InDirectory(const std::filesystem::path& dir);
  ~InDirectory();
  InDirectory(const InDirectory&) = delete;
  InDirectory& operator=(const InDirectory&) = delete;

 private:
  std::filesystem::path previous_;
};

}  // namespace keldran::testing
