#include "purge/purge_users.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "log/write_log.h"
#include "platform/bytes.h"
#include "platform/failure.h"
#include "platform/replace_file.h"
#include "platform/stream.h"
#include "platform/text.h"
#include "purge/user_record.h"
#include "run/active_node.h"
#include "run/error_text.h"
#include "run/last_call_age.h"
#include "run/run_stop.h"
#include "run/status.h"

namespace keldran {

namespace {

constexpr int recordsPerTick = 10;

// The user extension file: "M!", then entries of slot (16 bits), length n (16 bits) and n bytes.
constexpr std::string_view extensionHeader = "M!";
constexpr size_t extensionEntryHead = 4;
constexpr int16_t extensionLengthLimit = 167;  // an entry this long or longer is not taken

struct PurgeNames {
  std::string userFile;
  std::string newUserFile;
  std::string userBackup;
  std::string savedRecords;
  std::string extension;
  std::string newExtension;
  std::string extensionBackup;
};

PurgeNames purgeNames(const std::string& base) {
  return {base + ".BBS", base + ".$$$",    base + ".BAK", base + ".PRG",
          base + ".EXT", base + "EXT.$$$", base + ".UED"};
}

// The old and new user extension files, opened when the first kept user with an entry is met.
struct ExtensionRebuild {
  std::unique_ptr<File> oldFile;
  std::unique_ptr<File> newFile;
  std::optional<BlockReader> reader;
  std::optional<BufferedWriter> writer;

  bool seen() const { return oldFile != nullptr; }
};

// Everything one pass has open, and what it has counted. Writers are declared after the files
// they write, so a failed pass drops their buffers before the files close (the saved records
// are written out first, see keepSavedRecords).
struct Pass {
  explicit Pass(RunState& state)
      : state(state), files(state.host.files), names(purgeNames(state.userFileBase)) {}

  RunState& state;
  FileSystem& files;
  PurgeNames names;
  bool extensionPresent = false;
  std::unique_ptr<File> userFile;
  std::unique_ptr<File> newUserFile;
  std::unique_ptr<File> savedFile;
  std::optional<BufferedWriter> newUserWriter;
  std::optional<BufferedWriter> savedWriter;
  ExtensionRebuild extension;
  int32_t days = 0;  // age of the user most recently judged by the rules
};

enum class Verdict { keep, remove, stop };

// What the judging of every record leaves for the writing: the records as read, and for each
// its verdict and the days its removal line shows.
struct Judged {
  std::vector<uint8_t> records;
  std::vector<Verdict> verdicts;
  std::vector<int32_t> shownDays;
};

// The padded and cut pieces of the removal line.
std::string fitted(std::string_view text, size_t width) {
  std::string piece(text.substr(0, width));
  piece.resize(width, ' ');
  return piece;
}
std::string rightAligned(std::string text, size_t width) {
  if (text.size() >= width) return text.substr(text.size() - width);
  return std::string(width - text.size(), ' ') + text;
}

std::string removalLine(std::span<const uint8_t> record, int32_t days) {
  return "  Del: " + fitted(userRecord::name(record), 30) + rightAligned(std::to_string(days), 4) +
         " days " + rightAligned(std::to_string(userRecord::privilegeLevel(record)), 5) + " Lev";
}

// userState overrides the rules; otherwise the first rule that matches removes. The age is taken
// for every user the rules judge, and an invalid date stops the pass. `decision` gets the outcome.
Verdict judge(Pass& pass, std::span<const uint8_t> record, UserDecision& decision) {
  RunState& state = pass.state;
  const uint16_t userState = userRecord::userState(record);
  const uint32_t lastCall = userRecord::lastCall(record);
  if (userState == userRecord::alwaysRemove || userState == userRecord::alwaysKeep) {
    // The rules take no age here; the decision still shows the user's own.
    const std::optional<int32_t> own =
        lastCall == 0 ? 0 : callAgeIfValid(state.host.clock.now(), lastCall & 0xFFFF);
    decision.days = own.value_or(0);
    decision.dateReadable = own.has_value();
    const bool remove = userState == userRecord::alwaysRemove;
    decision.outcome = remove ? UserOutcome::marked : UserOutcome::exempt;
    return remove ? Verdict::remove : Verdict::keep;
  }
  pass.days = lastCall == 0 ? 0 : lastCallAge(state, lastCall & 0xFFFF);
  decision.days = pass.days;
  if (!state.runErrorMessage.empty()) {
    decision.dateReadable = false;
    return Verdict::stop;
  }
  const int16_t calls = userRecord::callCount(record);
  const uint16_t level = userRecord::privilegeLevel(record);
  for (int r = 0; r < state.purgeRuleCount; ++r) {
    const PurgeRule& rule = state.purgeRules[static_cast<size_t>(r)];
    if (rule.callLimit > calls && rule.accessLevel == level && pass.days >= rule.daysLapsed) {
      decision.outcome = UserOutcome::removedByRule;
      decision.rule = r + 1;
      return Verdict::remove;
    }
  }
  return Verdict::keep;
}

// The results a removal leaves in the run state, counted while judging.
void countRemoval(RunState& state, std::span<const uint8_t> fields) {
  state.purgedCount += 1;
  const int16_t slot = userRecord::lastReadSlot(fields);
  if (slot > 0) state.purgedSlots.push_back(slot);
}

void countKept(RunState& state, std::span<const uint8_t> fields) {
  KeptName kept{};
  std::copy_n(fields.begin(), keptNameLength, kept.begin());
  state.keptUserNames.push_back(kept);
  const int16_t slot = userRecord::lastReadSlot(fields);
  if (slot > state.highestKeptSlot) state.highestKeptSlot = slot;
}

void saveRemovedRecord(Pass& pass, std::span<uint8_t> record, std::span<uint8_t> fields) {
  if (!pass.savedWriter) return;
  // The saved copy points at no extension entry: the entry does not survive the rebuild.
  userRecord::setExtOffset(fields, 0);
  pass.savedWriter->write(record);
}

void openExtensionFiles(Pass& pass) {
  ExtensionRebuild& extension = pass.extension;
  removeIfPresent(pass.files, pass.names.newExtension);
  extension.oldFile = pass.files.open(pass.names.extension, OpenMode::read);
  extension.reader.emplace(*extension.oldFile);
  extension.newFile =
      pass.files.open(pass.names.newExtension, OpenMode::create, pass.names.extension);
  extension.writer.emplace(*extension.newFile);
  extension.writer->write(extensionHeader);
}

// Copies the entry at `offset` to the new extension file when it belongs to `slot` and is whole
// enough to be believed; returns its offset in the new file, or 0 when it is taken as absent.
int32_t carryExtensionEntry(ExtensionRebuild& extension, int32_t offset, int16_t slot) {
  const uint64_t at = static_cast<uint64_t>(offset);
  std::array<uint8_t, extensionEntryHead> head{};
  extension.reader->readAt(at, head);
  const int16_t entrySlot = getI16(head, 0);
  const int16_t length = getI16(head, 2);
  if (at + 1 >= extension.reader->length() || length < 0 || length >= extensionLengthLimit ||
      entrySlot != slot) {
    return 0;
  }
  std::array<uint8_t, extensionLengthLimit> data{};
  std::span<uint8_t> body = std::span(data).first(static_cast<size_t>(length));
  extension.reader->readAt(at + extensionEntryHead, body);  // missing bytes read as 0
  const auto newOffset = static_cast<int32_t>(extension.writer->written());
  extension.writer->write(head);
  extension.writer->write(body);
  return newOffset;
}

void keepUser(Pass& pass, std::span<uint8_t> record, std::span<uint8_t> fields) {
  const int16_t slot = userRecord::lastReadSlot(fields);
  const int32_t offset = userRecord::extOffset(fields);
  if (offset > 0 && pass.extensionPresent) {
    if (!pass.extension.seen()) openExtensionFiles(pass);
    userRecord::setExtOffset(fields, carryExtensionEntry(pass.extension, offset, slot));
  }
  pass.newUserWriter->write(record);
}

// The two stops that refuse the user file as it stands; shown and logged, and a failed run.
bool refuse(Pass& pass, std::string_view message) {
  recordStop(pass.state, message, pass.names.userFile);
  showStatus(pass.state, message);
  writeLog(pass.state, message);
  runStopsHere(pass.state, std::string(trimTrailingBlanks(message)), failedExit);
  return false;  // no records to judge, in a preview as well
}

// Writes out what is buffered and closes; a file that is to replace a live one is first made
// durable, so the renames never expose a file that a power loss could still take back.
void finishWriting(File& file, BufferedWriter& writer, bool durable) {
  writer.flush();
  if (durable) file.sync();
  file.close();
}

// Closes every file and, after a purge, puts the new files in place of the old ones.
void finishPass(Pass& pass) {
  RunState& state = pass.state;
  const bool purged = state.purgedCount > 0;
  ExtensionRebuild& extension = pass.extension;
  uint64_t oldExtensionLength = 0;
  if (extension.seen()) oldExtensionLength = extension.oldFile->length();

  pass.userFile->close();
  finishWriting(*pass.newUserFile, *pass.newUserWriter, purged);
  if (pass.savedFile) finishWriting(*pass.savedFile, *pass.savedWriter, purged);
  if (extension.seen()) {
    extension.oldFile->close();
    finishWriting(*extension.newFile, *extension.writer, purged);
  }

  const PurgeNames& names = pass.names;
  if (purged) {
    replaceWithBackup(pass.files, {names.userFile, names.userBackup, names.newUserFile});
    state.userFileReplaced = true;
    if (extension.seen()) {
      // A new file of the header alone holds nothing worth installing.
      replaceWithBackup(pass.files, {names.extension, names.extensionBackup, names.newExtension},
                        oldExtensionLength > extensionHeader.size());
    }
  }
  // Whatever work file was not installed goes now.
  if (extension.seen()) {
    removeIfPresent(pass.files, names.newUserFile);
    removeIfPresent(pass.files, names.newExtension);
  }
  writeLog(state, "Purged " + std::to_string(state.purgedCount) + " of " +
                      std::to_string(state.recordCount) + " Records");
}

// Reads every record from byte 0 and judges it, recording each decision; false when an invalid
// date stops the pass (a preview notes that stop and goes on).
bool judgeRecords(Pass& pass, size_t stride, uint64_t count, Judged& judged) {
  RunState& state = pass.state;
  SequentialReader reader(*pass.userFile);
  judged.records.resize(static_cast<size_t>(count) * stride);
  judged.verdicts.reserve(static_cast<size_t>(count));
  judged.shownDays.reserve(static_cast<size_t>(count));
  state.userDecisions.reserve(static_cast<size_t>(count));
  bool dateStopNoted = false;
  for (uint64_t i = 0; i < count; ++i) {
    progressTick(state, recordsPerTick);
    const std::span<uint8_t> record =
        std::span(judged.records).subspan(static_cast<size_t>(i) * stride, stride);
    // A file that shrank under the pass must not turn into records of zeros.
    if (reader.read(record) != stride) fail(code::inputPastEnd);
    const std::span<const uint8_t> fields = record.first(userRecord::size);
    UserDecision& decision = state.userDecisions.emplace_back();
    decision.recordNumber = static_cast<int32_t>(i + 1);
    decision.name = userRecord::name(fields);
    decision.level = userRecord::privilegeLevel(fields);
    decision.calls = userRecord::callCount(fields);
    decision.lastCall = userRecord::lastCall(fields);
    Verdict verdict = judge(pass, fields, decision);
    if (verdict == Verdict::stop) {
      if (dateStopNoted) {
        state.runErrorMessage.clear();
      } else {
        dateStopNoted = true;
        if (runStopsHere(state, state.runErrorMessage + std::string(occurredSuffix), failedExit)) {
          return false;
        }
        state.runErrorMessage.clear();
      }
      verdict = Verdict::keep;  // the preview judges on; a run has stopped
    }
    if (verdict == Verdict::remove) {
      countRemoval(state, fields);
    } else {
      countKept(state, fields);
    }
    judged.verdicts.push_back(verdict);
    // A user removed by hand was not judged by the rules: the line shows the user's own age.
    judged.shownDays.push_back(decision.days);
  }
  return true;
}

// With PURGELIMIT set, a pass that would remove more than that share of the records stops before
// anything is created or logged as removed. Exactly the limit is allowed.
bool overPurgeLimit(RunState& state) {
  if (state.purgeLimit == 0) return false;
  state.purgeLimitChecked = true;
  state.overPurgeLimit =
      int64_t{state.purgedCount} * 100 > int64_t{state.purgeLimit} * state.recordCount;
  if (!state.overPurgeLimit) return false;
  constexpr std::string_view message = "Purge Aborted - Over PurgeLimit";
  showStatus(state, message);
  writeLog(state, message);
  writeLog(state, "Would Purge " + std::to_string(state.purgedCount) + " of " +
                      std::to_string(state.recordCount) + " Records");
  return runStopsHere(state, std::string(message), failedExit);
}

// Logs each removal and writes every record where its verdict sends it.
void writeRecords(Pass& pass, size_t stride, Judged& judged) {
  for (size_t i = 0; i < judged.verdicts.size(); ++i) {
    const std::span<uint8_t> record = std::span(judged.records).subspan(i * stride, stride);
    const std::span<uint8_t> fields = record.first(userRecord::size);
    if (judged.verdicts[i] == Verdict::remove) {
      writeLog(pass.state, removalLine(fields, judged.shownDays[i]));
      saveRemovedRecord(pass, record, fields);
    } else {
      keepUser(pass, record, fields);
    }
  }
}

// Whatever stops the pass, the saved-record file keeps every removed record appended before the
// stop, as if each had been written at once (the work files' buffers are of no use and are
// dropped). A failure of this last write must not hide the one that stopped the pass.
void keepSavedRecords(Pass& pass) {
  if (!pass.savedWriter) return;
  try {
    pass.savedWriter->flush();
  } catch (const StepFailure&) {
  }
}

bool runPass(RunState& state) {
  Pass pass(state);
  FileSystem& files = pass.files;
  const PurgeNames& names = pass.names;
  pass.extensionPresent = files.exists(names.extension);

  advanceStatusBox(state);
  showStatus(state, "Processing: " + names.userFile);
  if (!files.exists(names.userFile)) {
    const std::string message = names.userFile + " NOT Found";
    showStatus(state, message);
    recordStop(state, message, names.userFile);
    runStopsHere(state, message, failedExit);
    return false;  // nothing to judge, in a preview as well
  }
  if (activeNodePresent(state)) {
    constexpr std::string_view message = "Active File Found - Purge Later";
    showStatus(state, message);
    if (runStopsHere(state, std::string(message), nodeActiveExit)) return false;
  }

  pass.userFile = files.open(names.userFile, OpenMode::read);

  // The first record declares the record length of the whole file.
  std::array<uint8_t, userRecord::size> first{};
  pass.userFile->readAt(0, first.data(), first.size());
  const size_t stride = userRecord::recordUnitBytes * userRecord::recordUnits(first);
  if (stride < userRecord::size) return refuse(pass, "User Data Base Error             ");
  const uint64_t count = pass.userFile->length() / stride;
  state.recordCount = static_cast<int>(std::min<uint64_t>(count, INT32_MAX));
  if (count > static_cast<uint64_t>(maxUserRecords)) {
    return refuse(pass, "Purge Aborted - Data Base Exceeds 4500 Users");
  }

  // Every record is judged before anything is created, written or logged as removed.
  Judged judged;
  if (!judgeRecords(pass, stride, count, judged)) return false;
  if (overPurgeLimit(state)) return false;

  pass.newUserFile = files.open(names.newUserFile, OpenMode::create, names.userFile);
  if (!state.savePurgedRecords.empty()) {
    pass.savedFile = files.open(names.savedRecords, OpenMode::append, names.userFile);
  }
  pass.newUserWriter.emplace(*pass.newUserFile);
  if (pass.savedFile) pass.savedWriter.emplace(*pass.savedFile, pass.savedFile->length());
  try {
    writeRecords(pass, stride, judged);
    finishPass(pass);
  } catch (...) {
    keepSavedRecords(pass);
    throw;
  }
  return true;
}

}  // namespace

bool purgeUsers(RunState& state) {
  LocationScope here{2004};
  try {
    return runPass(state);
  } catch (const StepFailure& failure) {
    recordFailure(state, failure);
  } catch (const std::bad_alloc&) {
    recordFailure(state, StepFailure{code::outOfMemory, 2004});
  }
  return false;
}

}  // namespace keldran
