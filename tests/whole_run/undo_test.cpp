// The undo of a run: with nothing changed since, the tree comes back byte for byte; after a day
// of the BBS's work, the removed users come back into the files as they are and the day's work
// stays; damaged undo data, an active node and a second undo change nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "driver/run.h"
#include "io/bytes.h"
#include "io/recording_file_system.h"
#include "io/text.h"
#include "purge/user_record.h"
#include "tests/support/fault_file_system.h"
#include "tests/support/test_support.h"
#include "tests/support/tree_snapshot.h"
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

// The lines of an undo's preview, which changes nothing.
std::string undoPreviewOf(const TempDir& dir) {
  TestHost t;
  InDirectory here(dir.path());
  const std::unique_ptr<RecordingFileSystem> recording = makeRecordingFileSystem(*t.files);
  RunState state(t.host(*recording));
  state.run.previewing = true;
  std::vector<std::string> lines;
  undoWhole(state, ".", &lines);
  std::string report;
  for (const std::string& line : lines) report += line + "\n";
  return report;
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
    const TreeSnapshot before = runContents(dir.path());
    ASSERT_EQ(runIn(dir, false, *edition).exitCode, 0);
    ASSERT_FALSE(runContents(dir.path()) == before);
    const size_t logged = dir.readText("max.log").size();
    EXPECT_NE(undoPreviewOf(dir).find("User file: exact"), std::string::npos);
    EXPECT_EQ(runIn(dir, true, *edition).exitCode, 0);
    const TreeSnapshot after = runContents(dir.path());
    EXPECT_TRUE(after == before) << edition->programName << snapshotDifference(before, after);
    const std::vector<std::string> lines = logAfter(dir, logged);
    const std::string count = std::to_string(removedCount());
    EXPECT_TRUE(hasLine(lines, "Undo of the Run of 22 Dec 2026 10:30:00"));
    EXPECT_TRUE(hasLine(lines, "Restored " + count + " of " + count + " Users"));
    EXPECT_TRUE(hasLine(lines, "Undo Complete"));

    // A second undo finds nothing to do and changes nothing.
    const size_t once = dir.readText("max.log").size();
    EXPECT_EQ(runIn(dir, true, *edition).exitCode, 0);
    EXPECT_TRUE(hasLine(logAfter(dir, once), "Nothing to Undo"));
    EXPECT_TRUE(runContents(dir.path()) == before)
        << snapshotDifference(before, runContents(dir.path()));
  }
}

// A failure at any changing operation of an undo ends it with 255, and the next undo completes
// it: the tree before the run (every third operation, which reaches each part of the undo).
TEST(Undo, AFailureMidwayIsCompletedByTheNextUndo) {
  int tried = 0;
  for (int n = 1;; n += 3) {
    TempDir dir;
    sample::writeSampleBbs(dir.path(), FakeClock().now());
    const TreeSnapshot before = runContents(dir.path());
    ASSERT_EQ(runIn(dir, false).exitCode, 0);
    TestHost t;
    FaultFileSystem faults(*t.files);
    faults.failAt(n, 5);
    int exitCode = 0;
    {
      InDirectory here(dir.path());
      exitCode = undoKeldran(t.host(faults), ".");
    }
    if (faults.operationCount() < n) {
      EXPECT_EQ(exitCode, 0);
      ASSERT_GT(tried, 10);
      return;
    }
    ++tried;
    const std::string failed = faults.trace()[static_cast<size_t>(n - 1)];
    const std::string when = "failed at " + failed;
    // A line the log cannot take is dropped, and the undo goes on.
    if (failed.find("max.log") == std::string::npos) {
      EXPECT_EQ(exitCode, 255) << when;
    }
    EXPECT_EQ(runIn(dir, true).exitCode, 0) << when;
    const TreeSnapshot after = runContents(dir.path());
    EXPECT_TRUE(after == before) << when << snapshotDifference(before, after);
  }
}

TEST(Undo, NothingToUndoWithoutARunOrWithoutUndoData) {
  for (const bool runWithUndoN : {false, true}) {
    TempDir dir;
    sample::writeSampleBbs(dir.path(), FakeClock().now());
    if (runWithUndoN) {
      dir.write("keldran.ctl", dir.readText("keldran.ctl") + "UNDO N\r\n");
      ASSERT_EQ(runIn(dir, false).exitCode, 0);
    }
    const TreeSnapshot before = runContents(dir.path());
    const size_t logged = dir.readText("max.log").size();
    EXPECT_EQ(runIn(dir, true).exitCode, 0);
    EXPECT_TRUE(hasLine(logAfter(dir, logged), "Nothing to Undo"));
    EXPECT_TRUE(runContents(dir.path()) == before)
        << snapshotDifference(before, runContents(dir.path()));
    EXPECT_NE(undoPreviewOf(dir).find("Nothing to Undo"), std::string::npos);
  }
}

// The records of a user file, by their names.
std::map<std::string, Bytes> usersByName(const Bytes& file) {
  std::map<std::string, Bytes> users;
  for (size_t at = 0; at + userRecord::size <= file.size(); at += userRecord::size) {
    const Bytes record(file.begin() + static_cast<std::ptrdiff_t>(at),
                       file.begin() + static_cast<std::ptrdiff_t>(at + userRecord::size));
    users[std::string(userRecord::name(record))] = record;
  }
  return users;
}

// A day of the BBS after the run: a new user on the first slot the run freed (with a pointer
// and an off-line reader file of its own), a kept user who called, two calls in the caller log,
// a kept user's pointer and a new line of the call-back file. `newName` names the new user.
struct BbsDay {
  int16_t freedSlot = 0;
  Bytes newUser;
  Bytes changedUser;
  Bytes calls;
  std::string callbackLine = "555-9999    Newcomer                            yes";
};

BbsDay spendADay(const TempDir& dir, const std::string& newName) {
  BbsDay day;
  for (size_t k = 0; k < sample::sampleUsers().size(); ++k) {
    if (sample::sampleUsers()[k].removed) {
      day.freedSlot = static_cast<int16_t>(k + 1);
      break;
    }
  }
  Bytes users = dir.read("user.bbs");
  // Alice called again.
  putI16(std::span(users).subspan(userRecord::size), userRecord::callCountOffset, 413);
  day.changedUser.assign(users.begin() + userRecord::size, users.begin() + 2 * userRecord::size);
  day.newUser.assign(users.begin(), users.begin() + userRecord::size);
  std::fill_n(day.newUser.begin(), userRecord::nameLength, uint8_t{0});
  std::copy(newName.begin(), newName.end(), day.newUser.begin());
  putI16(day.newUser, userRecord::lastReadSlotOffset, day.freedSlot);
  putI32(day.newUser, userRecord::extOffsetOffset, 0);
  users.insert(users.end(), day.newUser.begin(), day.newUser.end());
  dir.write("user.bbs", users);

  day.calls.assign(256, 0);
  putU16(day.calls, 72, daysAgo(0));
  putU16(day.calls, 128 + 72, daysAgo(0));
  Bytes log = dir.read("callers.bbs");
  log.insert(log.end(), day.calls.begin(), day.calls.end());
  dir.write("callers.bbs", log);

  Bytes pointers = dir.read("msg/general/lastread.bbs");
  putU16(pointers, 2, 0x7777);  // slot 1, the sysop's
  putU16(pointers, static_cast<size_t>(day.freedSlot) * 2, 0x5555);
  dir.write("msg/general/lastread.bbs", pointers);
  char name[16];
  std::snprintf(name, sizeof name, "%08x.dat", static_cast<unsigned>(day.freedSlot));
  dir.write(std::string("olr/dats/") + name, "the new user's packet\r\n");
  dir.write("callback.dat", dir.readText("callback.dat") + day.callbackLine + "\r\n");
  return day;
}

std::string olrName(int16_t slot) {
  char name[32];
  std::snprintf(name, sizeof name, "olr/dats/%08x.dat", static_cast<unsigned>(slot));
  return name;
}

TEST(Undo, AfterADayOfTheBbsPutsTheRemovedUsersBackAndKeepsTheDay) {
  TempDir dir;
  sample::writeSampleBbs(dir.path(), FakeClock().now());
  const TreeSnapshot before = runContents(dir.path());
  const std::map<std::string, Bytes> oldUsers = usersByName(dir.read("user.bbs"));
  ASSERT_EQ(runIn(dir, false).exitCode, 0);
  const BbsDay day = spendADay(dir, "Newcomer");
  const size_t logged = dir.readText("max.log").size();
  const std::string preview = undoPreviewOf(dir);
  EXPECT_NE(preview.find("User file: merged"), std::string::npos) << preview;
  EXPECT_NE(preview.find("Caller log: merged"), std::string::npos) << preview;
  EXPECT_NE(preview.find("Call-back file: merged"), std::string::npos) << preview;
  ASSERT_EQ(runIn(dir, true).exitCode, 0);
  const std::string count = std::to_string(removedCount());
  EXPECT_TRUE(hasLine(logAfter(dir, logged), "Restored " + count + " of " + count + " Users"));

  // The day's work is all there.
  const Bytes users = dir.read("user.bbs");
  const std::map<std::string, Bytes> now = usersByName(users);
  EXPECT_EQ(now.at("Newcomer"), day.newUser);
  EXPECT_EQ(now.at("Alice Archer"), day.changedUser);
  const Bytes log = dir.read("callers.bbs");
  ASSERT_GE(log.size(), 256u);
  EXPECT_TRUE(std::equal(day.calls.begin(), day.calls.end(), log.end() - 256));
  const Bytes general = dir.read("msg/general/lastread.bbs");
  EXPECT_EQ(getU16(general, 2), 0x7777);
  EXPECT_EQ(getU16(general, static_cast<size_t>(day.freedSlot) * 2), 0x5555);
  EXPECT_EQ(dir.readText(olrName(day.freedSlot)), "the new user's packet\r\n");

  // Every removed user is back, with its extension entry, pointers and off-line reader file;
  // the one whose slot the new user holds on the next free slot.
  const Bytes extension = dir.read("user.ext");
  int16_t highest = 0;
  for (const auto& [name, record] : now) {
    highest = std::max(highest, userRecord::lastReadSlot(record));
  }
  for (const sample::SampleUser& user : sample::sampleUsers()) {
    if (!user.removed) continue;
    ASSERT_TRUE(now.contains(user.name)) << user.name;
    const Bytes& record = now.at(user.name);
    const Bytes& old = oldUsers.at(user.name);
    const int16_t oldSlot = userRecord::lastReadSlot(old);
    const int16_t slot = userRecord::lastReadSlot(record);
    if (oldSlot == day.freedSlot) {
      EXPECT_EQ(slot, highest) << user.name;
    } else {
      EXPECT_EQ(slot, oldSlot) << user.name;
    }
    Bytes same = record;
    putI16(same, userRecord::lastReadSlotOffset, oldSlot);
    putI32(same, userRecord::extOffsetOffset, userRecord::extOffset(old));
    EXPECT_EQ(same, old) << user.name;
    if (user.hasExtension) {
      const auto at = static_cast<size_t>(userRecord::extOffset(record));
      const std::string data = std::string("settings of ") + user.name;
      ASSERT_LE(at + 4 + data.size(), extension.size()) << user.name;
      EXPECT_EQ(getI16(extension, at), slot) << user.name;
      EXPECT_EQ(
          toString(Bytes(extension.begin() + static_cast<std::ptrdiff_t>(at + 4),
                         extension.begin() + static_cast<std::ptrdiff_t>(at + 4 + data.size()))),
          data);
    }
    for (const auto& [file, width] : {std::pair{"msg/general/lastread.bbs", 2},
                                      {"msg/files/lastread.bbs", 2},
                                      {"msg/local.sql", 4}}) {
      const Bytes pointers = dir.read(file);
      const Bytes& oldPointers = before.at(file).bytes;
      const auto at = static_cast<size_t>(slot * width);
      ASSERT_LE(at + static_cast<size_t>(width), pointers.size()) << user.name << " " << file;
      EXPECT_TRUE(std::equal(pointers.begin() + static_cast<std::ptrdiff_t>(at),
                             pointers.begin() + static_cast<std::ptrdiff_t>(at + width),
                             oldPointers.begin() + oldSlot * width))
          << user.name << " " << file;
    }
    EXPECT_EQ(dir.read(olrName(slot)), before.at(olrName(oldSlot)).bytes) << user.name;
  }
  // The calls the run dropped are back before the first, and the call-back file names every
  // caller it named before.
  const Bytes& oldLog = before.at("callers.bbs").bytes;
  EXPECT_EQ(Bytes(log.begin(), log.end() - 256), oldLog);
  const std::string callback = dir.readText("callback.dat");
  for (const std::string& line : textLines(toString(before.at("callback.dat").bytes))) {
    EXPECT_NE(callback.find(line + "\r\n"), std::string::npos) << line;
  }
  EXPECT_NE(callback.find(day.callbackLine + "\r\n"), std::string::npos);
  // A second undo finds nothing.
  EXPECT_EQ(runIn(dir, true).exitCode, 0);
}

TEST(Undo, LeavesOutARemovedUserWhoseNameIsTakenAndWarns) {
  TempDir dir;
  sample::writeSampleBbs(dir.path(), FakeClock().now());
  ASSERT_EQ(runIn(dir, false).exitCode, 0);
  spendADay(dir, "IVY INGRAM");
  const size_t logged = dir.readText("max.log").size();
  TestHost t;
  InDirectory here(dir.path());
  RunState state(t.host());
  ASSERT_EQ(undoWhole(state, "."), 0);
  ASSERT_EQ(state.run.warnings.kept.size(), 1u);
  EXPECT_EQ(state.run.warnings.kept[0].text,
            "the removed user \"Ivy Ingram\" is not put back: the user file holds \"IVY INGRAM\" "
            "now");
  const std::string count = std::to_string(removedCount());
  EXPECT_TRUE(hasLine(logAfter(dir, logged), "Restored " + std::to_string(removedCount() - 1) +
                                                 " of " + count + " Users"));
  const std::map<std::string, Bytes> now = usersByName(dir.read("user.bbs"));
  EXPECT_FALSE(now.contains("Ivy Ingram"));
  EXPECT_TRUE(now.contains("IVY INGRAM"));
}

// The next run that changes files drops the undo data of the run before it, beside its own
// work; a file there that it may not delete stays, and the run says so and ends as it would.
TEST(Undo, TheNextRunDropsTheUndoDataBeforeItAndWarnsOfWhatStays) {
  TempDir dir;
  sample::writeSampleBbs(dir.path(), FakeClock().now());
  const Bytes original = dir.read("user.bbs");
  ASSERT_EQ(runIn(dir, false).exitCode, 0);
  std::vector<std::string> first;
  for (const auto& entry : fs::directory_iterator(dir / "keldran.und")) {
    first.push_back(entry.path().filename().string());
  }
  ASSERT_FALSE(first.empty());
  const std::string planted = "keldran.und/19990101000000-O-PLANTED.DAT";
  dir.write(planted, "left by hand");
  fs::permissions(dir / planted,
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // A user whom the rules remove comes back, so that the next run changes files.
  const auto removed = std::find_if(sample::sampleUsers().begin(), sample::sampleUsers().end(),
                                    [](const auto& user) { return user.removed; });
  const size_t k = static_cast<size_t>(removed - sample::sampleUsers().begin());
  Bytes again(original.begin() + k * userRecord::size,
              original.begin() + (k + 1) * userRecord::size);
  putI32(again, userRecord::extOffsetOffset, 0);
  Bytes users = dir.read("user.bbs");
  users.insert(users.end(), again.begin(), again.end());
  dir.write("user.bbs", users);

  TestHost t;
  InDirectory here(dir.path());
  RunState state(t.host());
  ASSERT_EQ(runWhole(state, "."), 0);
  for (const std::string& name : first)
    EXPECT_FALSE(fs::exists(dir / "keldran.und" / name)) << name;
  EXPECT_EQ(dir.readText(planted), "left by hand");
  ASSERT_EQ(state.run.warnings.kept.size(), 1u);
  EXPECT_NE(state.run.warnings.kept[0].file.find("19990101000000-O-PLANTED.DAT"),
            std::string::npos);
  // The host's own reason stands between the two.
  const std::string& text = state.run.warnings.kept[0].text;
  EXPECT_TRUE(text.starts_with("cannot remove: ")) << text;
  EXPECT_TRUE(text.ends_with("; this earlier run's undo data stays until the next run deletes it"))
      << text;
}

// The whole tree but the log, times and all: what a refused undo must leave as it is.
TreeSnapshot everythingBut(const TempDir& dir, const std::string& log) {
  TreeSnapshot tree = snapshotTree(dir.path());
  tree.erase(log);
  return tree;
}

std::string undoFileNamed(const TempDir& dir, const std::string& part) {
  for (const auto& entry : std::filesystem::directory_iterator(dir / "keldran.und")) {
    const std::string name = entry.path().filename().string();
    if (name.find(part) != std::string::npos) return "keldran.und/" + name;
  }
  return {};
}

TEST(Undo, RefusesDamagedUndoDataAnActiveNodeAndAHeldLockChangingNothing) {
  struct Case {
    const char* what;
    std::function<std::string(const TempDir&)> spoil;  // the file the failure line names
    int exitCode;
    const char* message;  // logged; none for an active node, whose BBS keeps the log
  };
  const Case cases[] = {
      {"a last-read undo file whose CRC does not match",
       [](const TempDir& dir) {
         const std::string name = undoFileNamed(dir, "-L-");
         Bytes bytes = dir.read(name);
         bytes[bytes.size() / 2] ^= 0x55;
         dir.write(name, bytes);
         return name;
       },
       255, "Undo Data Damaged"},
      {"an off-line reader file missing from the undo folder",
       [](const TempDir& dir) {
         const std::string name = undoFileNamed(dir, "-O-");
         std::filesystem::remove(dir / name);
         return name;
       },
       255, "Undo Data Damaged"},
      {"a journal of another format version",
       [](const TempDir& dir) {
         Bytes bytes = dir.read("keldran.jnl");
         bytes[4] = 99;
         dir.write("keldran.jnl", bytes);
         return std::string("keldran.jnl");
       },
       255, "Undo Data Damaged"},
      {"an old user file that is not the one the run left as the backup",
       [](const TempDir& dir) {
         Bytes bytes = dir.read("user.bak");
         bytes[0] ^= 1;
         dir.write("user.bak", bytes);
         return std::string("user.bak");
       },
       255, "Undo Data Damaged"},
      {"an active node",
       [](const TempDir& dir) {
         dir.write("active1.bbs", "\n");
         return std::string();
       },
       5, nullptr},
  };
  for (const Case& c : cases) {
    TempDir dir;
    sample::writeSampleBbs(dir.path(), FakeClock().now());
    ASSERT_EQ(runIn(dir, false).exitCode, 0);
    const std::string named = c.spoil(dir);
    const TreeSnapshot before = everythingBut(dir, "max.log");
    const size_t logged = dir.readText("max.log").size();
    const Ran undo = runIn(dir, true);
    EXPECT_EQ(undo.exitCode, c.exitCode) << c.what;
    if (c.message != nullptr) {
      EXPECT_TRUE(hasLine(logAfter(dir, logged), c.message)) << c.what;
    }
    if (!named.empty()) {
      // The file by its name, as the host spells the path.
      const std::string name = std::filesystem::path(named).filename().string();
      EXPECT_NE(upperCase(undo.failureLine).find(upperCase(name)), std::string::npos)
          << c.what << ": " << undo.failureLine;
    }
    EXPECT_TRUE(everythingBut(dir, "max.log") == before) << c.what;
  }

  // Another run holding the lock.
  TempDir dir;
  sample::writeSampleBbs(dir.path(), FakeClock().now());
  ASSERT_EQ(runIn(dir, false).exitCode, 0);
  const TreeSnapshot before = everythingBut(dir, "max.log");
  TestHost other;
  DirectoryLock held = other.files->lockDirectory(dir.dosPath() + "user.bbs");
  ASSERT_EQ(held.kind, DirectoryLock::Kind::locked);
  EXPECT_EQ(runIn(dir, true).exitCode, 5);
  // Let go first: where the lock is a file of its own, nobody else may read it while it is held.
  held.hold.reset();
  EXPECT_TRUE(everythingBut(dir, "max.log") == before);
}

}  // namespace
}  // namespace keldran::testing
