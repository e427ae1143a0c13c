/*
 * Turns a tree snapshot into a map of the facts that should match between trees, and puts the
 * differences of two such maps into one line of text, empty when they are equal.
 */
#include "tests/support/tree_picture.h"

#include <utility>

#include "io/text.h"
#include "tests/support/tree_snapshot.h"

namespace keldran::testing {

namespace fs = std::filesystem;

TreePicture treePicture(const fs::path& dir) {
  TreePicture picture;
  for (auto& [name, entry] : snapshotTree(dir)) {
    const std::string upper = upperCase(name);
    // Names are paths from the top of the tree, so a MAX.LOG in a subdirectory still counts, while
    // the prefix drops the undo folder with all that is in it.
    if (upper == "MAX.LOG" || upper == "KELDRAN.JNL" || upper.starts_with("KELDRAN.UND")) continue;
    picture[name] = {entry.type, std::move(entry.bytes), entry.stamp.mode};
  }
  return picture;
}

std::string pictureDifference(const TreePicture& expected, const TreePicture& actual) {
  std::string text;
  for (const auto& [name, facts] : expected) {
    const auto found = actual.find(name);
    if (found == actual.end()) {
      text += " missing " + name + ";";
    } else if (!(found->second == facts)) {
      text += " changed " + name + ";";
    }
  }
  for (const auto& [name, facts] : actual) {
    if (!expected.contains(name)) text += " added " + name + ";";
  }
  return text;
}

InDirectory::InDirectory(const fs::path& dir) : previous_(fs::current_path()) {
  fs::current_path(dir);
}

InDirectory::~InDirectory() {
  fs::current_path(previous_);
}

}  // namespace keldran::testing
