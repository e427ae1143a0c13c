// The line a run leaves on standard error: one for every run that ends with 255, naming the
// host file and the reason where there is one; none for a run that ends with 0 or 5; and the
// run's own exit code whatever became of the screen.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>

#include "io/bytes.h"
#include "purge/user_record.h"
#include "tests/program/program_runner.h"
#include "tests/program/sample_tree.h"
#include "tests/support/posix_only.h"
#include "tests/support/test_support.h"
#include "tests/support/user_records.h"

namespace keldran::testing {
namespace {

namespace fs = std::filesystem;

// The off-line reader data file of the first user the sample removes.
std::string firstRemovedDataFile() {
  return dataFileName(removedSlots().front());
}

// `text` with "{dir}" standing for the run's directory and "{L}" for the build letter.
std::string expand(std::string text, const std::string& dir, char letter) {
  for (size_t at; (at = text.find("{dir}")) != std::string::npos;) text.replace(at, 5, dir);
  for (size_t at; (at = text.find("{L}")) != std::string::npos;) text.replace(at, 3, {letter});
  return text;
}

struct Program {
  const char* path;
  const char* name;
  char letter;
};
const Program programs[] = {{KELDRAN_PROGRAM, "keldran", 'D'}, {KELDRANP_PROGRAM, "keldranp", 'P'}};

TEST(FailureLine, EveryRunEndingWith255SaysOnceWhatStoppedIt) {
  struct Case {
    const char* name;
    std::function<void(const TempDir&)> setUp;
    int exitCode;
    std::string line;          // empty: no line at all
    std::string warning = {};  // a warning before it
  };
  const auto control = [](std::string text) {
    return [text](const TempDir& dir) { dir.write("keldran.ctl", text); };
  };
  const auto sample = [](std::function<void(const TempDir&)> change) {
    return [change](const TempDir& dir) {
      writeSample(dir);
      change(dir);
    };
  };
  const Case cases[] = {
      {"no control file", [](const TempDir&) {}, 255,
       "Keldran Control File Not Found: {dir}/KELDRAN.CTL"},
      {"rule without days", control("LOGSTYLE 1\r\nPURGE A10\r\n"), 255,
       "Missing DaysLapsed Parameter 'D#' in KELDRAN.CTL: {dir}/keldran.ctl line 2"},
      {"number too large", control("PURGE A10 D40000\r\n"), 255,
       "Program Error #{L}2001:0006: {dir}/keldran.ctl line 1"},
      {"no rule", control("LOGSTYLE 1\r\n"), 255, "Nothing to Do? - Check Your Config"},
      {"no MAXIMUS", control("PURGE A10 D30\r\n"), 255, "Cannot Find Environment 'MAXIMUS'"},
      {"no MAX.PRM", control("MAXDIR .\r\nPURGE A10 D30\r\n"), 255,
       "MAX.PRM file NOT found: {dir}/max.prm"},
      {"parameter string without its end", sample([](const TempDir& dir) {
         // The 829-byte block of zeros, then a heap of 300 letters with no NUL. Made whole at
         // once: g++ 12 at -O3 takes the growth of a resize for a write past the block.
         Bytes prm(829 + 300, 'A');
         std::fill_n(prm.begin(), 829, uint8_t{0});
         putU16(prm, 2, 829);  // the heap follows the block and holds no NUL
         dir.write("max.prm", prm);
       }),
       255, "Program Error #{L}2002:0005"},
      {"no user file", sample([](const TempDir& dir) { fs::remove(dir / "user.bbs"); }), 255,
       "user.BBS NOT Found: {dir}/user.bbs"},
      {"record length too small", sample([](const TempDir& dir) {
         UserFields noLength;
         noLength.recordUnits = 0;
         dir.write("user.bbs", userFileOf({noLength, noLength}));
       }),
       255, "User Data Base Error: {dir}/user.bbs"},
      {"too many users", sample([](const TempDir& dir) {
         dir.write("user.bbs", userFileOf(std::vector<UserFields>(4501)));
       }),
       255, "Purge Aborted - Data Base Exceeds 4500 Users: {dir}/user.bbs"},
      {"over the purge limit", sample([](const TempDir& dir) {
         std::string text = dir.readText("keldran.ctl");
         text.replace(text.find("PURGELIMIT 50"), 13, "PURGELIMIT 10");
         dir.write("keldran.ctl", text);
       }),
       255, "Purge Aborted - Over PurgeLimit"},
      {"unreadable date", sample([](const TempDir& dir) {
         Bytes users = dir.read("user.bbs");
         putU32(users, userRecord::lastCallOffset, 0x01FF);  // month 15
         dir.write("user.bbs", users);
       }),
       255, "Program Error #{L}3001:0005"},
      {"purge cannot delete the backup", sample([](const TempDir& dir) {
         dir.write("user.bak", "old");
         makeReadOnly(dir / "user.bak");
       }),
       255, "cannot remove {dir}/user.bak: Permission denied (Path/Filename Error #{L}2004:0075)"},
      {"off-line reader file read-only",
       sample([](const TempDir& dir) { makeReadOnly(dir / firstRemovedDataFile()); }), 255,
       "cannot remove {dir}/" + firstRemovedDataFile() +
           ": Permission denied (Path/Filename Error #{L}2006:0075)"},
      {"caller log backup read-only", sample([](const TempDir& dir) {
         dir.write("callers.prg", "old");
         makeReadOnly(dir / "callers.prg");
       }),
       255,
       "cannot remove {dir}/callers.prg: Permission denied (Path/Filename Error #{L}2008:0075)"},
      {"call-back backup read-only", sample([](const TempDir& dir) {
         dir.write("callback.prg", "old");
         makeReadOnly(dir / "callback.prg");
       }),
       255,
       "cannot remove {dir}/callback.prg: Permission denied (Path/Filename Error #{L}2007:0075)"},
      {"a node is active", sample([](const TempDir& dir) { dir.write("active2.bbs", ""); }), 5, "",
       "warning: {dir}/active2.bbs: an active-node marker, left less than a minute ago: a node "
       "is running, or a node that crashed left it"},
      {"a whole run", sample([](const TempDir&) {}), 0, ""},
  };
  for (const Program& program : programs) {
    for (const Case& c : cases) {
      TempDir dir;
      c.setUp(dir);
      const std::vector<std::string> arguments = std::string(c.name) == "no control file"
                                                     ? std::vector<std::string>{}
                                                     : std::vector<std::string>{"."};
      ProgramResult run = runProgram(program.path, arguments, dir.path());
      EXPECT_EQ(run.exitCode, c.exitCode) << c.name;
      std::string expected;
      for (const std::string& line : {c.warning, c.line}) {
        if (line.empty()) continue;
        expected += std::string(program.name) + ": " +
                    expand(line, dir.path().string(), program.letter) + "\n";
      }
      EXPECT_EQ(run.standardError, expected) << program.name << ": " << c.name;
      EXPECT_NE(screenLines(run.standardOutput).size(), 0u) << "the screen comes first";
    }
  }
}

// A run that cannot write the screen still ends with its own code, and says so once.
TEST(FailureLine, AScreenThatCannotBeWrittenKeepsTheRunsExitCode) {
  struct Case {
    Output output;
    const char* reason;
  };
  const Case cases[] = {
      {Output::closedPipe, "Broken pipe"},
      {Output::fullDevice, "No space left on device"},
      {Output::closed, "Bad file descriptor"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    writeSample(dir);
    ProgramResult run = runProgram(KELDRAN_PROGRAM, {"."}, dir.path(), {}, {.output = c.output});
    EXPECT_EQ(run.exitCode, 0) << c.reason;
    EXPECT_EQ(run.standardError,
              std::string("keldran: the screen could not be written to standard output: ") +
                  c.reason + "\n");
    EXPECT_TRUE(dir.readText("max.log").ends_with(" KELD End [0]\r\n\r\n"));
  }
  // A failed run says both, the screen first.
  TempDir empty;
  ProgramResult run =
      runProgram(KELDRAN_PROGRAM, {}, empty.path(), {}, {.output = Output::closedPipe});
  EXPECT_EQ(run.exitCode, 255);
  EXPECT_EQ(run.standardError,
            "keldran: the screen could not be written to standard output: Broken pipe\n"
            "keldran: Keldran Control File Not Found: " +
                empty.path().string() + "/KELDRAN.CTL\n");
}

bool runningInCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && *ci != '\0';
}

// A tree the run may read but not write: owned by root, run as nobody.
TEST(FailureLine, PermissionDeniedNamesTheFile) {
  REQUIRE_ROOT();  // to run the program as another user
  struct Case {
    const char* lockedFile;  // made readable by its owner only
    std::string line;
  };
  const Case cases[] = {
      // The log that MAX.PRM names cannot be written either: its warning comes first, once. The
      // journal is the first file a run makes, before it changes anything.
      {nullptr,
       "warning: {dir}/max.log: cannot open: Permission denied; the run goes on without its "
       "log\nkeldran: cannot create {dir}/keldran.jnl: Permission denied (Path/Filename Error "
       "#D2004:0075)"},
      {"keldran.ctl",
       "cannot open {dir}/keldran.ctl: Permission denied (Path/Filename Error #D2001:0075)"},
      {"max.prm", "cannot open {dir}/max.prm: Permission denied (Path/Filename Error #D1001:0075)"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    writeSample(dir);
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
    if (c.lockedFile != nullptr) {
      fs::permissions(dir / c.lockedFile, fs::perms::owner_read | fs::perms::owner_write);
    }
    const Bytes users = dir.read("user.bbs");
    ProgramResult run = runProgram(KELDRAN_PROGRAM, {"."}, dir.path(), {}, {.user = nobody});
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_EQ(run.standardError, "keldran: " + expand(c.line, dir.path().string(), 'D') + "\n");
    EXPECT_TRUE(dir.read("user.bbs") == users);
    EXPECT_FALSE(dir.has("user.bak"));
  }
}

// A small file system of its own, mounted for the test and always unmounted.
class SmallDisk {
 public:
  explicit SmallDisk(const fs::path& at) : at_(at) {
    mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=1m,mode=0755") == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount(at_.c_str());
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }

 private:
  fs::path at_;
  bool mounted_ = false;
};

TEST(FailureLine, AFullDiskNamesTheFileAndKeepsTheData) {
  TempDir dir;
  SmallDisk disk(dir.path());
  if (!disk.mounted()) {
    if (runningInCi()) FAIL() << "cannot mount a tmpfs";
    GTEST_SKIP() << "needs root to mount a small tmpfs";
  }
  writeSample(dir);
  const Bytes users = dir.read("user.bbs");
  {
    // Whatever room is left is taken, so the run's first new block cannot be had.
    std::ofstream filler(dir / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    while (filler.write(block.data(), block.size())) {
    }
  }
  ProgramResult run = runProgram(KELDRAN_PROGRAM, {"."}, dir.path());
  EXPECT_EQ(run.exitCode, 255);
  // The journal is the first file a run writes, before it changes anything.
  EXPECT_EQ(run.standardError, "keldran: cannot write " + dir.path().string() +
                                   "/keldran.jnl: No space left on device (Drive Access Error "
                                   "#D2004:0061)\n");
  EXPECT_TRUE(dir.read("user.bbs") == users);
}

}  // namespace
}  // namespace keldran::testing
