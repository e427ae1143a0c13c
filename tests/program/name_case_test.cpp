// Whole runs over trees stored in lower, upper and mixed case: every live file keeps its exact
// name, and every new name takes the case of its directory, or the BBS's spelling where the
// directory's names do not agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "io/text.h"
#include "tests/program/program_runner.h"
#include "tests/program/sample_tree.h"
#include "tests/support/posix_only.h"
#include "tests/support/test_support.h"
#include "tests/support/tree_snapshot.h"

namespace keldran::testing {
namespace {

namespace fs = std::filesystem;
using Names = std::set<std::string>;

// Every entry below `root`, as a relative path; of the run's undo folder only the folder itself,
// whose files are named by the run.
Names treeOf(const fs::path& root) {
  Names names;
  for (const auto& [name, entry] : snapshotTree(root)) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
    if (!lower.starts_with("keldran.und/")) names.insert(name);
  }
  return names;
}

// Renames every entry below `root` to upper case, the deepest first.
void toUpperCase(const fs::path& root) {
  std::vector<fs::path> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) entries.push_back(entry.path());
  std::sort(entries.begin(), entries.end(), [](const fs::path& a, const fs::path& b) {
    return a.string().size() > b.string().size();
  });
  for (const fs::path& entry : entries) {
    fs::rename(entry, entry.parent_path() / upperCase(entry.filename().string()));
  }
}

// The off-line reader data files of the removed users, named as `spell` names them.
Names removedDataFiles(const std::function<std::string(std::string)>& spell) {
  Names names;
  for (size_t slot : removedSlots()) names.insert(spell(dataFileName(slot)));
  return names;
}

TEST(NameCase, LiveNamesStayAndNewNamesFollowTheirDirectory) {
  POSIX_ONLY(
      "new names follow the case of their directory, the Linux stand-in for names "
      "without case; Windows writes a new name as the BBS gives it");
  const auto asIs = [](std::string name) { return name; };
  struct Case {
    const char* tree;
    std::function<void(const TempDir&)> store;
    std::function<std::string(std::string)> spell;  // how the tree spells a sample name
    Names made;                                     // the new names of the run
  };
  const Case cases[] = {
      {"lower",
       [](const TempDir&) {},
       asIs,
       {"user.bak", "user.ued", "user.prg", "callers.prg", "callback.prg", "keldran.jnl",
        "keldran.und"}},
      {"upper",
       [](const TempDir& dir) { toUpperCase(dir.path()); },
       upperCase,
       {"USER.BAK", "USER.UED", "USER.PRG", "CALLERS.PRG", "CALLBACK.PRG", "KELDRAN.JNL",
        "KELDRAN.UND"}},
      {"mixed",
       [](const TempDir& dir) {
         fs::rename(dir / "user.bbs", dir / "User.Bbs");
         fs::rename(dir / "callers.bbs", dir / "CALLERS.BBS");
         fs::rename(dir / "callback.dat", dir / "CallBack.Dat");
         // Old backups, replaced under their own spellings.
         dir.write("User.Bak", "an old backup");
         dir.write("callback.prg", "an old backup");
       },
       asIs,
       {"user.UED", "user.PRG", "callers.PRG", "KELDRAN.JNL", "KELDRAN.UND"}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    writeSample(dir);
    c.store(dir);
    const Names before = treeOf(dir.path());
    ProgramResult run = runProgram(KELDRAN_PROGRAM, {"."}, dir.path());
    ASSERT_EQ(run.exitCode, 0) << c.tree << "\n" << run.standardError;

    Names expected = before;
    for (const std::string& gone : removedDataFiles(c.spell)) {
      EXPECT_EQ(expected.erase(gone), 1u) << c.tree << ": " << gone;
    }
    expected.insert(c.made.begin(), c.made.end());
    EXPECT_EQ(treeOf(dir.path()), expected) << c.tree;
  }
}

}  // namespace
}  // namespace keldran::testing
