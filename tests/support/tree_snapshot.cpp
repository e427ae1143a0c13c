#include "tests/support/tree_snapshot.h"

#include <fstream>
#include <iterator>

namespace keldran::testing {

TreeEntry treeEntry(const std::filesystem::path& path) {
  TreeEntry entry{std::filesystem::symlink_status(path).type(), {}, fileStamp(path)};
  if (entry.type == std::filesystem::file_type::regular) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    entry.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return entry;
}

TreeSnapshot snapshotTree(const std::filesystem::path& dir) {
  TreeSnapshot tree;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    tree[std::filesystem::relative(entry.path(), dir).generic_string()] = treeEntry(entry.path());
  }
  return tree;
}

}  // namespace keldran::testing
