#include "log/write_log.h"

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace keldran {
namespace {

using testing::TempDir;
using testing::TestHost;

class WriteLog : public ::testing::Test {
 protected:
  WriteLog() {
    t.clock.set({2026, 3, 5, 23, 5, 9});
    state.maxDir = dir.dosPath();
    state.logFile = (dir / "MAX.LOG").string();
  }
  TempDir dir;
  TestHost t;
  RunState state{t.host()};
};

TEST_F(WriteLog, BothLineStyles) {
  writeLog(state, "Starting Purge Process");
  state.logStyle = 1;
  writeLog(state, "");
  EXPECT_EQ(dir.readText("MAX.LOG"),
            "* 05 Mar 23:05:09 KELD Starting Purge Process\r\n"
            "* 23:05:09  Keld: \r\n");
}

TEST_F(WriteLog, EndOfFileMarkAmongTheLast128BytesIsOverwritten) {
  dir.write("MAX.LOG", "old line\r\n\x1A");
  writeLog(state, "new");
  EXPECT_EQ(dir.readText("MAX.LOG"), "old line\r\n* 05 Mar 23:05:09 KELD new\r\n");
  std::string far = "x\x1A" + std::string(200, 'y');  // the mark is too far from the end
  dir.write("MAX.LOG", far);
  writeLog(state, "new");
  EXPECT_EQ(dir.readText("MAX.LOG"), far + "* 05 Mar 23:05:09 KELD new\r\n");
  dir.write("MAX.LOG",
            "a\x1A"
            "b\x1A"
            "tail");  // the first mark of the tail counts
  writeLog(state, "n");
  EXPECT_EQ(dir.readText("MAX.LOG"), "a* 05 Mar 23:05:09 KELD n\r\n");
}

TEST_F(WriteLog, NothingWrittenWithoutLogOrWhileANodeIsActive) {
  dir.write("ACTIVE12.BBS", "");
  writeLog(state, "lost");
  EXPECT_FALSE(dir.has("MAX.LOG"));
  std::filesystem::remove(dir / "ACTIVE12.BBS");
  state.logFile.clear();
  writeLog(state, "lost");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{});
}

TEST_F(WriteLog, FailuresAreDropped) {
  state.logFile = (dir / "NO-SUCH-DIR" / "MAX.LOG").string();
  writeLog(state, "lost");
  std::filesystem::create_directory(dir / "ISADIR");
  state.logFile = (dir / "ISADIR").string();
  writeLog(state, "lost");
  EXPECT_TRUE(state.runErrorMessage.empty());
  EXPECT_EQ(state.exitCode, 0);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"ISADIR"});
}

}  // namespace
}  // namespace keldran
