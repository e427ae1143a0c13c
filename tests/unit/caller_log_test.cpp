#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "io/bytes.h"
#include "maintenance/maintenance.h"
#include "run/step.h"
#include "tests/support/fault_file_system.h"
#include "tests/support/posix_only.h"
#include "tests/support/test_support.h"

namespace keldran {
namespace {

using testing::Bytes;
using testing::daysAgo;
using testing::TempDir;
using testing::TestHost;

constexpr size_t recordSize = 128;
constexpr uint16_t invalidDate = 0;

// A record whose bytes tell it apart from every other one, with its call date at offset 72.
Bytes callerRecord(size_t index, uint16_t date) {
  Bytes record(recordSize);
  for (size_t i = 0; i < recordSize; ++i) record[i] = static_cast<uint8_t>(index * 7 + i);
  putU16(record, 72, date);
  return record;
}

Bytes callerLog(const std::vector<uint16_t>& dates) {
  Bytes log;
  for (size_t i = 0; i < dates.size(); ++i) {
    Bytes record = callerRecord(i, dates[i]);
    log.insert(log.end(), record.begin(), record.end());
  }
  return log;
}

Bytes records(const Bytes& log, size_t first, size_t count) {
  return Bytes(log.begin() + static_cast<ptrdiff_t>(first * recordSize),
               log.begin() + static_cast<ptrdiff_t>((first + count) * recordSize));
}

// One run of the task over CALLERS.BBS in a fresh directory, logging to MAX.LOG there.
struct CallerLogRun {
  CallerLogRun() {
    state.settings.callerLogBase = dir.dosPath() + "CALLERS";
    state.settings.callerLogDays = 30;
    state.settings.logFile = dir.dosPath() + "MAX.LOG";
    dir.write("MAX.LOG", "");  // also keeps new names in this directory in upper case
  }

  std::string logPath() const { return dir.dosPath() + "CALLERS.BBS"; }

  std::vector<std::string> logLines() const { return testing::logTexts(dir.readText("MAX.LOG")); }

  TempDir dir;
  TestHost t;
  RunState state{t.host()};
};

const std::string backupMessage = "Backing Up CALLERS.BBS as CALLERS.PRG";

TEST(CallerLog, DropsOnlyTheLeadingRunOfOldCallsAndKeepsTheOldLog) {
  struct Case {
    const char* what;
    std::vector<int> ages;  // days before today, one per record
    size_t trailingBytes;
    size_t firstKept;
  };
  const std::vector<Case> cases = {
      {"30 days is kept, 31 dropped", {31, 30}, 0, 1},
      {"old calls after a kept one stay", {40, 31, 10, 365, 31, 0}, 0, 2},
      {"every call too old leaves an empty log", {31, 1000}, 0, 2},
      {"an empty log is still replaced", {}, 0, 0},
      {"a trailing piece is no record", {5}, 72, 0},
      {"a call in the future is kept", {31, -3, 400}, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CallerLogRun run;
    std::vector<uint16_t> dates;
    for (int age : c.ages) dates.push_back(daysAgo(age));
    Bytes old = callerLog(dates);
    old.resize(old.size() + c.trailingBytes, 0xEE);
    run.dir.write("CALLERS.BBS", old);

    trimCallerLog(run.state.run, run.state.settings, run.state.purge, run.state.followOn);

    EXPECT_EQ(failureMessage(run.state.run), "");
    EXPECT_EQ(run.dir.read("CALLERS.BBS"), records(old, c.firstKept, dates.size() - c.firstKept));
    EXPECT_EQ(run.dir.read("CALLERS.PRG"), old);
    EXPECT_FALSE(run.dir.has("CALLERS.TMP"));
    EXPECT_EQ(run.logLines(),
              (std::vector<std::string>{"Processing " + run.logPath(), backupMessage}));
  }
}

// The local date is taken once a second of the run, and each record is judged against the date
// of the second it is judged in: when midnight passes, a call of 30 days turns 31.
TEST(CallerLog, JudgesEachRecordByTheDateOfItsSecond) {
  struct Case {
    const char* what;
    unsigned readsBeforeMidnight;
    size_t firstKept;
  };
  // 1,000 calls of 31 days, then calls of 30, 29 and 0 days.
  std::vector<int> ages(1000, 31);
  ages.insert(ages.end(), {30, 29, 0});
  const std::vector<Case> cases = {
      {"midnight never comes", 5000, 1000},
      {"midnight before the call of 30 days", 1000, 1001},
      {"midnight after it", 1001, 1000},
      {"midnight at the start", 0, 1001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CallerLogRun run;
    run.t.clock.set({2026, 12, 22, 23, 59, 59});
    run.t.clock.setAfterReads(c.readsBeforeMidnight, {2026, 12, 23, 0, 0, 0});
    std::vector<uint16_t> dates;
    for (int age : ages) dates.push_back(daysAgo(age));
    const Bytes old = callerLog(dates);
    run.dir.write("CALLERS.BBS", old);
    const unsigned before = run.t.clock.conversions();

    trimCallerLog(run.state.run, run.state.settings, run.state.purge, run.state.followOn);

    EXPECT_EQ(failureMessage(run.state.run), "");
    EXPECT_EQ(run.dir.read("CALLERS.BBS"), records(old, c.firstKept, ages.size() - c.firstKept));
    // Two seconds at most, and a time stamp for each of the two log lines.
    EXPECT_LE(run.t.clock.conversions() - before, 4u);
  }
}

TEST(CallerLog, ReplacesAnOldBackupAndALeftOverWorkFile) {
  CallerLogRun run;
  const Bytes old = callerLog({daysAgo(1), daysAgo(2)});
  run.dir.write("CALLERS.BBS", old);
  run.dir.write("CALLERS.PRG", "backup of an earlier run");
  run.dir.write("CALLERS.TMP", Bytes(3 * recordSize, 0x55));

  trimCallerLog(run.state.run, run.state.settings, run.state.purge, run.state.followOn);

  EXPECT_EQ(failureMessage(run.state.run), "");
  EXPECT_EQ(run.dir.read("CALLERS.BBS"), old);
  EXPECT_EQ(run.dir.read("CALLERS.PRG"), old);
  EXPECT_EQ(run.dir.entries(), (std::vector<std::string>{"CALLERS.BBS", "CALLERS.PRG", "MAX.LOG"}));
}

TEST(CallerLog, TheNewLogIsNoMoreReadableThanTheOldOne) {
  POSIX_ONLY("mode bits copied from the old file; a new file on Windows takes its folder's rights");
  CallerLogRun run;
  run.dir.write("CALLERS.BBS", callerLog({daysAgo(1)}));
  const auto ownerOnly = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
  std::filesystem::permissions(run.dir / "CALLERS.BBS", ownerOnly);

  trimCallerLog(run.state.run, run.state.settings, run.state.purge, run.state.followOn);

  EXPECT_EQ(failureMessage(run.state.run), "");
  EXPECT_EQ(std::filesystem::status(run.dir / "CALLERS.BBS").permissions(), ownerOnly);
}

TEST(CallerLog, RecordsCopiedInBulkStillMoveTheIndicator) {
  CallerLogRun run;
  std::vector<uint16_t> dates(47, daysAgo(0));
  dates[0] = dates[1] = daysAgo(99);
  run.dir.write("CALLERS.BBS", callerLog(dates));
  run.state.run.screen.progressTicks = 5;

  trimCallerLog(run.state.run, run.state.settings, run.state.purge, run.state.followOn);

  int ticks = 5;
  int phase = 1;
  for (size_t i = 0; i < dates.size(); ++i) {
    if (++ticks >= 20) {
      ticks = 1;
      phase = phase % 4 + 1;
    }
  }
  EXPECT_EQ(run.state.run.screen.progressTicks, ticks);
  EXPECT_EQ(run.state.run.screen.spinnerPhase, phase);
  EXPECT_EQ(run.dir.read("CALLERS.BBS").size(), 45 * recordSize);
}

// Asked for, every record is counted by the month of its date, past the first kept one too; a
// month that comes back later in the log is a run of its own. Not asked for, nothing is counted.
// Either way the trimmed log is the same.
TEST(CallerLog, CountsEveryRecordByMonthOnlyWhenAsked) {
  const auto date = [](int year, int month, int day) {
    return static_cast<uint16_t>((year - 1980) << 9 | month << 5 | day);
  };
  const std::vector<uint16_t> dates = {date(2026, 10, 3),  date(2026, 10, 30), date(2026, 11, 2),
                                       date(2026, 12, 1),  date(2026, 11, 30), date(2026, 12, 20),
                                       date(2026, 12, 21), date(2026, 12, 22)};
  Bytes trimmed;
  for (const bool counted : {true, false}) {
    SCOPED_TRACE(counted);
    CallerLogRun run;
    Bytes log = callerLog(dates);
    log.resize(log.size() + 100);  // a piece of a record, never counted
    run.dir.write("CALLERS.BBS", log);
    run.state.run.countCallerLogMonths = counted;

    trimCallerLog(run.state.run, run.state.settings, run.state.purge, run.state.followOn);

    ASSERT_EQ(failureMessage(run.state.run), "");
    EXPECT_EQ(run.state.followOn.callerRecordsDropped, 3u);
    std::vector<std::pair<uint16_t, uint64_t>> months;
    for (const CallerLogMonthCount& month : run.state.followOn.callerLogMonths) {
      months.emplace_back(month.packedMonth, month.records);
    }
    const std::vector<std::pair<uint16_t, uint64_t>> expected = {{date(2026, 10, 1) >> 5, 2},
                                                                 {date(2026, 11, 1) >> 5, 1},
                                                                 {date(2026, 12, 1) >> 5, 1},
                                                                 {date(2026, 11, 1) >> 5, 1},
                                                                 {date(2026, 12, 1) >> 5, 3}};
    EXPECT_EQ(months, counted ? expected : decltype(expected){});
    if (counted) {
      trimmed = run.dir.read("CALLERS.BBS");
    } else {
      EXPECT_EQ(run.dir.read("CALLERS.BBS"), trimmed);
    }
  }
}

TEST(CallerLog, WithoutABaseTheNotFoundTextCoversThePath) {
  CallerLogRun run;
  run.state.settings.callerLogBase.clear();

  trimCallerLog(run.state.run, run.state.settings, run.state.purge, run.state.followOn);

  EXPECT_EQ(failureMessage(run.state.run), "");
  EXPECT_EQ(run.state.run.screen.statusRow, 8);
  EXPECT_EQ(run.t.console.rowText(8).substr(11, 39), "Packing: CALLERS.BBS - NOT FOUND       ");
  EXPECT_EQ(run.logLines(),
            (std::vector<std::string>{"Processing .BBS", "CALLERS.BBS - NOT FOUND       "}));
}

TEST(CallerLog, AMissingLogIsOnlyLogged) {
  CallerLogRun run;

  trimCallerLog(run.state.run, run.state.settings, run.state.purge, run.state.followOn);

  EXPECT_EQ(failureMessage(run.state.run), "");
  EXPECT_EQ(run.t.console.rowText(8).substr(11, 9 + run.logPath().size()),
            "Packing: " + run.logPath());
  EXPECT_EQ(run.logLines(), (std::vector<std::string>{"Processing " + run.logPath(),
                                                      "'" + run.logPath() + "' NOT Found"}));
  EXPECT_EQ(run.dir.entries(), std::vector<std::string>{"MAX.LOG"});
}

TEST(CallerLog, AnInvalidDateIsReportedButTheLogIsStillReplaced) {
  CallerLogRun run;
  // The unreadable date is judged by the age of the call before it (31 days): dropped.
  const Bytes old = callerLog({daysAgo(31), invalidDate, daysAgo(0), invalidDate});
  run.dir.write("CALLERS.BBS", old);

  trimCallerLog(run.state.run, run.state.settings, run.state.purge, run.state.followOn);

  EXPECT_EQ(failureMessage(run.state.run), "Program Error #D3001:0005");
  EXPECT_EQ(run.dir.read("CALLERS.BBS"), records(old, 2, 2));
  EXPECT_EQ(run.dir.read("CALLERS.PRG"), old);
  EXPECT_EQ(run.logLines().back(), backupMessage);
}

// Before the log has given a good date, an unreadable one is judged by the age the purge pass
// judged last: none (0 days) keeps it, 40 days drops it.
TEST(CallerLog, AnInvalidFirstDateIsJudgedByThePurgePassesLastAge) {
  struct Case {
    int32_t lastAgeJudged;
    size_t firstKept;
  };
  for (const Case& c : {Case{0, 0}, Case{40, 1}}) {
    SCOPED_TRACE(c.lastAgeJudged);
    CallerLogRun run;
    const Bytes old = callerLog({invalidDate, daysAgo(0)});
    run.dir.write("CALLERS.BBS", old);
    run.state.purge.lastAgeJudged = c.lastAgeJudged;

    EXPECT_EQ(trimCallerLog(run.state.run, run.state.settings, run.state.purge, run.state.followOn),
              StepEnd::failed);

    EXPECT_EQ(failureMessage(run.state.run), "Program Error #D3001:0005");
    EXPECT_EQ(run.dir.read("CALLERS.BBS"), records(old, c.firstKept, 2 - c.firstKept));
  }
}

TEST(CallerLog, AReadOnlyLogFailsAndIsLeftAlone) {
  CallerLogRun run;
  const Bytes old = callerLog({daysAgo(31), daysAgo(0)});
  run.dir.write("CALLERS.BBS", old);
  std::filesystem::permissions(run.dir / "CALLERS.BBS", std::filesystem::perms::owner_read |
                                                            std::filesystem::perms::group_read);

  trimCallerLog(run.state.run, run.state.settings, run.state.purge, run.state.followOn);

  EXPECT_EQ(failureMessage(run.state.run), "Path/Filename Error #D2008:0075");
  EXPECT_EQ(run.dir.read("CALLERS.BBS"), old);
  EXPECT_FALSE(run.dir.has("CALLERS.PRG"));
  EXPECT_EQ(run.logLines(), std::vector<std::string>{"Processing " + run.logPath()});
}

// Whichever operation fails, the old log is whole under its own name or the backup name, and
// once the old log has become the backup the new one is whole in the work file.
TEST(CallerLog, AFailureAtAnyOperationLosesNoCall) {
  const std::vector<uint16_t> dates = {daysAgo(50), daysAgo(3), daysAgo(1)};
  const Bytes old = callerLog(dates);
  for (int n = 1;; ++n) {
    SCOPED_TRACE("failing operation " + std::to_string(n));
    CallerLogRun run;
    run.dir.write("CALLERS.BBS", old);
    run.dir.write("CALLERS.PRG", "older");
    testing::FaultFileSystem faults(*run.t.files);
    faults.failAt(n, 57);
    RunState state(run.t.host(faults));
    state.settings.callerLogBase = run.state.settings.callerLogBase;
    state.settings.callerLogDays = 30;

    trimCallerLog(state.run, state.settings, state.purge, state.followOn);

    if (n > faults.operationCount()) {
      EXPECT_EQ(failureMessage(state.run), "");
      // The new log reaches the disk before it takes the old one's place.
      const std::vector<std::string>& trace = faults.trace();
      const auto synced =
          std::find(trace.begin(), trace.end(), "sync " + run.dir.dosPath() + "CALLERS.TMP");
      const auto renamed = std::find_if(trace.begin(), trace.end(), [](const std::string& op) {
        return op.starts_with("rename");
      });
      EXPECT_LT(synced, renamed);
      break;
    }
    EXPECT_EQ(failureMessage(state.run), "Drive Access Error #D2008:0057");
    const bool backedUp = run.dir.has("CALLERS.PRG") && run.dir.read("CALLERS.PRG") == old;
    if (!backedUp) {
      EXPECT_EQ(run.dir.read("CALLERS.BBS"), old);
    } else {
      EXPECT_EQ(run.dir.read(run.dir.has("CALLERS.BBS") ? "CALLERS.BBS" : "CALLERS.TMP"),
                records(old, 1, 2));
    }
  }
}

}  // namespace
}  // namespace keldran
