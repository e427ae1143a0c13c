#include "log/write_log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "io/forwarding_file_system.h"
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

// Counts the opens of the log and calls a hook after each line the run appends to it.
class WatchedLog : public ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;
  std::unique_ptr<File> open(const std::string& path, OpenMode mode,
                             const std::string& permissionsFrom) override {
    ++opens;
    return std::make_unique<Watched>(*this, inner().open(path, mode, permissionsFrom));
  }
  int opens = 0;
  std::function<void()> afterAppend;

 private:
  class Watched : public ForwardingFile {
   public:
    Watched(WatchedLog& owner, std::unique_ptr<File> inner)
        : ForwardingFile(owner, std::move(inner)), owner_(owner) {}
    void append(const uint8_t* data, size_t size) override {
      ForwardingFile::append(data, size);
      if (owner_.afterAppend) owner_.afterAppend();
    }

   private:
    WatchedLog& owner_;
  };
};

// A burst opens the log once, deals with an end-of-file mark once at its start, stamps each
// line when it is written, and appends each after whatever another writer added meanwhile.
TEST_F(WriteLog, ABurstIsOneOpenAndKeepsTheLinesOfAnotherWriter) {
  WatchedLog watched(*t.files);
  RunState through(t.host(watched));
  through.settings = state.settings;
  dir.write("MAX.LOG", "old line\r\n\x1A");
  // Windows lets no other process open a file that the run holds open for writing.
#ifdef _WIN32
  const std::string other;
#else
  const std::string other = "other writer\r\n";
#endif
  int appended = 0;
  watched.afterAppend = [&] {
    t.clock.set({2026, 3, 5, 23, 5, 10});
    if (++appended == 1 && !other.empty()) {
      std::ofstream(dir / "MAX.LOG", std::ios::binary | std::ios::app) << other;
    }
  };
  const std::vector<std::string> lines = {"one", "two", "three"};
  writeLogLines(through.run, through.settings, lines);
  EXPECT_EQ(watched.opens, 1);
  EXPECT_EQ(dir.readText("MAX.LOG"),
            "old line\r\n"
            "* 05 Mar 23:05:09 KELD one\r\n" +
                other +
                "* 05 Mar 23:05:10 KELD two\r\n"
                "* 05 Mar 23:05:10 KELD three\r\n");
}

// The marker look is made once, at the start of the burst: a marker present then stops all of
// it, and one that appears during the burst stops none of it.
TEST_F(WriteLog, ABurstLooksForMarkersOnceAtItsStart) {
  const std::vector<std::string> lines = {"one", "two"};
  dir.write("ACTIVE1.BBS", "");
  writeLogLines(state.run, state.settings, lines);
  EXPECT_FALSE(dir.has("MAX.LOG"));
  std::filesystem::remove(dir / "ACTIVE1.BBS");

  WatchedLog watched(*t.files);
  RunState through(t.host(watched));
  through.settings = state.settings;
  watched.afterAppend = [&] { dir.write("ACTIVE2.BBS", ""); };
  writeLogLines(through.run, through.settings, lines);
  EXPECT_EQ(testing::logTexts(dir.readText("MAX.LOG")), lines);
}

}  // namespace
}  // namespace keldran
