/*
 * Checks cleanLastReadFiles, which walks the records of a message area file, derives each area's
 * last-read file from its type and path, zeroes the slots of purged users and cuts the file after
 * the highest kept slot. The tests build both kinds of file as raw bytes in a temporary directory
 * mapped to drive M:, put the purged slots and the highest kept slot into a RunState, run the
 * cleaning and compare the files on disk with an expected image. The same helpers make well-formed
 * and corrupt area files, so the walk's stepping from record to record is tested along with the
 * cleaning.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "io/bytes.h"
#include "maintenance/maintenance.h"
#include "run/step.h"
#include "tests/support/fault_file_system.h"
#include "tests/support/posix_only.h"
#include "tests/support/test_support.h"

namespace keldran {
namespace {

using testing::Bytes;
using testing::TempDir;
using testing::TestHost;

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// One area record as it lies in the message area file: the three length words, a block of
// `blockSize` bytes in all (the fields that fit in it set), then the heap bytes as given, which
// need not agree with `heapLength`.
Bytes record(int16_t recordLength, int16_t extensionCount, int16_t heapLength, size_t blockSize,
             uint8_t type, int16_t pathOffset, std::string_view heap) {
  // The filler is not zero, so a field that does not fit in a short block cannot pass for a zero
  // one. The block size is given apart from the length words, which lets a case make the two
  // disagree.
  Bytes block(blockSize, 0x55);
  if (blockSize >= 6) {
    putI16(block, 0, recordLength);
    putI16(block, 2, extensionCount);
    putI16(block, 4, heapLength);
  }
  if (blockSize >= 14) putI16(block, 12, pathOffset);
  // The type is the byte at offset 44, so only a block of 45 bytes or more holds it.
  if (blockSize >= 45) block[44] = type;
  return block + Bytes(heap.begin(), heap.end());
}

// A well-formed area: a 60-byte fixed part, `extensions` entries, and a heap in which another
// string comes before the path.
Bytes area(uint8_t type, std::string_view path, int16_t extensions = 0) {
  // The explicit sizes keep the NULs inside the literals. OTHER and its NUL take 6 bytes, so the
  // path starts at heap offset 6, the value passed below; the NUL before TAIL ends it.
  std::string heap = std::string("OTHER\0", 6) + std::string(path) + std::string("\0TAIL", 5);
  // Each extension entry adds 8 bytes to the block but not to the record length word: with 3
  // entries the word stays 60 and the heap starts at 84.
  return record(60, extensions, static_cast<int16_t>(heap.size()), 60 + 8 * extensions, type, 6,
                heap);
}

// The first record starts after a header of four bytes.
Bytes areaFile(const Bytes& records) {
  return Bytes{0xEE, 0xEE, 0xEE, 0xEE} + records;
}

// A last-read file whose bytes are all distinct from 0.
Bytes slotFile(size_t length) {
  Bytes bytes(length);
  // The values run from 1 to 250, so a zero found after cleaning was written by the cleaning.
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(i % 250 + 1);
  return bytes;
}

// The expected image of a file: with a width of 2, slot 3 clears bytes 6 and 7. Zeroing comes
// before the resize, so a slot listed here must fit in the original length, or at() throws.
Bytes cleaned(Bytes bytes, int width, const std::vector<int>& zeroedSlots, size_t length) {
  for (int slot : zeroedSlots) {
    for (int i = 0; i < width; ++i) bytes.at(static_cast<size_t>(slot * width + i)) = 0;
  }
  bytes.resize(length);
  return bytes;
}

// Message areas under drive M:, which stands for the test's directory.
class LastReadFiles : public ::testing::Test {
 protected:
  LastReadFiles() { t.environment["KELDRAN_DRIVE_M"] = dir.path().string(); }
  void SetUp() override {
    POSIX_ONLY(
        "drive M: is mapped through KELDRAN_DRIVE_M, the Linux stand-in that Windows ignores");
  }

  // Each call destroys the state before it, so a reference from an earlier call must not be used
  // afterwards. A new state also keeps one case's failure out of the next.
  RunState& freshState(std::vector<int16_t> purged, int32_t highestKept) {
    state = std::make_unique<RunState>(t.host());
    state->settings.areaDataFile = "M:\\MAREA.DAT";
    state->purge.purgedSlots = std::move(purged);
    state->purge.highestKeptSlot = highestKept;
    return *state;
  }

  // Members are destroyed in reverse order, so the state goes before the host it was built on, and
  // the directory goes last.
  TempDir dir;
  TestHost t;
  std::unique_ptr<RunState> state;
};

TEST_F(LastReadFiles, FileNameAndSlotWidthFollowTheAreaType) {
  struct Case {
    uint8_t type;
    std::string_view areaPath;
    std::string_view fileOnDisk;
    std::string_view shownName;
    int width;
  };
  // Type 1 keeps LASTREAD.BBS inside the area's directory, with slots of 2 bytes. Type 2 drops a
  // trailing separator and appends .SQL to the path, with slots of 4 bytes. Forward slashes in the
  // path stay as they are in the shown name.
  const Case cases[] = {
      // A lower-case path is upper-cased and still finds the file on this host.
      {1, "m:\\msg\\general", "msg/general/lastread.bbs", "M:\\MSG\\GENERAL\\LASTREAD.BBS", 2},
      {1, "m:\\msg\\local\\", "msg/LOCAL/LASTREAD.BBS", "M:\\MSG\\LOCAL\\LASTREAD.BBS", 2},
      {1, "m:/msg/net/", "msg/NET/LASTREAD.BBS", "M:/MSG/NET/LASTREAD.BBS", 2},
      {2, "m:\\msg\\chat", "msg/chat.sql", "M:\\MSG\\CHAT.SQL", 4},
      {2, "m:\\msg\\ends\\", "msg/ENDS.SQL", "M:\\MSG\\ENDS.SQL", 4},
      {2, "m:/msg/slash/", "msg/SLASH.SQL", "M:/MSG/SLASH.SQL", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.areaPath);
    // Ten slots with 9 as the highest kept mean no cut, so the zeroed bytes alone show the slot
    // width: slot 3 is bytes 6 to 7 or 12 to 15.
    const Bytes original = slotFile(10 * static_cast<size_t>(c.width));
    dir.write(c.fileOnDisk, original);
    dir.write("MAREA.DAT", areaFile(area(c.type, c.areaPath)));
    RunState& s = freshState({3}, 9);
    cleanLastReadFiles(s.run, s.settings, s.purge, s.followOn);
    EXPECT_EQ(dir.read(c.fileOnDisk), cleaned(original, c.width, {3}, original.size()));
    EXPECT_EQ(s.run.screen.statusRow, 8);
    // The 12 is the 11 characters of the label and one blank after the name, which shows that the
    // name ends there.
    EXPECT_EQ(t.console.rowText(8).substr(11, 12 + c.shownName.size()),
              "Cleansing: " + std::string(c.shownName) + " ");
    EXPECT_EQ(failureMessage(s.run), "");
  }
}

TEST_F(LastReadFiles, ZeroesSlotsWhollyInsideAndCutsAfterTheHighestKeptSlot) {
  struct Case {
    std::string_view name;
    size_t length;
    std::vector<int16_t> purged;
    int32_t highestKept;
    std::vector<int> zeroed;
    size_t lengthAfter;
  };
  // A slot is zeroed only if its end lies before the file's end: slot 9 ends at byte 20, which is
  // not inside a file of 20 bytes but is inside one of 21. The new length is the smaller of the
  // old one and (highest kept + 1) * 2, so 5 gives 12 and 4500 gives 9002. A short file is not
  // extended. Slot 4998 is missing from the expected zeroes because the cut removes it.
  const Case cases[] = {
      {"slot inside", 20, {3}, 9, {3}, 20},
      {"last slot of the file is not zeroed", 20, {9}, 9, {}, 20},
      {"last slot cut off", 20, {9}, 5, {}, 12},
      {"a byte beyond the slot makes it wholly inside", 21, {9}, 10, {9}, 21},
      {"file shorter than the kept part keeps its length", 20, {15}, 30, {}, 20},
      {"highest kept slot 0 leaves slot 0 alone", 20, {4}, 0, {}, 2},
      {"unsorted and repeated slots", 30, {7, 2, 7, 3, 14}, 14, {2, 3, 7}, 30},
      {"a run of slots crossing the end", 20, {8, 9, 10}, 12, {8}, 20},
      {"empty file", 0, {1}, 0, {}, 0},
      {"file ending before the first purged slot", 6, {5}, 9, {}, 6},
      {"long file: slots near its end", 10000, {4000, 4998}, 4500, {4000}, 9002},
      {"file reaching far past the slots and the cut", 20000, {3, 7}, 9, {3, 7}, 20},
  };
  dir.write("MAREA.DAT", areaFile(area(1, "M:\\MSG\\GENERAL")));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes original = slotFile(c.length);
    dir.write("MSG/GENERAL/LASTREAD.BBS", original);
    RunState& s = freshState(c.purged, c.highestKept);
    cleanLastReadFiles(s.run, s.settings, s.purge, s.followOn);
    EXPECT_EQ(dir.read("MSG/GENERAL/LASTREAD.BBS"), cleaned(original, 2, c.zeroed, c.lengthAfter));
  }
}

// However scattered its purged slots, a file is written once, and not at all when none of them
// lies wholly inside it.
TEST_F(LastReadFiles, EachFileIsWrittenInOnePieceOrNotAtAll) {
  struct Case {
    std::string_view name;
    std::vector<int16_t> purged;
    size_t writes;
  };
  const Case cases[] = {
      {"scattered slots", {2, 5, 9, 14, 7}, 1},
      {"no slot inside the file", {40, 50}, 0},
  };
  dir.write("MAREA.DAT", areaFile(area(1, "M:\\MSG\\GENERAL")));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes original = slotFile(40);
    dir.write("MSG/GENERAL/LASTREAD.BBS", original);
    // The wrapper records the file operations in a trace. The state is built here and not by
    // freshState, because it must run on the wrapped file system.
    testing::FaultFileSystem watched(*t.files);
    RunState s(t.host(watched));
    s.settings.areaDataFile = "M:\\MAREA.DAT";
    s.purge.purgedSlots = c.purged;
    // (19 + 1) * 2 is 40, the file's own length, so no cut is due and only the zeroing can cause a
    // write.
    s.purge.highestKeptSlot = 19;
    cleanLastReadFiles(s.run, s.settings, s.purge, s.followOn);
    const std::vector<std::string>& trace = watched.trace();
    EXPECT_EQ(static_cast<size_t>(
                  std::count_if(trace.begin(), trace.end(),
                                [](const std::string& op) { return op.starts_with("write"); })),
              c.writes);
    std::vector<int> zeroed;
    for (int16_t slot : c.purged) {
      // Slot 19 would end exactly at the file's end and so does not count as inside.
      if (slot < 19) zeroed.push_back(slot);
    }
    EXPECT_EQ(dir.read("MSG/GENERAL/LASTREAD.BBS"), cleaned(original, 2, zeroed, 40));
  }
}

TEST_F(LastReadFiles, WalkPassesOverAreasWithoutAUsableFileAndGoesOn) {
  const Bytes original = slotFile(40);
  for (const char* name : {"msg/other/LASTREAD.BBS", "msg/locked/LASTREAD.BBS",
                           "msg/general/LASTREAD.BBS", "msg/CHAT.SQL"}) {
    dir.write(name, original);
  }
  // With read permission alone the file exists and can be read, but not opened for writing.
  std::filesystem::permissions(dir / "msg/locked/LASTREAD.BBS", std::filesystem::perms::owner_read);
  // The areas to be cleaned come after the ones passed over, so their contents prove that the walk
  // went on. The last record's heap lies 84 bytes in, and its path is found only if the three
  // entries are counted.
  dir.write("MAREA.DAT", areaFile(area(3, "M:\\MSG\\OTHER") +     // no last-read file
                                  area(1, "M:\\MSG\\GONE") +      // file missing
                                  area(1, "M:\\MSG\\LOCKED") +    // cannot be opened: 75
                                  area(1, "M:\\MSG\\GENERAL") +   // cleaned
                                  area(1, "M:\\MSG\\GENERAL") +   // cleaned again: no change
                                  area(2, "M:\\MSG\\CHAT", 3)));  // entries count in the block
  // Keeping slots 0 to 6 leaves 7 * 2 = 14 bytes in the type 1 file and 7 * 4 = 28 in the type 2
  // file.
  RunState& s = freshState({2, 5}, 6);
  cleanLastReadFiles(s.run, s.settings, s.purge, s.followOn);
  EXPECT_EQ(dir.read("msg/other/LASTREAD.BBS"), original);
  EXPECT_EQ(dir.read("msg/locked/LASTREAD.BBS"), original);
  EXPECT_EQ(dir.read("msg/general/LASTREAD.BBS"), cleaned(original, 2, {2, 5}, 14));
  EXPECT_EQ(dir.read("msg/CHAT.SQL"), cleaned(original, 4, {2, 5}, 28));
  EXPECT_EQ(failureMessage(s.run), "");
}

TEST_F(LastReadFiles, MissingAreaFileEndsQuietly) {
  dir.write("MSG/GENERAL/LASTREAD.BBS", slotFile(20));
  // A missing file and a missing directory must both end without a failure, with the status row
  // still set.
  for (const char* path : {"M:\\MAREA.DAT", "M:\\NODIR\\MAREA.DAT"}) {
    RunState& s = freshState({1}, 0);
    s.settings.areaDataFile = path;
    cleanLastReadFiles(s.run, s.settings, s.purge, s.followOn);
    EXPECT_EQ(failureMessage(s.run), "");
    EXPECT_EQ(s.run.screen.statusRow, 8);
  }
  // With slot 0 as the highest kept, cleaning would have cut this file to 2 bytes.
  EXPECT_EQ(dir.read("MSG/GENERAL/LASTREAD.BBS"), slotFile(20));
}

// Each corrupt area file ends the walk or is passed over; it never crashes or runs away. The
// well-formed area of msg/general shows whether the walk went on; msg/decoy, which corrupt
// records name, must never be touched.
TEST_F(LastReadFiles, CorruptAreaFilesEndTheWalkSafely) {
  const Bytes general = area(1, "M:\\MSG\\GENERAL");
  // The 13 bytes are the path's 12 characters and its NUL; cases that need an unterminated path
  // take the first 12.
  const std::string decoy("M:\\MSG\\DECOY\0", 13);
  struct Case {
    std::string_view name;
    Bytes file;
    bool generalCleaned;
  };
  // The next record lies at record length + 8 * entries + heap length, with the block length kept
  // in 16 bits. A sum of zero or less ends the walk, as it could not move forward. 100 + 8 * 4096
  // wraps to -32668 and ends it, while 50 + 8 * 8192 wraps back to 50 and lands on the next
  // record. 80 - 20 is 60, so a negative heap length can still lead on. In the block of 44 bytes,
  // the first heap byte sits where the type would be, and would pass for type 1 if read.
  const Case cases[] = {
      {"empty file", {}, false},
      {"header only", areaFile({}), false},
      {"zero lengths end the walk", areaFile(record(0, 0, 0, 6, 0, 0, "") + general), false},
      {"negative sum ends the walk", areaFile(record(-100, 0, 50, 50, 0, 0, "") + general), false},
      {"block length wraps in 16 bits to negative",
       areaFile(record(100, 4096, 10, 110, 1, 0, "") + general), false},
      {"block length wraps in 16 bits onto the next record",
       areaFile(record(50, 8192, 13, 50, 0, 0, decoy) + general), true},
      {"block too short for the type",
       areaFile(record(44, 0, 14, 44, 0, 1, "\x01" + decoy) + general), true},
      {"short block passed over", areaFile(record(20, 0, 30, 50, 1, 0, "") + general), true},
      {"path without NUL", areaFile(record(60, 0, 12, 60, 1, 0, decoy.substr(0, 12)) + general),
       true},
      {"path offset at the heap's end", areaFile(record(60, 0, 13, 60, 1, 13, decoy) + general),
       true},
      {"negative path offset", areaFile(record(60, 0, 13, 60, 1, -1, decoy) + general), true},
      {"negative heap length", areaFile(record(80, 0, -20, 60, 1, 0, "") + general), true},
      {"heap cut off by the end of the file",
       areaFile(general + record(60, 0, 1000, 60, 1, 0, "M:")), true},
      {"path cut off by the end of the file",
       areaFile(general + record(60, 0, 20, 60, 1, 0, decoy.substr(0, 12))), true},
      {"huge lengths", areaFile(general + record(32767, 0, 32767, 60, 1, 0, decoy)), true},
      {"block cut off by the end of the file",
       areaFile(general + record(32767, 0, 0, 20, 1, 0, "")), true},
      {"one byte after the last record", areaFile(general + Bytes{0x7F}), true},
  };
  const Bytes original = slotFile(20);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir.write("msg/general/LASTREAD.BBS", original);
    dir.write("msg/decoy/LASTREAD.BBS", original);
    dir.write("MAREA.DAT", c.file);
    // Slot 1 is bytes 2 and 3, and keeping up to slot 3 leaves 8 bytes, so a cleaned file differs
    // from the original in both content and length.
    RunState& s = freshState({1}, 3);
    cleanLastReadFiles(s.run, s.settings, s.purge, s.followOn);
    EXPECT_EQ(dir.read("msg/general/LASTREAD.BBS"),
              c.generalCleaned ? cleaned(original, 2, {1}, 8) : original);
    EXPECT_EQ(dir.read("msg/decoy/LASTREAD.BBS"), original);
    EXPECT_EQ(failureMessage(s.run), "");
  }
}

}  // namespace
}  // namespace keldran
