// Last-read pointer files: every message area keeps one slot per user with the user's last-read
// pointer. After a purge the removed users' slots are zeroed and each file is cut back to the
// slots that the remaining users can own.
//
// The message area file is a 4-byte header followed by area records. A record is a fixed part of
// recordLength bytes, extensionCount entries of 8 bytes, then a string heap of heapLength bytes;
// the next record starts right after the heap. The walk trusts none of these lengths: it always
// moves forward, ends on a record that would not, and reads the file through one window, so a
// corrupt file can neither loop, overread nor cost a system call per field.
//
// This task reports nothing on the screen or in the log: a failure of one area abandons that
// area, and a failure of the message area file itself ends the task, which still ends ok. Each
// is a warning of the run, naming the file and the reason. Undo data that cannot be written
// fails the step before the files of its batch change.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "io/bytes.h"
#include "io/failure.h"
#include "io/file_system.h"
#include "io/stream.h"
#include "io/text.h"
#include "maintenance/maintenance.h"
#include "run/journal.h"
#include "run/safety.h"
#include "run/status.h"
#include "run/step.h"
#include "run/undo_data.h"
#include "run/warnings.h"

namespace keldran {

namespace {

constexpr uint64_t areaFileHeaderLength = 4;
constexpr size_t lengthFieldsSize = 6;  // recordLength, extensionCount, heapLength
constexpr size_t pathOffsetField = 12;
constexpr size_t areaTypeField = 44;
constexpr int minimumBlockLength = areaTypeField + 1;

struct LastReadFile {
  std::string path;
  int width = 0;  // bytes per slot
};

// A file whose new bytes are worked out and wait for the undo data of its batch to be durable.
struct PendingFile {
  std::unique_ptr<File> file;
  size_t change = 0;       // its entry in the figures
  uint64_t partStart = 0;  // where `part` begins in the file
  std::vector<uint8_t> part;
  uint64_t writeStart = 0;  // the zeroed slots lie in [writeStart, writeEnd)
  uint64_t writeEnd = 0;
  std::optional<uint64_t> cutTo;
};

// With undo data, the bytes the files lose go to the step's undo file in batches of at most a
// few megabytes (and a bounded number of open files), each made durable before any file of it
// changes. Two batches are held at most: one on its way to the disk while the next is read.
// Batches start small, so that a file's bytes are still at hand when it is written back, and
// grow each time a batch is read before the one before it is durable: a disk whose flush is
// slow gets few of them.
constexpr size_t firstUndoBatchBytes = size_t{256} << 10;
constexpr size_t firstUndoBatchFiles = 16;
constexpr size_t undoBatchBytes = size_t{2} << 20;
constexpr size_t undoBatchFiles = 128;

struct UndoBatch {
  LossRecord record;  // the batch's losses, encoded as its files come
  size_t bytes = 0;
  std::vector<PendingFile> pending;
};

// The batch being filled, and the one before it, whose record is on its way to the disk while
// the next files are read: its files change once it is durable. The stream comes after them,
// so that its file, which waits for its write when it goes, goes before the bytes written.
struct UndoBatches {
  std::vector<int16_t> slots;
  UndoBatch filling;
  UndoBatch sent;                                // on its way while it has files
  size_t batchBytes = firstUndoBatchBytes;       // a batch is sent once it holds this much
  size_t batchFiles = firstUndoBatchFiles;       // or this many files
  std::vector<std::vector<uint8_t>> spareParts;  // the parts of changed files, to be used again
  UndoStream stream;
  bool failed = false;  // the undo data could not be written: the step fails
};

// What every last-read file gets done to it, worked out once for the whole walk.
struct Cleaning {
  // The purged slots sorted, without repeats: zeroing is idempotent, so the order and the
  // repeats of the purge list make no difference to the file.
  std::vector<int64_t> slots;
  int64_t highestKeptSlot = 0;
  std::vector<uint8_t> buffer;  // the part of a file from its first to its last purged slot
  // For slots of 2 and of 4 bytes, from the first purged slot to the last: 0 in each byte of a
  // purged slot, 0xFF elsewhere. Every file's part is cleared through it in one pass.
  std::array<std::vector<uint8_t>, 2> masks;
  std::optional<UndoBatches> undo;
};

Cleaning planCleaning(const PurgeResult& purge) {
  Cleaning cleaning;
  cleaning.slots.reserve(purge.purgedSlots.size());
  for (int16_t slot : purge.purgedSlots) {
    if (slot >= 0) cleaning.slots.push_back(slot);  // a negative slot names no place in a file
  }
  std::sort(cleaning.slots.begin(), cleaning.slots.end());
  cleaning.slots.erase(std::unique(cleaning.slots.begin(), cleaning.slots.end()),
                       cleaning.slots.end());
  cleaning.highestKeptSlot = std::max<int64_t>(purge.highestKeptSlot, 0);
  return cleaning;
}

// Type 1 areas keep 2-byte slots in LASTREAD.BBS inside the area's directory; type 2 areas keep
// 4-byte slots in the area path with ".SQL". Other types have no last-read file.
std::optional<LastReadFile> lastReadFileOf(uint8_t areaType, const std::string& areaPath) {
  switch (areaType) {
    case 1:
      return LastReadFile{withTrailingSeparator(areaPath) + "LASTREAD.BBS", 2};
    case 2: {
      std::string_view base = areaPath;
      if (endsWithSeparator(base)) base.remove_suffix(1);
      return LastReadFile{std::string(base) + ".SQL", 4};
    }
    default:
      return std::nullopt;
  }
}

// The last-read file of the area whose record block starts at `start`; none when the area has no
// usable one (a block too short to hold the type, a path not inside the heap or without its NUL).
// A path that the end of the file cuts off is no path: the zeros read past the end would end it
// early and name another area's file.
std::optional<LastReadFile> readArea(BlockReader& areas, uint64_t start, int16_t blockLength,
                                     int16_t heapLength, std::vector<uint8_t>& heap) {
  if (blockLength < minimumBlockLength) return std::nullopt;
  std::array<uint8_t, minimumBlockLength> fixed{};
  areas.readAt(start, fixed);
  const int16_t pathOffset = getI16(fixed, pathOffsetField);
  if (pathOffset < 0 || pathOffset >= heapLength) return std::nullopt;

  // Only the part of the heap from the path on is needed.
  heap.resize(static_cast<size_t>(heapLength - pathOffset));
  const size_t inFile = areas.readAt(
      start + static_cast<uint64_t>(blockLength) + static_cast<uint64_t>(pathOffset), heap);
  const auto present = heap.begin() + static_cast<std::ptrdiff_t>(inFile);
  const auto end = std::find(heap.begin(), present, uint8_t{0});
  if (end == present) return std::nullopt;
  std::string_view path(reinterpret_cast<const char*>(heap.data()),
                        static_cast<size_t>(end - heap.begin()));
  return lastReadFileOf(getU8(fixed, areaTypeField), upperCase(path));
}

// Calls `action(pointer, width)` for each slot from `first` to `last` of a part read from
// `partStart` into `part`, the width a constant the compiler sees, so that each slot costs one
// store or load of its own width and no call.
template <typename Action>
void forEachSlot(int64_t width, std::vector<int64_t>::const_iterator first,
                 std::vector<int64_t>::const_iterator last, uint8_t* part, uint64_t partStart,
                 Action action) {
  const auto each = [&](auto fixed) {
    for (auto slot = first; slot != last; ++slot) {
      action(part + (static_cast<uint64_t>(*slot) * fixed - partStart), fixed);
    }
  };
  if (width == 2) {
    each(std::integral_constant<size_t, 2>{});
  } else {
    each(std::integral_constant<size_t, 4>{});
  }
}

// Zeroes the purged slots among the first `length` bytes of `part`, which starts at the first
// purged slot: the mask of the slots' width, made once for the walk, is laid over them.
void clearSlots(Cleaning& cleaning, int64_t width, uint64_t length, uint8_t* part) {
  std::vector<uint8_t>& mask = cleaning.masks[width == 4 ? 1 : 0];
  if (mask.empty()) {
    const std::vector<int64_t>& slots = cleaning.slots;
    const auto start = static_cast<uint64_t>(slots.front() * width);
    mask.assign(static_cast<size_t>((slots.back() + 1) * width) - start, 0xFF);
    forEachSlot(width, slots.begin(), slots.end(), mask.data(), start,
                [](uint8_t* slot, auto size) { std::memset(slot, 0, size); });
  }
  // Eight bytes at a time: the part and the mask are apart, which the compiler cannot see.
  size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    uint64_t bytes = 0;
    uint64_t keep = 0;
    std::memcpy(&bytes, part + i, 8);
    std::memcpy(&keep, mask.data() + i, 8);
    bytes &= keep;
    std::memcpy(part + i, &bytes, 8);
  }
  for (; i < length; ++i) part[i] &= mask[i];
}

// Writes a file's zeroed part back and cuts it. A failure abandons that file, noted in its entry
// and warned of.
void applyChange(Run& run, PendingFile& change, FollowOnFigures& figures) {
  try {
    if (change.writeEnd > change.writeStart) {
      const size_t at = static_cast<size_t>(change.writeStart - change.partStart);
      change.file->writeAt(change.writeStart, change.part.data() + at,
                           static_cast<size_t>(change.writeEnd - change.writeStart));
    }
    if (change.cutTo) change.file->truncate(*change.cutTo);
    change.file->close();
  } catch (const StepFailure& failure) {
    LastReadChange& entry = figures.lastReadFiles[change.change];
    entry.errorCode = failure.errorCode;
    warnOfFailure(run, failure, entry.path, "its slots of the removed users stay set");
  }
  change.file.reset();
}

// Waits until the batch on its way to the disk is durable, then changes its files.
void settleSentBatch(Run& run, UndoBatches& undo, FollowOnFigures& figures) {
  if (undo.sent.pending.empty()) return;
  try {
    if (undo.stream.file->awaitWrite()) {
      undo.batchBytes = std::min(undo.batchBytes * 2, undoBatchBytes);
      undo.batchFiles = std::min(undo.batchFiles * 2, undoBatchFiles);
    }
  } catch (...) {
    undo.failed = true;
    throw;
  }
  for (PendingFile& change : undo.sent.pending) {
    applyChange(run, change, figures);
    undo.spareParts.push_back(std::move(change.part));
  }
  undo.sent.pending.clear();
}

// Sends the batch being filled on its way to the disk, once the one before it has changed its
// files, and begins the next.
void sendUndoBatch(Run& run, Cleaning& cleaning, FollowOnFigures& figures) {
  UndoBatches& undo = *cleaning.undo;
  settleSentBatch(run, undo, figures);
  if (undo.filling.pending.empty()) return;
  try {
    startLossRecord(undo.stream, undo.filling.record);
  } catch (...) {
    undo.failed = true;
    throw;
  }
  std::swap(undo.filling, undo.sent);
  startLosses(undo.filling.record, undo.slots);
  undo.filling.bytes = 0;
}

// Zeroes the purged slots that lie wholly inside the file (a slot that reaches the end of the
// file is left alone, and the file never grows), then cuts the file after the highest kept slot.
// The part from the first to the last of those slots is read in one piece, zeroed in memory and
// written back in one piece; every slot in it holds its old or its new value at every moment,
// since each is written whole at its natural alignment. The cut is made in place, so the kept
// part is never rewritten and no failure can lose it. With undo data the one read reaches to the
// end of the file, so that the bytes cut off are read with the slots, and the file changes only
// once what it loses is durable in the undo data.
void cleanFile(Run& run, const LastReadFile& target, Cleaning& cleaning, FollowOnFigures& figures) {
  FileSystem& files = run.host.files;
  if (!files.exists(target.path)) return;
  if (!mayChangeIn(run, target.path, "its last-read file is left alone")) return;
  showStatus(run, "Cleansing: " + printableText(target.path));
  LastReadChange& entry = figures.lastReadFiles.emplace_back();
  entry.path = target.path;
  PendingFile change;
  change.change = figures.lastReadFiles.size() - 1;
  change.file = files.open(target.path, OpenMode::readWrite);
  const uint64_t length = change.file->length();
  const int64_t width = target.width;

  // Slot s may be zeroed when (s + 1) * width < length.
  const int64_t lastWhollyInside =
      length == 0 ? -1 : static_cast<int64_t>((length - 1) / width) - 1;
  const std::vector<int64_t>& slots = cleaning.slots;
  const auto end = std::upper_bound(slots.begin(), slots.end(), lastWhollyInside);
  const size_t zeroed = static_cast<size_t>(end - slots.begin());
  const uint64_t keptLength = static_cast<uint64_t>((cleaning.highestKeptSlot + 1) * width);
  if (length > keptLength) change.cutTo = keptLength;
  if (zeroed > 0) {
    change.writeStart = static_cast<uint64_t>(slots.front() * width);
    change.writeEnd = static_cast<uint64_t>((*(end - 1) + 1) * width);
  }
  if (zeroed == 0 && !change.cutTo) {
    change.file->close();
    return;
  }
  change.partStart = zeroed > 0 ? change.writeStart : length;
  const uint64_t partEnd = cleaning.undo ? length : change.writeEnd;
  if (cleaning.undo && change.cutTo) change.partStart = std::min(change.partStart, keptLength);
  if (cleaning.undo && !cleaning.undo->spareParts.empty()) {
    change.part = std::move(cleaning.undo->spareParts.back());
    cleaning.undo->spareParts.pop_back();
  }
  std::vector<uint8_t>& part = cleaning.undo ? change.part : cleaning.buffer;
  part.resize(static_cast<size_t>(std::max(partEnd, change.partStart) - change.partStart));
  // The part lies wholly inside the file, so a short read means the file shrank under the
  // task: nothing is written then.
  if (!part.empty() &&
      change.file->readAt(change.partStart, part.data(), part.size()) != part.size()) {
    fail(code::inputPastEnd);
  }
  if (cleaning.undo) {
    std::span<const uint8_t> tail;
    if (change.cutTo) tail = std::span(part).subspan(keptLength - change.partStart);
    const std::span<uint8_t> oldValues =
        addLoss(cleaning.undo->filling.record, target.path, static_cast<uint8_t>(width), length,
                change.cutTo.value_or(length), zeroed, tail);
    forEachSlot(width, slots.begin(), end, part.data(), change.partStart,
                [out = oldValues.data()](uint8_t* slot, auto size) mutable {
                  std::memcpy(out, slot, size);
                  out += size;
                });
    cleaning.undo->filling.bytes += oldValues.size() + tail.size() + part.size();
  }
  if (zeroed > 0) {
    clearSlots(cleaning, width, change.writeEnd - change.writeStart,
               part.data() + (change.writeStart - change.partStart));
  }
  entry.slotsZeroed = static_cast<int32_t>(zeroed);
  if (change.cutTo) entry.bytesCut = length - *change.cutTo;
  countUndoBytes(run,
                 static_cast<uint64_t>(zeroed) * static_cast<uint64_t>(width) + entry.bytesCut);
  if (cleaning.undo) {
    cleaning.undo->filling.pending.push_back(std::move(change));
    return;
  }
  PendingFile& now = change;
  if (now.writeEnd > now.writeStart) {
    now.file->writeAt(now.writeStart, part.data(),
                      static_cast<size_t>(now.writeEnd - now.writeStart));
  }
  if (now.cutTo) now.file->truncate(*now.cutTo);
  now.file->close();
}

// Walks the area records and hands each area's last-read file to `visit`. A failure in an area
// (its record, or `visit`) abandons that area, goes to `failed`, and the walk goes on.
void walkAreas(BlockReader& areas, const std::function<void(const LastReadFile&)>& visit,
               const std::function<void(const StepFailure&)>& failed) {
  std::vector<uint8_t> heap;
  uint64_t offset = areaFileHeaderLength;
  for (;;) {
    std::array<uint8_t, lengthFieldsSize> lengths{};
    areas.readAt(offset, lengths);
    const int16_t recordLength = getI16(lengths, 0);
    const int16_t extensionCount = getI16(lengths, 2);
    const int16_t heapLength = getI16(lengths, 4);
    // The block length is a 16-bit quantity in the file's own terms and wraps as one.
    const auto blockLength = static_cast<int16_t>(recordLength + 8 * extensionCount);
    const int32_t advance = int32_t{blockLength} + heapLength;
    if (advance <= 0) return;  // a record that does not move the walk forward ends it

    try {
      if (auto target = readArea(areas, offset, blockLength, heapLength, heap)) visit(*target);
    } catch (const StepFailure& failure) {
      failed(failure);
    } catch (const std::bad_alloc&) {
    }

    offset += static_cast<uint64_t>(advance);
    if (offset + 1 >= areas.length()) return;  // fewer than two bytes left for a record
  }
}

void cleanAreas(Run& run, BlockReader& areas, Cleaning& cleaning, FollowOnFigures& figures) {
  // The files noted before the area's own, while its file is being cleaned.
  std::optional<size_t> filesBefore;
  walkAreas(
      areas,
      [&](const LastReadFile& target) {
        filesBefore = figures.lastReadFiles.size();
        cleanFile(run, target, cleaning, figures);
        filesBefore.reset();
        if (cleaning.undo && (cleaning.undo->filling.bytes >= cleaning.undo->batchBytes ||
                              cleaning.undo->filling.pending.size() >= cleaning.undo->batchFiles)) {
          sendUndoBatch(run, cleaning, figures);
        }
      },
      [&](const StepFailure& failure) {
        // Undo data that could not be written ends the step.
        if (cleaning.undo && cleaning.undo->failed) throw failure;
        // This area is abandoned where it stands (its file closed); the walk goes on, and the
        // sysop is told which file keeps the removed users' slots.
        const bool noted = filesBefore && figures.lastReadFiles.size() > *filesBefore;
        filesBefore.reset();
        if (noted) {
          LastReadChange& change = figures.lastReadFiles.back();
          change.errorCode = failure.errorCode;
          warnOfFailure(run, failure, change.path, "its slots of the removed users stay set");
        }
      });
}

// With undo data, the plan names the step's undo file and the slots before the first file is
// read, and the stream is opened (continued, when a step cut short left it).
void startUndo(Run& run, const Settings& settings, Cleaning& cleaning) {
  StepPlan plan;
  plan.step = JournalStep::lastRead;
  plan.undoFile = undoNameOf(run, 'L', "LASTREAD");
  for (int64_t slot : cleaning.slots) plan.slots.push_back(static_cast<int16_t>(slot));
  plan.highestKeptSlot = static_cast<int32_t>(cleaning.highestKeptSlot);
  addJournalRecord(run, JournalEntry::stepPlan, encode(plan), true);
  UndoBatches& undo = cleaning.undo.emplace();
  undo.slots = plan.slots;
  startLosses(undo.filling.record, undo.slots);
  undo.stream = openUndoStream(run, plan.undoFile, settings.userFileBase + ".BBS");
}

}  // namespace

std::vector<std::string> lastReadFilesOf(FileSystem& files, const std::string& areaDataFile) {
  std::vector<std::string> paths;
  std::unique_ptr<File> areaFile = files.open(areaDataFile, OpenMode::read);
  BlockReader areas(*areaFile);
  walkAreas(
      areas, [&](const LastReadFile& target) { paths.push_back(target.path); },
      [](const StepFailure&) {});
  areaFile->close();
  return paths;
}

StepEnd cleanLastReadFiles(Run& run, const Settings& settings, const PurgeResult& purge,
                           FollowOnFigures& figures) {
  figures.lastReadCleaned = true;
  return runStep(run, Location::lastReadFiles, [&] {
    advanceStatusBox(run);
    Cleaning cleaning = planCleaning(purge);
    // Undo data that cannot be written fails the step before a file changes.
    if (keepsUndoData(run)) startUndo(run, settings, cleaning);
    bool opened = false;
    try {
      std::unique_ptr<File> areaFile = run.host.files.open(settings.areaDataFile, OpenMode::read);
      opened = true;
      BlockReader areas(*areaFile);
      cleanAreas(run, areas, cleaning, figures);
      areaFile->close();
    } catch (const StepFailure& failure) {
      if (cleaning.undo && cleaning.undo->failed) throw;
      // A message area file that cannot be opened or read ends the task, which still ends ok;
      // the last-read files it did not reach keep the removed users' slots.
      warnOfFailure(run, failure, settings.areaDataFile,
                    opened ? "the last-read files of the areas it did not reach keep the removed "
                             "users' slots"
                           : "no last-read file is cleaned, and they keep the removed users' "
                             "slots");
    } catch (const std::bad_alloc&) {
    }
    if (cleaning.undo) {
      sendUndoBatch(run, cleaning, figures);
      settleSentBatch(run, *cleaning.undo, figures);
      cleaning.undo->stream.file->close();
    }
    noteStepDone(run, JournalStep::lastRead);
    return StepEnd::ok;
  });
}

}  // namespace keldran
