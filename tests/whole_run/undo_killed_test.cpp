// An undo cut short at any moment is completed by the next undo: the undo, in a child process,
// is ended as a kill ends it right before each of its changing operations in turn; a run then
// refuses to start, and a second undo leaves the tree as one undo that was never cut short
// leaves it. With nothing changed since the run that is the tree before the run; after a day of
// the BBS, the merged tree. CI kills it before every second operation (the first, the third,
// ...), which reaches each of its steps; KELDRAN_SWEEP_EVERY=1 kills it before every one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "driver/run.h"
#include "io/bytes.h"
#include "tests/support/killed_child_posix.h"
#include "tests/support/test_support.h"
#include "tests/support/tree_snapshot.h"
#include "tools/sample/sample_bbs.h"

namespace keldran::testing {
namespace {

int runIn(const TempDir& dir, bool undo) {
  TestHost t;
  InDirectory here(dir.path());
  return undo ? undoKeldran(t.host(), ".") : runKeldran(t.host(), ".");
}

// The sample tree after a run, and with `bbsDay` a new user on a freed slot and a call.
void prepare(const TempDir& dir, bool bbsDay) {
  sample::writeSampleBbs(dir.path(), FakeClock().now());
  ASSERT_EQ(runIn(dir, false), 0);
  if (!bbsDay) return;
  Bytes users = dir.read("user.bbs");
  Bytes newUser(users.begin(), users.begin() + 460);
  std::fill_n(newUser.begin(), 36, uint8_t{0});
  const std::string name = "Newcomer";
  std::copy(name.begin(), name.end(), newUser.begin());
  putI16(newUser, 108, 3);  // the slot of a removed user
  putI32(newUser, 236, 0);
  users.insert(users.end(), newUser.begin(), newUser.end());
  dir.write("user.bbs", users);
  Bytes log = dir.read("callers.bbs");
  Bytes call(128, 0);
  putU16(call, 72, daysAgo(0));
  log.insert(log.end(), call.begin(), call.end());
  dir.write("callers.bbs", log);
}

// The picture without the work files, which an undo writes before it changes a live file.
TreeSnapshot withoutWorkFiles(TreeSnapshot picture) {
  std::erase_if(picture, [](const auto& entry) {
    return entry.first.ends_with(".$$$") || entry.first.ends_with(".tmp");
  });
  return picture;
}

class KilledUndo : public ::testing::TestWithParam<bool> {};

TEST_P(KilledUndo, EveryMomentIsCompletedByTheNextUndo) {
  const bool bbsDay = GetParam();
  TempDir reference;
  prepare(reference, bbsDay);
  ASSERT_EQ(runIn(reference, true), 0);
  const TreeSnapshot undone = runContents(reference.path());

  const char* every = std::getenv("KELDRAN_SWEEP_EVERY");
  const int step = every != nullptr && std::atoi(every) > 0 ? std::atoi(every) : 2;
  int moments = 0;
  for (int n = 1;; n += step) {
    TempDir again;
    prepare(again, bbsDay);
    const TreeSnapshot before = runContents(again.path());
    std::string operation;
    if (!killedBefore(
            again.path().string(), n, [](const Host& host) { undoKeldran(host, "."); },
            operation)) {
      ASSERT_GT(moments * step, 30);
      return;
    }
    ++moments;
    const std::string when = "killed before " + operation;
    const TreeSnapshot killed = runContents(again.path());
    if (!(withoutWorkFiles(killed) == withoutWorkFiles(before)) && !(killed == undone)) {
      // Cut short midway: until an undo completes this one, a run changes nothing.
      EXPECT_EQ(runIn(again, false), 255) << when;
      EXPECT_TRUE(runContents(again.path()) == killed) << when;
    }
    EXPECT_EQ(runIn(again, true), 0) << when;
    const TreeSnapshot after = runContents(again.path());
    EXPECT_TRUE(after == undone) << when << snapshotDifference(undone, after);
  }
}

INSTANTIATE_TEST_SUITE_P(ExactAndMerged, KilledUndo, ::testing::Bool());

}  // namespace
}  // namespace keldran::testing
