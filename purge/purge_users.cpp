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
#include "run/safety.h"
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
  uint64_t oldLength = 0;

  bool seen() const { return oldFile != nullptr; }
};

// The user file as read: every record, held in memory (at most 4500 of them).
struct UserFileImage {
  size_t stride = 0;
  uint64_t count = 0;
  std::vector<uint8_t> bytes;

  std::span<uint8_t> record(uint64_t i) {
    return std::span(bytes).subspan(static_cast<size_t>(i) * stride, stride);
  }
};

// What judging decided for each record, in file order, up to where judging stopped.
struct Judgement {
  std::vector<bool> removed;
  std::vector<int32_t> days;  // the age the removal line shows
  bool stopped = false;       // an invalid date stopped the pass
};

// Everything one pass has open, and what it has counted. Writers are declared after the files
// they write, so a failed pass drops their buffers before the files close.
struct Pass {
  explicit Pass(RunState& state)
      : state(state), files(state.host.files), names(purgeNames(state.userFileBase)) {}

  RunState& state;
  FileSystem& files;
  PurgeNames names;
  bool extensionPresent = false;
  std::unique_ptr<File> newUserFile;
  std::optional<BufferedWriter> newUserWriter;
  ExtensionRebuild extension;
  int32_t days = 0;  // age of the user most recently judged by the rules
};

enum class Verdict { keep, remove, stop };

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
  return "  Del: " + printableText(fitted(userRecord::name(record), 30)) +
         rightAligned(std::to_string(days), 4) + " days " +
         rightAligned(std::to_string(userRecord::privilegeLevel(record)), 5) + " Lev";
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

// Judges every record and keeps the results, and each user's decision, in the run state;
// touches no file. A date that cannot be read stops a run there; a preview notes that stop once
// and judges on, keeping such users.
Judgement judgeRecords(Pass& pass, UserFileImage& image) {
  RunState& state = pass.state;
  Judgement judgement;
  judgement.removed.reserve(static_cast<size_t>(image.count));
  judgement.days.reserve(static_cast<size_t>(image.count));
  state.userDecisions.reserve(static_cast<size_t>(image.count));
  bool dateStopNoted = false;
  for (uint64_t i = 0; i < image.count; ++i) {
    progressTick(state, recordsPerTick);
    const std::span<const uint8_t> fields = image.record(i).first(userRecord::size);
    UserDecision& decision = state.userDecisions.emplace_back();
    decision.recordNumber = static_cast<int32_t>(i + 1);
    decision.name = userRecord::name(fields);
    decision.level = userRecord::privilegeLevel(fields);
    decision.calls = userRecord::callCount(fields);
    decision.lastCall = userRecord::lastCall(fields);
    Verdict verdict = judge(pass, fields, decision);
    if (verdict == Verdict::stop) {
      if (!dateStopNoted) {
        dateStopNoted = true;
        if (!state.previewing) {
          judgement.stopped = true;
          break;
        }
        runStopsHere(state, state.runErrorMessage + std::string(occurredSuffix), failedExit);
      }
      state.runErrorMessage.clear();
      verdict = Verdict::keep;  // the preview judges on; a run has stopped
    }
    const bool removed = verdict == Verdict::remove;
    judgement.removed.push_back(removed);
    // A user removed by hand was not judged by the rules: the line shows the user's own age.
    judgement.days.push_back(decision.days);
    const int16_t slot = userRecord::lastReadSlot(fields);
    if (removed) {
      state.purgedCount += 1;
      if (slot > 0) state.purgedSlots.push_back(slot);
    } else {
      KeptName kept{};
      std::copy_n(fields.begin(), keptNameLength, kept.begin());
      state.keptUserNames.push_back(kept);
      if (slot > state.highestKeptSlot) state.highestKeptSlot = slot;
    }
  }
  return judgement;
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

void logRemovals(Pass& pass, UserFileImage& image, const Judgement& judgement) {
  for (size_t i = 0; i < judgement.removed.size(); ++i) {
    if (!judgement.removed[i]) continue;
    writeLog(pass.state, removalLine(image.record(i).first(userRecord::size), judgement.days[i]));
  }
}

void openExtensionFiles(Pass& pass) {
  ExtensionRebuild& extension = pass.extension;
  removeIfPresent(pass.files, pass.names.newExtension);
  extension.oldFile = pass.files.open(pass.names.extension, OpenMode::read);
  extension.oldLength = extension.oldFile->length();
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

void writeKeptUser(Pass& pass, std::span<uint8_t> record) {
  const std::span<uint8_t> fields = record.first(userRecord::size);
  const int16_t slot = userRecord::lastReadSlot(fields);
  const int32_t offset = userRecord::extOffset(fields);
  if (offset > 0 && pass.extensionPresent) {
    if (!pass.extension.seen()) openExtensionFiles(pass);
    userRecord::setExtOffset(fields, carryExtensionEntry(pass.extension, offset, slot));
  }
  pass.newUserWriter->write(record);
}

// The stops that refuse the user file as it stands; shown and logged, and a failed run.
bool refuse(Pass& pass, std::string_view message) {
  showStatus(pass.state, message);
  writeLog(pass.state, message);
  runStopsHere(pass.state, std::string(trimTrailingBlanks(message)), failedExit,
               pass.names.userFile);
  return false;  // no records to judge, in a preview as well
}

// Writes out what is buffered, makes it durable (the replacement must never expose a file that a
// power loss could still take back) and closes.
void finishWriting(File& file, BufferedWriter& writer) {
  writer.flush();
  file.sync();
  file.close();
}

// Writes the new user file (and the new extension file) from the kept records, complete and
// durable.
void writeWorkFiles(Pass& pass, UserFileImage& image, const Judgement& judgement) {
  removeIfPresent(pass.files, pass.names.newUserFile);
  pass.newUserFile = pass.files.open(pass.names.newUserFile, OpenMode::create, pass.names.userFile);
  pass.newUserWriter.emplace(*pass.newUserFile);
  for (uint64_t i = 0; i < image.count; ++i) {
    if (!judgement.removed[static_cast<size_t>(i)]) writeKeptUser(pass, image.record(i));
  }
  finishWriting(*pass.newUserFile, *pass.newUserWriter);
  ExtensionRebuild& extension = pass.extension;
  if (extension.seen()) {
    extension.oldFile->close();
    finishWriting(*extension.newFile, *extension.writer);
  }
}

// The saved-record file as it was before the pass added to it, so a pass that ends with the old
// user file live can take its records back out.
struct SavedRecords {
  std::unique_ptr<File> file;
  bool created = false;
  uint64_t oldLength = 0;
};

// Appends every removed record, in one write, and makes it durable.
void saveRemovedRecords(Pass& pass, UserFileImage& image, const Judgement& judgement,
                        SavedRecords& saved) {
  std::vector<uint8_t> removed;
  for (uint64_t i = 0; i < image.count; ++i) {
    if (!judgement.removed[static_cast<size_t>(i)]) continue;
    std::span<uint8_t> record = image.record(i);
    // The saved copy points at no extension entry: the entry does not survive the rebuild.
    userRecord::setExtOffset(record.first(userRecord::size), 0);
    removed.insert(removed.end(), record.begin(), record.end());
  }
  saved.created = !pass.files.entryExists(pass.names.savedRecords);
  saved.file = pass.files.open(pass.names.savedRecords, OpenMode::append, pass.names.userFile);
  saved.oldLength = saved.file->length();
  saved.file->writeAt(saved.oldLength, removed.data(), removed.size());
  saved.file->sync();
}

// Takes the records of this pass back out of the saved-record file.
void withdrawSavedRecords(Pass& pass, SavedRecords& saved) {
  if (!saved.file) return;
  try {
    if (saved.created) {
      saved.file->close();
      pass.files.remove(pass.names.savedRecords);
    } else {
      saved.file->truncate(saved.oldLength);
      saved.file->close();
    }
  } catch (const StepFailure&) {
  }
  saved.file.reset();
}

// Deletes the work files of the pass; they are of no use once it stops. A new extension file
// that the pass did not make is a left-over it leaves as it is.
void removeWorkFiles(Pass& pass) {
  pass.newUserWriter.reset();
  pass.newUserFile.reset();
  ExtensionRebuild& extension = pass.extension;
  const bool madeNewExtension = extension.newFile != nullptr;
  extension.writer.reset();
  extension.reader.reset();
  extension.newFile.reset();
  extension.oldFile.reset();
  discardWorkFile(pass.files, pass.names.newUserFile);
  if (madeNewExtension) discardWorkFile(pass.files, pass.names.newExtension);
}

// Replaces the user file (and the extension file) with the work files, the two together.
void replaceUserFiles(Pass& pass, bool& installed) {
  const PurgeNames& names = pass.names;
  const ReplacementNames users{names.userFile, names.userBackup, names.newUserFile};
  warnOfGroupChange(pass.state, names.userFile);
  if (!pass.extension.seen()) {
    replaceWithBackups(pass.files, {users}, &installed);
    return;
  }
  // A new file of the header alone holds nothing worth installing. It goes before the live
  // files change, so that deleting it can only fail while the old files are still live.
  const bool installExtension = pass.extension.oldLength > extensionHeader.size();
  if (!installExtension) removeIfPresent(pass.files, names.newExtension);
  const ReplacementNames extension{names.extension, names.extensionBackup, names.newExtension,
                                   installExtension};
  if (extension.installWork) warnOfGroupChange(pass.state, names.extension);
  replaceWithBackups(pass.files, {users, extension}, &installed);
}

// Everything after judging: the work files, the second look for a node, the saved records and
// the replacement. Whatever stops or fails here leaves the old files live and no work file that
// the pass made.
bool installPass(Pass& pass, UserFileImage& image, const Judgement& judgement) {
  RunState& state = pass.state;
  SavedRecords saved;
  bool installed = false;
  try {
    writeWorkFiles(pass, image, judgement);
    if (activeNodePresent(state)) {
      constexpr std::string_view message = "Active File Found - Purge Later";
      showStatus(state, message);
      if (runStopsHere(state, std::string(message), nodeActiveExit)) {
        removeWorkFiles(pass);
        return false;
      }
    }
    if (!state.savePurgedRecords.empty()) saveRemovedRecords(pass, image, judgement, saved);
    replaceUserFiles(pass, installed);
    state.userFileReplaced = true;
    if (saved.file) saved.file->close();
  } catch (...) {
    if (!installed) withdrawSavedRecords(pass, saved);
    removeWorkFiles(pass);
    throw;
  }
  return true;
}

bool runPass(RunState& state) {
  Pass pass(state);
  FileSystem& files = pass.files;
  const PurgeNames& names = pass.names;

  advanceStatusBox(state);
  // A run holds the lock once; a pass made again in the same run keeps it. A preview only
  // learns whether another run holds it, and lets go at once.
  DirectoryLock lock = state.userDirectoryLock.hold ? std::move(state.userDirectoryLock)
                                                    : files.lockDirectory(names.userFile);
  if (lock.kind == DirectoryLock::Kind::heldElsewhere) {
    constexpr std::string_view running = "Keldran Already Running - Purge Later";
    showStatus(state, running);
    writeLog(state, running);
    if (runStopsHere(state, std::string(running), nodeActiveExit)) return false;
  }
  if (lock.kind == DirectoryLock::Kind::unsupported && !state.previewing) {
    warn(state,
         "the file system cannot lock the user file's directory, so this run is not "
         "protected against a second one at the same time");
  }
  if (!state.previewing) state.userDirectoryLock = std::move(lock);

  pass.extensionPresent = files.exists(names.extension);
  showStatus(state, "Processing: " + printableText(names.userFile));
  if (!files.exists(names.userFile)) {
    const std::string message = printableText(names.userFile) + " NOT Found";
    showStatus(state, message);
    runStopsHere(state, message, failedExit, names.userFile);
    return false;  // nothing to judge, in a preview as well
  }
  if (activeNodePresent(state)) {
    constexpr std::string_view message = "Active File Found - Purge Later";
    showStatus(state, message);
    if (runStopsHere(state, std::string(message), nodeActiveExit)) return false;
  }

  UserFileImage image;
  {
    std::unique_ptr<File> userFile = files.open(names.userFile, OpenMode::read);
    // The first record declares the record length of the whole file.
    std::array<uint8_t, userRecord::size> first{};
    userFile->readAt(0, first.data(), first.size());
    image.stride = userRecord::recordUnitBytes * userRecord::recordUnits(first);
    constexpr std::string_view damaged = "User Data Base Error             ";
    if (image.stride < userRecord::size) return refuse(pass, damaged);
    const uint64_t length = userFile->length();
    // A file cut short inside a record would lose that user without a word.
    if (length % image.stride != 0) return refuse(pass, damaged);
    image.count = length / image.stride;
    state.recordCount = static_cast<int>(std::min<uint64_t>(image.count, INT32_MAX));
    if (image.count > static_cast<uint64_t>(maxUserRecords)) {
      return refuse(pass, "Purge Aborted - Data Base Exceeds 4500 Users");
    }
    image.bytes.resize(static_cast<size_t>(length));
    // A file that shrank under the pass must not turn into records of zeros.
    if (userFile->readAt(0, image.bytes.data(), image.bytes.size()) != length) {
      fail(code::inputPastEnd);
    }
    userFile->close();
  }

  const Judgement judgement = judgeRecords(pass, image);
  // Every record is judged before anything is created, written or logged as removed.
  if (!judgement.stopped && overPurgeLimit(state)) return false;
  logRemovals(pass, image, judgement);
  if (judgement.stopped) return false;
  if (state.purgedCount > 0 && !installPass(pass, image, judgement)) return false;
  writeLog(state, "Purged " + std::to_string(state.purgedCount) + " of " +
                      std::to_string(state.recordCount) + " Records");
  return true;
}

}  // namespace

bool purgeUsers(RunState& state) {
  LocationScope here{2004};
  // Each step starts from fresh directory listings, so files that appeared before it are seen.
  state.host.files.forgetListings();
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
