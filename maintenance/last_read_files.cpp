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
// is a warning of the run, naming the file and the reason.

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "io/bytes.h"
#include "io/failure.h"
#include "io/file_system.h"
#include "io/stream.h"
#include "io/text.h"
#include "maintenance/maintenance.h"
#include "run/safety.h"
#include "run/status.h"
#include "run/step.h"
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

// What every last-read file gets done to it, worked out once for the whole walk.
struct Cleaning {
  // The purged slots sorted, without repeats: zeroing is idempotent, so the order and the
  // repeats of the purge list make no difference to the file.
  std::vector<int64_t> slots;
  int64_t highestKeptSlot = 0;
  std::vector<uint8_t> buffer;  // the part of a file from its first to its last purged slot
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

// Zeroes the purged slots that lie wholly inside the file (a slot that reaches the end of the
// file is left alone, and the file never grows), then cuts the file after the highest kept slot.
// The part from the first to the last of those slots is read in one piece, zeroed in memory and
// written back in one piece; every slot in it holds its old or its new value at every moment,
// since each is written whole at its natural alignment. The cut is made in place, so the kept
// part is never rewritten and no failure can lose it.
void cleanFile(Run& run, const LastReadFile& target, Cleaning& cleaning, FollowOnFigures& figures) {
  FileSystem& files = run.host.files;
  if (!files.exists(target.path)) return;
  if (!mayChangeIn(run, target.path, "its last-read file is left alone")) return;
  showStatus(run, "Cleansing: " + printableText(target.path));
  LastReadChange& change = figures.lastReadFiles.emplace_back();
  change.path = target.path;
  std::unique_ptr<File> file = files.open(target.path, OpenMode::readWrite);
  const uint64_t length = file->length();
  const int64_t width = target.width;

  // Slot s may be zeroed when (s + 1) * width < length.
  const int64_t lastWhollyInside =
      length == 0 ? -1 : static_cast<int64_t>((length - 1) / width) - 1;
  const std::vector<int64_t>& slots = cleaning.slots;
  const auto end = std::upper_bound(slots.begin(), slots.end(), lastWhollyInside);
  if (end != slots.begin()) {
    const int64_t first = slots.front();
    const int64_t last = *(end - 1);
    const auto start = static_cast<uint64_t>(first * width);
    std::vector<uint8_t>& part = cleaning.buffer;
    part.resize(static_cast<size_t>((last - first + 1) * width));
    // The part lies wholly inside the file, so a short read means the file shrank under the
    // task: nothing is written then.
    if (file->readAt(start, part.data(), part.size()) != part.size()) fail(code::inputPastEnd);
    for (auto slot = slots.begin(); slot != end; ++slot) {
      std::fill_n(part.begin() + (*slot - first) * width, width, uint8_t{0});
    }
    file->writeAt(start, part.data(), part.size());
    change.slotsZeroed = static_cast<int32_t>(end - slots.begin());
  }

  const uint64_t keptLength = static_cast<uint64_t>((cleaning.highestKeptSlot + 1) * width);
  if (length > keptLength) {
    file->truncate(keptLength);
    change.bytesCut = length - keptLength;
  }
  file->close();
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
      },
      [&](const StepFailure& failure) {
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
    bool opened = false;
    try {
      Cleaning cleaning = planCleaning(purge);
      std::unique_ptr<File> areaFile = run.host.files.open(settings.areaDataFile, OpenMode::read);
      opened = true;
      BlockReader areas(*areaFile);
      cleanAreas(run, areas, cleaning, figures);
      areaFile->close();
    } catch (const StepFailure& failure) {
      // A message area file that cannot be opened or read ends the task, which still ends ok;
      // the last-read files it did not reach keep the removed users' slots.
      warnOfFailure(run, failure, settings.areaDataFile,
                    opened ? "the last-read files of the areas it did not reach keep the removed "
                             "users' slots"
                           : "no last-read file is cleaned, and they keep the removed users' "
                             "slots");
    } catch (const std::bad_alloc&) {
    }
    return StepEnd::ok;
  });
}

}  // namespace keldran
