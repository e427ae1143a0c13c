// The undo of a run: with nothing changed since, the tree comes back byte for byte; after a day
// of the BBS's work, the removed users come back into the files as they are and the day's work
// stays; damaged undo data, an active node and a second undo change nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/run.h"
#include "io/bytes.h"
#include "purge/user_record.h"
#include "tests/support/test_support.h"
#include "tests/support/tree_picture.h"
#include "tools/sample/sample_bbs.h"

namespace keldran::testing {
namespace {

namespace fs = std::filesystem;

struct Ran {
  int exitCode = 0;
  std::string failureLine;
};

Ran runIn(const TempDir& dir, bool undo, const Edition& edition = dosEdition) {
  TestHost t(edition);
  InDirectory here(dir.path());
  Ran ran;
  ran.exitCode = undo ? undoKeldran(t.host(), ".", &ran.failureLine)
                      : runKeldran(t.host(), ".", &ran.failureLine);
  return ran;
}

std::string undoPreviewOf(const TempDir& dir) {
  TestHost t;
  InDirectory here(dir.path());
  return previewUndo(t.host(), ".").report;
}

// The log's lines after its first `from` bytes.
std::vector<std::string> logAfter(const TempDir& dir, size_t from) {
  return logTexts(dir.readText("max.log").substr(from));
}

bool hasLine(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

size_t removedCount() {
  size_t count = 0;
  for (const sample::SampleUser& user : sample::sampleUsers()) count += user.removed ? 1 : 0;
  return count;
}

TEST(Undo, GivesBackTheTreeBeforeTheRunForBothPrograms) {
  for (const Edition* edition : {&dosEdition, &os2Edition}) {
    TempDir dir;
    sample::writeSampleBbs(dir.path(), FakeClock().now());
    // A left-over work file and an old backup: both back where they were.
    dir.write("user.$$$", "left over\r\n");
    dir.write("callers.prg", Bytes(128, 7));
    const TreePicture before = treePicture(dir.path());
    ASSERT_EQ(runIn(dir, false, *edition).exitCode, 0);
    ASSERT_FALSE(treePicture(dir.path()) == before);
    const size_t logged = dir.readText("max.log").size();
    EXPECT_NE(undoPreviewOf(dir).find("User file: exact"), std::string::npos);
    EXPECT_EQ(runIn(dir, true, *edition).exitCode, 0);
    const TreePicture after = treePicture(dir.path());
    EXPECT_TRUE(after == before) << edition->programName << pictureDifference(before, after);
    const std::vector<std::string> lines = logAfter(dir, logged);
    const std::string count = std::to_string(removedCount());
    EXPECT_TRUE(hasLine(lines, "Undo of the Run of 22 Dec 2026 10:30:00"));
    EXPECT_TRUE(hasLine(lines, "Restored " + count + " of " + count + " Users"));
    EXPECT_TRUE(hasLine(lines, "Undo Complete"));

    // A second undo finds nothing to do and changes nothing.
    const size_t once = dir.readText("max.log").size();
    EXPECT_EQ(runIn(dir, true, *edition).exitCode, 0);
    EXPECT_TRUE(hasLine(logAfter(dir, once), "Nothing to Undo"));
    EXPECT_TRUE(treePicture(dir.path()) == before);
  }
}

TEST(Undo, NothingToUndoBeforeAnyRun) {
  TempDir dir;
  sample::writeSampleBbs(dir.path(), FakeClock().now());
  const TreePicture before = treePicture(dir.path());
  EXPECT_EQ(runIn(dir, true).exitCode, 0);
  EXPECT_TRUE(hasLine(logTexts(dir.readText("max.log")), "Nothing to Undo"));
  EXPECT_TRUE(treePicture(dir.path()) == before);
  EXPECT_NE(undoPreviewOf(dir).find("Nothing to Undo"), std::string::npos);
}

}  // namespace
}  // namespace keldran::testing
