// Both programs run and then undo, as a sysop would, over trees of every kind: names in lower,
// upper and mixed case, read-only files, an area whose last-read file is missing and left-over
// work files. The undo's preview changes nothing and says the undo is exact; the undo gives
// back every file by its exact name, byte for byte with its bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "io/text.h"
#include "tests/program/program_runner.h"
#include "tests/program/sample_tree.h"
#include "tests/support/test_support.h"
#include "tests/support/tree_snapshot.h"

namespace keldran::testing {
namespace {

namespace fs = std::filesystem;

// Renames every entry below `root` by `spell`, the deepest first.
void respell(const fs::path& root, const std::function<std::string(std::string)>& spell) {
  std::vector<fs::path> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) entries.push_back(entry.path());
  std::sort(entries.begin(), entries.end(), [](const fs::path& a, const fs::path& b) {
    return a.string().size() > b.string().size();
  });
  for (const fs::path& entry : entries) {
    const std::string name = spell(entry.filename().string());
    if (name != entry.filename().string()) fs::rename(entry, entry.parent_path() / name);
  }
}

// "user.bbs" as "User.Bbs"; the off-line reader files, which the reader names, stay as they are.
std::string mixedCase(std::string name) {
  if (name.ends_with(".dat") && name.size() == 12 &&
      name.find_first_not_of("0123456789abcdef") == 8) {
    return name;
  }
  bool start = true;
  for (char& c : name) {
    c = start ? upperLetter(c) : lowerLetter(c);
    start = c == '.';
  }
  return name;
}

// The tree's file `name` (as the sample spells it) by its spelling in `root`.
fs::path spelled(const fs::path& root, const std::string& name,
                 const std::function<std::string(std::string)>& spell) {
  fs::path path = root;
  for (const auto& part : fs::path(name)) path /= spell(part.string());
  return path;
}

TEST(UndoRun, BothProgramsGiveBackTreesOfEveryKind) {
  const auto asIs = [](std::string name) { return name; };
  struct Case {
    const char* tree;
    std::function<std::string(std::string)> spell;
  };
  const Case cases[] = {{"lower", asIs}, {"upper", upperCase}, {"mixed", mixedCase}};
  for (const char* program : {KELDRAN_PROGRAM, KELDRANP_PROGRAM}) {
    for (const Case& c : cases) {
      const std::string what = std::string(program) + ", " + c.tree;
      TempDir dir;
      writeSample(dir);
      // An area whose last-read file is missing, left-over work files, read-only files.
      fs::remove(dir / "msg/local.sql");
      dir.write("user.$$$", "left over\r\n");
      dir.write("callers.tmp", Bytes(128, 1));
      respell(dir.path(), c.spell);
      for (const char* name : {"user.bbs", "callback.dat", "msg/files/lastread.bbs"}) {
        fs::permissions(spelled(dir.path(), name, c.spell),
                        fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
      }
      const TreeSnapshot before = runContents(dir.path());
      ASSERT_EQ(runProgram(program, {"."}, dir.path()).exitCode, 0) << what;
      ASSERT_FALSE(runContents(dir.path()) == before) << what;

      const TreeSnapshot ran = snapshotTree(dir.path());
      const ProgramResult preview = runProgram(program, {"--undo", "--preview", "."}, dir.path());
      EXPECT_EQ(preview.exitCode, 0) << what << preview.standardError;
      EXPECT_NE(preview.standardOutput.find("User file: exact"), std::string::npos)
          << what << preview.standardOutput;
      EXPECT_TRUE(snapshotTree(dir.path()) == ran) << what;

      const ProgramResult undo = runProgram(program, {"--undo", "."}, dir.path());
      EXPECT_EQ(undo.exitCode, 0) << what << undo.standardError;
      EXPECT_NE(undo.standardOutput.find("Undo Complete"), std::string::npos) << what;
      const TreeSnapshot after = runContents(dir.path());
      EXPECT_TRUE(after == before) << what << snapshotDifference(before, after);
    }
  }
}

}  // namespace
}  // namespace keldran::testing
