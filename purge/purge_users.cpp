#include "purge/purge_users.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "io/bytes.h"
#include "io/failure.h"
#include "io/replace_file.h"
#include "io/stream.h"
#include "io/text.h"
#include "log/run_stop.h"
#include "log/write_log.h"
#include "purge/user_record.h"
#include "run/active_node.h"
#include "run/packed_date.h"
#include "run/safety.h"
#include "run/status.h"
#include "run/step.h"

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
  Pass(Run& run, const Settings& settings, PurgeResult& result)
      : run(run),
        settings(settings),
        result(result),
        files(run.host.files),
        names(purgeNames(settings.userFileBase)) {}

  Run& run;
  const Settings& settings;
  PurgeResult& result;
  FileSystem& files;
  PurgeNames names;
  bool extensionPresent = false;
  std::unique_ptr<File> newUserFile;
  std::optional<BufferedWriter> newUserWriter;
  ExtensionRebuild extension;
  // The failure of the first date that could not be read, which ends a run's pass.
  std::optional<StepFailure> dateFailure;
};

enum class Verdict { keep, remove, stop };

// The removal line's fields have fixed widths: the name keeps its first 30 characters and each
// number its last digits.
std::string fittedNumber(int64_t value, size_t width) {
  return rightAligned(lastCharacters(std::to_string(value), width), width);
}

std::string removalLine(std::span<const uint8_t> record, int32_t days) {
  return "  Del: " + printableText(leftAligned(userRecord::name(record).substr(0, 30), 30)) +
         fittedNumber(days, 4) + " days " + fittedNumber(userRecord::privilegeLevel(record), 5) +
         " Lev";
}

// userState overrides the rules; otherwise the first rule that matches removes. The age is taken
// for every user the rules judge, and an invalid date stops the pass (its failure is kept in
// the pass). `decision` gets the outcome.
Verdict judge(Pass& pass, std::span<const uint8_t> record, UserDecision& decision) {
  PurgeResult& result = pass.result;
  const uint16_t userState = userRecord::userState(record);
  const uint32_t lastCall = userRecord::lastCall(record);
  const LocalTime now = pass.run.host.clock.now();
  if (userState == userRecord::alwaysRemove || userState == userRecord::alwaysKeep) {
    // The rules take no age here; the decision still shows the user's own.
    const std::optional<int32_t> own = lastCall == 0 ? 0 : callAgeIfValid(now, lastCall & 0xFFFF);
    decision.days = own.value_or(0);
    decision.dateReadable = own.has_value();
    const bool remove = userState == userRecord::alwaysRemove;
    decision.outcome = remove ? UserOutcome::marked : UserOutcome::exempt;
    return remove ? Verdict::remove : Verdict::keep;
  }
  int32_t days = 0;
  if (lastCall != 0) {
    try {
      days = callAge(now, lastCall & 0xFFFF);
      result.lastAgeJudged = days;
    } catch (const StepFailure& failure) {
      // The decision keeps the age judged before, which the report does not show for it.
      decision.days = result.lastAgeJudged;
      decision.dateReadable = false;
      if (!pass.dateFailure) pass.dateFailure = failure;
      return Verdict::stop;
    }
  }
  decision.days = days;
  const int16_t calls = userRecord::callCount(record);
  const uint16_t level = userRecord::privilegeLevel(record);
  const Settings& settings = pass.settings;
  for (int r = 0; r < settings.purgeRuleCount; ++r) {
    const PurgeRule& rule = settings.purgeRules[static_cast<size_t>(r)];
    if (rule.callLimit > calls && rule.accessLevel == level && days >= rule.daysLapsed) {
      decision.outcome = UserOutcome::removedByRule;
      decision.rule = r + 1;
      return Verdict::remove;
    }
  }
  return Verdict::keep;
}

// Judges every record and keeps the results, and each user's decision, in the purge result;
// touches no file. A date that cannot be read stops a run there; a preview notes that stop once
// and judges on, keeping such users.
Judgement judgeRecords(Pass& pass, UserFileImage& image) {
  Run& run = pass.run;
  PurgeResult& result = pass.result;
  Judgement judgement;
  judgement.removed.reserve(static_cast<size_t>(image.count));
  judgement.days.reserve(static_cast<size_t>(image.count));
  result.userDecisions.reserve(static_cast<size_t>(image.count));
  bool dateStopNoted = false;
  for (uint64_t i = 0; i < image.count; ++i) {
    progressTick(run, recordsPerTick);
    const std::span<const uint8_t> fields = image.record(i).first(userRecord::size);
    UserDecision& decision = result.userDecisions.emplace_back();
    decision.recordNumber = static_cast<int32_t>(i + 1);
    decision.name = userRecord::name(fields);
    decision.level = userRecord::privilegeLevel(fields);
    decision.calls = userRecord::callCount(fields);
    decision.lastCall = userRecord::lastCall(fields);
    Verdict verdict = judge(pass, fields, decision);
    if (verdict == Verdict::stop) {
      if (!dateStopNoted) {
        dateStopNoted = true;
        if (!run.previewing) {
          judgement.stopped = true;
          break;
        }
        recordFailure(run, *pass.dateFailure);
        goOnPastFailure(run, pass.settings);
      }
      verdict = Verdict::keep;  // the preview judges on; a run has stopped
    }
    const bool removed = verdict == Verdict::remove;
    judgement.removed.push_back(removed);
    // A user removed by hand was not judged by the rules: the line shows the user's own age.
    judgement.days.push_back(decision.days);
    const int16_t slot = userRecord::lastReadSlot(fields);
    if (removed) {
      result.purgedCount += 1;
      if (slot > 0) result.purgedSlots.push_back(slot);
    } else {
      KeptName kept{};
      std::copy_n(fields.begin(), keptNameLength, kept.begin());
      result.keptUserNames.push_back(kept);
      if (slot > result.highestKeptSlot) result.highestKeptSlot = slot;
    }
  }
  return judgement;
}

// With PURGELIMIT set, a pass that would remove more than that share of the records stops before
// anything is created or logged as removed. Exactly the limit is allowed.
bool overPurgeLimit(Pass& pass) {
  const Settings& settings = pass.settings;
  PurgeResult& result = pass.result;
  if (settings.purgeLimit == 0) return false;
  result.purgeLimitChecked = true;
  result.overPurgeLimit =
      int64_t{result.purgedCount} * 100 > int64_t{settings.purgeLimit} * result.recordCount;
  if (!result.overPurgeLimit) return false;
  const bool stops = stopRun(pass.run, settings,
                             {.message = "Purge Aborted - Over PurgeLimit",
                              .report = Report::showThenLog,
                              .previewGoesOn = true});
  writeLog(pass.run, settings,
           "Would Purge " + std::to_string(result.purgedCount) + " of " +
               std::to_string(result.recordCount) + " Records");
  return stops;
}

// What the pass logs once it is done: a removal line per removed user, in file order, and the
// count. Logged only after the user file was replaced, so the log never names as removed a user
// who is still there.
std::vector<std::string> passLines(Pass& pass, UserFileImage& image, const Judgement& judgement) {
  std::vector<std::string> lines;
  lines.reserve(static_cast<size_t>(pass.result.purgedCount) + 1);
  for (size_t i = 0; i < judgement.removed.size(); ++i) {
    if (!judgement.removed[i]) continue;
    lines.push_back(removalLine(image.record(i).first(userRecord::size), judgement.days[i]));
  }
  lines.push_back("Purged " + std::to_string(pass.result.purgedCount) + " of " +
                  std::to_string(pass.result.recordCount) + " Records");
  return lines;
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

// The stops that refuse the user file as it stands; shown and logged, and a failed run. There
// are no records to judge, in a preview as well.
StepEnd refuse(Pass& pass, std::string_view message) {
  stopRun(pass.run, pass.settings,
          {.message = message, .report = Report::showThenLog, .about = pass.names.userFile});
  return StepEnd::stopped;
}

// The stop for a BBS node that is running, when there is one: a run purges later, a preview
// goes on. True when the pass must end here.
bool stopsForActiveNode(Pass& pass) {
  if (!activeNodePresent(pass.files, pass.settings)) return false;
  return stopRun(pass.run, pass.settings,
                 {.message = "Active File Found - Purge Later",
                  .exitCode = nodeActiveExit,
                  .previewGoesOn = true});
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
  warnOfGroupChange(pass.run, names.userFile);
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
  if (extension.installWork) warnOfGroupChange(pass.run, names.extension);
  replaceWithBackups(pass.files, {users, extension}, &installed);
}

// Everything after judging: the work files, the second look for a node, the saved records and
// the replacement. Whatever stops or fails here leaves the old files live and no work file that
// the pass made.
bool installPass(Pass& pass, UserFileImage& image, const Judgement& judgement) {
  SavedRecords saved;
  bool installed = false;
  try {
    writeWorkFiles(pass, image, judgement);
    if (stopsForActiveNode(pass)) {
      removeWorkFiles(pass);
      return false;
    }
    if (pass.settings.savePurgedRecords) saveRemovedRecords(pass, image, judgement, saved);
    replaceUserFiles(pass, installed);
    pass.run.outcome.userFileReplaced = true;
    if (saved.file) saved.file->close();
  } catch (...) {
    if (!installed) withdrawSavedRecords(pass, saved);
    removeWorkFiles(pass);
    throw;
  }
  return true;
}

StepEnd runPass(Pass& pass) {
  Run& run = pass.run;
  const Settings& settings = pass.settings;
  PurgeResult& result = pass.result;
  FileSystem& files = pass.files;
  const PurgeNames& names = pass.names;

  advanceStatusBox(run);
  // A run holds the lock once; a pass made again in the same run keeps it. A preview only
  // learns whether another run holds it, and lets go at once.
  DirectoryLock lock =
      result.lock.hold ? std::move(result.lock) : files.lockDirectory(names.userFile);
  if (lock.kind == DirectoryLock::Kind::heldElsewhere &&
      stopRun(run, settings,
              {.message = "Keldran Already Running - Purge Later",
               .exitCode = nodeActiveExit,
               .report = Report::showThenLog,
               .previewGoesOn = true})) {
    return StepEnd::stopped;
  }
  if (lock.kind == DirectoryLock::Kind::unsupported && !run.previewing) {
    warn(run,
         "the file system cannot lock the user file's directory, so this run is not "
         "protected against a second one at the same time");
  }
  if (!run.previewing) result.lock = std::move(lock);

  pass.extensionPresent = files.exists(names.extension);
  showStatus(run, "Processing: " + printableText(names.userFile));
  if (!files.exists(names.userFile)) {
    // Nothing to judge, in a preview as well.
    stopRun(run, settings,
            {.message = printableText(names.userFile) + " NOT Found", .about = names.userFile});
    return StepEnd::stopped;
  }
  if (stopsForActiveNode(pass)) return StepEnd::stopped;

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
    result.recordCount = static_cast<int>(std::min<uint64_t>(image.count, INT32_MAX));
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
  if (!judgement.stopped && overPurgeLimit(pass)) return StepEnd::stopped;
  // The date that could not be read ends a run's pass as its failure, before anything is logged
  // as removed.
  if (judgement.stopped) throw *pass.dateFailure;
  const std::vector<std::string> lines = passLines(pass, image, judgement);
  if (result.purgedCount > 0 && !installPass(pass, image, judgement)) return StepEnd::stopped;
  writeLogLines(run, settings, lines);
  return StepEnd::ok;
}

}  // namespace

StepEnd purgeUsers(Run& run, const Settings& settings, PurgeResult& result) {
  return runStep(run, Location::purgePass, [&] {
    Pass pass(run, settings, result);
    return runPass(pass);
  });
}

}  // namespace keldran
