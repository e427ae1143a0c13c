// One run at a time, with real processes: while this process holds the run lock on a BBS tree
// through the platform's own lock, as a first run would, the program and its preview stop with
// exit code 5, and nothing in the tree changes but the run's three log lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/program/program_runner.h"
#include "tests/program/sample_tree.h"
#include "tests/support/test_support.h"
#include "tests/support/tree_snapshot.h"

namespace keldran::testing {
namespace {

namespace fs = std::filesystem;

// Every entry below `dir` but the log.
TreeSnapshot snapshotWithoutLog(const TempDir& dir) {
  TreeSnapshot tree = snapshotTree(dir.path());
  tree.erase("max.log");
  return tree;
}

TEST(LockedRun, ASecondRunWhileTheLockIsHeldEndsWithFive) {
  TempDir dir;
  writeSample(dir);
  const std::string logBefore = dir.readText("max.log");
  const auto before = snapshotWithoutLog(dir);
  const Environment environment;
  DirectoryCache listings;
  std::unique_ptr<FileSystem> files = makeRealFileSystem(environment, listings);
  DirectoryLock held = files->lockDirectory((dir / "user.bbs").string());
  ASSERT_EQ(held.kind, DirectoryLock::Kind::locked);

  for (const char* program : {KELDRAN_PROGRAM, KELDRANP_PROGRAM}) {
    SCOPED_TRACE(program);
    const ProgramResult preview = runProgram(program, {"--preview", "."}, dir.path());
    EXPECT_EQ(preview.exitCode, 5) << preview.standardError;
    EXPECT_NE(preview.standardOutput.find("  Keldran Already Running - Purge Later (exit 5)\n"),
              std::string::npos)
        << preview.standardOutput;
  }
  EXPECT_EQ(dir.readText("max.log"), logBefore) << "a preview writes no log line";

  const ProgramResult run = runProgram(KELDRAN_PROGRAM, {"."}, dir.path());
  held = {};
  EXPECT_EQ(run.exitCode, 5) << run.standardError;
  const auto lines = screenLines(run.standardOutput);
  ASSERT_GT(lines.size(), 7u);
  EXPECT_EQ(screenText(lines[7], 12).substr(0, 37), "Keldran Already Running - Purge Later");
  const std::string log = dir.readText("max.log");
  ASSERT_EQ(log.substr(0, logBefore.size()), logBefore);
  EXPECT_EQ(logTexts(log.substr(logBefore.size())),
            (std::vector<std::string>{"Starting Purge Process",
                                      "Keldran Already Running - Purge Later", "End [5]", ""}));
  EXPECT_TRUE(snapshotWithoutLog(dir) == before) << "only the log changed";

  // Once the lock is let go, the next run does its work.
  EXPECT_EQ(runProgram(KELDRAN_PROGRAM, {"."}, dir.path()).exitCode, 0);
}

}  // namespace
}  // namespace keldran::testing
