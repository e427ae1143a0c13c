// A whole run over the sample BBS tree: every step, every file and the log's order.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "io/bytes.h"
#include "purge/user_record.h"
#include "tests/program/program_runner.h"
#include "tests/program/sample_tree.h"
#include "tests/support/test_support.h"
#include "tools/sample/sample_bbs.h"

namespace keldran::testing {
namespace {

namespace rec = userRecord;

// Splits a file into whole records. A tail shorter than one record is dropped, so 25 bytes at size
// 10 give two records. The size must be above zero, or the loop never advances.
std::vector<Bytes> records(const Bytes& file, size_t size) {
  std::vector<Bytes> result;
  for (size_t at = 0; at + size <= file.size(); at += size) {
    result.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(at),
                        file.begin() + static_cast<std::ptrdiff_t>(at + size));
  }
  return result;
}

// Each test gets its own instance, and so a fresh tree and a full run of the program. Tests can
// therefore change the tree without affecting one another.
class SampleRun : public ::testing::Test {
 protected:
  void SetUp() override {
    writeSample(dir);
    // These copies must be taken before the program starts, because the run rewrites the files and
    // the tests compare its backups with them.
    before.userFile = dir.read("user.bbs");
    before.callers = dir.read("callers.bbs");
    before.callback = dir.read("callback.dat");
    before.extension = dir.read("user.ext");
    run = runProgram(KELDRAN_PROGRAM, {"."}, dir.path());
  }

  // Slots count from 1, so slot 1 is the first sample user. Slot 0 would wrap the index and must
  // not be passed.
  bool removed(size_t slot) const { return sample::sampleUsers()[slot - 1].removed; }

  TempDir dir;
  struct {
    Bytes userFile, callers, callback, extension;
  } before;
  ProgramResult run;
};

TEST_F(SampleRun, EndsWithZeroAndTheStaircaseOfSteps) {
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.standardError, "");
  auto screen = screenLines(run.standardOutput);
  // Stops here on any other size, since the checks below index fixed rows up to screen[19], the
  // twentieth.
  ASSERT_EQ(screen.size(), 20u);
  auto textAt = [&](int row, int column, const std::string& text) {
    // Rows count from 1. Only the start of the text at that column is compared, so whatever
    // follows on the row is ignored.
    return screenText(screen[static_cast<size_t>(row - 1)], column).substr(0, text.size()) == text;
  };
  EXPECT_TRUE(textAt(6, 7, "Reading Control & PRM Files"));
  EXPECT_TRUE(textAt(8, 12, "Processing: user.BBS"));
  EXPECT_TRUE(textAt(10, 17, "Cleansing: MSG\\LOCAL.SQL"));
  EXPECT_TRUE(textAt(12, 22, "Cleaning:"));
  EXPECT_TRUE(textAt(12, 32, ".\\olr\\Dats\\0000000C.DAT"));
  EXPECT_TRUE(textAt(14, 27, "Packing: callers.BBS"));
  EXPECT_TRUE(textAt(16, 32, "Packing: .\\CALLBACK.DAT"));
  EXPECT_EQ(screen[19], "Keldran: End [0]");
}

TEST_F(SampleRun, UserFilesAreReplacedWithBackups) {
  EXPECT_EQ(dir.read("user.bak"), before.userFile);
  EXPECT_EQ(dir.read("user.ued"), before.extension);
  auto old = records(before.userFile, rec::size);
  auto kept = records(dir.read("user.bbs"), rec::size);
  auto saved = records(dir.read("user.prg"), rec::size);
  auto ext = dir.read("user.ext");
  size_t keptIndex = 0;
  size_t savedIndex = 0;
  // Walks the old records once with a cursor into each output file. Each old record must turn up
  // next in either the saved or the kept file, which proves that both keep the original order.
  for (size_t slot = 1; slot <= old.size(); ++slot) {
    Bytes expected = old[slot - 1];
    if (removed(slot)) {
      rec::setExtOffset(expected, 0);
      ASSERT_LT(savedIndex, saved.size());
      EXPECT_EQ(saved[savedIndex++], expected) << slot;
      continue;
    }
    ASSERT_LT(keptIndex, kept.size());
    const Bytes& now = kept[keptIndex++];
    // A kept record's extension offset may differ after the run, so the new one is taken from the
    // result. It is checked by what it points at: the 16-bit number there must be the user's old
    // slot. All other bytes must be unchanged.
    int32_t offset = rec::extOffset(now);
    if (offset > 0) {
      EXPECT_EQ(getI16(ext, static_cast<size_t>(offset)), static_cast<int16_t>(slot));
    }
    rec::setExtOffset(expected, offset);
    EXPECT_EQ(now, expected) << slot;
  }
  // The checks inside the loop catch missing records; these two catch surplus ones.
  EXPECT_EQ(keptIndex, kept.size());
  EXPECT_EQ(savedIndex, saved.size());
  EXPECT_FALSE(dir.has("user.$$$"));
  EXPECT_FALSE(dir.has("userext.$$$"));
}

TEST_F(SampleRun, LastReadSlotsOfRemovedUsersAreZeroed) {
  struct Area {
    const char* file;
    size_t width;
  };
  for (const Area& area : {Area{"msg/general/lastread.bbs", 2}, Area{"msg/files/lastread.bbs", 2},
                           Area{"msg/local.sql", 4}}) {
    Bytes pointers = dir.read(area.file);
    const size_t highestKept = 14;
    // The file holds entries for slots 0 to 14, so 15 entries: 30 bytes at width 2 and 60 at width
    // 4.
    ASSERT_EQ(pointers.size(), (highestKept + 1) * area.width) << area.file;
    for (size_t slot = 0; slot * area.width < pointers.size(); ++slot) {
      // Only the first byte of each entry is compared. A kept slot 3 holds 103 and a removed one
      // 0. Slot 0 belongs to no user and keeps its 100; testing it first also keeps removed() from
      // being called with 0.
      const uint8_t expected = slot > 0 && removed(slot) ? 0 : static_cast<uint8_t>(slot + 100);
      EXPECT_EQ(pointers[slot * area.width], expected) << area.file << " slot " << slot;
    }
  }
}

TEST_F(SampleRun, OfflineReaderFilesOfRemovedUsersAreDeleted) {
  for (size_t slot = 1; slot <= sample::sampleUsers().size(); ++slot) {
    const std::string name = dataFileName(slot);
    EXPECT_EQ(dir.has(name), !removed(slot)) << name;
  }
}

// The names in the undo folder, upper-cased, without the run's time in front.
std::vector<std::string> undoFiles(const TempDir& dir) {
  std::vector<std::string> names;
  // A missing folder gives the same empty list as an empty one.
  if (!std::filesystem::exists(dir / "keldran.und")) return names;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "keldran.und")) {
    const std::string name = entry.path().filename().string();
    // A name without a dash is kept whole, because npos + 1 is 0.
    names.push_back(upperCase(name.substr(name.find('-') + 1)));
  }
  // Directory order is unspecified, so sorting is what makes the lists comparable.
  std::sort(names.begin(), names.end());
  return names;
}

// The removed users' off-line reader files go into the undo folder whole, with the last-read
// bytes and the call-back lines they lose; a night that removes nobody keeps them, and the next
// run that changes files drops them first, UNDO N or not.
TEST_F(SampleRun, UndoDataLastsUntilTheNextRunThatChangesFiles) {
  std::vector<std::string> expected = {"C-CALLBACK.DAT", "L-LASTREAD"};
  for (size_t slot : removedSlots()) {
    const std::string name = dataFileName(slot);
    expected.push_back("O-" + upperCase(name.substr(name.rfind('/') + 1)));
  }
  std::sort(expected.begin(), expected.end());
  ASSERT_EQ(undoFiles(dir), expected);
  EXPECT_EQ(runProgram(KELDRAN_PROGRAM, {"."}, dir.path()).exitCode, 0);  // nobody to remove
  EXPECT_EQ(undoFiles(dir), expected);

  TempDir next;
  writeSample(next);
  // An earlier night's undo data, named by that night's time.
  std::filesystem::create_directory(next / "keldran.und");
  // The copies keep everything from the first dash on and get another time in front, so they
  // cannot be mistaken for files the next run writes itself.
  for (const auto& entry : std::filesystem::directory_iterator(dir / "keldran.und")) {
    const std::string name = entry.path().filename().string();
    std::filesystem::copy(entry.path(),
                          next / "keldran.und" / ("20261201031500" + name.substr(name.find('-'))));
  }
  // Appending keeps the existing settings. The temporary stream closes at the end of this
  // statement, so the line is in the file before the program starts.
  std::ofstream(next / "keldran.ctl", std::ios::app) << "UNDO N\r\n";
  EXPECT_EQ(runProgram(KELDRAN_PROGRAM, {"."}, next.path()).exitCode, 0);
  EXPECT_EQ(undoFiles(next), std::vector<std::string>{});
  // Shows that the run did remove users, so the empty undo folder is not just the result of a run
  // with nothing to do.
  for (size_t slot : removedSlots()) EXPECT_FALSE(next.has(dataFileName(slot)));
}

TEST_F(SampleRun, CallerLogKeepsThirtyDaysAndCallBackFileTheRemainingUsers) {
  EXPECT_EQ(dir.read("callers.prg"), before.callers);
  Bytes trimmed = dir.read("callers.bbs");
  // Must hold before the comparison below, which steps back 31 * 128 = 3968 bytes from the end of
  // the old file. The result has to be exactly that tail.
  ASSERT_EQ(trimmed.size(), 31u * 128);
  EXPECT_TRUE(std::equal(trimmed.begin(), trimmed.end(), before.callers.end() - 31 * 128));

  EXPECT_EQ(dir.read("callback.prg"), before.callback);
  std::vector<std::string> expected;
  for (const std::string& line : textLines(toString(before.callback))) {
    bool drop = false;
    for (const auto& user : sample::sampleUsers()) {
      // A removed user's name anywhere in the line drops it, with case significant. The remaining
      // lines keep their order.
      if (user.removed && line.find(user.name) != std::string::npos) drop = true;
    }
    if (!drop) expected.push_back(line);
  }
  EXPECT_EQ(textLines(dir.readText("callback.dat")), expected);
  EXPECT_FALSE(dir.has("callback.$$$"));
  EXPECT_FALSE(dir.has("callers.tmp"));
}

TEST_F(SampleRun, LogTellsTheStepsInOrder) {
  std::vector<std::string> texts = logTexts(dir.readText("max.log"));
  std::vector<std::string> expected = {"+ 01 Dec 08:00:00 MAX  Begin, v3.0",
                                       "Starting Purge Process"};
  for (const auto& user : sample::sampleUsers()) {
    if (!user.removed) continue;
    const int days = std::max(user.daysSinceCall, 0);  // also for a user removed by hand
    char line[64];
    // The name is padded to 30 characters, the days to 4 and the level to 5, so 45 days at level
    // 10 end the line with "  45 days    10 Lev". With a name of up to 30 characters the text
    // takes 56, which fits the buffer.
    std::snprintf(line, sizeof line, "  Del: %-30s%4d days %5d Lev", user.name, days, user.level);
    expected.push_back(line);
  }
  expected.insert(
      expected.end(),
      {"Purged 6 of 14 Records", "Processing callers.BBS", "Backing Up CALLERS.BBS as CALLERS.PRG",
       "Processing .\\CALLBACK.DAT", "BackingUp CALLBACK.DAT as CALLBACK.PRG", "End [0]", ""});
  EXPECT_EQ(texts, expected);
}

}  // namespace
}  // namespace keldran::testing
