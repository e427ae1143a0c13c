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
#include "purge/user_record.h"
#include "run/active_node.h"
#include "run/error_text.h"
#include "run/last_call_age.h"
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
// for every user the rules judge, and an invalid date stops the pass.
Verdict judge(Pass& pass, std::span<const uint8_t> record) {
  const uint16_t userState = userRecord::userState(record);
  if (userState == userRecord::alwaysRemove) return Verdict::remove;
  if (userState == userRecord::alwaysKeep) return Verdict::keep;
  RunState& state = pass.state;
  const uint32_t lastCall = userRecord::lastCall(record);
  pass.days = lastCall == 0 ? 0 : lastCallAge(state, lastCall & 0xFFFF);
  if (!state.runErrorMessage.empty()) return Verdict::stop;
  const int16_t calls = userRecord::callCount(record);
  const uint16_t level = userRecord::privilegeLevel(record);
  for (int r = 0; r < state.purgeRuleCount; ++r) {
    const PurgeRule& rule = state.purgeRules[static_cast<size_t>(r)];
    if (rule.callLimit > calls && rule.accessLevel == level && pass.days >= rule.daysLapsed) {
      return Verdict::remove;
    }
  }
  return Verdict::keep;
}

void removeUser(Pass& pass, std::span<uint8_t> record, std::span<uint8_t> fields) {
  RunState& state = pass.state;
  writeLog(state, removalLine(fields, pass.days));
  state.purgedCount += 1;
  if (pass.savedWriter) {
    // The saved copy points at no extension entry: the entry does not survive the rebuild.
    userRecord::setExtOffset(fields, 0);
    pass.savedWriter->write(record);
  }
  const int16_t slot = userRecord::lastReadSlot(fields);
  if (slot > 0) state.purgedSlots.push_back(slot);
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
  RunState& state = pass.state;
  KeptName kept{};
  std::copy_n(fields.begin(), keptNameLength, kept.begin());
  state.keptUserNames.push_back(kept);
  const int16_t slot = userRecord::lastReadSlot(fields);
  const int32_t offset = userRecord::extOffset(fields);
  if (offset > 0 && pass.extensionPresent) {
    if (!pass.extension.seen()) openExtensionFiles(pass);
    userRecord::setExtOffset(fields, carryExtensionEntry(pass.extension, offset, slot));
  }
  pass.newUserWriter->write(record);
  if (slot > state.highestKeptSlot) state.highestKeptSlot = slot;
}

// The two stops that refuse the user file as it stands; shown and logged, and a failed run.
bool refuse(Pass& pass, std::string_view message) {
  showStatus(pass.state, message);
  writeLog(pass.state, message);
  pass.state.exitCode = failedExit;
  return false;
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

// Reads every record from byte 0 and removes or keeps it; false when an invalid date stops
// the pass.
bool judgeRecords(Pass& pass, size_t stride, uint64_t count) {
  SequentialReader reader(*pass.userFile);
  std::vector<uint8_t> record(stride);
  const std::span<uint8_t> fields = std::span(record).first(userRecord::size);
  for (uint64_t i = 0; i < count; ++i) {
    progressTick(pass.state, recordsPerTick);
    // A file that shrank under the pass must not turn into records of zeros.
    if (reader.read(record) != stride) fail(code::inputPastEnd);
    switch (judge(pass, fields)) {
      case Verdict::stop:
        return false;
      case Verdict::remove:
        removeUser(pass, record, fields);
        break;
      case Verdict::keep:
        keepUser(pass, record, fields);
        break;
    }
  }
  return true;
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
    showStatus(state, names.userFile + " NOT Found");
    state.exitCode = failedExit;
    return false;
  }
  if (activeNodePresent(state)) {
    showStatus(state, "Active File Found - Purge Later");
    state.exitCode = nodeActiveExit;
    return false;
  }

  pass.userFile = files.open(names.userFile, OpenMode::read);
  pass.newUserFile = files.open(names.newUserFile, OpenMode::create, names.userFile);
  if (!state.savePurgedRecords.empty()) {
    pass.savedFile = files.open(names.savedRecords, OpenMode::append, names.userFile);
  }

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

  pass.newUserWriter.emplace(*pass.newUserFile);
  if (pass.savedFile) pass.savedWriter.emplace(*pass.savedFile, pass.savedFile->length());
  try {
    if (!judgeRecords(pass, stride, count)) {
      keepSavedRecords(pass);
      return false;
    }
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
