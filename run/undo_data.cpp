#include "run/undo_data.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "io/bytes.h"
#include "io/dos_names.h"
#include "io/failure.h"
#include "io/record_codec.h"
#include "io/replace_file.h"
#include "io/text.h"

namespace keldran {

namespace {

// The undo folder, made when it is missing. Only a folder of the run's own will do: a link or a
// file of that name is refused.
void prepareUndoFolder(Run& run) {
  JournalState& journal = run.journal;
  if (journal.undoFolderReady) return;
  FileSystem& files = run.host.files;
  const EntryDescription folder = files.describe(journal.undoFolder);
  if (!folder.exists) {
    files.makeDirectory(journal.undoFolder);
  } else if (folder.symlink || !folder.isDirectory) {
    failOnHost(code::pathFileAccessError, "keep undo data in", folder.hostPath, 0, {});
  }
  // Only this run, under its lock, changes the folder from here on.
  files.keepListing(journal.undoFolder);
  journal.undoFolderReady = true;
}

// Moves `from` to `to` on another file system: a copy with the same bits, made durable, then
// the original deleted. Returns the file's length.
uint64_t copyThenDelete(FileSystem& files, const std::string& from, const std::string& to,
                        Spelling spelling) {
  uint64_t length = 0;
  {
    std::unique_ptr<File> source = files.open(from, OpenMode::read);
    removeIfPresent(files, to);  // a copy that a cut-short move left
    std::unique_ptr<File> copy = files.open(to, OpenMode::create, from);
    length = source->length();
    files.copyRange(*source, 0, *copy, 0, length);
    copy->sync();
    copy->close();
    source->close();
  }
  if (spelling == Spelling::exact) {
    // The copy went where the case rule put it; the original's spelling is wanted.
    const std::string placed = spelledAsOnDisk(files, to);
    if (placed != to) files.rename(placed, to, Spelling::exact);
  }
  files.remove(from);
  return length;
}

// Moves a file, renamed where it can be and copied where the two names lie on different file
// systems. A name already taken at `to` by a copy that a cut-short move left is replaced.
// Returns the file's length.
uint64_t moveAcross(FileSystem& files, const std::string& from, const std::string& to,
                    Spelling spelling, bool soon = false) {
  try {
    return soon ? files.moveSoon(from, to, spelling) : files.moveFile(from, to, spelling);
  } catch (const StepFailure& failure) {
    if (failure.errorCode == code::fileAlreadyExists) {
      files.remove(to);
      return moveAcross(files, from, to, spelling, soon);
    }
    if (failure.errorCode != code::renameAcrossDisks) throw;
  }
  return copyThenDelete(files, from, to, spelling);
}

}  // namespace

bool keepsUndoData(const Run& run) {
  return run.journal.enabled && run.journal.keepUndo;
}

bool countsUndoData(const Run& run) {
  return run.previewing ? run.outcome.undoData.kept : keepsUndoData(run);
}

void countUndoBytes(Run& run, uint64_t bytes) {
  if (countsUndoData(run)) run.outcome.undoData.bytes += bytes;
}

void countUndoFile(Run& run, const std::string& path) {
  if (!countsUndoData(run)) return;
  if (const std::optional<FileIdentity> file = run.host.files.identity(path)) {
    run.outcome.undoData.bytes += file->length;
  }
}

std::string undoPrefixAfter(const std::string& start, const std::string& previous) {
  if (!previous.starts_with(start)) return start;
  const std::string_view rest = std::string_view(previous).substr(start.size());
  uint64_t number = 1;
  if (!rest.empty()) {
    if (rest.size() < 2 || rest.size() > 10 || rest[0] != '_') return start;
    number = 0;
    for (char c : rest.substr(1)) {
      if (c < '0' || c > '9') return start;
      number = number * 10 + static_cast<uint64_t>(c - '0');
    }
  }
  return start + "_" + std::to_string(number + 1);
}

std::string undoNameOf(const Run& run, char kind, const std::string& path) {
  return run.journal.undoPrefix + "-" + kind + "-" +
         upperCase(std::string_view(path).substr(lastComponentStart(path)));
}

std::string undoPathOf(const Run& run, const std::string& undoName) {
  return withTrailingSeparator(run.journal.undoFolder) + undoName;
}

MovedFile plannedMove(Run& run, const std::string& path, char kind) {
  return {spelledAsOnDisk(run.host.files, path), undoNameOf(run, kind, path), true};
}

MovedFile plannedMoveByName(Run& run, const std::string& path, char kind) {
  return {path, undoNameOf(run, kind, path), false};
}

void moveIntoUndo(Run& run, const std::string& path, const std::string& undoName, bool soon) {
  prepareUndoFolder(run);
  countUndoBytes(
      run, moveAcross(run.host.files, path, undoPathOf(run, undoName), Spelling::caseRule, soon));
}

std::unique_ptr<File> createUndoFile(Run& run, const std::string& undoName,
                                     const std::string& bitsFrom) {
  prepareUndoFolder(run);
  FileSystem& files = run.host.files;
  const std::string path = undoPathOf(run, undoName);
  removeIfPresent(files, path);
  return files.open(path, OpenMode::create, bitsFrom);
}

UndoStream openUndoStream(Run& run, const std::string& undoName, const std::string& bitsFrom) {
  FileSystem& files = run.host.files;
  const std::string path = undoPathOf(run, undoName);
  UndoStream stream;
  if (files.entryExists(path)) {
    uint64_t whole = 0;
    for (const std::vector<uint8_t>& record : readUndoStream(files, path)) {
      whole += record.size() + 8;
    }
    stream.file = files.open(path, OpenMode::readWrite);
    if (stream.file->length() != whole) stream.file->truncate(whole);
    stream.end = whole;
    return stream;
  }
  prepareUndoFolder(run);
  stream.file = files.open(path, OpenMode::create, bitsFrom);
  return stream;
}

void startUndoRecord(UndoStream& stream, RecordWriter& framed) {
  const size_t length = framed.size() - 4;
  framed.patchU32(0, static_cast<uint32_t>(length));
  framed.u32(0);  // the CRC, worked out with the write
  // The bytes themselves, which stay where they are while the writer is the write's, whatever
  // becomes of the object that holds them.
  const std::span<uint8_t> bytes = framed.part(0, framed.size());
  stream.file->writeDurablyBeside(stream.end, [bytes, length] {
    putU32(bytes, 4 + length, crc32(bytes.subspan(4, length)));
    return std::span<const uint8_t>(bytes);
  });
  stream.end += bytes.size();
}

std::vector<std::vector<uint8_t>> readUndoStream(FileSystem& files, const std::string& path) {
  std::vector<std::vector<uint8_t>> records;
  if (!files.entryExists(path)) return records;
  std::unique_ptr<File> file = files.open(path, OpenMode::read);
  std::vector<uint8_t> bytes(static_cast<size_t>(file->length()));
  bytes.resize(file->readAt(0, bytes.data(), bytes.size()));
  file->close();
  size_t at = 0;
  while (bytes.size() - at >= 8) {
    const uint32_t length = getU32(bytes, at);
    if (length > bytes.size() - at - 8) break;
    const std::span<const uint8_t> payload = std::span(bytes).subspan(at + 4, length);
    if (crc32(payload) != getU32(bytes, at + 4 + length)) break;
    records.emplace_back(payload.begin(), payload.end());
    at += length + 8;
  }
  return records;
}

void startLosses(LossRecord& record, std::span<const int16_t> slots) {
  RecordWriter& out = record.framed;
  out.clear();
  out.u32(0);  // the record's length
  out.u32(static_cast<uint32_t>(slots.size()));
  for (int16_t slot : slots) out.u16(static_cast<uint16_t>(slot));
  record.countAt = out.size();
  out.u32(0);
  record.count = 0;
}

std::span<uint8_t> addLoss(LossRecord& record, const std::string& path, uint8_t width,
                           uint64_t oldLength, uint64_t newLength, size_t zeroed,
                           std::span<const uint8_t> tail) {
  RecordWriter& out = record.framed;
  out.text(path);
  out.u8(width);
  out.u64(oldLength);
  out.u64(newLength);
  out.u32(static_cast<uint32_t>(zeroed));
  const size_t values = zeroed * width;
  out.u32(static_cast<uint32_t>(values));
  const size_t valuesAt = out.size();
  out.space(values);
  out.block(tail);
  ++record.count;
  return out.part(valuesAt, values);
}

void startLossRecord(UndoStream& stream, LossRecord& record) {
  record.framed.patchU32(record.countAt, record.count);
  startUndoRecord(stream, record.framed);
}

bool decodeLosses(std::span<const uint8_t> record, std::vector<LastReadLoss>& losses) {
  RecordReader in(record);
  std::vector<int16_t> slots(in.count(2));
  for (int16_t& slot : slots) slot = static_cast<int16_t>(in.u16());
  const uint32_t count = in.count(29);
  for (uint32_t i = 0; i < count && !in.bad(); ++i) {
    LastReadLoss& loss = losses.emplace_back();
    loss.path = in.text();
    loss.width = in.u8();
    loss.oldLength = in.u64();
    loss.newLength = in.u64();
    const uint32_t zeroed = in.u32();
    if (zeroed > slots.size()) return false;
    loss.slots.assign(slots.begin(), slots.begin() + zeroed);
    loss.oldValues = in.block();
    loss.tail = in.block();
    if ((loss.width != 2 && loss.width != 4) || loss.oldValues.size() != zeroed * loss.width ||
        loss.newLength > loss.oldLength || loss.tail.size() != loss.oldLength - loss.newLength) {
      return false;
    }
  }
  return in.whole();
}

void syncUndoMoves(Run& run, const std::string& from) {
  FileSystem& files = run.host.files;
  files.syncDirectory(from);
  files.syncDirectory(undoPathOf(run, "x"));
}

bool disposeOf(Run& run, const std::string& path, char kind) {
  FileSystem& files = run.host.files;
  if (!files.entryExists(path)) return false;
  if (keepsUndoData(run)) {
    moveIntoUndo(run, path, undoNameOf(run, kind, path));
  } else {
    countUndoFile(run, path);
    files.remove(path);
  }
  return true;
}

bool moveBack(Run& run, const MovedFile& file) {
  FileSystem& files = run.host.files;
  const std::string stored = undoPathOf(run, file.undoName);
  if (!files.entryExists(stored)) return files.entryExists(file.path);
  if (files.entryExists(file.path)) return false;
  moveAcross(files, stored, file.path, file.spelledAsOnDisk ? Spelling::exact : Spelling::caseRule);
  return true;
}

bool moveBackOver(Run& run, const MovedFile& file) {
  FileSystem& files = run.host.files;
  const std::string stored = undoPathOf(run, file.undoName);
  if (!files.entryExists(stored)) return true;
  moveAcross(files, stored, file.path, file.spelledAsOnDisk ? Spelling::exact : Spelling::caseRule);
  return true;
}

void dropEarlierUndoData(Run& run) {
  FileSystem& files = run.host.files;
  const EntryDescription entry = files.describe(run.journal.undoFolder);
  if (!entry.exists) return;
  if (keepsUndoData(run)) {
    prepareUndoFolder(run);  // refuses a link or a file of the folder's name
  } else if (entry.symlink || !entry.isDirectory) {
    return;  // no folder of this program's: left alone
  }
  const std::string folder = withTrailingSeparator(run.journal.undoFolder);
  const std::string own = upperCase(run.journal.undoPrefix + "-");
  for (const std::string& name : files.describe(folder + "*").matches) {
    // Nothing in this run opens them again: the deletions may end beside its other work.
    if (!upperCase(name).starts_with(own)) files.removeSoon(folder + name, Beside::earlierUndoData);
  }
}

void planReplacement(Run& run, JournalStep step, const ReplacementNames& names,
                     const std::string& undoFile) {
  if (!run.journal.writing()) return;
  FileSystem& files = run.host.files;
  StepPlan plan;
  plan.step = step;
  plan.live = files.identity(names.live);
  plan.backup = files.identity(names.backup);
  plan.work = files.identity(names.work);
  plan.undoFile = undoFile;
  if (keepsUndoData(run)) {
    if (files.entryExists(names.backup)) plan.moved.push_back(plannedMove(run, names.backup, 'B'));
    if (files.entryExists(names.work)) plan.moved.push_back(plannedMove(run, names.work, 'W'));
  }
  addJournalRecord(run, JournalEntry::stepPlan, encode(plan), true);
}

void noteStepDone(Run& run, JournalStep step, const ReplacementNames* replaced, uint64_t dropped) {
  if (!run.journal.writing()) return;
  StepDone done;
  done.step = step;
  if (replaced != nullptr) {
    done.replaced = true;
    done.left = run.host.files.identity(replaced->live);
  }
  done.dropped = dropped;
  addJournalRecord(run, JournalEntry::stepDone, encode(done), false);
}

namespace {

// Whether the plan's left-over work file was still to be moved into the undo folder: it was
// there before, and its copy is not in the folder.
bool leftOverStillOwed(Run& run, const ReplacementNames& names,
                       const std::vector<MovedFile>& moved) {
  const std::string ownWork = undoNameOf(run, 'W', names.work);
  for (const MovedFile& file : moved) {
    if (sameNameIgnoringCase(file.undoName, ownWork) &&
        !run.host.files.entryExists(undoPathOf(run, file.undoName))) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::string changedSinceThePlan(Run& run, const ReplacementNames& names, const StepPlan& plan,
                                const std::vector<MovedFile>& moved) {
  if (!plan.live) return {};
  FileSystem& files = run.host.files;
  const std::optional<FileIdentity> live = files.identity(names.live);
  const std::optional<FileIdentity> backup = files.identity(names.backup);
  // The replacement makes the old live file the backup (a second name of it, or renamed) before
  // the work file goes in; so a live file that is no longer the old one is the step's new one
  // only when the backup is the old live file.
  const bool backupIsOldLive = backup && backup->sameFile(*plan.live);
  if (!live || !live->sameFile(*plan.live)) return backupIsOldLive ? "" : names.live;
  // The backup is the one the plan saw, none (moved aside or deleted), or the step's own second
  // name of the live file.
  if (backup && !backupIsOldLive && backup != plan.backup) return names.backup;
  // A left-over work file still to be moved aside must be the one the plan saw.
  const std::optional<FileIdentity> work = files.identity(names.work);
  if (work && work != plan.work && leftOverStillOwed(run, names, moved)) return names.work;
  return {};
}

bool replacementHappened(Run& run, const ReplacementNames& names, const FileIdentity& oldLive) {
  FileSystem& files = run.host.files;
  const std::optional<FileIdentity> live = files.identity(names.live);
  if (!live && files.entryExists(names.work)) {
    files.rename(names.work, names.live);
    files.syncDirectory(names.live);
    return true;
  }
  return live && !live->sameFile(oldLive);
}

void clearForRedo(Run& run, const ReplacementNames& names, const std::vector<MovedFile>& moved) {
  FileSystem& files = run.host.files;
  const std::optional<FileIdentity> backup = files.identity(names.backup);
  const std::optional<FileIdentity> live = files.identity(names.live);
  if (backup && live && backup->id && live->id && *backup->id == *live->id) {
    files.remove(names.backup);
  }
  if (leftOverStillOwed(run, names, moved)) return;  // the left-over is still there
  removeIfPresent(files, names.work);
}

}  // namespace keldran
