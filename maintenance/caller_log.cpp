#include <array>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "log/write_log.h"
#include "maintenance/maintenance.h"
#include "platform/bytes.h"
#include "platform/failure.h"
#include "platform/replace_file.h"
#include "platform/stream.h"
#include "platform/text.h"
#include "run/error_text.h"
#include "run/last_call_age.h"
#include "run/safety.h"
#include "run/status.h"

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

// Adds a record of `packedDate` to the months counted so far; a run of one month is one entry.
void countMonth(RunState& state, uint16_t packedDate) {
  if (!state.countCallerLogMonths) return;
  std::vector<CallerLogMonthCount>& months = state.followOn.callerLogMonths;
  const auto month = static_cast<uint16_t>(packedDate >> 5);
  if (months.empty() || months.back().packedMonth != month) months.push_back({month, 0});
  ++months.back().records;
}

// Judges records from the front until the first one young enough; returns its index, or
// `count` when every record is too old. Every record judged counts one tick. When the months
// are counted, the records after the first kept one are read on through the same reader.
uint64_t firstKeptRecord(RunState& state, File& log, uint64_t count) {
  SequentialReader reader(log, 0, judgeWindow);
  std::array<uint8_t, callerRecordSize> record{};
  auto readRecord = [&] {
    // A log that shrank under the task must not turn into records of zeros.
    if (reader.read(record) != record.size()) fail(code::inputPastEnd);
    countMonth(state, getU16(record, callDateOffset));
  };
  for (uint64_t i = 0; i < count; ++i) {
    readRecord();
    progressTick(state, recordsPerTick);
    // A date that cannot be read sets runErrorMessage and yields the last good age; the record
    // is judged by it and the task goes on to replace the log.
    const int32_t age = lastCallAge(state, getU16(record, callDateOffset));
    if (state.callerLogDays >= age) {
      state.followOn.oldestCallKept = getU16(record, callDateOffset);
      if (state.countCallerLogMonths) {
        for (uint64_t rest = i + 1; rest < count; ++rest) readRecord();
      }
      return i;
    }
  }
  return count;
}

// Copies the calls to keep into the work file, makes it durable and puts it in place.
void copyAndReplace(RunState& state, FileSystem& files, const ReplacementNames& names, File& work) {
  std::unique_ptr<File> log = files.open(names.live, OpenMode::readWrite);
  const uint64_t count = log->length() / callerRecordSize;

  // Once one record is kept every later one is kept unread: the rest of the whole records goes
  // over in one bulk copy, and only the progress indicator still counts them one by one.
  const uint64_t first = firstKeptRecord(state, *log, count);
  if (first < count) {
    for (uint64_t i = first + 1; i < count; ++i) progressTick(state, recordsPerTick);
    files.copyRange(*log, first * callerRecordSize, work, 0, (count - first) * callerRecordSize);
  }
  work.sync();
  work.close();
  log->close();

  warnOfGroupChange(state, names.live);
  replaceWithBackup(files, names);
  state.followOn.callerRecordsKept = count - first;
  state.followOn.callerRecordsDropped = first;
}

void trimLog(RunState& state) {
  FileSystem& files = state.host.files;
  const ReplacementNames names = callerLogNames(state.callerLogBase);

  advanceStatusBox(state);
  showStatus(state, "Packing: " + printableText(names.live));
  writeLog(state, "Processing " + printableText(names.live));
  if (state.callerLogBase.empty()) {
    constexpr std::string_view notFound = "CALLERS.BBS - NOT FOUND       ";
    showOnStatusRow(state, 11, notFound);
    writeLog(state, notFound);
    return;
  }
  if (!files.exists(names.live)) {
    writeLog(state, "'" + printableText(names.live) + "' NOT Found");
    return;
  }
  if (!mayChangeIn(state, names.live, "the caller log is left alone")) return;
  removeIfPresent(files, names.work);

  std::unique_ptr<File> work = files.open(names.work, OpenMode::create, names.live);
  try {
    copyAndReplace(state, files, names, *work);
  } catch (...) {
    work.reset();
    discardWorkFile(files, names.work);
    throw;
  }
  writeLog(state, "Backing Up CALLERS.BBS as CALLERS.PRG");
  state.followOn.callerLogTrimmed = true;
}

}  // namespace

void trimCallerLog(RunState& state) {
  LocationScope here{2008};
  // Each step starts from fresh directory listings, so files that appeared before it are seen.
  state.host.files.forgetListings();
  try {
    trimLog(state);
  } catch (const StepFailure& failure) {
    recordFailure(state, failure);
  } catch (const std::bad_alloc&) {
    recordFailure(state, StepFailure{code::outOfMemory, 2008});
  }
}

}  // namespace keldran
