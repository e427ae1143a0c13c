// The run's journal, KELDRAN.JNL beside the user file: before a step changes a file it writes what
// it is about to change and makes that durable, and after it it notes that it is done, so that a
// run killed at any moment (a power cut, the OOM killer) is completed by the next one, and a run
// that finished can be undone (driver/undo.h) from what its journal says.
//
// The file: a header of 8 bytes ("KLDJ", the format version in 16 bits, 16 bits of zero), then
// records, each a type (16 bits), 16 bits of zero, the payload's length (32 bits), the payload
// and the CRC-32 of all of that; little-endian, one after another. A record whose bytes are not
// all there, or whose CRC does not match, was never written, and neither was anything after it.
//
// The journal is written under the run lock only. Each step makes its plan durable with one sync
// of the journal before its first change; its end record is written without one and reaches the
// disk with the next step's sync (a record lost to a power cut only makes the next run redo work
// that is redone safely).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "run/run_state.h"

namespace keldran {

inline constexpr std::string_view journalFileName = "KELDRAN.JNL";
inline constexpr std::string_view undoFolderName = "KELDRAN.UND";
inline constexpr uint16_t journalVersion = 1;

enum class JournalEntry : uint16_t {
  runStart = 1,  // JournalRun: a run began to change files
  passPlan = 2,  // PassPlan: the purge pass is about to change files
  passDone = 3,  // PassDone
  stepPlan = 4,  // StepPlan: a follow-on step is about to change files
  stepDone = 5,  // StepDone
  runDone = 6,   // no payload: nothing of the run is owed any more
  undoPlan = 7,  // the undo of the run is about to change files (driver/undo.cpp)
  undoDone = 8,  // no payload: the run is undone
};

struct JournalRecord {
  JournalEntry type = JournalEntry::runDone;
  std::vector<uint8_t> payload;
};

// What a run's journal holds, as read back: the records up to the first that is not whole.
struct JournalContents {
  bool present = false;       // the file is there
  bool otherVersion = false;  // a header of another format version (or no header at all)
  std::vector<JournalRecord> records;
  uint64_t wholeLength = 0;  // the bytes up to the end of the last whole record
};

// A file a step moves into the undo folder instead of deleting it: its DOS path and its name in
// the undo folder.
struct MovedFile {
  std::string path;
  std::string undoName;
  bool spelledAsOnDisk = true;  // false: the name comes back as a new entry of its folder is named
};

// What a run worked with, from its start, so that whoever completes or undoes it works on the
// same files whatever the control file says by then.
struct JournalRun {
  LocalTime start;
  bool keepUndo = false;
  std::string undoPrefix;  // the names of this run's files in the undo folder begin with it
  std::string userFileBase;
  std::string maxDir;
  std::string logFile;
  LogStyle logStyle = LogStyle::standard;
  std::string callerLogBase;
  int16_t callerLogDays = 0;
  std::string callbackDir;
  std::string areaDataFile;
  std::string olrDataDir;
};

// The journal's account of this run's start and settings.
JournalRun journalRunOf(const Run& run, const Settings& settings);

// `settings` with what the interrupted run `run` worked on in place of its own paths and values.
Settings settingsOf(const JournalRun& run, Settings settings);

// The follow-on steps, in the order the run takes them.
enum class JournalStep : uint8_t { lastRead = 1, offlineReader = 2, callerLog = 3, callback = 4 };

// The purge pass, written before its first change.
struct PassPlan {
  // The user file as the pass read it, and the new one it writes (its length and CRC).
  FileIdentity oldUsers;
  uint32_t oldUsersCrc = 0;
  uint64_t newUsersLength = 0;
  uint32_t newUsersCrc = 0;
  uint32_t stride = 0;
  uint32_t recordCount = 0;
  std::vector<uint32_t> removedRecords;  // their numbers in the old file, from 0
  std::vector<int16_t> purgedSlots;
  // The extension file, when the pass rebuilds it: the old one and the new one, and whether the
  // new one goes in (a new file of the header alone does not).
  bool extension = false;
  bool installExtension = false;
  FileIdentity oldExtension;
  uint64_t oldExtensionLength = 0;
  uint32_t oldExtensionCrc = 0;
  uint64_t newExtensionLength = 0;
  uint32_t newExtensionCrc = 0;
  // The saved-record file: whether the pass appends to it, whether it was there, its old length
  // and how much the pass adds.
  bool saveRecords = false;
  bool savedRecordsExisted = false;
  uint64_t savedRecordsLength = 0;
  uint64_t savedRecordsAdded = 0;
  // The lines the pass logs once the user file is replaced, and the log's length before them
  // (none when there is no log file).
  std::vector<std::string> lines;
  std::optional<uint64_t> logLength;
  // The files the pass moves into the undo folder: the old backups and left-over work files.
  std::vector<MovedFile> moved;
  // The follow-on steps the pass leaves to be done.
  std::vector<JournalStep> owed;
};

enum class PassEnd : uint8_t {
  installed = 1,  // the new files went in and the lines were logged
  takenBack = 2,  // the pass stopped or failed with the old files live, and left nothing behind
};

struct PassDone {
  PassEnd end = PassEnd::installed;
};

// A follow-on step, written before its first change.
struct StepPlan {
  JournalStep step = JournalStep::lastRead;
  // The live file the step replaces (the caller log, the call-back file), its backup and its
  // work file (a left-over), each as it is before; none for a name that holds no file.
  std::optional<FileIdentity> live;
  std::optional<FileIdentity> backup;
  std::optional<FileIdentity> work;
  // The files the step moves into the undo folder.
  std::vector<MovedFile> moved;
  // The step's own file in the undo folder (the last-read bytes, the call-back lines dropped).
  std::string undoFile;
  // The last-read slots the step zeroes, sorted, and the highest slot kept.
  std::vector<int16_t> slots;
  int32_t highestKeptSlot = 0;
};

struct StepDone {
  JournalStep step = JournalStep::lastRead;
  // The live file the step left (after its replacement), when the step itself saw it; none when
  // a recovery completed the step and cannot tell what changed since.
  std::optional<FileIdentity> left;
  bool replaced = false;  // the live file was replaced
  uint64_t dropped = 0;   // caller-log records dropped from the front
};

std::vector<uint8_t> encode(const JournalRun& run);
std::vector<uint8_t> encode(const PassPlan& plan);
std::vector<uint8_t> encode(const PassDone& done);
std::vector<uint8_t> encode(const StepPlan& plan);
std::vector<uint8_t> encode(const StepDone& done);
// Each false when the payload does not hold what its type says (the record is damaged).
bool decode(std::span<const uint8_t> payload, JournalRun& run);
bool decode(std::span<const uint8_t> payload, PassPlan& plan);
bool decode(std::span<const uint8_t> payload, PassDone& done);
bool decode(std::span<const uint8_t> payload, StepPlan& plan);
bool decode(std::span<const uint8_t> payload, StepDone& done);

// The file's bytes from its records, and back.
std::vector<uint8_t> journalBytes(std::span<const JournalRecord> records);
std::vector<uint8_t> recordBytes(const JournalRecord& record);
JournalContents parseJournal(std::span<const uint8_t> bytes);

// KELDRAN.JNL and KELDRAN.UND beside the user file of `userFileBase`.
std::string journalPathOf(const std::string& userFileBase);
std::string undoFolderOf(const std::string& userFileBase);

// Reads the journal at `path`; a missing file is an empty journal.
JournalContents readJournal(FileSystem& files, const std::string& path);

// A run's journal as its records tell it: the run's start, what it planned and what it finished.
struct RunHistory {
  bool damaged = false;  // a record whose type is known but whose payload is not whole
  std::optional<JournalRun> run;
  std::optional<PassPlan> pass;
  std::optional<PassDone> passDone;
  std::vector<StepPlan> stepPlans;  // in the order written; a later plan of a step stands
  std::vector<StepDone> stepsDone;
  bool runDone = false;
  bool undoPlanned = false;
  bool undone = false;
  std::vector<std::vector<uint8_t>> undoPlans;  // their payloads, for the undo to read

  const StepPlan* planOf(JournalStep step) const;
  const StepDone* doneOf(JournalStep step) const;
  // The run changed files and left work owed: a kill or a failure ended it.
  bool unfinished() const { return run.has_value() && !runDone; }
};

RunHistory historyOf(const JournalContents& contents);

// A run that was interrupted (killed, or ended by a failure) and is still owed its completion.
struct PendingInterruptedRun {
  std::string journal;  // the DOS path of the journal that holds it
  LocalTime begun;      // when the interrupted run began
  // The journal is damaged or of another format: the next run stops for repair, not completing
  // it (`begun` is then unknown).
  bool unreadable = false;
};

// The run that the journal beside the user file holds unfinished, if any. A run completes it
// first; a preview, the summary, the check and the JSON document report it. Looks only.
std::optional<PendingInterruptedRun> pendingInterruptedRun(FileSystem& files,
                                                           const Settings& settings);

// The journal as a run writes it. A step writes through these only when the run keeps a journal
// (run.journal.enabled): a preview and a step tried alone keep none.

// Starts this run's journal with `records` (the run's start and the pass's plan): a new
// KELDRAN.JNL, or the old one emptied, written, synced (with its directory when it is new) before
// anything else changes. A journal that cannot be written fails the step before its first change.
void startJournal(Run& run, std::span<const JournalRecord> records);

// Continues the journal of an interrupted run that this run completes: the records after the
// last whole one are cut off, and later records go after it.
void continueJournal(Run& run, const JournalContents& contents);

// Adds a record at the end of the journal; with `durable`, syncs the journal before returning.
void addJournalRecord(Run& run, JournalEntry type, std::vector<uint8_t> payload, bool durable);

// Closes the journal at the end of the run (the records stay).
void closeJournal(Run& run);

}  // namespace keldran
