/*
 * Walks a tree and records each entry by its relative path, and offers a reduced form without the
 * things in which two equal runs may differ.
 */
#include "tests/support/tree_snapshot.h"

#include <cctype>
#include <fstream>
#include <iterator>
#include <string>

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
  // Links to directories are recorded but not entered, which is the iterator's default.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    tree[std::filesystem::relative(entry.path(), dir).generic_string()] = treeEntry(entry.path());
  }
  return tree;
}

TreeSnapshot runContents(const std::filesystem::path& dir) {
  TreeSnapshot tree = snapshotTree(dir);
  std::erase_if(tree, [](const auto& item) {
    std::string name = item.first;
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The slash keeps the match to the folder's contents: keldran.und/a goes, keldran.undo stays.
    return name == "max.log" || name == "keldran.jnl" || name == "keldran.und" ||
           name.starts_with("keldran.und/");
  });
  // Giving only the mode sets the owner and the times back to 0, so they compare equal.
  for (auto& [name, entry] : tree) entry.stamp = {entry.stamp.mode};
  return tree;
}

}  // namespace keldran::testing
