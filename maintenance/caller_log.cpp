#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "io/bytes.h"
#include "io/failure.h"
#include "io/replace_file.h"
#include "io/stream.h"
#include "io/text.h"
#include "log/write_log.h"
#include "maintenance/maintenance.h"
#include "run/packed_date.h"
#include "run/safety.h"
#include "run/status.h"
#include "run/step.h"
#include "run/undo_data.h"

namespace keldran {

namespace {

constexpr int recordsPerTick = 20;

// The caller log: records of 128 bytes, no header; only the packed date of the call is read.
constexpr size_t callerRecordSize = 128;
constexpr size_t callDateOffset = 72;

// The leading run of old records is read through a large window, so judging them costs a
// system call per window and not per record.
constexpr size_t judgeWindow = size_t{1} << 20;

ReplacementNames callerLogNames(const std::string& base) {
  return {.live = base + ".BBS", .backup = base + ".PRG", .work = base + ".TMP"};
}

// What one trim works with: the run, its settings, the figures it writes, and the age it judges
// an unreadable date by.
struct Trim {
  Run& run;
  const Settings& settings;
  FollowOnFigures& figures;
  int32_t age;  // the age judged last
  // The day the ages are taken against, when it is not today (PurgeResult::trimDay).
  std::optional<LocalTime> day;
  // Today, converted once a second however many records are judged in it.
  LocalTimeEachSecond today;
  // The failure of the last date that could not be read; the task ends with it.
  std::optional<StepFailure> dateFailure;
};

// Adds a record of `packedDate` to the months counted so far; a run of one month is one entry.
void countMonth(Trim& trim, uint16_t packedDate) {
  if (!trim.run.countCallerLogMonths) return;
  std::vector<CallerLogMonthCount>& months = trim.figures.callerLogMonths;
  const uint16_t month = packedMonth(packedDate);
  if (months.empty() || months.back().packedMonth != month) months.push_back({month, 0});
  ++months.back().records;
}

// Judges records from the front until the first one young enough; returns its index, or
// `count` when every record is too old. Every record judged counts one tick. When the months
// are counted, the records after the first kept one are read on through the same reader.
uint64_t firstKeptRecord(Trim& trim, File& log, uint64_t count) {
  // Each record is looked at where it lies in the window, without a copy of its own.
  BlockReader reader(log, judgeWindow);
  std::span<const uint8_t> record;
  uint64_t next = 0;
  auto readRecord = [&] {
    record = reader.view(next * callerRecordSize, callerRecordSize);
    ++next;
    // A log that shrank under the task must not turn into records of zeros.
    if (record.size() != callerRecordSize) fail(code::inputPastEnd);
    countMonth(trim, getU16(record, callDateOffset));
  };
  // Calls of one day follow one another: the age of the last date judged stands while the date
  // and today stay the same.
  bool judgedBefore = false;  // an age was taken, of lastDate against lastToday
  uint16_t lastDate = 0;
  LocalTime lastToday;
  for (uint64_t i = 0; i < count; ++i) {
    readRecord();
    progressTick(trim.run, recordsPerTick);
    // A date that cannot be read is judged by the age judged before it, and the task goes on
    // to replace the log before its failure ends it.
    const uint16_t date = getU16(record, callDateOffset);
    const LocalTime today = trim.day ? *trim.day : trim.today.now();
    const bool sameDay = today.day == lastToday.day && today.month == lastToday.month &&
                         today.year == lastToday.year;
    if (!judgedBefore || lastDate != date || !sameDay) {
      try {
        trim.age = callAge(today, date);
        judgedBefore = true;
        lastDate = date;
        lastToday = today;
      } catch (const StepFailure& failure) {
        trim.dateFailure = failure;
        judgedBefore = false;
      }
    }
    if (trim.settings.callerLogDays >= trim.age) {
      trim.figures.oldestCallKept = getU16(record, callDateOffset);
      if (trim.run.countCallerLogMonths) {
        for (uint64_t rest = i + 1; rest < count; ++rest) readRecord();
      }
      return i;
    }
  }
  return count;
}

// Copies the calls to keep into the work file, makes it durable and puts it in place.
void copyAndReplace(Trim& trim, FileSystem& files, const ReplacementNames& names, File& work) {
  std::unique_ptr<File> log = files.open(names.live, OpenMode::readWrite);
  const uint64_t count = log->length() / callerRecordSize;

  // Once one record is kept every later one is kept unread: the rest of the whole records goes
  // over in one bulk copy, and only the progress indicator still counts them one by one.
  const uint64_t first = firstKeptRecord(trim, *log, count);
  if (first < count) {
    progressTicks(trim.run, count - first - 1, recordsPerTick);
    files.copyRange(*log, first * callerRecordSize, work, 0, (count - first) * callerRecordSize);
  }
  work.sync();
  work.close();
  log->close();

  warnOfGroupChange(trim.run, names.live);
  Run& run = trim.run;
  replaceWithBackup(files, names, {},
                    [&](const std::string& backup) { disposeOf(run, backup, 'B'); });
  noteReplaced(run, names);
  if (keepsUndoData(run)) syncUndoMoves(run, names.live);
  trim.figures.callerRecordsKept = count - first;
  trim.figures.callerRecordsDropped = first;
  noteStepDone(run, JournalStep::callerLog, &names, first);
}

void trimLog(Trim& trim) {
  Run& run = trim.run;
  const Settings& settings = trim.settings;
  FileSystem& files = run.host.files;
  const ReplacementNames names = callerLogNames(settings.callerLogBase);

  advanceStatusBox(run);
  showStatus(run, "Packing: " + printableText(names.live));
  writeLog(run, settings, "Processing " + printableText(names.live));
  if (settings.callerLogBase.empty()) {
    constexpr std::string_view notFound = "CALLERS.BBS - NOT FOUND       ";
    showOnStatusRow(run, 11, notFound);
    writeLog(run, settings, notFound);
    return;
  }
  if (!files.exists(names.live)) {
    writeLog(run, settings, "'" + printableText(names.live) + "' NOT Found");
    return;
  }
  if (!mayChangeIn(run, names.live, "the caller log is left alone")) return;
  planReplacement(run, JournalStep::callerLog, names);
  disposeOf(run, names.work, 'W');

  std::unique_ptr<File> work = files.open(names.work, OpenMode::create, names.live);
  try {
    copyAndReplace(trim, files, names, *work);
  } catch (...) {
    work.reset();
    discardWorkFile(files, names.work);
    throw;
  }
  writeLog(run, settings, "Backing Up CALLERS.BBS as CALLERS.PRG");
  trim.figures.callerLogTrimmed = true;
}

}  // namespace

ReplacementNames callerLogFiles(const Settings& settings) {
  return callerLogNames(settings.callerLogBase);
}

StepEnd trimCallerLog(Run& run, const Settings& settings, const PurgeResult& purge,
                      FollowOnFigures& figures) {
  figures.callerLogLookedAt = true;
  return runStep(run, Location::callerLog, [&] {
    Trim trim{run,           settings,
              figures,       purge.lastAgeJudged,
              purge.trimDay, LocalTimeEachSecond(run.host.clock),
              std::nullopt};
    trimLog(trim);
    if (!figures.callerLogTrimmed) noteStepDone(run, JournalStep::callerLog);
    if (trim.dateFailure) throw *trim.dateFailure;
    return StepEnd::ok;
  });
}

}  // namespace keldran
