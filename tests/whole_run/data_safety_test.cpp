// Whatever fails, and wherever the run stops, the user's data is whole: every changing file
// operation of a full run over the sample tree is made to fail in turn, and the files are
// looked at just before every operation as a crash at that moment would leave them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "driver/run.h"
#include "io/failure.h"
#include "io/text.h"
#include "tests/support/fault_file_system.h"
#include "tests/support/posix_only.h"
#include "tests/support/test_support.h"
#include "tests/support/tree_snapshot.h"
#include "tools/sample/sample_bbs.h"

namespace keldran::testing {
namespace {

namespace fs = std::filesystem;

using Tree = std::map<std::string, Bytes>;

// The files under `dir` by their paths in lower case with "/" between the names: which file
// holds the data matters here, not the letter case a host gives a new name (Windows writes the
// backup as the BBS spells it, a lower-case tree on Linux keeps it in lower case). The run's
// journal and undo data are its own, not the BBS's, and are left out.
Tree snapshot(const fs::path& dir) {
  Tree tree;
  for (auto& [name, entry] : snapshotTree(dir)) {
    if (entry.type != fs::file_type::regular) continue;
    std::string lower = name;
    for (char& c : lower) c = lowerLetter(c);
    if (lower == "keldran.jnl" || lower.starts_with("keldran.und/")) continue;
    tree[lower] = std::move(entry.bytes);
  }
  return tree;
}

bool holds(const Tree& tree, const std::string& name, const Bytes& contents) {
  auto found = tree.find(name);
  return found != tree.end() && found->second == contents;
}

struct Outcome {
  int exitCode;
  int operations;
  std::vector<std::string> trace;
};

// One run over a fresh sample tree in `dir`, failing the `failAt`-th changing operation.
Outcome runOnce(const TempDir& dir, int failAt, int errorCode,
                std::function<void(const std::string&)> beforeEach = {}) {
  TestHost t;
  sample::writeSampleBbs(dir.path(), t.clock.now());
  FaultFileSystem faults(*t.files);
  faults.failAt(failAt, errorCode);
  if (beforeEach) faults.beforeEach(std::move(beforeEach));
  InDirectory here(dir.path());
  int exitCode = runKeldran(t.host(faults), ".");
  return {exitCode, faults.operationCount(), faults.trace()};
}

class DataSafety : public ::testing::Test {
 protected:
  void SetUp() override {
    TempDir clean;
    TestHost t;
    sample::writeSampleBbs(clean.path(), t.clock.now());
    original = snapshot(clean.path());
    TempDir done;
    Outcome outcome = runOnce(done, 0, 0);
    ASSERT_EQ(outcome.exitCode, 0);
    finished = snapshot(done.path());
    operations = outcome.operations;
    trace = outcome.trace;
  }

  // Every live file exists and holds its old or its new contents, whatever the moment; and the
  // user file and the extension file belong together (both old or both new), unless `apart` says
  // the moment lies between their two renames.
  void expectLiveFilesWhole(const Tree& tree, const std::string& when, bool apart = false) {
    for (const char* live : {"user.bbs", "user.ext", "callers.bbs", "callback.dat"}) {
      EXPECT_TRUE(holds(tree, live, original.at(live)) || holds(tree, live, finished.at(live)))
          << live << " " << when;
    }
    const bool oldPair = holds(tree, "user.bbs", original.at("user.bbs")) &&
                         holds(tree, "user.ext", original.at("user.ext"));
    const bool newPair = holds(tree, "user.bbs", finished.at("user.bbs")) &&
                         holds(tree, "user.ext", finished.at("user.ext"));
    if (!apart) {
      EXPECT_TRUE(oldPair || newPair) << when;
    }
  }

  Tree original;
  Tree finished;
  int operations = 0;
  std::vector<std::string> trace;
};

TEST_F(DataSafety, AFailureAtAnyOperationLeavesTheDataWhole) {
  ASSERT_GT(operations, 20);
  for (int code : {code::diskFull, code::deviceIoError}) {
    for (int n = 1; n <= operations; ++n) {
      TempDir dir;
      Outcome outcome = runOnce(dir, n, code);
      const Tree tree = snapshot(dir.path());
      const std::string when = "failing " + trace[static_cast<size_t>(n - 1)];
      expectLiveFilesWhole(tree, when);
      EXPECT_TRUE(outcome.exitCode == 255 || outcome.exitCode == 0) << when;
      if (outcome.exitCode == 0) {
        // Only the log writer, the last-read cleaning and the journal's closing record (the run
        // is done whether it says so or not) may swallow a failure.
        const std::string& failed = trace[static_cast<size_t>(n - 1)];
        EXPECT_TRUE(failed.find("max.log") != std::string::npos ||
                    failed.find("LASTREAD.BBS") != std::string::npos ||
                    failed.find(".SQL") != std::string::npos ||
                    (failed.find("KELDRAN.JNL") != std::string::npos &&
                     std::none_of(trace.begin() + n, trace.end(),
                                  [](const std::string& op) {
                                    return op.find("KELDRAN.JNL") != std::string::npos;
                                  })))
            << when;
      }
    }
  }
}

TEST_F(DataSafety, ACrashAtAnyMomentLeavesTheDataWhole) {
  POSIX_ONLY(
      "reads the files from inside the run while it holds them open without sharing, "
      "which Windows refuses to any other open");
  TempDir dir;
  int checked = 0;
  bool userFileIn = false;
  runOnce(dir, 0, 0, [&](const std::string& operation) {
    // Only between the user file's rename and the extension file's may the two be apart.
    std::string lower = operation;
    for (char& c : lower) c = lowerLetter(c);
    const bool apart = userFileIn && lower.find("userext.$$$") != std::string::npos;
    expectLiveFilesWhole(snapshot(dir.path()), "before " + operation, apart);
    userFileIn = userFileIn || operation.rfind("replace ", 0) == 0;
    ++checked;
  });
  EXPECT_EQ(checked, operations);
}

// A node that starts while the pass runs is seen right before the user file would be replaced:
// the pass's work files go, every live file stays as it was, and the run ends with 5.
TEST_F(DataSafety, ANodeThatStartsDuringThePassStopsItBeforeTheReplacement) {
  TempDir dir;
  Outcome outcome = runOnce(dir, 0, 0, [&](const std::string& operation) {
    if (operation.rfind("sync ", 0) == 0 && operation.find("user.$$$") != std::string::npos) {
      std::ofstream(dir / "active1.bbs").put('\n');
    }
  });
  EXPECT_EQ(outcome.exitCode, 5);
  Tree tree = snapshot(dir.path());
  tree.erase("active1.bbs");
  // The log is as it was when the node started (a node's log is its own).
  EXPECT_GT(tree.at("max.log").size(), original.at("max.log").size());
  tree.erase("max.log");
  Tree expected = original;
  expected.erase("max.log");
  EXPECT_EQ(tree, expected);
}

TEST_F(DataSafety, NewFilesReachTheDiskBeforeTheyReplaceTheLiveOnes) {
  // Every rename of a work file onto a live name comes after that work file was synced, and the
  // directory is synced after the renames.
  for (size_t i = 0; i < trace.size(); ++i) {
    const std::string& op = trace[i];
    if (op.rfind("replace ", 0) != 0) continue;
    const std::string from = op.substr(8, op.find(' ', 8) - 8);
    if (from.find(".$$$") == std::string::npos && from.find(".TMP") == std::string::npos) continue;
    bool synced = false;
    for (size_t j = 0; j < i; ++j) synced = synced || trace[j] == "sync " + from;
    EXPECT_TRUE(synced) << op;
    bool directorySynced = false;
    for (size_t j = i + 1; j < trace.size(); ++j) {
      directorySynced = directorySynced || trace[j].rfind("syncdir ", 0) == 0;
    }
    EXPECT_TRUE(directorySynced) << op;
  }
}

// A left-over new extension file that the purge pass has no use for (there is no extension
// file) is left exactly as it is, read-only or not, and the steps after the purge still run.
TEST(LeftOverFiles, ANewExtensionFileThePassDoesNotMakeStopsNothing) {
  TempDir dir;
  TestHost t;
  sample::writeSampleBbs(dir.path(), t.clock.now());
  fs::remove(dir / "user.ext");
  dir.write("userext.$$$", "left over");
  fs::permissions(dir / "userext.$$$", fs::perms::owner_read);
  const fs::perms readOnly = fs::status(dir / "userext.$$$").permissions();
  InDirectory here(dir.path());
  ASSERT_EQ(runKeldran(t.host(), "."), 0);

  EXPECT_EQ(dir.readText("userext.$$$"), "left over");
  EXPECT_EQ(fs::status(dir / "userext.$$$").permissions(), readOnly);
  const std::vector<std::string> log = logTexts(dir.readText("max.log"));
  for (const char* line : {"Backing Up CALLERS.BBS as CALLERS.PRG",
                           "BackingUp CALLBACK.DAT as CALLBACK.PRG", "End [0]"}) {
    EXPECT_NE(std::find(log.begin(), log.end(), line), log.end()) << line;
  }
  EXPECT_TRUE(dir.has("callers.prg"));
  EXPECT_TRUE(dir.has("callback.prg"));
}

// With a left-over work file and an old backup beside every live file that is replaced (and an
// extension file of the header alone, whose new file is not installed), each step deletes them
// all before it changes its first live file, so a deletion that fails changes nothing.
TEST(LeftOverFiles, EachStepDeletesBeforeItChangesALiveFile) {
  TempDir dir;
  TestHost t;
  sample::writeSampleBbs(dir.path(), t.clock.now());
  dir.write("user.ext", "M!");
  for (const char* name : {"user.$$$", "userext.$$$", "callers.tmp", "callback.$$$", "user.bak",
                           "user.ued", "callers.prg", "callback.prg"}) {
    dir.write(name, "old");
  }
  FaultFileSystem faults(*t.files);
  InDirectory here(dir.path());
  ASSERT_EQ(runKeldran(t.host(faults), "."), 0);

  const std::vector<std::string>& trace = faults.trace();
  // The last name of a path, in lower case.
  auto lowerName = [](const std::string& path) {
    std::string name = path.substr(path.find_last_of("/\\") + 1);
    for (char& c : name) c = lowerLetter(c);
    return name;
  };
  // Per step, by the names of its files: its deletions, and its first link or rename.
  for (const std::string group : {"user", "callers.", "callback."}) {
    SCOPED_TRACE(group);
    size_t firstChange = trace.size();
    size_t lastRemoval = 0;
    int removals = 0;
    for (size_t i = 0; i < trace.size(); ++i) {
      const std::string& op = trace[i];
      const size_t blank = op.find(' ');
      const std::string verb = op.substr(0, blank);
      const std::string first = op.substr(blank + 1, op.find(' ', blank + 1) - blank - 1);
      if (!lowerName(first).starts_with(group)) continue;
      // With undo data, what a step would delete it moves into the undo folder.
      if (verb == "remove" || verb == "move") {
        lastRemoval = i;
        ++removals;
      } else if ((verb == "link" || verb == "replace" || verb == "rename") &&
                 firstChange == trace.size()) {
        firstChange = i;
      }
    }
    // A new extension file of the header alone is never made, so the user file's group
    // deletes its two left-overs and its two old backups.
    EXPECT_EQ(removals, group == "user" ? 4 : 2);
    EXPECT_LT(lastRemoval, firstChange) << trace[lastRemoval];
  }
}

}  // namespace
}  // namespace keldran::testing
