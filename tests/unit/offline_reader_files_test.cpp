#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "maintenance/maintenance.h"
#include "run/step.h"
#include "tests/support/test_support.h"

namespace keldran {
namespace {

using testing::TempDir;
using testing::TestHost;

constexpr std::string_view noDataFiles = "OLR\\DATS - NO DATA FILES FOUND";

class OfflineReaderFiles : public ::testing::Test {
 protected:
  RunState& freshState(std::vector<int16_t> purged) {
    state = std::make_unique<RunState>(t.host());
    state->settings.maxDir = dir.dosPath();
    state->settings.logFile = dir.dosPath() + "max.log";
    state->settings.olrDataDir = dir.dosPath() + "olr/dats/";
    state->purge.purgedSlots = std::move(purged);
    return *state;
  }
  // The status row after the step's frame has moved once: row 8, names from column 10 + 12.
  std::string shownAtNameColumn(size_t length) const {
    return t.console.rowText(8).substr(21, length);
  }

  TempDir dir;
  TestHost t;
  std::unique_ptr<RunState> state;
};

TEST_F(OfflineReaderFiles, DirectoryWithoutFilesIsReportedOnScreenAndInTheLog) {
  const std::function<void()> setups[] = {
      [] {},  // no directory at all
      [&] { std::filesystem::create_directories(dir / "olr/dats"); },
      [&] {  // neither a subdirectory nor a hidden file counts as a data file
        std::filesystem::create_directories(dir / "olr/dats/sub");
        dir.write("olr/dats/.hidden", "x");
      },
  };
  for (const auto& setup : setups) {
    std::filesystem::remove_all(dir / "olr");
    std::filesystem::remove(dir / "max.log");
    setup();
    RunState& s = freshState({1});
    cleanOfflineReaderFiles(s.run, s.settings, s.purge, s.followOn);
    EXPECT_EQ(t.console.rowText(8).substr(11, 9), "Cleaning:");
    EXPECT_EQ(shownAtNameColumn(noDataFiles.size() + 1), std::string(noDataFiles) + " ");
    EXPECT_NE(dir.readText("max.log").find(std::string(noDataFiles) + "\r\n"), std::string::npos);
    EXPECT_EQ(failureMessage(s.run), "");
  }
}

TEST_F(OfflineReaderFiles, DeletesThePurgedSlotsFilesAndShowsEachName) {
  for (const char* name :
       {"0000001A.DAT", "00000fff.dat", "00007FFF.DAT", "00000002.DAT", "00000007.TXT"}) {
    dir.write(std::string("olr/dats/") + name, "data");
  }
  // Slot 7 has no data file, and the second user of slot 26 finds the file gone.
  RunState& s = freshState({26, 7, 4095, 32767, 26});
  cleanOfflineReaderFiles(s.run, s.settings, s.purge, s.followOn);
  // All but the first may still be going beside the run until the step's finish.
  EXPECT_EQ(finishOfflineReaderFiles(s.run, s.settings, s.followOn), StepEnd::ok);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"olr"});  // nothing logged
  std::vector<std::string> left;
  for (auto& entry : std::filesystem::directory_iterator(dir / "olr/dats")) {
    left.push_back(entry.path().filename().string());
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"00000002.DAT", "00000007.TXT"}));
  // The last name shown is cut to 36 characters; the frame stays blank after it.
  const std::string last = s.settings.olrDataDir + "0000001A.DAT";
  ASSERT_GT(last.size(), 36u);
  EXPECT_EQ(shownAtNameColumn(37), last.substr(0, 36) + " ");
  EXPECT_EQ(failureMessage(s.run), "");
}

TEST_F(OfflineReaderFiles, ReadOnlyDataFileStopsTheStepWithItsMessage) {
  for (const char* name : {"00000001.DAT", "00000002.DAT", "00000003.DAT"}) {
    dir.write(std::string("olr/dats/") + name, "data");
  }
  std::filesystem::permissions(dir / "olr/dats/00000002.DAT", std::filesystem::perms::owner_read);
  RunState& s = freshState({1, 2, 3});
  cleanOfflineReaderFiles(s.run, s.settings, s.purge, s.followOn);
  EXPECT_EQ(failureMessage(s.run), "Path/Filename Error #D2006:0075");
  EXPECT_FALSE(dir.has("olr/dats/00000001.DAT"));
  EXPECT_TRUE(dir.has("olr/dats/00000002.DAT"));
  EXPECT_TRUE(dir.has("olr/dats/00000003.DAT"));
}

}  // namespace
}  // namespace keldran
