#include "run/journal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io/record_codec.h"
#include "run/undo_data.h"
#include "tests/support/test_support.h"

namespace keldran {
namespace {

using testing::Bytes;
using testing::TempDir;
using testing::TestHost;

TEST(Crc32, MatchesTheCheckValueAndTheBytewiseSum) {
  const std::string check = "123456789";
  EXPECT_EQ(crc32({reinterpret_cast<const uint8_t*>(check.data()), check.size()}), 0xCBF43926u);
  // The eight-byte steps and the tail agree with one byte at a time, continued or not.
  Bytes bytes(1037);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 131 + 7);
  for (size_t length : {0u, 1u, 7u, 8u, 9u, 64u, 1037u}) {
    uint32_t bytewise = 0;
    for (size_t i = 0; i < length; ++i) bytewise = crc32(std::span(bytes).subspan(i, 1), bytewise);
    EXPECT_EQ(crc32(std::span(bytes).first(length)), bytewise) << length;
  }
}

std::vector<JournalRecord> someRecords() {
  JournalRun run;
  run.start = {2026, 12, 22, 10, 30, 5};
  run.keepUndo = true;
  run.undoPrefix = "20261222103005";
  run.userFileBase = "C:\\MAX\\USER";
  run.callerLogDays = -3;
  PassPlan pass;
  pass.oldUsers = {FileId{1, 2}, 920, -5};
  pass.removedRecords = {0, 7};
  pass.purgedSlots = {3, -1};
  pass.lines = {"  Del: Someone", "Purged 2 of 9 Records"};
  pass.logLength = 0;
  pass.moved = {{"C:\\MAX\\User.Bak", "X-B-USER.BAK", true}};
  pass.owed = {JournalStep::lastRead, JournalStep::callback};
  StepPlan step;
  step.step = JournalStep::callerLog;
  step.live = FileIdentity{std::nullopt, 12800, 99};
  return {{JournalEntry::runStart, encode(run)},
          {JournalEntry::passPlan, encode(pass)},
          {JournalEntry::stepPlan, encode(step)},
          {JournalEntry::runDone, {}}};
}

// Every field comes back as written; a payload cut short is no record of its type.
TEST(Journal, RecordsComeBackAsWritten) {
  const RunHistory history = historyOf(parseJournal(journalBytes(someRecords())));
  ASSERT_FALSE(history.damaged);
  ASSERT_TRUE(history.run && history.pass);
  EXPECT_EQ(history.run->start.second, 5);
  EXPECT_EQ(history.run->undoPrefix, "20261222103005");
  EXPECT_EQ(history.run->callerLogDays, -3);
  EXPECT_EQ(history.pass->oldUsers, (FileIdentity{FileId{1, 2}, 920, -5}));
  EXPECT_EQ(history.pass->purgedSlots, (std::vector<int16_t>{3, -1}));
  EXPECT_EQ(history.pass->lines.back(), "Purged 2 of 9 Records");
  EXPECT_EQ(history.pass->logLength, uint64_t{0});
  EXPECT_EQ(history.pass->moved.at(0).undoName, "X-B-USER.BAK");
  EXPECT_EQ(history.pass->owed.back(), JournalStep::callback);
  ASSERT_NE(history.planOf(JournalStep::callerLog), nullptr);
  EXPECT_EQ(history.planOf(JournalStep::callerLog)->live->length, 12800u);
  EXPECT_TRUE(history.runDone);

  std::vector<uint8_t> payload = encode(*history.pass);
  payload.pop_back();
  PassPlan cut;
  EXPECT_FALSE(decode(payload, cut));
}

// A journal cut anywhere holds the records that were whole before the cut, and a record whose
// CRC does not match ends it; a journal of another format is told apart.
TEST(Journal, ATornOrDamagedTailIsARecordNeverWritten) {
  const std::vector<JournalRecord> records = someRecords();
  const std::vector<uint8_t> bytes = journalBytes(records);
  std::vector<size_t> ends = {8};
  for (const JournalRecord& record : records)
    ends.push_back(ends.back() + recordBytes(record).size());
  for (size_t length = 0; length <= bytes.size(); ++length) {
    const JournalContents contents = parseJournal(std::span(bytes).first(length));
    size_t whole = 0;
    while (whole + 1 < ends.size() && ends[whole + 1] <= length) ++whole;
    EXPECT_EQ(contents.records.size(), whole) << length;
    EXPECT_EQ(contents.wholeLength, length < 8 ? 0 : ends[whole]) << length;
    EXPECT_FALSE(contents.otherVersion) << length;
  }
  std::vector<uint8_t> flipped = bytes;
  flipped[ends[2] + 10] ^= 1;  // inside the third record
  EXPECT_EQ(parseJournal(flipped).records.size(), 2u);
  std::vector<uint8_t> other = bytes;
  other[4] = 2;
  EXPECT_TRUE(parseJournal(other).otherVersion);
  EXPECT_TRUE(parseJournal(other).records.empty());
}

// A run that began and did not finish is pending, with its start; one that finished is not.
TEST(Journal, APendingRunIsOneThatBeganAndDidNotFinish) {
  TempDir dir;
  TestHost t;
  Settings settings;
  settings.userFileBase = dir.dosPath() + "USER";
  EXPECT_FALSE(pendingInterruptedRun(*t.files, settings));
  std::vector<JournalRecord> records = someRecords();
  dir.write("KELDRAN.JNL", journalBytes(records));
  t.listings.forget();  // as each step of a run does
  EXPECT_FALSE(pendingInterruptedRun(*t.files, settings));
  records.pop_back();
  std::vector<uint8_t> bytes = journalBytes(records);
  bytes.resize(bytes.size() - 3);  // the step's plan torn: the run is still pending
  dir.write("KELDRAN.JNL", bytes);
  const std::optional<PendingInterruptedRun> pending = pendingInterruptedRun(*t.files, settings);
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->begun.minute, 30);
  EXPECT_FALSE(pending->unreadable);
  // A journal of another format is pending too, as one the next run cannot complete.
  bytes[4] = 2;
  dir.write("KELDRAN.JNL", bytes);
  t.listings.forget();
  ASSERT_TRUE(pendingInterruptedRun(*t.files, settings));
  EXPECT_TRUE(pendingInterruptedRun(*t.files, settings)->unreadable);
}

// Runs in one second take the numbers after the time in turn; any other prefix before is no
// reason for one.
TEST(UndoPrefix, DiffersFromTheLastRunsHoweverSoonAfterIt) {
  const std::string start = "20261222103005";
  const std::pair<std::string, std::string> cases[] = {
      {"", start},
      {"20261222103004", start},
      {start, start + "_2"},
      {start + "_2", start + "_3"},
      {start + "_9", start + "_10"},
      {start + "_x", start},
      {start + "1", start},
  };
  for (const auto& [previous, expected] : cases) {
    EXPECT_EQ(undoPrefixAfter(start, previous), expected) << previous;
  }
}

}  // namespace
}  // namespace keldran
