// A run cut short at any moment (a power cut, the OOM killer) is completed by the next one: a
// whole run in a child process is ended, as a kill ends it, right before each of its changing
// operations in turn, and the tree is then run again. It then is what one run that was never
// cut short makes, every removed user is logged once, and a third run removes nobody; with the
// BBS's own work between the two runs, all of that work is kept. With undo data, an undo then
// gives back the tree as it was before the run that was cut short.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "driver/run.h"
#include "io/bytes.h"
#include "io/text.h"
#include "purge/user_record.h"
#include "tests/support/killed_child_posix.h"
#include "tests/support/test_support.h"
#include "tests/support/tree_snapshot.h"
#include "tools/sample/sample_bbs.h"

namespace keldran::testing {
namespace {

namespace fs = std::filesystem;

// Runs the program over `dir` in a child process that a kill ends right before the first
// changing operation for which `now` (given the operation's number, from 1, and its
// description) is true; false when the run ended before it came to one. `operation` gets the
// operation's description.
bool runKilledWhen(const TempDir& dir, const std::function<bool(int, const std::string&)>& now,
                   std::string& operation) {
  return killedWhen(
      dir.path().string(), now, [](const Host& host) { runKeldran(host, "."); }, operation);
}

bool runKilledBefore(const TempDir& dir, int n, std::string& operation) {
  return runKilledWhen(
      dir, [n](int count, const std::string&) { return count >= n; }, operation);
}

int runIn(const TempDir& dir, FileSystem* through = nullptr) {
  TestHost t;
  InDirectory here(dir.path());
  return runKeldran(through ? t.host(*through) : t.host(), ".");
}

std::vector<std::string> removedNames() {
  std::vector<std::string> names;
  for (const sample::SampleUser& user : sample::sampleUsers()) {
    if (user.removed) names.push_back(user.name);
  }
  return names;
}

// How many removal lines of the log name `user`.
int removalLines(const std::string& log, const std::string& user) {
  int count = 0;
  for (const std::string& line : logTexts(log)) {
    if (line.starts_with("  Del: " + user + " ")) ++count;
  }
  return count;
}

void useUndoData(const TempDir& dir, bool keep) {
  if (keep) return;
  std::string control = dir.readText("keldran.ctl");
  dir.write("keldran.ctl", control + "UNDO N\r\n");
}

// What the BBS does between the cut-short run and the next: a new user on the lowest slot no
// user holds, two calls at the end of the caller log, and a kept user's last-read pointer.
struct BbsWork {
  Bytes newUser;
  Bytes calls;
  uint16_t pointer = 0x7777;
};

BbsWork doBbsWork(const TempDir& dir) {
  BbsWork work;
  const Bytes users = dir.read("user.bbs");
  std::vector<int16_t> held;
  for (size_t at = 0; at + userRecord::size <= users.size(); at += userRecord::size) {
    held.push_back(userRecord::lastReadSlot(std::span(users).subspan(at, userRecord::size)));
  }
  int16_t slot = 1;
  while (std::find(held.begin(), held.end(), slot) != held.end()) ++slot;
  work.newUser.assign(users.begin(), users.begin() + userRecord::size);  // the sysop's, copied
  std::fill_n(work.newUser.begin(), 36, uint8_t{0});
  const std::string name = "Newcomer";
  std::copy(name.begin(), name.end(), work.newUser.begin());
  putI16(work.newUser, userRecord::lastReadSlotOffset, slot);
  putI32(work.newUser, userRecord::extOffsetOffset, 0);
  Bytes grown = users;
  grown.insert(grown.end(), work.newUser.begin(), work.newUser.end());
  dir.write("user.bbs", grown);

  Bytes calls(256, 0);
  putU16(calls, 72, daysAgo(0));
  putU16(calls, 128 + 72, daysAgo(0));
  calls[0] = 'N';
  calls[128] = 'M';
  Bytes log = dir.read("callers.bbs");
  log.insert(log.end(), calls.begin(), calls.end());
  dir.write("callers.bbs", log);
  work.calls = calls;

  Bytes pointers = dir.read("msg/general/lastread.bbs");
  putU16(pointers, 2, work.pointer);  // slot 1, the sysop's
  dir.write("msg/general/lastread.bbs", pointers);
  return work;
}

class InterruptedRun : public ::testing::TestWithParam<bool> {};

TEST_P(InterruptedRun, EveryMomentIsCompletedByTheNextRun) {
  const bool keepUndo = GetParam();
  TempDir reference;
  sample::writeSampleBbs(reference.path(), FakeClock().now());
  useUndoData(reference, keepUndo);
  const TreeSnapshot pristine = runContents(reference.path());
  ASSERT_EQ(runIn(reference), 0);
  const TreeSnapshot done = runContents(reference.path());

  // The build with sanitizers, some ten times slower, kills before every third operation, which
  // still reaches each step and each kind of operation; the plain build kills before each.
#ifdef KELDRAN_SANITIZED
  constexpr int stride = 3;
#else
  constexpr int stride = 1;
#endif
  int moments = 0;
  for (int n = 1;; n += stride) {
    for (bool bbsWork : {false, true}) {
      TempDir again;
      sample::writeSampleBbs(again.path(), FakeClock().now());
      useUndoData(again, keepUndo);
      std::string operation;
      if (!runKilledBefore(again, n, operation)) {
        ASSERT_GT(moments * stride, 40);
        return;
      }
      ++moments;
      const std::string when = "killed before " + operation + (bbsWork ? ", BBS work" : "");
      std::optional<BbsWork> work;
      if (bbsWork) work = doBbsWork(again);
      const TreeSnapshot before = runContents(again.path());
      const int exitCode = runIn(again);
      const std::string log = again.readText("max.log");
      if (work && exitCode == 255) {
        // The BBS wrote the new user file while the old extension file was live: only the
        // sysop can tell which entries its users are to have, so nothing is touched.
        EXPECT_TRUE(operation.find("userEXT.$$$") != std::string::npos) << when;
        const std::vector<std::string> lines = logTexts(log);
        EXPECT_NE(std::find(lines.begin(), lines.end(), "Interrupted Run Needs Repair"),
                  lines.end())
            << when;
        EXPECT_TRUE(runContents(again.path()) == before) << when;
        continue;
      }
      ASSERT_EQ(exitCode, 0) << when;
      for (const std::string& user : removedNames()) {
        EXPECT_EQ(removalLines(log, user), 1) << user << ", " << when;
      }
      if (!work) {
        EXPECT_TRUE(runContents(again.path()) == done) << when;
      } else {
        const Bytes users = again.read("user.bbs");
        EXPECT_TRUE(std::search(users.begin(), users.end(), work->newUser.begin(),
                                work->newUser.end()) != users.end())
            << "the new user, " << when;
        const Bytes calls = again.read("callers.bbs");
        EXPECT_TRUE(calls.size() >= 256 &&
                    std::equal(work->calls.begin(), work->calls.end(), calls.end() - 256))
            << "the new calls, " << when;
        EXPECT_EQ(getU16(again.read("msg/general/lastread.bbs"), 2), work->pointer) << when;
      }
      // A third run finds nobody to remove.
      ASSERT_EQ(runIn(again), 0) << when;
      const std::vector<std::string> third = logTexts(again.readText("max.log").substr(log.size()));
      EXPECT_TRUE(std::any_of(third.begin(), third.end(), [](const std::string& line) {
        return line.starts_with("No Purged Needed - ");
      })) << when;
      // The run that was cut short and completed is undone as a whole: the tree is back as it
      // was before it (tried after every fourth moment, which reaches each step).
      if (keepUndo && !work && (n - 1) / stride % 4 == 0) {
        TestHost t;
        InDirectory here(again.path());
        EXPECT_EQ(undoKeldran(t.host(), "."), 0) << when;
        EXPECT_TRUE(runContents(again.path()) == pristine)
            << when << snapshotDifference(pristine, runContents(again.path()));
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutUndoData, InterruptedRun, ::testing::Bool());

// A file of a follow-on step that has changed since the run was cut short, in a way the step
// cannot judge, is left as it is, with one warning naming it; the step leaves its other files
// alone too.
TEST(Recovery, AFollowOnFileChangedSinceIsLeftAloneWithAWarning) {
  struct Case {
    const char* label;
    const char* killedBefore;  // the operation, upper-cased
    const char* file;          // the file changed between the two runs
    bool leftOver = false;     // the tree holds a left-over work file of the caller log's
  };
  const Case cases[] = {
      {"caller log replaced", "OPEN CALLERS.TMP", "callers.bbs"},
      {"caller log backup changed", "OPEN CALLERS.TMP", "callers.prg"},
      {"left-over work file replaced", "MOVE CALLERS.TMP", "callers.tmp", true},
      {"call-back file replaced", "OPEN .\\CALLBACK.$$$", "callback.dat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    sample::writeSampleBbs(dir.path(), FakeClock().now());
    if (c.leftOver) dir.write("callers.tmp", "a work file a crash left");
    std::string operation;
    ASSERT_TRUE(runKilledWhen(
        dir,
        [&](int, const std::string& description) {
          return upperCase(description).starts_with(c.killedBefore);
        },
        operation));
    // Another program puts a file of its own in place of it.
    const fs::path changed = dir / c.file;
    const fs::path theirs = dir / "theirs.new";
    dir.write("theirs.new", "written since");
    fs::rename(theirs, changed);
    const TreeSnapshot before = runContents(dir.path());

    TestHost t;
    RunState state(t.host());
    {
      InDirectory here(dir.path());
      EXPECT_EQ(runWhole(state, "."), 0);
    }
    EXPECT_EQ(dir.readText(c.file), "written since");
    std::vector<std::string> warned;
    for (const RunWarning& warning : state.run.warnings.kept) {
      warned.push_back(warning.file + ": " + warning.text.substr(0, warning.text.find("; ")));
    }
    EXPECT_EQ(warned,
              std::vector<std::string>{changed.string() + ": changed since the interrupted run"});
    const std::string step = std::string(c.file).substr(0, 7);  // "callers" or "callbac"
    const auto stepFiles = [&](const TreeSnapshot& tree) {
      TreeSnapshot files;
      for (const auto& [name, entry] : tree) {
        if (name.starts_with(step)) files.emplace(name, entry);
      }
      return files;
    };
    EXPECT_TRUE(stepFiles(runContents(dir.path())) == stepFiles(before));
  }
}

std::set<std::string> undoFolderNames(const TempDir& dir) {
  std::set<std::string> names;
  if (!fs::exists(dir / "keldran.und")) return names;
  for (const auto& entry : fs::directory_iterator(dir / "keldran.und")) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// A run that changes files drops every undo file of the run before, even one begun in the same
// second (the clock stands still here): its own files are named apart from them.
TEST(UndoData, ARunInTheSameSecondAsTheLastDropsItsUndoFiles) {
  for (bool keepUndo : {true, false}) {
    SCOPED_TRACE(keepUndo ? "undo data kept" : "UNDO N");
    TempDir dir;
    sample::writeSampleBbs(dir.path(), FakeClock().now());
    ASSERT_EQ(runIn(dir), 0);
    const std::set<std::string> first = undoFolderNames(dir);
    ASSERT_FALSE(first.empty());
    // The same users to remove again, the journal and the undo folder as the run left them.
    sample::writeSampleBbs(dir.path(), FakeClock().now());
    useUndoData(dir, keepUndo);
    ASSERT_EQ(runIn(dir), 0);
    const std::set<std::string> second = undoFolderNames(dir);
    for (const std::string& name : first) EXPECT_FALSE(second.contains(name)) << name;
    EXPECT_EQ(second.empty(), !keepUndo);
  }
}

}  // namespace
}  // namespace keldran::testing
