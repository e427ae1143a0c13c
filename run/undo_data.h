// The undo data: what a run would otherwise destroy, kept in the folder KELDRAN.UND beside the
// user file (mode 0700) until the next run changes files, so that the run can be undone. Old
// backups, left-over work files and deleted off-line reader files are moved there (renamed
// where they lie on the folder's file system, copied first and then deleted where they do not),
// keeping their own bits; a step's own undo file (the last-read bytes a run zeroes or cuts, the
// call-back lines it drops) is written there. With UNDO N nothing is kept, and the run deletes
// as it always did.
//
// Every name a run gives a file there begins with the run's prefix (its start time, with a
// number after it when the run before began in the same second), so the files of one run never
// meet those of another, and the earlier run's files are dropped by name.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "io/record_codec.h"
#include "io/replace_file.h"
#include "run/journal.h"
#include "run/run_state.h"

namespace keldran {

// Whether this run keeps undo data: it keeps a journal and the control file did not say UNDO N.
bool keepsUndoData(const Run& run);

// Whether the run's undo figures count what it keeps: a run that keeps undo data, or a preview
// of one, which keeps none itself but says what a run would keep.
bool countsUndoData(const Run& run);

// Counts `bytes` of undo data; countUndoFile counts the file `path` (its length) that goes into
// the undo folder in place of being deleted. Each only when countsUndoData.
void countUndoBytes(Run& run, uint64_t bytes);
void countUndoFile(Run& run, const std::string& path);

// The prefix of a run that begins at `start` (its time as "yyyymmddhhmmss") after the run whose
// prefix was `previous` (the journal's; empty when there is none): the time alone, or, when the
// run before began in the same second, the time and "_" with the number after that run's (none
// counting as 1), so that no two runs in a row share one.
std::string undoPrefixAfter(const std::string& start, const std::string& previous);

// The name in the undo folder of the file `path` that a step moves there: the run's prefix, a
// letter for what it is ('B' a backup, 'W' a left-over work file, 'O' an off-line reader file,
// 'L' and 'C' a step's own undo file) and the file's own name.
std::string undoNameOf(const Run& run, char kind, const std::string& path);

// The DOS path of `undoName` in the undo folder.
std::string undoPathOf(const Run& run, const std::string& undoName);

// Moves `path` into the undo folder as `undoName`, refusing (75) what remove() refuses: a
// read-only file, or anything but a file. The folder is made when it is missing; a folder of
// that name that is a link or no folder fails with 75. A copy left by a move that was cut short
// is replaced. The directories are not synced here (syncUndoMoves). The file's length is counted
// (countUndoBytes). With `soon` the rename itself may be made beside the run, until
// finishBeside(Beside::stepFiles) (FileSystem::moveSoon).
void moveIntoUndo(Run& run, const std::string& path, const std::string& undoName,
                  bool soon = false);

// Creates the step's own undo file `undoName` (a file of that name that a step cut short left is
// replaced), with the bits of `bitsFrom`. The folder is made when it is missing.
std::unique_ptr<File> createUndoFile(Run& run, const std::string& undoName,
                                     const std::string& bitsFrom);

// A step's undo file that grows in batches (the last-read bytes): records, each its length (32
// bits), its bytes and their CRC-32. A record that is not whole was never made durable, and the
// files it describes never changed.
struct UndoStream {
  std::unique_ptr<File> file;
  uint64_t end = 0;
};

// Opens the stream `undoName` to add records: a new file with the bits of `bitsFrom`, or the one
// that a step cut short left, continued after its last whole record.
UndoStream openUndoStream(Run& run, const std::string& undoName, const std::string& bitsFrom);

// Adds one record, to be durable once stream.file->awaitWrite() has returned (it raises the
// failure of the write or the flush, which may go on beside the caller's work until then, with
// the CRC): `framed` holds four bytes for the record's length, then its payload; the length and
// the CRC are filled in here, with one write. `framed` is the write's until then; after, it may
// be cleared and used for the next record.
void startUndoRecord(UndoStream& stream, RecordWriter& framed);

// The whole records of the stream at `path`, in order; none when there is no such file.
std::vector<std::vector<uint8_t>> readUndoStream(FileSystem& files, const std::string& path);

// What a last-read file lost to the cleaning: the slots zeroed (each `width` bytes, their old
// values in order) and the part cut off its end.
struct LastReadLoss {
  std::string path;
  uint8_t width = 2;
  uint64_t oldLength = 0;
  uint64_t newLength = 0;
  std::vector<int16_t> slots;
  std::vector<uint8_t> oldValues;
  std::vector<uint8_t> tail;  // the bytes from newLength to oldLength as they were
};

// A batch of losses as one record of the stream, encoded as the files come into one buffer that
// is kept from batch to batch: the slots are given once for the batch, each file's zeroed slots
// being the first of them.
struct LossRecord {
  RecordWriter framed;  // as startUndoRecord takes it
  size_t countAt = 0;   // where the count of files goes
  uint32_t count = 0;
};

// Begins the record of a batch over `slots`.
void startLosses(LossRecord& record, std::span<const int16_t> slots);

// Adds a file's loss: its first `zeroed` slots of `width` bytes zeroed, its length cut from
// `oldLength` to `newLength`, the bytes cut off being `tail`. Returns the space for the zeroed
// slots' old values, in order, which the caller fills in before the next addition.
std::span<uint8_t> addLoss(LossRecord& record, const std::string& path, uint8_t width,
                           uint64_t oldLength, uint64_t newLength, size_t zeroed,
                           std::span<const uint8_t> tail);

// Adds the batch as one record to the stream, as startUndoRecord does: durable once
// stream.file->awaitWrite() has returned.
void startLossRecord(UndoStream& stream, LossRecord& record);

// The losses of one such record, added to `losses`; false when it does not hold them whole.
bool decodeLosses(std::span<const uint8_t> record, std::vector<LastReadLoss>& losses);

// Makes the moves into the undo folder durable, with the directory `from` they left.
void syncUndoMoves(Run& run, const std::string& from);

// A file the run would delete: moved into the undo folder as undoNameOf(kind) names it when the
// run keeps undo data, else deleted. Nothing when no entry has the name; returns whether there
// was one.
bool disposeOf(Run& run, const std::string& path, char kind);

// The file `path` as a plan notes it when it is to be moved into the undo folder: the DOS path
// with its name spelled as on disk, so that it comes back under the very name it had; or, for
// the many files of one folder whose names the program makes (the off-line reader files), the
// path as given, to come back named as a new entry there is.
MovedFile plannedMove(Run& run, const std::string& path, char kind);
MovedFile plannedMoveByName(Run& run, const std::string& path, char kind);

// Puts a moved file back under its own name, when nothing has that name now; true when the
// file is back (or never left).
bool moveBack(Run& run, const MovedFile& file);

// Puts a moved file back under its own name, in place of whatever has that name now; true when
// the file is back (or was never moved, or is back already).
bool moveBackOver(Run& run, const MovedFile& file);

// Deletes from the undo folder every file that an earlier run left there, with UNDO N too: the
// undo data of a run before the last one that changed files undoes nothing. Without undo data a
// folder of that name that is a link or no folder is left alone.
void dropEarlierUndoData(Run& run);

// The plan of a follow-on step that replaces the live file of `names` (the caller log, the
// call-back file), written to the journal and made durable before the step's first change: the
// live file as it is, and the old backup and left-over work file the step moves into the undo
// folder. `undoFile` names the step's own undo file, when it writes one.
void planReplacement(Run& run, JournalStep step, const ReplacementNames& names,
                     const std::string& undoFile = {});

// The end of a follow-on step in the journal (it reaches the disk with the next sync): with the
// live file the step left, when it replaced one.
void noteStepDone(Run& run, JournalStep step, const ReplacementNames* replaced = nullptr,
                  uint64_t dropped = 0);

// What a run that completes an interrupted one needs of a step that replaces a live file
// (io/replace_file.h):

// The DOS path of a file of the step that has changed since its plan in a way the step cannot
// judge, so the step is to leave it alone: the live file replaced (or deleted) by another than
// the step, a backup that is neither the one the plan saw nor the old live file, or a left-over
// work file still to be moved aside (`moved`: the step's plans' moves) that is not the one the
// plan saw. Empty when there is none. A live file the BBS wrote in place is the same file.
std::string changedSinceThePlan(Run& run, const ReplacementNames& names, const StepPlan& plan,
                                const std::vector<MovedFile>& moved);

// Whether the replacement of `names.live` had happened when the run was cut short: the live file
// is no longer `oldLive`. A replacement cut between its two renames (where the file system
// refuses hard links: the live name missing, the new file still under the work name) is
// completed here.
bool replacementHappened(Run& run, const ReplacementNames& names, const FileIdentity& oldLive);

// Makes a step that did not get its new file in ready to be done again: a backup that is only a
// second name of the live file goes, and so does the step's own work file, unless the name still
// holds a left-over that `moved` says the step was to move aside and had not.
void clearForRedo(Run& run, const ReplacementNames& names, const std::vector<MovedFile>& moved);

}  // namespace keldran
