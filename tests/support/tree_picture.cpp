#include "tests/support/tree_picture.h"

#include <fstream>
#include <iterator>

#include "io/text.h"

namespace keldran::testing {

namespace fs = std::filesystem;

TreePicture treePicture(const fs::path& dir) {
  TreePicture picture;
  for (auto entry = fs::recursive_directory_iterator(dir); entry != fs::end(entry); ++entry) {
    const std::string name = fs::relative(entry->path(), dir).generic_string();
    const std::string upper = upperCase(name);
    if (upper == "MAX.LOG" || upper == "KELDRAN.JNL" || upper.starts_with("KELDRAN.UND")) {
      if (entry->is_directory()) entry.disable_recursion_pending();
      continue;
    }
    const fs::file_status status = entry->symlink_status();
    EntryFacts facts{{}, status.permissions()};
    if (fs::is_regular_file(status)) {
      std::ifstream in(entry->path(), std::ios::binary);
      facts.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    picture[name] = facts;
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
