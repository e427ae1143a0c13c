#include "log/write_log.h"

#include <gtest/gtest.h>

#include "run/step.h"
#include "tests/support/test_support.h"

namespace keldran {
namespace {

using testing::TempDir;
using testing::TestHost;

class WriteLog : public ::testing::Test {
 protected:
  WriteLog() {
    t.clock.set({2026, 3, 5, 23, 5, 9});
    state.settings.maxDir = dir.dosPath();
    state.settings.logFile = (dir / "MAX.LOG").string();
  }
  TempDir dir;
  TestHost t;
  RunState state{t.host()};
};

TEST_F(WriteLog, BothLineStyles) {
  writeLog(state.run, state.settings, "Starting Purge Process");
  state.settings.logStyle = LogStyle::shortLines;
  writeLog(state.run, state.settings, "");
  EXPECT_EQ(dir.readText("MAX.LOG"),
            "* 05 Mar 23:05:09 KELD Starting Purge Process\r\n"
            "* 23:05:09  Keld: \r\n");
}

TEST_F(WriteLog, EndOfFileMarkAmongTheLast128BytesIsOverwritten) {
  dir.write("MAX.LOG", "old line\r\n\x1A");
  writeLog(state.run, state.settings, "new");
  EXPECT_EQ(dir.readText("MAX.LOG"), "old line\r\n* 05 Mar 23:05:09 KELD new\r\n");
  std::string far = "x\x1A" + std::string(200, 'y');  // the mark is too far from the end
  dir.write("MAX.LOG", far);
  writeLog(state.run, state.settings, "new");
  EXPECT_EQ(dir.readText("MAX.LOG"), far + "* 05 Mar 23:05:09 KELD new\r\n");
  dir.write("MAX.LOG",
            "a\x1A"
            "b\x1A"
            "tail");  // the first mark of the tail counts
  writeLog(state.run, state.settings, "n");
  EXPECT_EQ(dir.readText("MAX.LOG"), "a* 05 Mar 23:05:09 KELD n\r\n");
}

TEST_F(WriteLog, NothingWrittenWithoutLogOrWhileANodeIsActive) {
  dir.write("ACTIVE12.BBS", "");
  writeLog(state.run, state.settings, "lost");
  EXPECT_FALSE(dir.has("MAX.LOG"));
  std::filesystem::remove(dir / "ACTIVE12.BBS");
  state.settings.logFile.clear();
  writeLog(state.run, state.settings, "lost");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{});
}

TEST_F(WriteLog, FailuresAreDropped) {
  state.settings.logFile = (dir / "NO-SUCH-DIR" / "MAX.LOG").string();
  writeLog(state.run, state.settings, "lost");
  std::filesystem::create_directory(dir / "ISADIR");
  state.settings.logFile = (dir / "ISADIR").string();
  writeLog(state.run, state.settings, "lost");
  EXPECT_TRUE(failureMessage(state.run).empty());
  EXPECT_EQ(state.run.outcome.exitCode, 0);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"ISADIR"});
}

}  // namespace
}  // namespace keldran
