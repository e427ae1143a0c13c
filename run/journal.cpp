/*
 * Keeps a run's plans and results as checksummed records in one append-only file, so that a later
 * run can tell how far it came. The encode functions turn plans into payloads, recordBytes frames
 * them, and startJournal or addJournalRecord writes them. Reading goes the other way: readJournal
 * and parseJournal keep the intact records, and historyOf decodes them into a RunHistory. Writers
 * share the run's JournalState, whose end offset marks where the next record goes; startJournal or
 * continueJournal must open the file before records can be added.
 */
#include "run/journal.h"

#include <algorithm>
#include <array>

#include "io/bytes.h"
#include "io/dos_names.h"
#include "io/failure.h"
#include "io/record_codec.h"
#include "io/text.h"

namespace keldran {

namespace {

constexpr std::string_view magic = "KLDJ";
// Four magic bytes, the version as 16 bits at offset 4, and two bytes left zero.
constexpr size_t headerLength = 8;
constexpr size_t recordHead = 8;  // type, zero, length
constexpr size_t recordTail = 4;  // CRC-32

// A missing id is written as a false flag and two zeros, so an identity has the same fields in the
// same places either way.
void put(RecordWriter& out, const FileIdentity& identity) {
  out.flag(identity.id.has_value());
  out.u64(identity.id ? identity.id->volume : 0);
  out.u64(identity.id ? identity.id->file : 0);
  out.u64(identity.length);
  out.i64(identity.modified);
}

FileIdentity getIdentity(RecordReader& in) {
  FileIdentity identity;
  const bool hasId = in.flag();
  // Volume and file are read even when the flag is false; skipping them would shift every later
  // field.
  const uint64_t volume = in.u64();
  const uint64_t file = in.u64();
  if (hasId) identity.id = FileId{volume, file};
  identity.length = in.u64();
  identity.modified = in.i64();
  return identity;
}

// An absent identity is still written in full, as a default one behind a false flag. The reader
// must therefore consume it before it answers nothing.
void put(RecordWriter& out, const std::optional<FileIdentity>& identity) {
  out.flag(identity.has_value());
  put(out, identity.value_or(FileIdentity{}));
}

std::optional<FileIdentity> getOptionalIdentity(RecordReader& in) {
  const bool present = in.flag();
  FileIdentity identity = getIdentity(in);
  if (!present) return std::nullopt;
  return identity;
}

void put(RecordWriter& out, const LocalTime& time) {
  out.u16(static_cast<uint16_t>(time.year));
  for (int part : {time.month, time.day, time.hour, time.minute, time.second}) {
    out.u8(static_cast<uint8_t>(part));
  }
}

LocalTime getTime(RecordReader& in) {
  LocalTime time;
  time.year = in.u16();
  time.month = in.u8();
  time.day = in.u8();
  time.hour = in.u8();
  time.minute = in.u8();
  time.second = in.u8();
  return time;
}

void put(RecordWriter& out, const std::vector<MovedFile>& moved) {
  out.u32(static_cast<uint32_t>(moved.size()));
  for (const MovedFile& file : moved) {
    out.text(file.path);
    out.text(file.undoName);
    out.flag(file.spelledAsOnDisk);
  }
}

std::vector<MovedFile> getMoved(RecordReader& in) {
  // The argument to count goes with the encoded size of an element: 2 for a slot, 4 for a 32-bit
  // number, 1 for a step. A change to what an element writes must be carried into its count call.
  std::vector<MovedFile> moved(in.count(9));
  for (MovedFile& file : moved) {
    file.path = in.text();
    file.undoName = in.text();
    file.spelledAsOnDisk = in.flag();
  }
  return moved;
}

void put(RecordWriter& out, const std::vector<int16_t>& slots) {
  out.u32(static_cast<uint32_t>(slots.size()));
  // Slots are signed but travel as unsigned 16 bits; the cast back in getSlots restores them, so
  // -1 goes out as 65535 and returns as -1.
  for (int16_t slot : slots) out.u16(static_cast<uint16_t>(slot));
}

std::vector<int16_t> getSlots(RecordReader& in) {
  std::vector<int16_t> slots(in.count(2));
  for (int16_t& slot : slots) slot = static_cast<int16_t>(in.u16());
  return slots;
}

}  // namespace

// Records the paths and log settings the run worked with, because the configuration may have
// changed by the time its journal is taken up again. A setting added here also needs its place in
// settingsOf, encode and decode.
JournalRun journalRunOf(const Run& run, const Settings& settings) {
  JournalRun out;
  out.start = run.journal.start;
  out.keepUndo = run.journal.keepUndo;
  out.undoPrefix = run.journal.undoPrefix;
  out.userFileBase = settings.userFileBase;
  out.maxDir = settings.maxDir;
  out.logFile = settings.logFile;
  out.logStyle = settings.logStyle;
  out.callerLogBase = settings.callerLogBase;
  out.callerLogDays = settings.callerLogDays;
  out.callbackDir = settings.callbackDir;
  out.areaDataFile = settings.areaDataFile;
  out.olrDataDir = settings.olrDataDir;
  return out;
}

// The settings come in by value and serve as the base: what the journal does not record keeps the
// caller's value, the rest is overwritten by the interrupted run's.
Settings settingsOf(const JournalRun& run, Settings settings) {
  settings.userFileBase = run.userFileBase;
  settings.maxDir = run.maxDir;
  settings.logFile = run.logFile;
  settings.logStyle = run.logStyle;
  settings.callerLogBase = run.callerLogBase;
  settings.callerLogDays = run.callerLogDays;
  settings.callbackDir = run.callbackDir;
  settings.areaDataFile = run.areaDataFile;
  settings.olrDataDir = run.olrDataDir;
  settings.keepUndoData = run.keepUndo;
  return settings;
}

// Fields carry no names or tags, so their order here is the format. The matching decode must read
// the same fields in the same order and widths, which holds for each encode and decode pair below.
std::vector<uint8_t> encode(const JournalRun& run) {
  RecordWriter out;
  put(out, run.start);
  out.flag(run.keepUndo);
  out.text(run.undoPrefix);
  out.text(run.userFileBase);
  out.text(run.maxDir);
  out.text(run.logFile);
  out.u8(run.logStyle == LogStyle::shortLines ? 1 : 0);
  out.text(run.callerLogBase);
  out.u16(static_cast<uint16_t>(run.callerLogDays));
  out.text(run.callbackDir);
  out.text(run.areaDataFile);
  out.text(run.olrDataDir);
  return out.take();
}

bool decode(std::span<const uint8_t> payload, JournalRun& run) {
  RecordReader in(payload);
  run.start = getTime(in);
  run.keepUndo = in.flag();
  run.undoPrefix = in.text();
  run.userFileBase = in.text();
  run.maxDir = in.text();
  run.logFile = in.text();
  run.logStyle = in.u8() == 1 ? LogStyle::shortLines : LogStyle::standard;
  run.callerLogBase = in.text();
  run.callerLogDays = static_cast<int16_t>(in.u16());
  run.callbackDir = in.text();
  run.areaDataFile = in.text();
  run.olrDataDir = in.text();
  // The fields are filled in before this verdict, so on false the caller must not rely on what
  // `run` holds.
  return in.whole();
}

std::vector<uint8_t> encode(const PassPlan& plan) {
  RecordWriter out;
  put(out, plan.oldUsers);
  out.u32(plan.oldUsersCrc);
  out.u64(plan.newUsersLength);
  out.u32(plan.newUsersCrc);
  out.u32(plan.stride);
  out.u32(plan.recordCount);
  out.u32(static_cast<uint32_t>(plan.removedRecords.size()));
  for (uint32_t record : plan.removedRecords) out.u32(record);
  put(out, plan.purgedSlots);
  out.flag(plan.extension);
  out.flag(plan.installExtension);
  put(out, plan.oldExtension);
  out.u64(plan.oldExtensionLength);
  out.u32(plan.oldExtensionCrc);
  out.u64(plan.newExtensionLength);
  out.u32(plan.newExtensionCrc);
  out.flag(plan.saveRecords);
  out.flag(plan.savedRecordsExisted);
  out.u64(plan.savedRecordsLength);
  out.u64(plan.savedRecordsAdded);
  out.u32(static_cast<uint32_t>(plan.lines.size()));
  for (const std::string& line : plan.lines) out.text(line);
  // The flag tells a log of length 0 from no recorded length; both write 0 as the number.
  out.flag(plan.logLength.has_value());
  out.u64(plan.logLength.value_or(0));
  put(out, plan.moved);
  out.u32(static_cast<uint32_t>(plan.owed.size()));
  for (JournalStep step : plan.owed) out.u8(static_cast<uint8_t>(step));
  return out.take();
}

bool decode(std::span<const uint8_t> payload, PassPlan& plan) {
  RecordReader in(payload);
  plan.oldUsers = getIdentity(in);
  plan.oldUsersCrc = in.u32();
  plan.newUsersLength = in.u64();
  plan.newUsersCrc = in.u32();
  plan.stride = in.u32();
  plan.recordCount = in.u32();
  plan.removedRecords.resize(in.count(4));
  for (uint32_t& record : plan.removedRecords) record = in.u32();
  plan.purgedSlots = getSlots(in);
  plan.extension = in.flag();
  plan.installExtension = in.flag();
  plan.oldExtension = getIdentity(in);
  plan.oldExtensionLength = in.u64();
  plan.oldExtensionCrc = in.u32();
  plan.newExtensionLength = in.u64();
  plan.newExtensionCrc = in.u32();
  plan.saveRecords = in.flag();
  plan.savedRecordsExisted = in.flag();
  plan.savedRecordsLength = in.u64();
  plan.savedRecordsAdded = in.u64();
  plan.lines.resize(in.count(4));
  for (std::string& line : plan.lines) line = in.text();
  const bool logged = in.flag();
  const uint64_t logLength = in.u64();
  if (logged) plan.logLength = logLength;
  plan.moved = getMoved(in);
  plan.owed.resize(in.count(1));
  for (JournalStep& step : plan.owed) {
    const uint8_t value = in.u8();
    // A number outside 1 to 4 names no step, so the plan is refused before the cast. The plan is
    // then left partly filled.
    if (value < 1 || value > 4) return false;
    step = static_cast<JournalStep>(value);
  }
  return in.whole();
}

std::vector<uint8_t> encode(const PassDone& done) {
  RecordWriter out;
  out.u8(static_cast<uint8_t>(done.end));
  return out.take();
}

bool decode(std::span<const uint8_t> payload, PassDone& done) {
  RecordReader in(payload);
  const uint8_t end = in.u8();
  // A value other than 2 is stored as installed, but the return below accepts only 1 and 2; the
  // result counts only when decode returns true.
  done.end = end == 2 ? PassEnd::takenBack : PassEnd::installed;
  return in.whole() && (end == 1 || end == 2);
}

std::vector<uint8_t> encode(const StepPlan& plan) {
  RecordWriter out;
  out.u8(static_cast<uint8_t>(plan.step));
  put(out, plan.live);
  put(out, plan.moved);
  out.text(plan.undoFile);
  put(out, plan.slots);
  out.u32(static_cast<uint32_t>(plan.highestKeptSlot));
  put(out, plan.backup);
  put(out, plan.work);
  return out.take();
}

bool decode(std::span<const uint8_t> payload, StepPlan& plan) {
  RecordReader in(payload);
  const uint8_t step = in.u8();
  // The cast comes before the range test, so `plan.step` may hold a value that is no step when
  // decode returns false. StepDone is read the same way.
  plan.step = static_cast<JournalStep>(step);
  plan.live = getOptionalIdentity(in);
  plan.moved = getMoved(in);
  plan.undoFile = in.text();
  plan.slots = getSlots(in);
  plan.highestKeptSlot = static_cast<int32_t>(in.u32());
  plan.backup = getOptionalIdentity(in);
  plan.work = getOptionalIdentity(in);
  return in.whole() && step >= 1 && step <= 4;
}

std::vector<uint8_t> encode(const StepDone& done) {
  RecordWriter out;
  out.u8(static_cast<uint8_t>(done.step));
  put(out, done.left);
  out.flag(done.replaced);
  out.u64(done.dropped);
  return out.take();
}

bool decode(std::span<const uint8_t> payload, StepDone& done) {
  RecordReader in(payload);
  const uint8_t step = in.u8();
  done.step = static_cast<JournalStep>(step);
  done.left = getOptionalIdentity(in);
  done.replaced = in.flag();
  done.dropped = in.u64();
  return in.whole() && step >= 1 && step <= 4;
}

// Frames a payload: type at offset 0, two zero bytes, length at 4, payload at 8, then a CRC-32
// over all that precedes it. A payload of 5 bytes makes a record of 17, with its checksum at
// offset 13. Covering the head too means a damaged type or length is caught as well.
std::vector<uint8_t> recordBytes(const JournalRecord& record) {
  std::vector<uint8_t> bytes(recordHead + record.payload.size() + recordTail);
  putU16(bytes, 0, static_cast<uint16_t>(record.type));
  putU32(bytes, 4, static_cast<uint32_t>(record.payload.size()));
  std::copy(record.payload.begin(), record.payload.end(), bytes.begin() + recordHead);
  const uint32_t crc = crc32(std::span(bytes).first(recordHead + record.payload.size()));
  putU32(bytes, recordHead + record.payload.size(), crc);
  return bytes;
}

std::vector<uint8_t> journalBytes(std::span<const JournalRecord> records) {
  std::vector<uint8_t> bytes(headerLength);
  std::copy(magic.begin(), magic.end(), bytes.begin());
  putU16(bytes, 4, journalVersion);
  for (const JournalRecord& record : records) {
    const std::vector<uint8_t> one = recordBytes(record);
    bytes.insert(bytes.end(), one.begin(), one.end());
  }
  return bytes;
}

// Reads records up to the first that is cut off or fails its checksum and drops the rest, since a
// write broken off by a crash leaves such a tail. wholeLength ends just after the last intact
// record, which is where continueJournal resumes.
JournalContents parseJournal(std::span<const uint8_t> bytes) {
  JournalContents contents;
  contents.present = true;
  if (bytes.size() < headerLength) {
    // A journal cut off before its header was whole holds nothing yet.
    const size_t shown = std::min<size_t>(bytes.size(), magic.size());
    // Only the bytes that are there are compared: an empty file or one holding "KL" counts as this
    // program's unfinished header, while "KX" counts as foreign.
    contents.otherVersion = !std::equal(bytes.begin(), bytes.begin() + shown, magic.begin());
    return contents;
  }
  if (!std::equal(magic.begin(), magic.end(), bytes.begin()) ||
      getU16(bytes, 4) != journalVersion) {
    contents.otherVersion = true;
    return contents;
  }
  size_t at = headerLength;
  contents.wholeLength = at;
  // Fewer than 12 bytes cannot hold even an empty record. The test also keeps the subtraction in
  // the next check from wrapping below zero.
  while (bytes.size() - at >= recordHead + recordTail) {
    const uint32_t length = getU32(bytes, at + 4);
    // The length is checked against what is left before it is used: with 20 bytes left, a payload
    // may take at most 8. A larger one would make the span run past the buffer.
    if (length > bytes.size() - at - recordHead - recordTail) break;
    const std::span<const uint8_t> covered = bytes.subspan(at, recordHead + length);
    if (crc32(covered) != getU32(bytes, at + recordHead + length)) break;
    JournalRecord record;
    record.type = static_cast<JournalEntry>(getU16(bytes, at));
    record.payload.assign(covered.begin() + recordHead, covered.end());
    contents.records.push_back(std::move(record));
    // After the 8-byte header, a first record with a 5-byte payload moves this from 8 to 25.
    at += recordHead + length + recordTail;
    contents.wholeLength = at;
  }
  return contents;
}

// Puts the journal beside the user file by cutting the base's last component: the base
// "C:\BBS\USER" gives the journal's name in "C:\BBS\". The undo folder is placed the same way.
std::string journalPathOf(const std::string& userFileBase) {
  return userFileBase.substr(0, lastComponentStart(userFileBase)) + std::string(journalFileName);
}

std::string undoFolderOf(const std::string& userFileBase) {
  return userFileBase.substr(0, lastComponentStart(userFileBase)) + std::string(undoFolderName);
}

constexpr uint64_t maxJournalBytes = uint64_t{64} << 20;

JournalContents readJournal(FileSystem& files, const std::string& path) {
  // A missing journal is not a failure: the contents come back with no records, and so with an
  // empty history.
  if (!files.exists(path)) return {};
  std::unique_ptr<File> file = files.open(path, OpenMode::read);
  // A run's journal holds its plans, a few megabytes at most; one far larger is no journal of
  // this program's and is not read into memory.
  if (file->length() > maxJournalBytes) {
    file->close();
    JournalContents contents;
    contents.present = true;
    contents.otherVersion = true;
    return contents;
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(file->length()));
  // Cuts the buffer to the bytes really read, so that zeros left from its allocation are not
  // parsed as journal data.
  bytes.resize(file->readAt(0, bytes.data(), bytes.size()));
  file->close();
  return parseJournal(bytes);
}

// Searches from the end because a step may be planned more than once in a journal; the latest plan
// counts. The pointer leads into stepPlans and is invalid once that vector grows. doneOf works
// alike.
const StepPlan* RunHistory::planOf(JournalStep step) const {
  for (auto plan = stepPlans.rbegin(); plan != stepPlans.rend(); ++plan) {
    if (plan->step == step) return &*plan;
  }
  return nullptr;
}

const StepDone* RunHistory::doneOf(JournalStep step) const {
  for (auto done = stepsDone.rbegin(); done != stepsDone.rend(); ++done) {
    if (done->step == step) return &*done;
  }
  return nullptr;
}

// Replays the records in file order. A later run start, pass plan or pass result replaces the
// earlier one, while step records and undo plans pile up.
RunHistory historyOf(const JournalContents& contents) {
  RunHistory history;
  for (const JournalRecord& record : contents.records) {
    bool whole = true;
    switch (record.type) {
      case JournalEntry::runStart:
        // The entry is made before it is decoded, so a payload that fails still leaves a partly
        // filled entry in the history. Check `damaged` before relying on the fields.
        whole = decode(record.payload, history.run.emplace());
        break;
      case JournalEntry::passPlan:
        whole = decode(record.payload, history.pass.emplace());
        break;
      case JournalEntry::passDone:
        whole = decode(record.payload, history.passDone.emplace());
        break;
      case JournalEntry::stepPlan:
        whole = decode(record.payload, history.stepPlans.emplace_back());
        break;
      case JournalEntry::stepDone:
        whole = decode(record.payload, history.stepsDone.emplace_back());
        break;
      case JournalEntry::runDone:
        history.runDone = true;
        break;
      case JournalEntry::undoPlan:
        history.undoPlanned = true;
        history.undoPlans.push_back(record.payload);
        break;
      case JournalEntry::undoDone:
        history.undone = true;
        break;
      // An unknown type with a good checksum marks the history damaged instead of being passed
      // over, as what it recorded cannot be taken into account.
      default:
        whole = false;
    }
    if (!whole) history.damaged = true;
  }
  return history;
}

std::optional<PendingInterruptedRun> pendingInterruptedRun(FileSystem& files,
                                                           const Settings& settings) {
  // Without a user file base there is no directory to look for a journal in.
  if (settings.userFileBase.empty()) return std::nullopt;
  const std::string path = journalPathOf(settings.userFileBase);
  const JournalContents contents = readJournal(files, path);
  const RunHistory history = historyOf(contents);
  // Damage counts only while the run is unfinished, as a finished one has nothing left to
  // complete. The start time stays at its default here, because the record that holds it may be
  // the unreadable one.
  if (contents.otherVersion || (history.unfinished() && history.damaged)) {
    return PendingInterruptedRun{path, {}, true};
  }
  if (!history.unfinished()) return std::nullopt;
  return PendingInterruptedRun{path, history.run->start, false};
}

namespace {

void writeAtEnd(JournalState& journal, const std::vector<uint8_t>& bytes) {
  journal.file->writeAt(journal.end, bytes.data(), bytes.size());
  // The offset moves only after the write returns. If writeAt throws, the next record goes over
  // the partial one instead of behind it, where parseJournal would never reach it.
  journal.end += bytes.size();
}

}  // namespace

// Begins a journal with the given records, discarding those of an earlier run. Whatever is still
// needed from the old journal must be read before this call.
void startJournal(Run& run, std::span<const JournalRecord> records) {
  JournalState& journal = run.journal;
  if (!journal.enabled) return;
  FileSystem& files = run.host.files;
  // Lets go of a handle still held from before, so that the journal is not open twice when it is
  // opened again below.
  journal.file.reset();
  // The old journal is emptied in place; a new one is made as every work file is, and its
  // directory synced, so that the journal is on the disk before the first change it describes.
  const bool made = !files.entryExists(journal.path);
  if (made) {
    journal.file = files.open(journal.path, OpenMode::create, journal.userFile);
  } else {
    journal.file = files.open(journal.path, OpenMode::readWrite);
    journal.file->truncate(0);
  }
  journal.end = 0;
  journal.ownRun = true;
  writeAtEnd(journal, journalBytes(records));
  // Header and first records are synced together, before the caller goes on to the changes they
  // describe.
  journal.file->sync();
  if (made) files.syncDirectory(journal.path);
}

// Takes up the journal of an earlier run at the point where parseJournal found it whole.
// `contents` must come from this same file, unchanged since it was read.
void continueJournal(Run& run, const JournalContents& contents) {
  JournalState& journal = run.journal;
  if (!journal.enabled) return;
  journal.file = run.host.files.open(journal.path, OpenMode::readWrite);
  // Cuts off a broken tail; otherwise remains of it could stay behind a shorter new record.
  if (journal.file->length() != contents.wholeLength) journal.file->truncate(contents.wholeLength);
  journal.end = contents.wholeLength;
  journal.ownRun = false;
}

// Appends one record, or does nothing when no journal is being written, so callers need no test of
// their own. With `durable` false the record may still be lost in a power failure; pass true when
// the next change relies on it being on the disk.
void addJournalRecord(Run& run, JournalEntry type, std::vector<uint8_t> payload, bool durable) {
  JournalState& journal = run.journal;
  if (!journal.writing()) return;
  writeAtEnd(journal, recordBytes({type, std::move(payload)}));
  if (durable) journal.file->sync();
}

void closeJournal(Run& run) {
  JournalState& journal = run.journal;
  if (!journal.writing()) return;
  // The handle leaves the state before the close, so journal.file is empty even if close throws,
  // and no later call uses a half-closed file.
  std::unique_ptr<File> file = std::move(journal.file);
  file->close();
}

}  // namespace keldran
