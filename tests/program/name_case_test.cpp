// Whole runs over trees stored in lower, upper and mixed case: every live file keeps its exact
// name, and every new name takes the case of its directory, or the BBS's spelling where the
// directory's names do not agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "tests/program/program_runner.h"
#include "tests/support/test_support.h"
#include "tools/sample/sample_bbs.h"

namespace keldran::testing {
namespace {

namespace fs = std::filesystem;
using Names = std::set<std::string>;

// Every entry below `root`, as a relative path; of the run's undo folder only the folder itself,
// whose files are named by the run.
Names treeOf(const fs::path& root) {
  Names names;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(entry.path(), root).generic_string();
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
    if (!lower.starts_with("keldran.und/")) names.insert(name);
  }
  return names;
}

std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
  return text;
}

// Renames every entry below `root` to upper case, the deepest first.
void toUpperCase(const fs::path& root) {
  std::vector<fs::path> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) entries.push_back(entry.path());
  std::sort(entries.begin(), entries.end(), [](const fs::path& a, const fs::path& b) {
    return a.string().size() > b.string().size();
  });
  for (const fs::path& entry : entries) {
    fs::rename(entry, entry.parent_path() / upper(entry.filename().string()));
  }
}

// The off-line reader data files of the removed users, named as `spell` names them.
Names removedDataFiles(const std::function<std::string(std::string)>& spell) {
  Names names;
  auto users = sample::sampleUsers();
  for (size_t slot = 1; slot <= users.size(); ++slot) {
    if (!users[slot - 1].removed) continue;
    char name[32];
    std::snprintf(name, sizeof name, "olr/dats/%08zx.dat", slot);
    names.insert(spell(name));
  }
  return names;
}

TEST(NameCase, LiveNamesStayAndNewNamesFollowTheirDirectory) {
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
       upper,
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
    ProgramResult made = runProgram(KELDRAN_SAMPLE_TOOL, {dir.path().string()}, "/");
    ASSERT_EQ(made.exitCode, 0) << made.standardError;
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
