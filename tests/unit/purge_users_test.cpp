/*
 * Runs purgeUsers on real files in temporary directories and compares what it leaves there, byte
 * for byte, with what the rules call for. Kept records form the new USER.BBS, the old file becomes
 * USER.BAK, removed records can be appended to USER.PRG, and USER.EXT is rebuilt with its old
 * content in USER.UED. RunState carries the settings in and the counts, slots, screen and exit
 * code out. It also holds a lock, which a test gives back before it starts another run on the same
 * directory or lists the files. A refused pass sets an exit code and shows a status text, while a
 * failed one leaves a failure message.
 */
#include "purge/purge_users.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "io/bytes.h"
#include "io/failure.h"
#include "io/text.h"
#include "purge/user_record.h"
#include "run/step.h"
#include "tests/support/fault_file_system.h"
#include "tests/support/posix_only.h"
#include "tests/support/test_support.h"
#include "tests/support/user_records.h"

namespace keldran {
namespace {

using testing::Bytes;
using testing::daysAgo;
using testing::extensionEntry;
using testing::joined;
using testing::packedDate;
using testing::TempDir;
using testing::TestHost;
using testing::UserFields;
using testing::userRecordOf;
using testing::withExtOffset;
namespace fs = std::filesystem;

// fs::status follows links, and the mask keeps the permission bits alone, so results can be
// compared with plain sums of bits.
fs::perms permissionsOf(const fs::path& path) {
  return fs::status(path).permissions() & fs::perms::mask;
}

// The text in the status frame on `row`, without its trailing blanks.
std::string statusTextOf(const Console& console, int row) {
  // The frame's text is 46 characters wide from column 11. Longer texts are cut there, so tests
  // that expect a path cut their own text to 46 as well.
  return std::string(trimTrailingBlanks(console.rowText(row).substr(11, 46)));
}

class Purge : public ::testing::Test {
 protected:
  // Gives each test one rule: level 10, at least 30 days since the last call, fewer than 5 calls.
  // Users that a test means to be judged therefore have level 10.
  void SetUp() override {
    state.settings.userFileBase = (dir / "USER").string();
    state.settings.maxDir = dir.dosPath();
    state.settings.logFile = (dir / "LOG").string();
    addRule(10, 30, 5);
  }

  // The count doubles as the index of the next free place, so the fixture's rule is at 0 and one
  // added by a test at 1. The level is 32 bits wide because levels go up to 65535, beyond a signed
  // 16-bit value.
  void addRule(int32_t level, int16_t days, int16_t callLimit) {
    state.settings.purgeRules[static_cast<size_t>(state.settings.purgeRuleCount++)] = {level, days,
                                                                                       callLimit};
  }

  // The texts of the log lines, without their time stamps.
  std::vector<std::string> logTexts() const {
    // A log that was never made gives an empty list, so a test can count or compare lines without
    // asking first whether the file exists.
    return dir.has("LOG") ? testing::logTexts(dir.readText("LOG")) : std::vector<std::string>{};
  }

  std::string statusText(int row) const { return statusTextOf(t.console, row); }

  // Points `run` at the user file in `where`, with this fixture's rules.
  void useTreeAndRules(RunState& run, const TempDir& where) const {
    // The log file and the saving of purged records are not carried over; a test that needs them
    // sets them after this call.
    run.settings.userFileBase = (where / "USER").string();
    run.settings.maxDir = where.dosPath();
    run.settings.purgeRules = state.settings.purgeRules;
    run.settings.purgeRuleCount = state.settings.purgeRuleCount;
  }

  TempDir dir;
  TestHost t;
  // Declared last because it is built from t.host(). It is then also destroyed first, before the
  // host and the directory it works with.
  RunState state{t.host()};
};

// Rule A10 D30 T5 against users at and around each of its limits, in one file.
TEST_F(Purge, RulesDecideAtTheirLimits) {
  struct Case {
    UserFields user;
    bool removed;
  };
  // The fields are name, slot, calls, level, last call, state and extension offset. State bit 0
  // removes a user whatever the rules say, and bit 1 alone exempts one: 3 has both bits and is
  // removed, and 0x0101 shows that the bit is tested, not the whole value. A last call of 0 or one
  // in the future does not meet the rule.
  const std::vector<Case> cases = {
      {{"Days Equal", 1, 4, 10, daysAgo(30)}, true},
      {{"Day Short", 2, 4, 10, daysAgo(29)}, false},
      {{"Calls Equal", 3, 5, 10, daysAgo(400)}, false},
      {{"Call Short", 0, 4, 10, daysAgo(400)}, true},
      {{"Negative Calls", -5, -1, 10, daysAgo(31)}, true},
      {{"Other Level", 4, 0, 11, daysAgo(400)}, false},
      {{"No Last Call", 5, 0, 10, 0}, false},
      {{"Future Call", 6, 0, 10, daysAgo(-3)}, false},
      {{"Time Half Set", 7, 0, 10, 0x12340000u | daysAgo(30)}, true},
      {{"State One", 8, 99, 99, daysAgo(1), 1}, true},
      {{"State Two", 9, 0, 10, daysAgo(400), 2}, false},
      {{"State Three", 10, 0, 10, daysAgo(400), 3}, true},
      {{"State 0x0101", 11, 0, 10, daysAgo(400), 0x0101}, true},
  };
  std::vector<Bytes> original;
  std::vector<Bytes> kept;
  std::vector<std::string> keptNames;
  for (const Case& c : cases) {
    // Expected files are put together from the same bytes that go in, so a kept record that
    // changed in any byte would show.
    original.push_back(userRecordOf(c.user));
    if (!c.removed) {
      kept.push_back(original.back());
      keptNames.push_back(c.user.name);
    }
  }
  const Bytes file = joined(original);
  dir.write("USER.BBS", file);

  ASSERT_EQ(purgeUsers(state.run, state.settings, state.purge), StepEnd::ok)
      << failureMessage(state.run);
  EXPECT_EQ(state.purge.recordCount, 13);
  EXPECT_EQ(state.purge.purgedCount, 7);
  EXPECT_EQ(state.purge.keptCount(), 6);
  EXPECT_EQ(dir.read("USER.BBS"), joined(kept));
  EXPECT_EQ(dir.read("USER.BAK"), file);
  EXPECT_FALSE(dir.has("USER.$$$"));
  EXPECT_FALSE(dir.has("USER.PRG"));
  for (size_t k = 0; k < keptNames.size(); ++k) {
    // The kept names are the first 25 bytes of each record, taken raw, so the comparison covers
    // the bytes after a shorter name too.
    EXPECT_EQ(std::string(state.purge.keptUserNames[k].begin(), state.purge.keptUserNames[k].end()),
              std::string(kept[k].begin(), kept[k].begin() + 25));
  }
  // Seven users go but five slots are listed: the removed users with slots 0 and -5 are left out,
  // as a slot must be positive to be listed.
  EXPECT_EQ(state.purge.purgedSlots, (std::vector<int16_t>{1, 7, 8, 10, 11}));
  // The kept users have slots 2, 3, 4, 5, 6 and 9.
  EXPECT_EQ(state.purge.highestKeptSlot, 9);

  std::vector<std::string> removals;
  for (const Case& c : cases) {
    if (c.removed) removals.push_back("  Del: " + c.user.name);
  }
  const std::vector<std::string> log = logTexts();
  // Seven removals and the closing count.
  ASSERT_EQ(log.size(), 8u);
  for (size_t k = 0; k < removals.size(); ++k)
    EXPECT_EQ(log[k].substr(0, removals[k].size()), removals[k]);
  EXPECT_EQ(log.back(), "Purged 7 of 13 Records");
  EXPECT_EQ(statusText(8), ("Processing: " + state.settings.userFileBase + ".BBS").substr(0, 46));
  // 13 records: the indicator moved once, after the 10th.
  EXPECT_EQ(state.run.screen.spinnerPhase, 2);
}

TEST_F(Purge, RemovalLineLayout) {
  // Covers the largest level a record can hold; it must match as an unsigned value, not as -1.
  addRule(65535, 1, 5);
  const std::string longName = "A Name Longer Than Thirty Characters!";  // 37: no NUL in the field
  dir.write("USER.BBS", joined({
                            userRecordOf({"First By State", 0, 0, 7, daysAgo(5), 1}),
                            userRecordOf({"John Doe", 0, 0, 10, daysAgo(400)}),
                            userRecordOf({"Kept", 0, 99, 10, daysAgo(-2)}),
                            userRecordOf({"By State", 0, 0, 300, 0, 1}),
                            userRecordOf({"Bad Date By State", 0, 0, 8, 0x01FF, 1}),
                            userRecordOf({longName, 0, 0, 65535, packedDate(1990, 1, 1)}),
                        }));
  ASSERT_EQ(purgeUsers(state.run, state.settings, state.purge), StepEnd::ok)
      << failureMessage(state.run);
  // A user removed by hand shows that user's own days: 0 for no date or one that cannot be
  // read, which never stops the pass.
  const std::vector<std::string> expected = {
      "  Del: First By State                   5 days     7 Lev",
      "  Del: John Doe                       400 days    10 Lev",
      "  Del: By State                         0 days   300 Lev",
      "  Del: Bad Date By State                0 days     8 Lev",
      "  Del: A Name Longer Than Thirty Char3504 days 65535 Lev",  // 13504 keeps its last 4
      "Purged 5 of 6 Records",
  };
  EXPECT_EQ(logTexts(), expected);
  // The width adds up as 7 for the lead, 30 for the name, 4 for the days, 5 for " days", 6 for the
  // level and 4 for " Lev". The closing count has no fixed width and is skipped.
  for (size_t k = 0; k + 1 < expected.size(); ++k) EXPECT_EQ(expected[k].size(), 56u);
}

// The name field is 36 bytes long. A name of 40 fills it and leaves no NUL, so reading must stop
// at the field's end.
TEST(UserRecordName, EndsAtNulOrFillsTheField) {
  Bytes record = userRecordOf({"Ann"});
  EXPECT_EQ(userRecord::name(record), "Ann");
  record = userRecordOf({std::string(40, 'x')});
  EXPECT_EQ(userRecord::name(record), std::string(36, 'x'));
}

// A judged record with an invalid date stops the pass even when no rule could match it; the
// users the rules do not judge get no age, so their dates do not matter.
TEST_F(Purge, InvalidDateStopsOnlyAJudgedRecord) {
  // In the first record the time half is not 0, so the value as a whole is not the 0 that means no
  // last call. Its date half is still unreadable, and just the state keeps it from being judged.
  const Bytes unjudged = joined({
      userRecordOf({"Removed Anyway", 1, 0, 10, 0x00010000u, 1}),  // date half 0
      userRecordOf({"Kept Anyway", 2, 0, 10, 0x0000FFFFu, 2}),     // month 15
      userRecordOf({"Old", 3, 0, 10, daysAgo(90)}),
  });
  dir.write("USER.BBS", unjudged);
  EXPECT_EQ(purgeUsers(state.run, state.settings, state.purge), StepEnd::ok)
      << failureMessage(state.run);
  EXPECT_EQ(state.purge.purgedCount, 2);

  state.purge.lock = {};  // the first run is over
  TestHost host;
  // A second run needs its own state, since the counts, the failure message and the last age
  // judged of the first are still in the old one.
  RunState again(host.host());
  again.settings.userFileBase = state.settings.userFileBase;
  again.settings.maxDir = state.settings.maxDir;
  again.settings.logFile = state.settings.logFile;
  again.settings.purgeRules = state.settings.purgeRules;
  again.settings.purgeRuleCount = state.settings.purgeRuleCount;
  // The middle user has 999 calls and could never be removed, yet the date is read before the
  // calls can settle it. "Older" comes after the bad record and must not be reached.
  const Bytes judged = joined({
      userRecordOf({"Old", 3, 0, 10, daysAgo(90)}),
      userRecordOf({"Many Calls", 4, 999, 10, 0x00010000u}),
      userRecordOf({"Older", 5, 0, 10, daysAgo(900)}),
  });
  dir.write("USER.BBS", judged);
  // The first pass made this backup; with it gone, a USER.BAK found afterwards could only come
  // from the second pass.
  fs::remove(dir / "USER.BAK");
  // Both runs write to the same log, so the second is checked by the number of lines it adds.
  const size_t logLines = logTexts().size();
  EXPECT_NE(purgeUsers(again.run, again.settings, again.purge), StepEnd::ok);
  EXPECT_EQ(failureMessage(again.run), "Program Error #D3001:0005");
  EXPECT_EQ(again.run.outcome.exitCode, 0);  // the finish step makes it 255
  EXPECT_EQ(again.purge.lastAgeJudged, 90) << "the age judged before the unreadable date";
  EXPECT_EQ(dir.read("USER.BBS"), judged);
  EXPECT_FALSE(dir.has("USER.BAK"));
  EXPECT_FALSE(dir.has("USER.$$$"));
  // The pass stopped before anything was removed: no removal line, no closing count.
  EXPECT_EQ(logTexts().size(), logLines);
}

// The age the caller log's trim judges an unreadable date by is the last one the rules judged:
// users whose state overrides the rules leave it as it was.
TEST_F(Purge, TheLastAgeJudgedIsTheRulesOwn) {
  // Each user has a different age, so the value left behind tells whose it is: 20 or 30 would mean
  // that the exempt or the marked user had been judged.
  dir.write("USER.BBS", joined({
                            userRecordOf({"Judged", 1, 0, 10, daysAgo(10)}),
                            userRecordOf({"Exempt", 2, 0, 10, daysAgo(20), 2}),
                            userRecordOf({"Marked", 3, 0, 10, daysAgo(30), 1}),
                        }));
  ASSERT_EQ(purgeUsers(state.run, state.settings, state.purge), StepEnd::ok);
  EXPECT_EQ(state.purge.lastAgeJudged, 10);
}

// Whatever stops the pass or makes it fail, the old user file stays live, the saved-record file
// is as it was before the pass (or absent, when the pass would have made it), and no work file
// is left.
TEST_F(Purge, AStoppedPassSavesNothingAndLeavesNoWorkFile) {
  // Two users to be removed stand before the bad date in the first case, so the pass stops with
  // removals already decided. In the other cases one stands on each side of the kept user.
  const Bytes first = userRecordOf({"Gone One", 1, 0, 10, daysAgo(50), 0, 9});
  const Bytes second = userRecordOf({"Gone Two", 2, 0, 10, daysAgo(60)});
  const Bytes stay = userRecordOf({"Stay", 3});
  struct Case {
    const char* label;
    Bytes file;
    const char* failing;  // the operation that fails on a USER file, by its first word
    bool earlierSaved;    // USER.PRG holds records of an earlier run
    std::string message;
  };
  const Case cases[] = {
      {"invalid date", joined({first, second, userRecordOf({"Bad", 4, 0, 10, 0x1E5D})}), "", false,
       "Program Error #D3001:0005"},
      {"new user file cannot be written", joined({first, stay, second}), "write", false,
       "Drive Access Error #D2004:0061"},
      {"replacement fails, new saved file", joined({first, stay, second}), "replace", false,
       "Drive Access Error #D2004:0061"},
      {"replacement fails, earlier records", joined({first, stay, second}), "replace", true,
       "Drive Access Error #D2004:0061"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir where;
    TestHost host;
    // Wraps the host's own file system, so operations that are not made to fail still work on the
    // real directory.
    testing::FaultFileSystem faults(*host.files);
    faults.beforeEach([&](const std::string& operation) {
      // An empty text is a prefix of any operation and must be ruled out first, or the case
      // without a fault would fail at once. Asking for USER as well leaves operations on other
      // files alone.
      if (*c.failing != 0 && operation.rfind(c.failing, 0) == 0 &&
          operation.find("USER") != std::string::npos) {
        // Shown as the 0061 at the end of the expected messages; 2004 is the location of the pass.
        fail(code::diskFull);
      }
    });
    RunState run(host.host(faults));
    useTreeAndRules(run, where);
    run.settings.savePurgedRecords = true;
    // The log has a directory of its own, so that the listing of `where` holds just the files the
    // pass itself works on.
    TempDir logDir;
    run.settings.logFile = (logDir / "LOG").string();
    where.write("USER.BBS", c.file);
    if (c.earlierSaved) where.write("USER.PRG", "earlier");
    EXPECT_NE(purgeUsers(run.run, run.settings, run.purge), StepEnd::ok);
    EXPECT_EQ(failureMessage(run.run), c.message);
    EXPECT_EQ(where.read("USER.BBS"), c.file);
    // The log names nobody as removed: the users are all still there.
    EXPECT_FALSE(logDir.has("LOG")) << logDir.readText("LOG");
    // The lock is given back before the directory is listed, so that the listing shows what a
    // finished run leaves.
    run.purge.lock = {};  // the run is over
    if (c.earlierSaved) {
      // Records were to be appended to this file, so a stopped pass must bring it back to its
      // earlier length and content.
      EXPECT_EQ(where.readText("USER.PRG"), "earlier");
      EXPECT_EQ(where.entries(), (std::vector<std::string>{"USER.BBS", "USER.PRG"}));
    } else {
      EXPECT_EQ(where.entries(), std::vector<std::string>{"USER.BBS"});
    }
  }
}

TEST_F(Purge, RecordLengthAndCountLimits) {
  struct Case {
    const char* label;
    Bytes file;
    bool passes;
    std::string message;
  };
  // The user is old enough and of the right level, but 99 calls keep it. The file of 4500 is thus
  // judged in full and comes out unchanged.
  const Bytes plain = userRecordOf({"Kept", 1, 99, 10, daysAgo(400)});
  Bytes shortRecords = userRecordOf({"Short", 1, 99});
  // The length is stored in units of 20 bytes: 22 gives a stride of 440, less than the 460 bytes a
  // record must have, which would be 23.
  shortRecords[userRecord::recordUnitsOffset] = 22;
  std::vector<Bytes> many(4500, plain);
  const Bytes limit = joined(many);
  // `limit` is already built at this point, so the extra record goes into the file over the limit
  // alone.
  many.push_back(plain);
  const Bytes overLimit = joined(many);
  const std::vector<Case> cases = {
      {"empty file", {}, false, "User Data Base Error             "},
      {"stride 440", shortRecords, false, "User Data Base Error             "},
      {"4500 records", limit, true, "Purged 0 of 4500 Records"},
      {"4501 records", overLimit, false, "Purge Aborted - Data Base Exceeds 4500 Users"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir where;
    TestHost host;
    RunState run(host.host());
    useTreeAndRules(run, where);
    run.settings.logFile = (where / "LOG").string();
    where.write("USER.BBS", c.file);
    EXPECT_EQ(purgeUsers(run.run, run.settings, run.purge) == StepEnd::ok, c.passes);
    EXPECT_EQ(run.run.outcome.exitCode, c.passes ? 0 : 255);
    // A refusal is not a failure: it is told by the exit code 255 and the status text, with no
    // failure message.
    EXPECT_TRUE(failureMessage(run.run).empty());
    EXPECT_EQ(where.read("USER.BBS"), c.file);
    EXPECT_FALSE(where.has("USER.BAK"));
    const std::string log = where.readText("LOG");
    // The time stamp takes the first 23 characters. Comparing the whole rest of the file also
    // proves that nothing else was logged, and that the log keeps the trailing blanks the screen
    // check trims.
    EXPECT_EQ(log.substr(23), c.message + "\r\n");
    if (!c.passes) {
      EXPECT_EQ(statusTextOf(host.console, 8), std::string(trimTrailingBlanks(c.message)));
    }
  }
}

// Records longer than 460 bytes move whole; a file that ends inside a record is damaged and
// refused before anything is made.
TEST_F(Purge, LongRecordsMoveWholeAndACutRecordIsRefused) {
  state.settings.savePurgedRecords = true;
  const Bytes a = userRecordOf({"Ann", 1, 0, 10, daysAgo(10)}, 480);
  const Bytes b = userRecordOf({"Bob", 2, 0, 10, daysAgo(100), 0, 77}, 480);
  const Bytes c = userRecordOf({"Cy", 3, 0, 10, daysAgo(10)}, 480);
  Bytes cut = joined({a, b, c});
  // Leaves 1420 bytes: two records of 480 and a rest of 460. That rest is as long as the shortest
  // record allowed, so the cut can be noticed only against the file's own stride.
  cut.resize(cut.size() - 20);
  dir.write("USER.BBS", cut);
  EXPECT_NE(purgeUsers(state.run, state.settings, state.purge), StepEnd::ok);
  EXPECT_EQ(state.run.outcome.exitCode, 255);
  EXPECT_EQ(statusText(8), "User Data Base Error");
  EXPECT_EQ(logTexts(), std::vector<std::string>{"User Data Base Error             "});
  state.purge.lock = {};  // the run is over
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"LOG", "USER.BBS"}));

  // The refused pass set 255 in this same state, which is used again below and must start from a
  // good exit code.
  state.run.outcome.exitCode = 0;
  const Bytes file = joined({a, b, c});
  dir.write("USER.BBS", file);
  ASSERT_EQ(purgeUsers(state.run, state.settings, state.purge), StepEnd::ok)
      << failureMessage(state.run);
  EXPECT_EQ(state.purge.recordCount, 3);
  EXPECT_EQ(dir.read("USER.BBS"), joined({a, c}));
  // The saved copy loses its extension offset of 77, as that would point into an extension file
  // the record no longer belongs to.
  EXPECT_EQ(dir.read("USER.PRG"), withExtOffset(b, 0));
  EXPECT_EQ(dir.read("USER.BAK"), file);
}

TEST_F(Purge, SavedRecordsAreAppendedAcrossRuns) {
  state.settings.savePurgedRecords = true;
  const UserFields gone{"Gone", 4, 0, 10, daysAgo(50), 0, 1234};
  // Seven bytes that form no record: appending must not depend on what the file already holds.
  dir.write("USER.PRG", "earlier");
  dir.write("USER.BBS", joined({userRecordOf({"Stay", 1}), userRecordOf(gone)}));
  ASSERT_EQ(purgeUsers(state.run, state.settings, state.purge), StepEnd::ok);
  state.purge.lock = {};  // the first run is over

  TestHost host;
  RunState second(host.host());
  second.settings.userFileBase = state.settings.userFileBase;
  second.settings.maxDir = state.settings.maxDir;
  second.settings.savePurgedRecords = true;
  second.settings.purgeRules = state.settings.purgeRules;
  second.settings.purgeRuleCount = state.settings.purgeRuleCount;
  // This user has no extension offset, so its saved record is the same as the original, while the
  // 1234 of the first one is set to 0.
  const UserFields alsoGone{"Also Gone", 5, 0, 10, daysAgo(60)};
  dir.write("USER.BBS", joined({userRecordOf(alsoGone), userRecordOf({"Stay", 1})}));
  ASSERT_EQ(purgeUsers(second.run, second.settings, second.purge), StepEnd::ok);
  EXPECT_EQ(dir.read("USER.PRG"),
            joined({testing::toBytes("earlier"), withExtOffset(userRecordOf(gone), 0),
                    userRecordOf(alsoGone)}));
}

// New files take the bits of the file they are made from, with the owner's write bit.
TEST_F(Purge, NewFilesTakeTheBitsOfTheirSource) {
  POSIX_ONLY("mode bits copied from the old file; a new file on Windows takes its folder's rights");
  state.settings.savePurgedRecords = true;
  // Offset 2 is the entry right behind the two-byte header. A kept user with an entry is needed,
  // or USER.EXT would not be rebuilt and its bits would prove nothing.
  dir.write("USER.BBS", joined({userRecordOf({"Stay", 1, 0, 10, 0, 0, 2}),
                                userRecordOf({"Gone", 2, 0, 10, daysAgo(50)})}));
  dir.write("USER.EXT", joined({testing::toBytes("M!"), extensionEntry(1, 3, 3)}));
  dir.write("USER.$$$", "left over");
  // The left-over work file has wide-open bits, which would show up on the new USER.BBS if the
  // file were simply written over.
  fs::permissions(dir / "USER.$$$", fs::perms::all);
  fs::permissions(dir / "USER.BBS", fs::perms::owner_read | fs::perms::group_read);
  fs::permissions(dir / "USER.EXT", fs::perms::owner_read);
  ASSERT_EQ(purgeUsers(state.run, state.settings, state.purge), StepEnd::ok)
      << failureMessage(state.run);
  const fs::perms userBits = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
  EXPECT_EQ(permissionsOf(dir / "USER.BBS"), userBits);
  EXPECT_EQ(permissionsOf(dir / "USER.PRG"), userBits);
  EXPECT_EQ(permissionsOf(dir / "USER.EXT"), fs::perms::owner_read | fs::perms::owner_write);
}

// Covers the reasons for which an entry is carried over or dropped, with one user for each. An
// entry is a head of 4 bytes and its data; extensionEntry takes the slot, the length the head
// states and the number of data bytes really there.
TEST_F(Purge, ExtensionFileIsRebuiltForKeptUsers) {
  const Bytes header = testing::toBytes("M!");
  // 166 is the longest data carried over; entry C with 167 is one too long and its user ends with
  // offset 0.
  const Bytes entryA = extensionEntry(1, 166, 166);
  const Bytes entryB = extensionEntry(2, 20, 20);
  const Bytes entryC = extensionEntry(3, 167, 167);
  // User D has slot 4 but points to this entry of slot 9, so the entry is taken as someone else's
  // and dropped.
  const Bytes entryD = extensionEntry(9, 5, 5);
  const Bytes entryE = extensionEntry(5, -1, 0);
  const Bytes entryH = extensionEntry(8, 3, 3);
  const Bytes entryT = extensionEntry(10, 10, 3);  // its data runs past the end of the file
  size_t at = header.size();
  std::vector<int32_t> offsets;
  for (const Bytes* entry : {&entryA, &entryB, &entryC, &entryD, &entryE, &entryH, &entryT}) {
    // The offsets come to 2, 172, 196, 367, 376, 380 and 387, and the file ends at 394.
    offsets.push_back(static_cast<int32_t>(at));
    at += entry->size();
  }
  const Bytes ext = joined({header, entryA, entryB, entryC, entryD, entryE, entryH, entryT});
  // An offset inside the file that leaves no room for the 4 bytes of a head.
  const int32_t lastByte = static_cast<int32_t>(ext.size()) - 1;

  const std::vector<UserFields> users = {
      {"A", 1, 0, 10, 0, 0, offsets[0]},  {"B", 2, 0, 10, daysAgo(99), 0, offsets[1]},
      {"C", 3, 0, 10, 0, 0, offsets[2]},  {"D", 4, 0, 10, 0, 0, offsets[3]},
      {"E", 5, 0, 10, 0, 0, offsets[4]},  {"F", 6, 0, 10, 0, 0, lastByte},
      {"G", 7, 0, 10, 0, 0, -5},          {"H", 8, 0, 10, 0, 0, offsets[5]},
      {"T", 10, 0, 10, 0, 0, offsets[6]},
  };
  std::vector<Bytes> records;
  for (const UserFields& user : users) records.push_back(userRecordOf(user));
  dir.write("USER.BBS", joined(records));
  dir.write("USER.EXT", ext);
  dir.write("USER.BAK", "old backup");
  dir.write("USER.UED", "old extension backup");
  dir.write("USER.$$$", Bytes(20 * userRecord::size, 0x55));  // longer than the new file
  dir.write("USEREXT.$$$", "stale");

  ASSERT_EQ(purgeUsers(state.run, state.settings, state.purge), StepEnd::ok)
      << failureMessage(state.run);
  Bytes entryTCarried = entryT;
  // The head states 10 bytes but 3 are there. The entry is carried at its stated length, with
  // zeros for the other 7.
  entryTCarried.resize(4 + 10, 0);
  EXPECT_EQ(dir.read("USER.EXT"), joined({header, entryA, entryH, entryTCarried}));
  EXPECT_EQ(dir.read("USER.UED"), ext);
  EXPECT_EQ(dir.read("USER.BAK"), joined(records));
  // Offsets follow the entries as they are packed together: A stays at 2, H moves from 380 to 2 +
  // 170 = 172, and T from 387 to 172 + 7 = 179. Users whose entry was dropped get 0.
  EXPECT_EQ(dir.read("USER.BBS"), joined({
                                      withExtOffset(records[0], 2),
                                      withExtOffset(records[2], 0),
                                      withExtOffset(records[3], 0),
                                      withExtOffset(records[4], 0),
                                      withExtOffset(records[5], 0),
                                      records[6],  // a negative offset is no entry to look at
                                      withExtOffset(records[7], 2 + 170),
                                      withExtOffset(records[8], 2 + 170 + 7),
                                  }));
  EXPECT_FALSE(dir.has("USER.$$$"));
  EXPECT_FALSE(dir.has("USEREXT.$$$"));
}

TEST_F(Purge, ExtensionFileOfTheHeaderAloneIsRetired) {
  dir.write("USER.BBS", joined({userRecordOf({"Stay", 1, 0, 10, 0, 0, 2}),
                                userRecordOf({"Gone", 2, 0, 10, daysAgo(50)})}));
  dir.write("USER.EXT", "M!");
  ASSERT_EQ(purgeUsers(state.run, state.settings, state.purge), StepEnd::ok)
      << failureMessage(state.run);
  EXPECT_EQ(dir.readText("USER.UED"), "M!");
  EXPECT_FALSE(dir.has("USER.EXT"));
  EXPECT_FALSE(dir.has("USEREXT.$$$"));
  // The old offset of 2 equals the length of the file, so there is no entry behind it and it must
  // be set to 0.
  EXPECT_EQ(dir.read("USER.BBS"), withExtOffset(userRecordOf({"Stay", 1, 0, 10, 0, 0, 2}), 0));
}

TEST_F(Purge, ExtensionFileUntouchedWithoutAKeptEntry) {
  const Bytes ext = joined({testing::toBytes("M!"), extensionEntry(2, 4, 4)});
  dir.write("USER.EXT", ext);
  // The only entry belongs to the user who goes, and the one who stays has offset 0. There is
  // nothing to carry over, so the old file stays, the removed user's entry included.
  const Bytes gone = userRecordOf({"Gone", 2, 0, 10, daysAgo(50), 0, 2});
  const Bytes stay = userRecordOf({"Stay", 1, 0, 10, 0, 0, 0});
  dir.write("USER.BBS", joined({gone, stay}));
  ASSERT_EQ(purgeUsers(state.run, state.settings, state.purge), StepEnd::ok);
  EXPECT_EQ(dir.read("USER.EXT"), ext);
  EXPECT_FALSE(dir.has("USER.UED"));
  EXPECT_EQ(dir.read("USER.BBS"), stay);
}

// A pass that does no extension work (no extension file, or no kept user with an entry) leaves
// a left-over new extension file exactly as it is: after a replacement, and after a failed one.
TEST_F(Purge, ALeftOverNewExtensionFileStaysWithoutExtensionWork) {
  struct Case {
    const char* name;
    bool extensionFile;
    bool replacementFails;
  };
  const Bytes ext = joined({testing::toBytes("M!"), extensionEntry(2, 4, 4)});
  const Bytes gone = userRecordOf({"Gone", 2, 0, 10, daysAgo(50), 0, 2});
  const Bytes stay = userRecordOf({"Stay", 1});
  for (const Case& c : {Case{"no extension file", false, false}, Case{"no kept entry", true, false},
                        Case{"failed", false, true}}) {
    SCOPED_TRACE(c.name);
    TempDir where;
    TestHost host;
    RunState run(host.host());
    useTreeAndRules(run, where);
    where.write("USER.BBS", joined({gone, stay}));
    if (c.extensionFile) where.write("USER.EXT", ext);
    // A directory under the backup's name cannot be cleared away, which makes the replacement
    // fail.
    if (c.replacementFails) fs::create_directory(where / "USER.BAK");
    where.write("USEREXT.$$$", "left over");
    // Read-only where the pass must succeed: deleting it would stop the run after the purge.
    const fs::perms bits =
        c.replacementFails ? fs::perms::owner_read | fs::perms::owner_write : fs::perms::owner_read;
    // In the failing case the file stays writable, so it would be easy to delete; that it survives
    // shows that the pass leaves it alone even when it cleans up.
    fs::permissions(where / "USEREXT.$$$", bits);
    const fs::perms before = permissionsOf(where / "USEREXT.$$$");

    EXPECT_EQ(purgeUsers(run.run, run.settings, run.purge) == StepEnd::ok, !c.replacementFails)
        << failureMessage(run.run);
    EXPECT_EQ(where.read("USER.BBS"), c.replacementFails ? joined({gone, stay}) : stay);
    ASSERT_TRUE(where.has("USEREXT.$$$"));
    EXPECT_EQ(where.readText("USEREXT.$$$"), "left over");
    EXPECT_EQ(permissionsOf(where / "USEREXT.$$$"), before);
    if (c.extensionFile) {
      EXPECT_EQ(where.read("USER.EXT"), ext);
    }
  }
}

// Nothing removed: the user file, its backup and the extension file stay as they were; the
// work files go when the extension file was opened (otherwise the driver deletes USER.$$$).
TEST_F(Purge, NothingRemovedLeavesTheFilesAlone) {
  // The kept user has a real entry at offset 2, so the extension file is opened and its work files
  // are begun before it is clear that nobody goes.
  const Bytes file = userRecordOf({"Stay", 1, 0, 10, daysAgo(3), 0, 2});
  const Bytes ext = joined({testing::toBytes("M!"), extensionEntry(1, 4, 4)});
  dir.write("USER.BBS", file);
  dir.write("USER.EXT", ext);
  dir.write("USER.BAK", "backup");
  ASSERT_EQ(purgeUsers(state.run, state.settings, state.purge), StepEnd::ok);
  EXPECT_EQ(state.purge.purgedCount, 0);
  EXPECT_EQ(dir.read("USER.BBS"), file);
  EXPECT_EQ(dir.readText("USER.BAK"), "backup");
  EXPECT_EQ(dir.read("USER.EXT"), ext);
  state.purge.lock = {};  // the run is over
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"LOG", "USER.BAK", "USER.BBS", "USER.EXT"}));
  EXPECT_EQ(logTexts(), std::vector<std::string>{"Purged 0 of 1 Records"});
}

TEST_F(Purge, MissingUserFileOrActiveNodeTouchesNothing) {
  state.settings.savePurgedRecords = true;
  EXPECT_NE(purgeUsers(state.run, state.settings, state.purge), StepEnd::ok);
  EXPECT_EQ(state.run.outcome.exitCode, 255);
  EXPECT_EQ(statusText(8), (state.settings.userFileBase + ".BBS NOT Found").substr(0, 46));
  state.purge.lock = {};  // the first run is over
  // Neither a log nor a file for saved records may be made when there is no user file, though both
  // are asked for.
  EXPECT_TRUE(dir.entries().empty());

  const Bytes file = userRecordOf({"Gone", 2, 0, 10, daysAgo(50)});
  dir.write("USER.BBS", file);
  // The file is empty, so its name is enough to stop the purge. This refusal has exit code 5,
  // apart from the 255 of a missing user file.
  dir.write("ACTIVE3.BBS", "");
  TestHost host;
  RunState busy(host.host());
  busy.settings.userFileBase = state.settings.userFileBase;
  busy.settings.maxDir = state.settings.maxDir;
  busy.settings.logFile = state.settings.logFile;
  busy.settings.savePurgedRecords = true;
  busy.settings.purgeRules = state.settings.purgeRules;
  busy.settings.purgeRuleCount = state.settings.purgeRuleCount;
  EXPECT_NE(purgeUsers(busy.run, busy.settings, busy.purge), StepEnd::ok);
  EXPECT_EQ(busy.run.outcome.exitCode, 5);
  EXPECT_EQ(statusTextOf(host.console, 8), "Active File Found - Purge Later");
  busy.purge.lock = {};
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"ACTIVE3.BBS", "USER.BBS"}));
  EXPECT_TRUE(failureMessage(busy.run).empty());
}

// PURGELIMIT 30 over ten records: three removals are at the limit and go ahead, four stop the
// pass before anything is created or logged as removed.
TEST_F(Purge, PurgeLimitStopsOnlyAPassOverIt) {
  struct Case {
    int removed;
    bool passes;
  };
  for (const Case& c : {Case{2, true}, Case{3, true}, Case{4, false}}) {
    SCOPED_TRACE(c.removed);
    TempDir where;
    TestHost host;
    RunState run(host.host());
    useTreeAndRules(run, where);
    run.settings.logFile = (where / "LOG").string();
    run.settings.savePurgedRecords = true;
    // The limit is a percentage of the records: 3 of 10 is exactly 30 and passes, 4 of 10 is 40
    // and does not.
    run.settings.purgeLimit = 30;
    std::vector<Bytes> users;
    for (int i = 0; i < 10; ++i) {
      const int16_t slot = static_cast<int16_t>(i + 1);
      // The first `removed` users were last seen 40 days ago, beyond the rule's 30, and the others
      // 5 days ago.
      users.push_back(userRecordOf(
          {"User " + std::to_string(i), slot, 0, 10, daysAgo(i < c.removed ? 40 : 5)}));
    }
    const Bytes file = joined(users);
    where.write("USER.BBS", file);
    EXPECT_EQ(purgeUsers(run.run, run.settings, run.purge) == StepEnd::ok, c.passes);
    const std::vector<std::string> log = testing::logTexts(where.readText("LOG"));
    if (c.passes) {
      EXPECT_EQ(log.back(), "Purged " + std::to_string(c.removed) + " of 10 Records");
      EXPECT_TRUE(where.has("USER.BAK"));
      continue;
    }
    EXPECT_EQ(run.run.outcome.exitCode, 255);
    EXPECT_EQ(statusTextOf(host.console, 8), "Purge Aborted - Over PurgeLimit");
    EXPECT_EQ(log, (std::vector<std::string>{"Purge Aborted - Over PurgeLimit",
                                             "Would Purge 4 of 10 Records"}));
    run.purge.lock = {};
    // No USER.PRG appears although saving is on, so the limit is checked before that file is
    // opened.
    EXPECT_EQ(where.entries(), (std::vector<std::string>{"LOG", "USER.BBS"}));
    EXPECT_EQ(where.read("USER.BBS"), file);
  }
}

// A backup name that cannot be cleared stops the replacement before the live file changes.
TEST_F(Purge, FailedReplacementKeepsTheUserData) {
  const Bytes stay = userRecordOf({"Stay", 1});
  const Bytes file = joined({stay, userRecordOf({"Gone", 2, 0, 10, daysAgo(50)})});
  dir.write("USER.BBS", file);
  // The new user file is already written when this stops the pass, so the check below that
  // USER.$$$ is gone also covers the clean-up.
  fs::create_directory(dir / "USER.BAK");  // no ordinary file: not deleted, and in the way
  EXPECT_NE(purgeUsers(state.run, state.settings, state.purge), StepEnd::ok);
  EXPECT_EQ(failureMessage(state.run), "Path/Filename Error #D2004:0075");
  EXPECT_EQ(dir.read("USER.BBS"), file);
  EXPECT_FALSE(dir.has("USER.$$$"));
}

TEST_F(Purge, FailedOpenIsTrappedAtThePass) {
  state.settings.savePurgedRecords = true;
  const Bytes file = userRecordOf({"Gone", 2, 0, 10, daysAgo(50)});
  dir.write("USER.BBS", file);
  dir.write("USER.PRG", "saved");
  // Opening the file for the saved records fails on the read-only bit. purgeUsers must catch that
  // failure itself and turn it into a message, not let it out to the caller.
  fs::permissions(dir / "USER.PRG", fs::perms::owner_read);
  EXPECT_NE(purgeUsers(state.run, state.settings, state.purge), StepEnd::ok);
  EXPECT_EQ(failureMessage(state.run), "Path/Filename Error #D2004:0075");
  EXPECT_EQ(dir.read("USER.BBS"), file);
  EXPECT_EQ(dir.readText("USER.PRG"), "saved");
}

}  // namespace
}  // namespace keldran
