#include "purge/purge_users.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "io/bytes.h"
#include "io/dos_names.h"
#include "io/failure.h"
#include "io/record_codec.h"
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
#include "run/undo_data.h"
#include "run/warnings.h"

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

// The new extension file, built in memory from the old one (opened when the first kept user with
// an entry is met): at most one entry of fewer than 167 bytes for each of at most 4500 users.
struct ExtensionRebuild {
  std::unique_ptr<File> oldFile;
  std::optional<BlockReader> reader;
  uint64_t oldLength = 0;
  std::vector<uint8_t> bytes;  // the new file
  std::unique_ptr<File> newFile;
  bool seen = false;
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
  ExtensionRebuild extension;
  PassPlan plan;
  // The new user file's length and CRC, worked out before it is written.
  uint64_t newUsersLength = 0;
  uint32_t newUsersCrc = 0;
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
    decision.slot = userRecord::lastReadSlot(fields);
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

void openOldExtension(Pass& pass) {
  ExtensionRebuild& extension = pass.extension;
  extension.seen = true;
  extension.oldFile = pass.files.open(pass.names.extension, OpenMode::read);
  extension.oldLength = extension.oldFile->length();
  extension.reader.emplace(*extension.oldFile);
  extension.bytes.assign(extensionHeader.begin(), extensionHeader.end());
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
  const auto newOffset = static_cast<int32_t>(extension.bytes.size());
  extension.bytes.insert(extension.bytes.end(), head.begin(), head.end());
  extension.bytes.insert(extension.bytes.end(), body.begin(), body.end());
  return newOffset;
}

// Works out the new files before anything is made: each kept record gets its offset in the new
// extension file (in the image itself), the new extension file is built, and the new user
// file's length and CRC are taken, so that the journal can name them before they are written.
void prepareNewFiles(Pass& pass, UserFileImage& image, const Judgement& judgement) {
  ExtensionRebuild& extension = pass.extension;
  for (uint64_t i = 0; i < image.count; ++i) {
    if (judgement.removed[static_cast<size_t>(i)]) continue;
    const std::span<uint8_t> record = image.record(i);
    const std::span<uint8_t> fields = record.first(userRecord::size);
    const int32_t offset = userRecord::extOffset(fields);
    if (offset > 0 && pass.extensionPresent) {
      if (!extension.seen) openOldExtension(pass);
      const int16_t slot = userRecord::lastReadSlot(fields);
      userRecord::setExtOffset(fields, carryExtensionEntry(extension, offset, slot));
    }
    pass.newUsersCrc = crc32(record, pass.newUsersCrc);
    pass.newUsersLength += record.size();
  }
  if (extension.seen) {
    extension.reader.reset();
    extension.oldFile->close();
    extension.oldFile.reset();
  }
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
  const std::string marker = warnOfActiveNodes(pass.run, pass.settings);
  return stopRun(pass.run, pass.settings,
                 {.message = "Active File Found - Purge Later",
                  .exitCode = nodeActiveExit,
                  .previewGoesOn = true,
                  .hostFile = marker});
}

// Writes the new user file (and the new extension file, when it goes in) from the kept records,
// complete and durable: the replacement must never expose a file that a power loss could still
// take back.
void writeWorkFiles(Pass& pass, UserFileImage& image, const Judgement& judgement) {
  FileSystem& files = pass.files;
  const PurgeNames& names = pass.names;
  pass.newUserFile = files.open(names.newUserFile, OpenMode::create, names.userFile);
  {
    BufferedWriter writer(*pass.newUserFile);
    for (uint64_t i = 0; i < image.count; ++i) {
      if (!judgement.removed[static_cast<size_t>(i)]) writer.write(image.record(i));
    }
    writer.flush();
  }
  pass.newUserFile->sync();
  pass.newUserFile->close();
  ExtensionRebuild& extension = pass.extension;
  if (extension.seen && pass.plan.installExtension) {
    extension.newFile = files.open(names.newExtension, OpenMode::create, names.extension);
    extension.newFile->writeAt(0, extension.bytes.data(), extension.bytes.size());
    extension.newFile->sync();
    extension.newFile->close();
  }
}

// The records the pass removes, as the saved-record file keeps them: each pointing at no
// extension entry, since the entry does not survive the rebuild.
std::vector<uint8_t> savedCopies(UserFileImage& image, const Judgement& judgement) {
  std::vector<uint8_t> removed;
  for (uint64_t i = 0; i < image.count; ++i) {
    if (!judgement.removed[static_cast<size_t>(i)]) continue;
    const std::span<uint8_t> record = image.record(i);
    removed.insert(removed.end(), record.begin(), record.end());
    userRecord::setExtOffset(
        std::span(removed).subspan(removed.size() - record.size(), userRecord::size), 0);
  }
  return removed;
}

// Appends every removed record, in one write, and makes it durable.
void saveRemovedRecords(Pass& pass, const std::vector<uint8_t>& removed) {
  std::unique_ptr<File> saved =
      pass.files.open(pass.names.savedRecords, OpenMode::append, pass.names.userFile);
  saved->append(removed.data(), removed.size());
  saved->sync();
  saved->close();
}

// Replaces the user file (and the extension file) with the work files, the two together. The old
// backups are moved into the undo folder when the run keeps undo data.
void replaceUserFiles(Pass& pass, bool& installed) {
  const PurgeNames& names = pass.names;
  Run& run = pass.run;
  const ReplacementNames users{names.userFile, names.userBackup, names.newUserFile};
  const auto removeOld = [&](const std::string& backup) { disposeOf(run, backup, 'B'); };
  warnOfGroupChange(run, names.userFile);
  if (!pass.extension.seen) {
    replaceWithBackups(pass.files, {users}, &installed, {}, removeOld);
    noteReplaced(run, users);
  } else {
    // A new file of the header alone holds nothing worth installing: the old one only becomes
    // the backup.
    const ReplacementNames extension{names.extension, names.extensionBackup, names.newExtension,
                                     pass.plan.installExtension};
    if (extension.installWork) warnOfGroupChange(run, names.extension);
    replaceWithBackups(pass.files, {users, extension}, &installed, {}, removeOld);
    noteReplaced(run, users);
    noteReplaced(run, extension);
  }
  if (!pass.plan.moved.empty()) pass.files.syncDirectory(undoPathOf(run, "x"));
}

// What the pass is about to do, for the journal: the files as they are, the new ones by length
// and CRC, what goes into the undo folder, the lines it will log and the steps it leaves owed.
void planPass(Pass& pass, UserFileImage& image, const Judgement& judgement,
              const std::vector<std::string>& lines) {
  Run& run = pass.run;
  FileSystem& files = pass.files;
  const PurgeNames& names = pass.names;
  const Settings& settings = pass.settings;
  PassPlan& plan = pass.plan;
  ExtensionRebuild& extension = pass.extension;
  plan.stride = static_cast<uint32_t>(image.stride);
  plan.recordCount = static_cast<uint32_t>(image.count);
  for (size_t i = 0; i < judgement.removed.size(); ++i) {
    if (judgement.removed[i]) plan.removedRecords.push_back(static_cast<uint32_t>(i));
  }
  plan.purgedSlots = pass.result.purgedSlots;
  plan.newUsersLength = pass.newUsersLength;
  plan.newUsersCrc = pass.newUsersCrc;
  plan.extension = extension.seen;
  // The new extension file goes in only when the old one held more than its header.
  plan.installExtension = extension.seen && extension.oldLength > extensionHeader.size();
  plan.newExtensionLength = extension.bytes.size();
  plan.newExtensionCrc = crc32(extension.bytes);
  plan.oldExtensionLength = extension.oldLength;
  plan.saveRecords = settings.savePurgedRecords;
  plan.lines = lines;
  plan.oldUsers = files.identity(names.userFile).value_or(FileIdentity{});
  if (extension.seen) plan.oldExtension = files.identity(names.extension).value_or(FileIdentity{});
  if (plan.saveRecords) {
    const std::optional<FileIdentity> saved = files.identity(names.savedRecords);
    plan.savedRecordsExisted = saved.has_value();
    plan.savedRecordsLength = saved ? saved->length : 0;
    plan.savedRecordsAdded = static_cast<uint64_t>(pass.result.purgedCount) * image.stride;
  }
  if (!run.journal.enabled) return;
  if (!settings.logFile.empty()) {
    const std::optional<FileIdentity> log = files.identity(settings.logFile);
    plan.logLength = log ? log->length : 0;
  }
  if (keepsUndoData(run)) {
    std::vector<std::pair<std::string, char>> disposed = {{names.newUserFile, 'W'},
                                                          {names.userBackup, 'B'}};
    if (extension.seen) {
      disposed.push_back({names.newExtension, 'W'});
      disposed.push_back({names.extensionBackup, 'B'});
    }
    for (const auto& [path, kind] : disposed) {
      if (files.entryExists(path)) plan.moved.push_back(plannedMove(run, path, kind));
    }
  }
  if (pass.result.purgedSlotCount() > 0) {
    plan.owed.push_back(JournalStep::lastRead);
    plan.owed.push_back(JournalStep::offlineReader);
  }
  if (settings.callerLogDays > 0) plan.owed.push_back(JournalStep::callerLog);
  if (!settings.callbackDir.empty()) plan.owed.push_back(JournalStep::callback);
  const JournalRecord records[] = {
      {JournalEntry::runStart, encode(journalRunOf(run, settings))},
      {JournalEntry::passPlan, encode(plan)},
  };
  startJournal(run, records);
}

// Everything after judging: the plan in the journal, the work files, the second look for a node,
// the saved records and the replacement. Whatever stops or fails here before the replacement
// leaves the old files live, the saved-record file as it was and no work file of the pass's.
bool installPass(Pass& pass, UserFileImage& image, const Judgement& judgement,
                 const std::vector<std::string>& lines) {
  Run& run = pass.run;
  // The old file as read, before the kept records get their new extension offsets.
  pass.plan.oldUsersCrc = crc32(image.bytes);
  prepareNewFiles(pass, image, judgement);
  const std::vector<uint8_t> saved =
      pass.settings.savePurgedRecords ? savedCopies(image, judgement) : std::vector<uint8_t>{};
  planPass(pass, image, judgement, lines);
  bool installed = false;
  try {
    disposeOf(run, pass.names.newUserFile, 'W');
    if (pass.extension.seen) disposeOf(run, pass.names.newExtension, 'W');
    writeWorkFiles(pass, image, judgement);
    if (stopsForActiveNode(pass)) {
      pass.newUserFile.reset();
      pass.extension.newFile.reset();
      takeBackPass(run, pass.settings, pass.plan);
      return false;
    }
    if (run.journal.enabled) dropEarlierUndoData(run);
    if (!saved.empty()) saveRemovedRecords(pass, saved);
    replaceUserFiles(pass, installed);
    run.outcome.userFileReplaced = true;
  } catch (...) {
    pass.newUserFile.reset();
    pass.extension.newFile.reset();
    if (!installed) {
      try {
        takeBackPass(run, pass.settings, pass.plan);
      } catch (const StepFailure&) {
        // The failure that stopped the pass is the one reported; the next run takes it back.
      }
    }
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
  if (const StepEnd locked = takeRunLock(run, settings, result); locked != StepEnd::ok) {
    return locked;
  }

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
  if (result.purgedCount > 0 && !installPass(pass, image, judgement, lines)) {
    return StepEnd::stopped;
  }
  writeLogLines(run, settings, lines);
  if (result.purgedCount > 0) {
    addJournalRecord(run, JournalEntry::passDone, encode(PassDone{PassEnd::installed}), false);
  }
  return StepEnd::ok;
}

// The length and CRC of the file at `path`, when there is one.
struct Contents {
  uint64_t length = 0;
  uint32_t crc = 0;
  bool is(uint64_t otherLength, uint32_t otherCrc) const {
    return length == otherLength && crc == otherCrc;
  }
};

std::optional<Contents> contentsOf(FileSystem& files, const std::string& path) {
  if (!files.entryExists(path)) return std::nullopt;
  std::unique_ptr<File> file = files.open(path, OpenMode::read);
  std::vector<uint8_t> bytes(static_cast<size_t>(file->length()));
  bytes.resize(file->readAt(0, bytes.data(), bytes.size()));
  file->close();
  return Contents{bytes.size(), crc32(bytes)};
}

bool holdsBytes(FileSystem& files, const std::string& path, uint64_t length, uint32_t crc) {
  const std::optional<Contents> contents = contentsOf(files, path);
  return contents && contents->is(length, crc);
}

// Whether the entry `path` is now the file `identity` named, by the host's identity.
bool isFile(FileSystem& files, const std::string& path, const FileIdentity& identity) {
  const std::optional<FileIdentity> now = files.identity(path);
  return now && now->sameFile(identity);
}

}  // namespace

StepEnd takeRunLock(Run& run, const Settings& settings, PurgeResult& result) {
  if (result.lockTaken) return StepEnd::ok;
  FileSystem& files = run.host.files;
  const std::string userFile = settings.userFileBase + ".BBS";
  DirectoryLock lock = files.lockDirectory(userFile);
  if (lock.kind == DirectoryLock::Kind::heldElsewhere &&
      stopRun(run, settings,
              {.message = "Keldran Already Running - Purge Later",
               .exitCode = nodeActiveExit,
               .report = Report::showThenLog,
               .previewGoesOn = true,
               .hostFile = files.hostPath(userFile),
               .reason = "another run holds the lock on its folder"})) {
    return StepEnd::stopped;
  }
  if (lock.kind == DirectoryLock::Kind::unsupported && !run.previewing) {
    warn(run, files.hostPath(userFile),
         "the file system cannot lock its folder, so this run is not protected against a "
         "second one at the same time");
  }
  // A preview only learns whether another run holds the lock, and lets go at once.
  if (!run.previewing) {
    result.lock = std::move(lock);
    result.lockTaken = true;
  }
  return StepEnd::ok;
}

void takeBackPass(Run& run, const Settings& settings, const PassPlan& plan) {
  FileSystem& files = run.host.files;
  const PurgeNames names = purgeNames(settings.userFileBase);
  // Where the file system refuses hard links, a kill may have come between the live file's
  // rename to the backup and the new file's rename in: the old file goes back.
  if (!files.entryExists(names.userFile) && isFile(files, names.userBackup, plan.oldUsers)) {
    files.rename(names.userBackup, names.userFile);
  }
  if (plan.extension && !files.entryExists(names.extension) &&
      isFile(files, names.extensionBackup, plan.oldExtension)) {
    files.rename(names.extensionBackup, names.extension);
  }
  clearForRedo(run, {names.userFile, names.userBackup, names.newUserFile}, plan.moved);
  if (plan.extension) {
    clearForRedo(run, {names.extension, names.extensionBackup, names.newExtension}, plan.moved);
  }
  if (plan.saveRecords) {
    const std::optional<FileIdentity> saved = files.identity(names.savedRecords);
    if (saved && !plan.savedRecordsExisted) {
      files.remove(names.savedRecords);
    } else if (saved && saved->length > plan.savedRecordsLength) {
      std::unique_ptr<File> file = files.open(names.savedRecords, OpenMode::readWrite);
      file->truncate(plan.savedRecordsLength);
      file->close();
    }
  }
  for (const MovedFile& moved : plan.moved) moveBack(run, moved);
  files.syncDirectory(names.userFile);
  addJournalRecord(run, JournalEntry::passDone, encode(PassDone{PassEnd::takenBack}), false);
}

PassRecovery recoverPurgePass(Run& run, const Settings& settings, const PassPlan& plan) {
  FileSystem& files = run.host.files;
  const PurgeNames names = purgeNames(settings.userFileBase);
  // The user file is judged by its contents first (the new file as the pass made it, or the
  // old one as it read it, whatever copy of them is there), and only a file changed since by
  // its identity (the old one written in place, or the new one).
  const std::optional<FileIdentity> users = files.identity(names.userFile);
  const std::optional<Contents> now = contentsOf(files, names.userFile);
  const bool usersAsMade = now && now->is(plan.newUsersLength, plan.newUsersCrc);
  const bool oldUsersLive =
      now && !usersAsMade &&
      (now->is(plan.oldUsers.length, plan.oldUsersCrc) || users->sameFile(plan.oldUsers));
  const bool newUsersWaiting =
      !users && holdsBytes(files, names.newUserFile, plan.newUsersLength, plan.newUsersCrc);
  if (oldUsersLive || (!users && !newUsersWaiting)) {
    takeBackPass(run, settings, plan);
    return PassRecovery::takenBack;
  }
  if (plan.installExtension) {
    const std::optional<FileIdentity> extension = files.identity(names.extension);
    if (!extension || extension->sameFile(plan.oldExtension)) {
      // The pair is split: the new user file beside the old extension file. Only a new user
      // file that nobody wrote since, and a whole new extension file, complete it.
      if (!(usersAsMade || newUsersWaiting) ||
          !holdsBytes(files, names.newExtension, plan.newExtensionLength, plan.newExtensionCrc)) {
        return PassRecovery::needsRepair;
      }
      if (extension && !files.entryExists(names.extensionBackup) &&
          !files.link(names.extension, names.extensionBackup)) {
        files.rename(names.extension, names.extensionBackup);
      }
      files.replace(names.newExtension, names.extension);
    }
  } else if (plan.extension && files.entryExists(names.extension) &&
             isFile(files, names.extension, plan.oldExtension) &&
             !files.entryExists(names.extensionBackup)) {
    files.rename(names.extension, names.extensionBackup);
  }
  if (newUsersWaiting) files.rename(names.newUserFile, names.userFile);
  files.syncDirectory(names.userFile);
  if (plan.logLength) writeOwedLogLines(run, settings, plan.lines, *plan.logLength);
  addJournalRecord(run, JournalEntry::passDone, encode(PassDone{PassEnd::installed}), false);
  return PassRecovery::completed;
}

void readCurrentUsers(Run& run, const Settings& settings, PurgeResult& result,
                      std::vector<int16_t>& heldSlots) {
  FileSystem& files = run.host.files;
  const std::string userFile = settings.userFileBase + ".BBS";
  result.keptUserNames.clear();
  result.highestKeptSlot = 0;
  heldSlots.clear();
  if (!files.exists(userFile)) return;
  std::unique_ptr<File> file = files.open(userFile, OpenMode::read);
  std::array<uint8_t, userRecord::size> first{};
  file->readAt(0, first.data(), first.size());
  const size_t stride = userRecord::recordUnitBytes * userRecord::recordUnits(first);
  if (stride < userRecord::size) return;
  std::vector<uint8_t> bytes(static_cast<size_t>(file->length()));
  bytes.resize(file->readAt(0, bytes.data(), bytes.size()));
  file->close();
  for (size_t at = 0; at + stride <= bytes.size(); at += stride) {
    const std::span<const uint8_t> fields = std::span(bytes).subspan(at, userRecord::size);
    KeptName name{};
    std::copy_n(fields.begin(), keptNameLength, name.begin());
    result.keptUserNames.push_back(name);
    const int16_t slot = userRecord::lastReadSlot(fields);
    if (slot > result.highestKeptSlot) result.highestKeptSlot = slot;
    heldSlots.push_back(slot);
  }
  std::sort(heldSlots.begin(), heldSlots.end());
  heldSlots.erase(std::unique(heldSlots.begin(), heldSlots.end()), heldSlots.end());
}

StepEnd purgeUsers(Run& run, const Settings& settings, PurgeResult& result) {
  return runStep(run, Location::purgePass, [&] {
    Pass pass(run, settings, result);
    return runPass(pass);
  });
}

}  // namespace keldran
