#include "driver/undo.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "driver/recovery.h"
#include "io/bytes.h"
#include "io/dos_names.h"
#include "io/failure.h"
#include "io/record_codec.h"
#include "io/replace_file.h"
#include "io/text.h"
#include "log/run_stop.h"
#include "log/write_log.h"
#include "maintenance/maintenance.h"
#include "purge/purge_users.h"
#include "purge/user_record.h"
#include "run/active_node.h"
#include "run/journal.h"
#include "run/safety.h"
#include "run/status.h"
#include "run/step.h"
#include "run/undo_data.h"
#include "run/warnings.h"

namespace keldran {

namespace {

constexpr size_t callerRecordSize = 128;
constexpr std::string_view extensionHeader = "M!";
constexpr size_t extensionEntryHead = 4;
constexpr int16_t extensionLengthLimit = 167;

// How a file comes back: as it was (the run's copy of the old file put back in place), or
// merged into the file as it is now.
enum class Way : uint8_t { none = 0, exact = 1, merged = 2 };

std::string_view wayText(Way way) {
  return way == Way::exact ? "exact" : "merged";
}

// A removed user the undo puts back: its record in the old user file, and its last-read slot
// then and now (another one when a current user holds the old one).
struct RestoredUser {
  uint32_t record = 0;
  int16_t oldSlot = 0;
  int16_t newSlot = 0;
};

// A file that comes back from the undo folder: in place of what has its name now (`over`), or
// only where nothing has.
struct FileBack {
  MovedFile file;
  bool over = false;
};

// What the undo does, worked out before it changes anything and noted in the journal, so that
// an undo cut short goes on with the same decisions. Each live file is replaced by a file whose
// identity the plan holds: the run's backup (exact) or the undo's own work file (merged).
struct UndoPlan {
  Way users = Way::none;
  std::optional<FileIdentity> usersFrom;
  std::optional<FileIdentity> extensionFrom;
  std::vector<RestoredUser> restored;
  uint32_t removed = 0;
  bool cutSavedRecords = false;
  Way callerLog = Way::none;
  std::optional<FileIdentity> callerLogFrom;
  uint64_t callerRecords = 0;
  Way callback = Way::none;
  std::optional<FileIdentity> callbackFrom;
  uint64_t callbackBytes = 0;
  std::vector<FileBack> back;
  // For the report only (not in the journal).
  uint32_t lastReadFiles = 0;
  uint32_t relocated = 0;
};

std::vector<uint8_t> encode(const UndoPlan& plan) {
  RecordWriter out;
  out.u8(static_cast<uint8_t>(plan.users));
  put(out, plan.usersFrom);
  put(out, plan.extensionFrom);
  out.u32(static_cast<uint32_t>(plan.restored.size()));
  for (const RestoredUser& user : plan.restored) {
    out.u32(user.record);
    out.u16(static_cast<uint16_t>(user.oldSlot));
    out.u16(static_cast<uint16_t>(user.newSlot));
  }
  out.u32(plan.removed);
  out.flag(plan.cutSavedRecords);
  out.u8(static_cast<uint8_t>(plan.callerLog));
  put(out, plan.callerLogFrom);
  out.u64(plan.callerRecords);
  out.u8(static_cast<uint8_t>(plan.callback));
  put(out, plan.callbackFrom);
  out.u64(plan.callbackBytes);
  std::vector<MovedFile> files;
  for (const FileBack& back : plan.back) files.push_back(back.file);
  put(out, files);
  for (const FileBack& back : plan.back) out.flag(back.over);
  return out.take();
}

bool decode(std::span<const uint8_t> payload, UndoPlan& plan) {
  RecordReader in(payload);
  const auto way = [&] {
    const uint8_t value = in.u8();
    return value <= 2 ? static_cast<Way>(value) : Way::none;
  };
  plan.users = way();
  plan.usersFrom = getOptionalIdentity(in);
  plan.extensionFrom = getOptionalIdentity(in);
  plan.restored.resize(in.count(8));
  for (RestoredUser& user : plan.restored) {
    user.record = in.u32();
    user.oldSlot = static_cast<int16_t>(in.u16());
    user.newSlot = static_cast<int16_t>(in.u16());
  }
  plan.removed = in.u32();
  plan.cutSavedRecords = in.flag();
  plan.callerLog = way();
  plan.callerLogFrom = getOptionalIdentity(in);
  plan.callerRecords = in.u64();
  plan.callback = way();
  plan.callbackFrom = getOptionalIdentity(in);
  plan.callbackBytes = in.u64();
  const std::vector<MovedFile> files = getMoved(in);
  for (const MovedFile& file : files) plan.back.push_back({file, in.flag()});
  return in.whole();
}

// The undo data or a file the undo puts back does not hold what the journal says.
struct Damaged {
  std::string path;
};

struct Undo {
  Undo(Run& run, const Settings& settings, const RunHistory& history)
      : run(run),
        settings(settings),
        history(history),
        files(run.host.files),
        names(purgeNames(settings.userFileBase)) {}

  Run& run;
  const Settings& settings;  // the undone run's
  const RunHistory& history;
  FileSystem& files;
  PurgeNames names;
  UndoPlan plan;
};

std::vector<uint8_t> readWhole(FileSystem& files, const std::string& path) {
  std::unique_ptr<File> file = files.open(path, OpenMode::read);
  std::vector<uint8_t> bytes(static_cast<size_t>(file->length()));
  bytes.resize(file->readAt(0, bytes.data(), bytes.size()));
  file->close();
  return bytes;
}

// The file at `path` holds `length` bytes whose CRC-32 is `crc`.
bool holds(FileSystem& files, const std::string& path, uint64_t length, uint32_t crc) {
  const std::optional<FileIdentity> identity = files.identity(path);
  if (!identity || identity->length != length) return false;
  const std::vector<uint8_t> bytes = readWhole(files, path);
  return bytes.size() == length && crc32(bytes) == crc;
}

// The entry `path` is the file `identity` names, not changed since.
bool isExactly(FileSystem& files, const std::string& path, const FileIdentity& identity) {
  const std::optional<FileIdentity> now = files.identity(path);
  return now && now->sameFile(identity) && now->length == identity.length &&
         now->modified == identity.modified;
}

// Writes a work file of the undo: any entry of that name goes first (a work file of an undo cut
// short before its plan), and the new one is durable when this returns.
FileIdentity writeWork(Undo& undo, const std::string& path, const std::string& bitsFrom,
                       const std::function<void(File&)>& fill) {
  FileSystem& files = undo.files;
  removeIfPresent(files, path);
  std::unique_ptr<File> work = files.open(path, OpenMode::create, bitsFrom);
  fill(*work);
  work->sync();
  work->close();
  return files.identity(path).value_or(FileIdentity{});
}

// What a moved file is ('B' a backup, 'W' a work file, 'O' an off-line reader file): the letter
// after the prefix and a dash of its name in the undo folder.
char kindOf(const Run& run, const MovedFile& moved) {
  const size_t at = run.journal.undoPrefix.size() + 1;
  return moved.undoName.size() > at ? moved.undoName[at] : ' ';
}

// Every file the run moved into the undo folder, by the plan of the pass and of each step.
void plannedBack(Undo& undo, const std::set<int16_t>& leftOutSlots,
                 const std::map<std::string, std::string>& renamed) {
  const RunHistory& history = undo.history;
  FileSystem& files = undo.files;
  const auto add = [&](const MovedFile& moved, bool over) {
    for (const FileBack& back : undo.plan.back) {
      if (back.file.undoName == moved.undoName) return;  // a later plan of a step named it again
    }
    const std::string stored = undoPathOf(undo.run, moved.undoName);
    if (!files.entryExists(stored)) {
      // Never moved (the step did not come to it): it is still where it was.
      if (files.entryExists(moved.path)) return;
      throw Damaged{stored};
    }
    if (!mayChangeIn(undo.run, moved.path, "the undo puts nothing back there")) return;
    undo.plan.back.push_back({moved, over});
  };
  const auto kind = [&](const MovedFile& moved) { return kindOf(undo.run, moved); };
  for (const StepPlan& step : history.stepPlans) {
    if (step.step != JournalStep::offlineReader) continue;
    for (MovedFile moved : step.moved) {
      const std::string key = upperCase(moved.path);
      bool leftOut = false;
      for (int16_t slot : leftOutSlots) {
        if (upperCase(offlineReaderFileOf(undo.settings.olrDataDir, slot)) == key) leftOut = true;
      }
      if (leftOut) continue;
      if (const auto to = renamed.find(key); to != renamed.end()) {
        // A new name, spelled as a new entry of the folder is.
        moved.path = to->second;
        moved.spelledAsOnDisk = false;
      }
      add(moved, false);
    }
  }
  std::vector<MovedFile> all = history.pass->moved;
  for (const StepPlan& step : history.stepPlans) {
    if (step.step == JournalStep::offlineReader) continue;
    const StepDone* done = history.doneOf(step.step);
    // A call-back file that was not replaced kept its backup where it was.
    const bool replaced = done != nullptr && done->replaced;
    // Nor does one the undo leaves as it is: its backup holds the only copy of what it lost.
    const Way way = step.step == JournalStep::callerLog  ? undo.plan.callerLog
                    : step.step == JournalStep::callback ? undo.plan.callback
                                                         : Way::merged;
    for (const MovedFile& moved : step.moved) {
      if (kind(moved) == 'B' && (!replaced || way == Way::none)) continue;
      all.push_back(moved);
    }
  }
  for (const MovedFile& moved : all) add(moved, kind(moved) == 'B');
}

// The entry at `offset` of the extension file `bytes`, when it belongs to `slot` and is whole
// enough to be believed (as the pass judges the entries it carries).
std::optional<std::span<const uint8_t>> extensionEntry(std::span<const uint8_t> bytes,
                                                       int32_t offset, int16_t slot) {
  if (offset <= 0 || static_cast<uint64_t>(offset) + extensionEntryHead > bytes.size()) {
    return std::nullopt;
  }
  const size_t at = static_cast<size_t>(offset);
  const int16_t entrySlot = getI16(bytes, at);
  const int16_t length = getI16(bytes, at + 2);
  if (entrySlot != slot || length < 0 || length >= extensionLengthLimit ||
      at + extensionEntryHead + static_cast<size_t>(length) > bytes.size()) {
    return std::nullopt;
  }
  return bytes.subspan(at, extensionEntryHead + static_cast<size_t>(length));
}

// The removed users put back into the user file as it is now: appended, each with its
// extension entry appended to the extension file; a user whose slot a current user holds gets
// the next free one, and one whose name a current user has is left out.
void planMergedUsers(Undo& undo, const std::vector<uint8_t>& old, std::set<int16_t>& leftOutSlots,
                     std::map<int16_t, int16_t>& moves) {
  const PassPlan& pass = *undo.history.pass;
  FileSystem& files = undo.files;
  const PurgeNames& names = undo.names;
  std::vector<uint8_t> current;
  if (files.exists(names.userFile)) current = readWhole(files, names.userFile);
  size_t stride = pass.stride;
  if (current.size() >= userRecord::size) {
    stride = userRecord::recordUnitBytes * userRecord::recordUnits(current);
  }
  std::set<int16_t> held;
  std::map<std::string, std::string> currentNames;
  int32_t highest = 0;
  size_t count = 0;
  if (stride >= userRecord::size) {
    for (size_t at = 0; at + stride <= current.size(); at += stride, ++count) {
      const std::span<const uint8_t> fields = std::span(current).subspan(at, userRecord::size);
      const int16_t slot = userRecord::lastReadSlot(fields);
      held.insert(slot);
      highest = std::max<int32_t>(highest, slot);
      const std::string name(userRecord::name(fields));
      currentNames.emplace(upperCase(name), name);
    }
  }
  if (stride != pass.stride) {
    warn(undo.run, files.hostPath(names.userFile),
         "its records are " + std::to_string(stride) + " bytes long now and were " +
             std::to_string(pass.stride) + "; the removed users are not put back");
    for (uint32_t record : pass.removedRecords) {
      leftOutSlots.insert(userRecord::lastReadSlot(
          std::span(old).subspan(static_cast<size_t>(record) * pass.stride, userRecord::size)));
    }
    return;
  }
  std::vector<uint8_t> oldExtension;
  if (pass.extension && files.entryExists(names.extensionBackup)) {
    oldExtension = readWhole(files, names.extensionBackup);
  }
  std::vector<uint8_t> extension;
  const std::optional<FileIdentity> currentExtension = files.identity(names.extension);
  uint64_t extensionLength = currentExtension ? currentExtension->length : 0;
  const bool newExtensionFile = !currentExtension;
  if (newExtensionFile) extensionLength = extensionHeader.size();
  std::vector<uint8_t> added;
  for (uint32_t index : pass.removedRecords) {
    std::vector<uint8_t> record(old.begin() + static_cast<std::ptrdiff_t>(index * stride),
                                old.begin() + static_cast<std::ptrdiff_t>((index + 1) * stride));
    const std::span<uint8_t> fields = std::span(record).first(userRecord::size);
    const std::string name(userRecord::name(fields));
    const int16_t slot = userRecord::lastReadSlot(fields);
    if (const auto clash = currentNames.find(upperCase(name)); clash != currentNames.end()) {
      warn(undo.run, files.hostPath(names.userFile),
           "the removed user \"" + name + "\" is not put back: the user file holds \"" +
               clash->second + "\" now");
      leftOutSlots.insert(slot);
      continue;
    }
    if (count >= static_cast<size_t>(maxUserRecords)) {
      warn(undo.run, files.hostPath(names.userFile),
           "the removed user \"" + name + "\" is not put back: the user file holds 4500 users");
      leftOutSlots.insert(slot);
      continue;
    }
    int16_t newSlot = slot;
    if (slot > 0 && held.contains(slot) && highest < INT16_MAX) {
      newSlot = static_cast<int16_t>(++highest);
      userRecord::setLastReadSlot(fields, newSlot);
      moves[slot] = newSlot;
      ++undo.plan.relocated;
    }
    held.insert(newSlot);
    highest = std::max<int32_t>(highest, newSlot);
    const std::optional<std::span<const uint8_t>> entry =
        extensionEntry(oldExtension, userRecord::extOffset(fields), slot);
    if (entry) {
      const auto offset = static_cast<int32_t>(extensionLength + extension.size());
      extension.insert(extension.end(), entry->begin(), entry->end());
      putI16(extension, extension.size() - entry->size(), newSlot);
      userRecord::setExtOffset(fields, offset);
    } else {
      userRecord::setExtOffset(fields, 0);
    }
    added.insert(added.end(), record.begin(), record.end());
    undo.plan.restored.push_back({index, slot, newSlot});
    ++count;
  }
  undo.plan.users = Way::merged;
  if (undo.run.previewing || added.empty()) return;
  if (!extension.empty()) {
    undo.plan.extensionFrom = writeWork(undo, names.newExtension, names.userFile, [&](File& work) {
      uint64_t at = 0;
      if (newExtensionFile) {
        const std::vector<uint8_t> header(extensionHeader.begin(), extensionHeader.end());
        work.writeAt(0, header.data(), header.size());
        at = header.size();
      } else {
        std::unique_ptr<File> live = files.open(names.extension, OpenMode::read);
        files.copyRange(*live, 0, work, 0, extensionLength);
        live->close();
        at = extensionLength;
      }
      work.writeAt(at, extension.data(), extension.size());
    });
  }
  undo.plan.usersFrom = writeWork(undo, names.newUserFile, names.userFile, [&](File& work) {
    work.writeAt(0, current.data(), current.size());
    work.writeAt(current.size(), added.data(), added.size());
  });
}

// The user file and the extension file: exact when they are as the run left them.
void planUsers(Undo& undo, std::set<int16_t>& leftOutSlots, std::map<int16_t, int16_t>& moves) {
  const PassPlan& pass = *undo.history.pass;
  FileSystem& files = undo.files;
  const PurgeNames& names = undo.names;
  undo.plan.removed = static_cast<uint32_t>(pass.removedRecords.size());
  // The run's backups are the old files, and the undo's only source of the removed users.
  if (!isExactly(files, names.userBackup, pass.oldUsers) ||
      !holds(files, names.userBackup, pass.oldUsers.length, pass.oldUsersCrc)) {
    throw Damaged{names.userBackup};
  }
  if (pass.extension && !isExactly(files, names.extensionBackup, pass.oldExtension)) {
    throw Damaged{names.extensionBackup};
  }
  const bool usersAsLeft = holds(files, names.userFile, pass.newUsersLength, pass.newUsersCrc);
  bool extensionAsLeft = true;
  if (pass.installExtension) {
    extensionAsLeft = holds(files, names.extension, pass.newExtensionLength, pass.newExtensionCrc);
  } else if (pass.extension) {
    extensionAsLeft = !files.entryExists(names.extension);
  }
  if (usersAsLeft && extensionAsLeft) {
    undo.plan.users = Way::exact;
    undo.plan.usersFrom = files.identity(names.userBackup);
    if (pass.extension) undo.plan.extensionFrom = files.identity(names.extensionBackup);
    for (uint32_t index : pass.removedRecords) undo.plan.restored.push_back({index, 0, 0});
  } else {
    const std::vector<uint8_t> old = readWhole(files, names.userBackup);
    planMergedUsers(undo, old, leftOutSlots, moves);
  }
  // The saved copies of the users put back go, when nothing was added after them.
  if (pass.saveRecords && undo.plan.restored.size() == pass.removedRecords.size()) {
    undo.plan.cutSavedRecords = true;
  }
}

// A follow-on step that replaced its live file (the caller log, the call-back file): exact when
// the live file is the one the step left, else merged by `merge`, which writes the work file.
Way planReplaced(Undo& undo, JournalStep step, const ReplacementNames& names,
                 std::optional<FileIdentity>& from) {
  const StepPlan* plan = undo.history.planOf(step);
  const StepDone* done = undo.history.doneOf(step);
  if (plan == nullptr || done == nullptr || !done->replaced || !plan->live) return Way::none;
  // The backup is the old live file.
  if (!isExactly(undo.files, names.backup, *plan->live)) throw Damaged{names.backup};
  if (!mayChangeIn(undo.run, names.live, "the undo puts nothing back there")) return Way::none;
  if (done->left && isExactly(undo.files, names.live, *done->left)) {
    from = undo.files.identity(names.backup);
    return Way::exact;
  }
  return Way::merged;
}

void planCallerLog(Undo& undo) {
  const ReplacementNames names = callerLogFiles(undo.settings);
  UndoPlan& plan = undo.plan;
  plan.callerLog = planReplaced(undo, JournalStep::callerLog, names, plan.callerLogFrom);
  if (plan.callerLog != Way::merged) return;
  FileSystem& files = undo.files;
  const StepDone* done = undo.history.doneOf(JournalStep::callerLog);
  const uint64_t dropped = done->dropped * callerRecordSize;
  const std::optional<FileIdentity> old = files.identity(names.backup);
  if (!old || dropped > old->length) throw Damaged{names.backup};
  plan.callerRecords = done->dropped;
  if (dropped == 0 || !files.exists(names.live)) {
    plan.callerLog = Way::none;
    return;
  }
  if (undo.run.previewing) return;
  plan.callerLogFrom = writeWork(undo, names.work, names.live, [&](File& work) {
    std::unique_ptr<File> backup = files.open(names.backup, OpenMode::read);
    std::unique_ptr<File> live = files.open(names.live, OpenMode::read);
    files.copyRange(*backup, 0, work, 0, dropped);
    files.copyRange(*live, 0, work, dropped, live->length());
    live->close();
    backup->close();
  });
}

void planCallback(Undo& undo) {
  const ReplacementNames names = callbackFiles(undo.settings);
  UndoPlan& plan = undo.plan;
  plan.callback = planReplaced(undo, JournalStep::callback, names, plan.callbackFrom);
  if (plan.callback != Way::merged) return;
  FileSystem& files = undo.files;
  const StepPlan* step = undo.history.planOf(JournalStep::callback);
  std::vector<uint8_t> dropped;
  if (!step->undoFile.empty()) {
    const std::string stored = undoPathOf(undo.run, step->undoFile);
    if (!files.entryExists(stored)) throw Damaged{stored};
    dropped = readWhole(files, stored);
  }
  plan.callbackBytes = dropped.size();
  if (dropped.empty() || !files.exists(names.live)) {
    plan.callback = Way::none;
    return;
  }
  if (undo.run.previewing) return;
  plan.callbackFrom = writeWork(undo, names.work, names.live, [&](File& work) {
    std::unique_ptr<File> live = files.open(names.live, OpenMode::read);
    uint64_t length = live->length();
    files.copyRange(*live, 0, work, 0, length);
    uint8_t last = '\n';
    if (length > 0) live->readAt(length - 1, &last, 1);
    live->close();
    if (last != '\n') {
      const uint8_t lineEnd[] = {'\r', '\n'};
      work.writeAt(length, lineEnd, sizeof lineEnd);
      length += sizeof lineEnd;
    }
    work.writeAt(length, dropped.data(), dropped.size());
  });
}

// The last-read bytes the run kept, in the order it wrote them; a stream that is not whole is
// damaged. An undo that goes on with its plan deleted the streams it had put back.
std::vector<LastReadLoss> lastReadLosses(Undo& undo, bool goingOn) {
  std::vector<LastReadLoss> losses;
  std::set<std::string> read;
  for (const StepPlan& step : undo.history.stepPlans) {
    if (step.step != JournalStep::lastRead || step.undoFile.empty()) continue;
    if (!read.insert(upperCase(step.undoFile)).second) continue;
    const std::string path = undoPathOf(undo.run, step.undoFile);
    const std::optional<FileIdentity> identity = undo.files.identity(path);
    if (!identity && goingOn) continue;
    if (!identity) throw Damaged{path};
    uint64_t whole = 0;
    for (const std::vector<uint8_t>& record : readUndoStream(undo.files, path)) {
      whole += record.size() + 8;
      if (!decodeLosses(record, losses)) throw Damaged{path};
    }
    if (whole != identity->length) throw Damaged{path};
  }
  return losses;
}

UndoPlan planUndo(Undo& undo) {
  std::set<int16_t> leftOutSlots;
  std::map<int16_t, int16_t> moves;
  planUsers(undo, leftOutSlots, moves);
  std::set<std::string> paths;
  for (const LastReadLoss& loss : lastReadLosses(undo, false)) paths.insert(upperCase(loss.path));
  undo.plan.lastReadFiles = static_cast<uint32_t>(paths.size());
  planCallerLog(undo);
  planCallback(undo);
  std::map<std::string, std::string> renamed;
  for (const auto& [from, to] : moves) {
    renamed[upperCase(offlineReaderFileOf(undo.settings.olrDataDir, from))] =
        offlineReaderFileOf(undo.settings.olrDataDir, to);
  }
  plannedBack(undo, leftOutSlots, renamed);
  return undo.plan;
}

// Puts in the file whose identity the plan holds: done already when the live name has it.
void putIn(Undo& undo, const std::string& live, const std::string& from,
           const FileIdentity& identity) {
  FileSystem& files = undo.files;
  if (isExactly(files, live, identity)) return;
  if (!isExactly(files, from, identity)) throw Damaged{from};
  files.replace(from, live, Spelling::exact);
  files.syncDirectory(live);
}

void restoreUsers(Undo& undo) {
  const UndoPlan& plan = undo.plan;
  const PurgeNames& names = undo.names;
  const bool exact = plan.users == Way::exact;
  // The extension file first: entries added at its end leave the current users' offsets as they
  // are.
  if (plan.extensionFrom) {
    putIn(undo, names.extension, exact ? names.extensionBackup : names.newExtension,
          *plan.extensionFrom);
  }
  if (plan.usersFrom) {
    putIn(undo, names.userFile, exact ? names.userBackup : names.newUserFile, *plan.usersFrom);
  }
  const PassPlan& pass = *undo.history.pass;
  if (!plan.cutSavedRecords) return;
  FileSystem& files = undo.files;
  const std::optional<FileIdentity> saved = files.identity(names.savedRecords);
  if (!saved) return;
  if (!pass.savedRecordsExisted && saved->length == pass.savedRecordsAdded) {
    files.remove(names.savedRecords);
  } else if (pass.savedRecordsExisted &&
             saved->length == pass.savedRecordsLength + pass.savedRecordsAdded) {
    std::unique_ptr<File> file = files.open(names.savedRecords, OpenMode::readWrite);
    file->truncate(pass.savedRecordsLength);
    file->close();
  } else if (saved->length != pass.savedRecordsLength) {
    warn(undo.run, files.hostPath(names.savedRecords),
         "the saved-record file has changed since the run and is left as it is");
  }
}

// One pointer to write back: at `at` in the file, where the file holds only zeros there.
struct PointerBack {
  uint64_t at = 0;
  std::span<const uint8_t> value;
};

// Gives one last-read file back what the run took from it: with the user file as the run left
// it, the part cut off (when the file still ends where the run cut it) and every zeroed slot;
// else the pointers of each user put back, at the slot the user has now. Each only where the
// file holds zeros there: one read and one write of the part they lie in.
void restoreLastRead(Undo& undo, const LastReadLoss& loss) {
  FileSystem& files = undo.files;
  if (!files.exists(loss.path)) return;
  const bool exact = undo.plan.users == Way::exact;
  const uint64_t width = loss.width;
  std::vector<PointerBack> writes;
  const auto valueOf = [&](int16_t slot) -> std::span<const uint8_t> {
    const auto found = std::lower_bound(loss.slots.begin(), loss.slots.end(), slot);
    if (found != loss.slots.end() && *found == slot) {
      return std::span(loss.oldValues)
          .subspan(static_cast<size_t>(found - loss.slots.begin()) * width, width);
    }
    const uint64_t at = static_cast<uint64_t>(slot) * width;
    if (slot >= 0 && at >= loss.newLength && at + width <= loss.oldLength) {
      return std::span(loss.tail).subspan(static_cast<size_t>(at - loss.newLength), width);
    }
    return {};
  };
  if (exact) {
    for (size_t i = 0; i < loss.slots.size(); ++i) {
      writes.push_back({static_cast<uint64_t>(loss.slots[i]) * width,
                        std::span(loss.oldValues).subspan(i * width, width)});
    }
  } else {
    for (const RestoredUser& user : undo.plan.restored) {
      if (user.oldSlot < 0 || user.newSlot < 0) continue;
      const std::span<const uint8_t> value = valueOf(user.oldSlot);
      if (value.empty()) continue;
      writes.push_back({static_cast<uint64_t>(user.newSlot) * width, value});
    }
  }
  std::erase_if(writes, [](const PointerBack& write) {
    return std::all_of(write.value.begin(), write.value.end(), [](uint8_t b) { return b == 0; });
  });
  if (!mayChangeIn(undo.run, loss.path, "its last-read file is left as it is")) return;
  std::unique_ptr<File> file;
  try {
    file = files.open(loss.path, OpenMode::readWrite);
  } catch (const StepFailure& failure) {
    // A file made read-only since stays as it is; any other failure ends the undo, and the next
    // one puts the pointers back.
    if (failure.errorCode != code::pathFileAccessError) throw;
    warnOfFailure(undo.run, failure, loss.path,
                  "the removed users' pointers are not put back in it");
    return;
  }
  const uint64_t length = file->length();
  const bool tail = exact && length == loss.newLength && !loss.tail.empty();
  if (writes.empty() && !tail) {
    file->close();
    return;
  }
  uint64_t start = tail ? loss.newLength : UINT64_MAX;
  uint64_t end = tail ? loss.oldLength : 0;
  for (const PointerBack& write : writes) {
    start = std::min(start, write.at);
    end = std::max(end, write.at + width);
  }
  std::vector<uint8_t> part(static_cast<size_t>(end - start), 0);
  if (start < length) {
    file->readAt(start, part.data(), static_cast<size_t>(std::min(end, length) - start));
  }
  const std::vector<uint8_t> before = part;
  if (tail) {
    std::copy(loss.tail.begin(), loss.tail.end(),
              part.begin() + static_cast<std::ptrdiff_t>(loss.newLength - start));
  }
  for (const PointerBack& write : writes) {
    const auto at = part.begin() + static_cast<std::ptrdiff_t>(write.at - start);
    // A slot past the old end that the tail put back holds the tail's bytes already.
    if (std::all_of(at, at + static_cast<std::ptrdiff_t>(width),
                    [](uint8_t b) { return b == 0; })) {
      std::copy(write.value.begin(), write.value.end(), at);
    }
  }
  if (part != before || end > length) {
    file->writeAt(start, part.data(), part.size());
    // The pointers are durable before the undo is noted done and its undo files go.
    file->sync();
  }
  file->close();
}

void restoreReplaced(Undo& undo, Way way, const ReplacementNames& names,
                     const std::optional<FileIdentity>& from) {
  if (way == Way::none || !from) return;
  putIn(undo, names.live, way == Way::exact ? names.backup : names.work, *from);
}

// Changes the live files by the plan; done again, it does only what is not done yet.
void carryOut(Undo& undo) {
  restoreUsers(undo);
  std::vector<LastReadLoss> losses = lastReadLosses(undo, true);
  // The latest loss first: a step redone by a recovery found the slots zeroed already.
  for (auto loss = losses.rbegin(); loss != losses.rend(); ++loss) restoreLastRead(undo, *loss);
  restoreReplaced(undo, undo.plan.callerLog, callerLogFiles(undo.settings),
                  undo.plan.callerLogFrom);
  restoreReplaced(undo, undo.plan.callback, callbackFiles(undo.settings), undo.plan.callbackFrom);
  std::set<std::string> directories;
  for (const FileBack& back : undo.plan.back) {
    if (back.over) {
      moveBackOver(undo.run, back.file);
    } else if (!moveBack(undo.run, back.file)) {
      warn(undo.run, undo.files.hostPath(back.file.path),
           "not put back from the undo data: a file of that name is there now");
    }
    directories.insert(dosDirectoryOf(back.file.path));
  }
  for (const std::string& directory : directories) {
    undo.files.syncDirectory(withTrailingSeparator(directory) + "x");
  }
  // The step's own undo files are of no use any more.
  for (const StepPlan& step : undo.history.stepPlans) {
    if (!step.undoFile.empty()) removeIfPresent(undo.files, undoPathOf(undo.run, step.undoFile));
  }
}

std::vector<std::string> reportLines(const Undo& undo) {
  const UndoPlan& plan = undo.plan;
  FileSystem& files = undo.files;
  std::vector<std::string> lines;
  const std::string users = printableText(files.hostPath(undo.names.userFile));
  if (plan.users == Way::exact) {
    lines.push_back("  User file: exact, " + users + " as it was before the run");
  } else {
    lines.push_back("  User file: merged, " + std::to_string(plan.restored.size()) + " of " +
                    std::to_string(plan.removed) + " removed users appended to " + users +
                    (plan.relocated > 0
                         ? " (" + std::to_string(plan.relocated) + " on a new last-read slot)"
                         : ""));
  }
  lines.push_back("  Last-read files: " + std::to_string(plan.lastReadFiles) +
                  " given back their pointers");
  if (plan.callerLog != Way::none) {
    lines.push_back("  Caller log: " + std::string(wayText(plan.callerLog)) +
                    (plan.callerLog == Way::merged ? ", " + std::to_string(plan.callerRecords) +
                                                         " records put back before its first"
                                                   : ""));
  }
  if (plan.callback != Way::none) {
    lines.push_back("  Call-back file: " + std::string(wayText(plan.callback)) +
                    (plan.callback == Way::merged ? ", the dropped entries added back" : ""));
  }
  size_t offline = 0;
  for (const FileBack& back : plan.back) {
    if (kindOf(undo.run, back.file) == 'O') ++offline;
  }
  lines.push_back("  Off-line reader files: " + std::to_string(offline) + " put back");
  lines.push_back("  Backups and work files: " + std::to_string(plan.back.size() - offline) +
                  " put back");
  return lines;
}

StepEnd nothingToUndo(Run& run, const Settings& settings, std::vector<std::string>* report) {
  constexpr std::string_view message = "Nothing to Undo";
  showStatus(run, message);
  writeLog(run, settings, message);
  if (report != nullptr) report->push_back(std::string(message));
  run.outcome.exitCode = 0;
  return StepEnd::ok;
}

StepEnd damaged(Run& run, const Settings& settings, const std::string& path,
                std::vector<std::string>* report) {
  constexpr std::string_view message = "Undo Data Damaged";
  if (report != nullptr) {
    report->push_back(std::string(message) + ": " + printableText(run.host.files.hostPath(path)));
  }
  stopRun(run, settings, {.message = message, .report = Report::showThenLog, .about = path});
  return StepEnd::stopped;
}

}  // namespace

bool undoPending(FileSystem& files, const Settings& settings) {
  if (settings.userFileBase.empty()) return false;
  const RunHistory history = historyOf(readJournal(files, journalPathOf(settings.userFileBase)));
  return history.undoPlanned && !history.undone;
}

StepEnd undoLastRun(RunState& state, std::vector<std::string>* report) {
  Run& run = state.run;
  const std::string journalPath = journalPathOf(state.settings.userFileBase);
  bool interrupted = false;
  const StepEnd read = runStep(run, Location::undo, [&]() -> StepEnd {
    const JournalContents contents = readJournal(run.host.files, journalPath);
    const RunHistory history = historyOf(contents);
    if (contents.otherVersion || history.damaged) {
      advanceStatusBox(run);
      return damaged(run, state.settings, journalPath, report);
    }
    interrupted = history.unfinished();
    if (interrupted && run.previewing && report != nullptr) {
      // A preview completes nothing, so it cannot tell what the files will hold by then.
      report->push_back("The interrupted run of " + runTimeText(history.run->start) +
                        " would be completed first, and then undone as a whole");
    }
    return StepEnd::ok;
  });
  if (read != StepEnd::ok) return read;
  if (interrupted && run.previewing) return StepEnd::ok;
  // A run that a kill cut short is completed first, as a run completes it: what is undone is
  // the whole run.
  if (interrupted) {
    if (const StepEnd completed = completeInterruptedRun(state); completed != StepEnd::ok) {
      return completed;
    }
  }
  return runStep(run, Location::undo, [&]() -> StepEnd {
    advanceStatusBox(run);
    const JournalContents contents = readJournal(run.host.files, journalPath);
    const RunHistory history = historyOf(contents);
    const bool undoable = history.run && history.pass && history.passDone &&
                          history.passDone->end == PassEnd::installed && !history.undone;
    if (!undoable) return nothingToUndo(run, state.settings, report);
    const Settings settings = settingsOf(*history.run, state.settings);
    if (!history.run->keepUndo) {
      warn(run, "",
           "the run of " + runTimeText(history.run->start) +
               " kept no undo data (UNDO N in the control file)");
      return nothingToUndo(run, settings, report);
    }
    const std::string message = "Undo of the Run of " + runTimeText(history.run->start);
    showStatus(run, message);
    if (report != nullptr) report->push_back(message);
    if (!run.previewing) writeLog(run, settings, message);
    if (activeNodePresent(run.host.files, settings)) {
      stopRun(run, settings,
              {.message = "Active File Found - Undo Later",
               .exitCode = nodeActiveExit,
               .report = Report::showThenLog,
               .previewGoesOn = true});
      if (report != nullptr) report->push_back("Active File Found - Undo Later");
      return StepEnd::stopped;
    }

    // The undone run's files in the undo folder, by its own names.
    JournalState& journal = run.journal;
    journal.undoFolder = undoFolderOf(settings.userFileBase);
    journal.undoPrefix = history.run->undoPrefix;
    journal.keepUndo = true;
    Undo undo(run, settings, history);
    try {
      if (history.undoPlanned) {
        if (!decode(history.undoPlans.back(), undo.plan)) throw Damaged{journalPath};
      } else {
        undo.plan = planUndo(undo);
      }
      const std::string counts = std::to_string(undo.plan.restored.size()) + " of " +
                                 std::to_string(undo.plan.removed) + " Users";
      if (run.previewing) {
        if (report != nullptr) {
          const std::vector<std::string> lines = reportLines(undo);
          report->insert(report->end(), lines.begin(), lines.end());
          report->push_back("Would Restore " + counts);
        }
        return StepEnd::ok;
      }
      const std::string restored = "Restored " + counts;
      if (journal.enabled) {
        continueJournal(run, contents);
        if (!history.undoPlanned) {
          addJournalRecord(run, JournalEntry::undoPlan, encode(undo.plan), true);
        }
      }
      carryOut(undo);
      showStatus(run, restored);
      writeLog(run, settings, restored);
      constexpr std::string_view complete = "Undo Complete";
      showStatus(run, complete);
      writeLog(run, settings, complete);
      addJournalRecord(run, JournalEntry::undoDone, {}, true);
      closeJournal(run);
    } catch (const Damaged& bad) {
      return damaged(run, settings, bad.path, report);
    }
    run.outcome.exitCode = 0;
    return StepEnd::ok;
  });
}

}  // namespace keldran
