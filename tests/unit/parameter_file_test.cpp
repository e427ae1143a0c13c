/*
 * Checks how the parameter file's path is found and how strings are read from its heap into the
 * run's settings. A test builds a byte image, writes it as MAX.PRM in a temporary directory, calls
 * readParameterFile and compares the settings. A string starts at the heap base plus the 16-bit
 * offset held in its word, and ends at a NUL. The tests of locateParameterFile write no file, as
 * they compare path texts alone.
 */
#include "config/parameter_file.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "io/bytes.h"
#include "io/failure.h"
#include "tests/support/parameter_image.h"
#include "tests/support/test_support.h"

namespace keldran {
namespace {

using testing::Bytes;
using testing::prmImage;
using testing::typicalImage;
using namespace testing::parameterWord;
using testing::TempDir;
using testing::TestHost;

struct ParameterFile : ::testing::Test {
  void SetUp() override {
    state.settings.prmPath = (dir / "MAX.PRM").string();
    // A fixed text rather than the temporary directory, so that the joined paths expected below
    // are the same on each machine.
    state.settings.maxDir = "C:\\MAX\\";
  }

  TempDir dir;
  TestHost t;
  // Must follow `t`: members are built in the order declared, and this initializer calls t.host().
  RunState state{t.host()};
};

TEST(LocateParameterFile, DirectoryFromTheEnvironment) {
  struct Case {
    std::optional<std::string> maximus;
    bool found;
    std::string prmPath;
    std::string maxDir;
  };
  // The path is put in capitals, and the directory is what stands before the first MAX.PRM that
  // directly follows a separator. In C:\XMAX.PRM\MAX.PRM the first match follows an X and does not
  // count; in C:\MAX.PRM\MAX.PRM the first one does, which leaves C:\. Without such a match the
  // path is still accepted, with an empty directory.
  const std::vector<Case> cases = {
      {"c:\\max\\max.prm", true, "C:\\MAX\\MAX.PRM", "C:\\MAX\\"},
      {"/srv/bbs/Max.Prm", true, "/SRV/BBS/MAX.PRM", "/SRV/BBS/"},
      {"C:\\MAX", true, "C:\\MAX", ""},
      {"MAX.PRM", true, "MAX.PRM", ""},
      {"C:\\XMAX.PRM\\MAX.PRM", true, "C:\\XMAX.PRM\\MAX.PRM", "C:\\XMAX.PRM\\"},
      {"C:\\MAX.PRM\\MAX.PRM", true, "C:\\MAX.PRM\\MAX.PRM", "C:\\"},
      {"", false, "", ""},
      {std::nullopt, false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maximus.value_or("(not set)"));
    TestHost t;
    // An unset variable and an empty one are separate cases with the same result: not found, both
    // settings empty.
    if (c.maximus) t.environment["MAXIMUS"] = *c.maximus;
    RunState state(t.host());
    EXPECT_EQ(locateParameterFile(state.run.host.environment, state.settings), c.found);
    EXPECT_EQ(state.settings.prmPath, c.prmPath);
    EXPECT_EQ(state.settings.maxDir, c.maxDir);
  }
}

TEST(LocateParameterFile, MaxDirFromTheControlFileWins) {
  TestHost t;
  t.environment["MAXIMUS"] = "D:\\OTHER\\MAX.PRM";
  RunState state(t.host());
  state.settings.maxDir = "C:\\BBS\\";
  state.settings.prmPath = "C:\\BBS\\MAX.PRM";
  EXPECT_TRUE(locateParameterFile(state.run.host.environment, state.settings));
  EXPECT_EQ(state.settings.maxDir, "C:\\BBS\\");
  EXPECT_EQ(state.settings.prmPath, "C:\\BBS\\MAX.PRM");
}

TEST_F(ParameterFile, PathsFromTheHeap) {
  dir.write("MAX.PRM", typicalImage());
  readParameterFile(state.run.host.files, state.settings);
  EXPECT_EQ(state.settings.logFile, "C:\\Max\\Max.Log");
  EXPECT_EQ(state.settings.userFileBase, "C:\\Max\\User");
  EXPECT_EQ(state.settings.callerLogBase, "C:\\Max\\Callers");
  EXPECT_EQ(state.settings.areaDataFile, "C:\\Max\\Area.DAT");
  EXPECT_EQ(state.settings.olrDataDir, "C:\\MAX\\OLR\\Dats\\");
}

TEST_F(ParameterFile, LogFileOfTheControlFileWins) {
  dir.write("MAX.PRM", typicalImage());
  state.settings.logFile = "D:\\MY.LOG";
  readParameterFile(state.run.host.files, state.settings);
  EXPECT_EQ(state.settings.logFile, "D:\\MY.LOG");
  EXPECT_EQ(state.settings.userFileBase, "C:\\Max\\User");
}

TEST_F(ParameterFile, OfflineDirectoryIsJoinedAsItStands) {
  dir.write("MAX.PRM", prmImage(900, {{offlineWord, "OLR"}}));
  state.settings.maxDir.clear();
  readParameterFile(state.run.host.files, state.settings);
  EXPECT_EQ(state.settings.olrDataDir, "OLRDats\\");
}

// Words beyond the end of a short file read as 0, so their strings start at heapBase itself.
TEST_F(ParameterFile, ShortFileGivesZeroOffsets) {
  Bytes image(564, 0);
  // The heap starts at 500, so a word of 0 gives "ALL" and the user word's 6 gives position 506,
  // where "USER" begins.
  putU16(image, 2, 500);
  image[userWord] = 6;  // the high byte of this word lies beyond the end
  const std::string heap("ALL\0\0\0USER\0", 11);
  std::copy(heap.begin(), heap.end(), image.begin() + 500);
  image.resize(564);
  dir.write("MAX.PRM", image);
  readParameterFile(state.run.host.files, state.settings);
  EXPECT_EQ(state.settings.userFileBase, "USER");
  EXPECT_EQ(state.settings.logFile, "ALL");
  EXPECT_EQ(state.settings.callerLogBase, "ALL");
  EXPECT_EQ(state.settings.areaDataFile, "ALL.DAT");
  EXPECT_EQ(state.settings.olrDataDir, "C:\\MAX\\ALLDats\\");

  dir.write("MAX.PRM", "");
  // A fresh state, so that no string read above can stand in for one the empty file fails to give.
  RunState empty(t.host());
  empty.settings.prmPath = state.settings.prmPath;
  readParameterFile(empty.run.host.files, empty.settings);
  EXPECT_EQ(empty.settings.userFileBase, "");
  EXPECT_EQ(empty.settings.areaDataFile, ".DAT");
}

// heapBase and the offset are both unsigned 16-bit words; their sum is not cut to 16 bits.
TEST_F(ParameterFile, PositionAbove65535) {
  Bytes image = prmImage(0xFFF0, {{logWord, ""}, {callerWord, "CALLERS"}});
  // 0xFFF0 + 0x30 is 0x10020, the index at which "BIG" is appended; cut to 16 bits it would be
  // 0x20.
  putU16(image, userWord, 0x30);
  image.resize(0xFFF0 + 0x30, 0);
  for (char c : std::string("BIG\0", 4)) image.push_back(static_cast<uint8_t>(c));
  image[0x20] = 'X';  // where a 16-bit sum would land
  dir.write("MAX.PRM", image);
  readParameterFile(state.run.host.files, state.settings);
  EXPECT_EQ(state.settings.userFileBase, "BIG");
  EXPECT_EQ(state.settings.callerLogBase, "CALLERS");
}

TEST_F(ParameterFile, StringMustEndWithinItsSpan) {
  // 254 characters and the NUL fit; a 255th character leaves no room for the NUL.
  dir.write("MAX.PRM", prmImage(900, {{userWord, std::string(254, 'u')}}));
  readParameterFile(state.run.host.files, state.settings);
  EXPECT_EQ(state.settings.userFileBase, std::string(254, 'u'));

  // A string that runs into the end of the file is ended by the zeros beyond it.
  Bytes atEnd = prmImage(900, {{userWord, "TAIL"}});
  atEnd.pop_back();
  dir.write("MAX.PRM", atEnd);
  // The same state is read into again: unlike a log file already set, the user file base is
  // replaced by each read.
  readParameterFile(state.run.host.files, state.settings);
  EXPECT_EQ(state.settings.userFileBase, "TAIL");

  dir.write("MAX.PRM", prmImage(900, {{userWord, std::string(255, 'u')}}));
  LocationScope driver{Location::run};
  try {
    readParameterFile(state.run.host.files, state.settings);
    // Without this line a read that returns normally would skip the handler and the test would
    // pass.
    ADD_FAILURE() << "no failure raised";
  } catch (const StepFailure& failure) {
    EXPECT_EQ(failure.errorCode, 5);
    EXPECT_EQ(failure.locationNumber, 2002);
  }
}

}  // namespace
}  // namespace keldran
