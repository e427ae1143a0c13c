/*
 * Builds two kinds of BBS tree below a given directory: a small one from fixed tables and a larger
 * one whose size is given by a TreeSize. Both start with the same control and parameter files,
 * then add users, message areas, offline reader files, a caller log and a call-back list that
 * refer to the same users by name or by slot number. Slots count from 1 in user-table order and
 * tie a user record to its extension entry, last-read pointers and packet file. Dates are counted
 * back from the `today` passed in, so the age rules give the same result on whatever day the tree
 * is made. Failures are thrown as exceptions, and a tree written halfway stays on disk.
 */
#include "tools/sample/sample_bbs.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/parameter_file.h"
#include "io/bytes.h"
#include "purge/user_record.h"

namespace keldran::sample {

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;
namespace rec = userRecord;

// With the sample's rules (level 10 with fewer than 5 calls after 30 days, level 30 after 365
// days) and states, the users marked removed go.
constexpr SampleUser users[] = {
    {"Sysop", 100, 2210, 0, 0, true, false},       {"Alice Archer", 30, 412, 2, 0, true, false},
    {"Bob Brewer", 10, 3, 45, 0, true, true},      {"Carol Chandler", 30, 57, 400, 0, false, true},
    {"Dave Driscoll", 10, 12, 90, 0, true, false}, {"Erin Easton", 10, 1, 31, 0, false, true},
    {"Frank Fowler", 30, 230, 20, 0, true, false}, {"Grace Garner", 10, 4, 29, 0, true, false},
    {"Hank Holloway", 30, 5, 800, 2, true, false}, {"Ivy Ingram", 10, 2, 120, 0, true, true},
    {"Jack Jennings", 30, 99, 10, 1, false, true}, {"Kate Kimball", 30, 150, 366, 0, true, true},
    {"Leo Lambert", 10, 0, -1, 0, false, false},   {"Mona Marsh", 30, 75, 1, 0, false, false},
};

// The path keeps the backslashes the area file needs; writeAreas turns them into slashes for the
// files on disk.
struct SampleArea {
  const char* path;
  uint8_t type;  // 1: a directory with LASTREAD.BBS, 2: a base with a .SQL file, 0: neither
};

constexpr SampleArea areas[] = {
    {"msg\\general", 1}, {"msg\\files", 1}, {"msg\\local", 2}, {"msg\\netmail", 0}};

// Gives the date `days` before today as a 16-bit word: years since 1980 from bit 9 up, month in
// bits 5 to 8, day in bits 0 to 4. The result must fall in 1980 or later, as an earlier year would
// make the year part negative.
uint16_t packedDaysAgo(const LocalTime& today, int days) {
  using namespace std::chrono;
  // Subtracting on a count of days lets the calendar handle month ends and leap years: one day
  // before 1 March 2024 is 29 February.
  const sys_days date = sys_days{year{today.year} / month{static_cast<unsigned>(today.month)} /
                                 day{static_cast<unsigned>(today.day)}} -
                        std::chrono::days{days};
  const year_month_day ymd{date};
  // For 29 February 2024 this is 44 << 9 | 2 << 5 | 29, which is 0x585D.
  return static_cast<uint16_t>(((static_cast<int>(ymd.year()) - 1980) << 9) |
                               (static_cast<unsigned>(ymd.month()) << 5) |
                               static_cast<unsigned>(ymd.day()));
}

// Replaces a file that already exists. An empty `bytes` still creates the file, with length zero.
void writeFile(const fs::path& path, const Bytes& bytes) {
  // A stream does not create missing folders, so this lets callers name nested paths without
  // preparing them.
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // A failed open leaves the stream in a failed state, so this one test after the write catches
  // that too.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// The text goes out in binary, so the \r\n in the callers' strings reaches the disk unchanged on
// any platform.
void writeText(const fs::path& path, const std::string& text) {
  writeFile(path, Bytes(text.begin(), text.end()));
}

// Copies the characters without a terminator and without a bounds check. The text must fit in the
// block from `offset` on, and the zero-filled records of the callers supply the ending zero.
void putText(Bytes& block, size_t offset, const std::string& text) {
  std::copy(text.begin(), text.end(), block.begin() + static_cast<std::ptrdiff_t>(offset));
}

// Fills the user file and the extension file in one pass, because a user record must hold the
// offset at which its extension entry starts.
void writeUsers(const fs::path& dir, const LocalTime& today) {
  Bytes userFile;
  Bytes extension = {'M', '!'};
  int16_t slot = 0;
  for (const SampleUser& user : users) {
    Bytes record(rec::size, 0);
    putText(record, rec::nameOffset, user.name);
    // The slot is raised before it is stored, so the first user gets 1; the extension entry below
    // reuses the same value.
    putI16(record, rec::lastReadSlotOffset, ++slot);
    putI16(record, rec::callCountOffset, user.calls);
    record[rec::recordUnitsOffset] = rec::size / rec::recordUnitBytes;
    putU16(record, rec::userStateOffset, user.state);
    // A negative age leaves the date and time zero, as for Leo Lambert, who has made no calls.
    if (user.daysSinceCall >= 0) {
      // The time of the call stands in the high half; only the date is judged.
      putU32(record, rec::lastCallOffset,
             packedDaysAgo(today, user.daysSinceCall) | (0x5A3Cu << 16));
    }
    putU16(record, rec::privilegeLevelOffset, user.level);
    if (user.hasExtension) {
      const std::string data = std::string("settings of ") + user.name;
      // Taken before the entry is appended, so it is the entry's start. The two header bytes put
      // the first entry at 2; Sysop's takes 4 + 17 bytes, so Alice Archer's starts at 23. Users
      // without an entry keep offset 0, which no entry can have.
      putI32(record, rec::extOffsetOffset, static_cast<int32_t>(extension.size()));
      Bytes entry(4, 0);
      // An entry is the slot, the length of the data and then the data, so the length leaves out
      // these four bytes.
      putI16(entry, 0, slot);
      putI16(entry, 2, static_cast<int16_t>(data.size()));
      entry.insert(entry.end(), data.begin(), data.end());
      extension.insert(extension.end(), entry.begin(), entry.end());
    }
    userFile.insert(userFile.end(), record.begin(), record.end());
  }
  writeFile(dir / "user.bbs", userFile);
  writeFile(dir / "user.ext", extension);
}

// Writes a fixed block followed by a heap of zero-terminated strings. The block's words hold
// offsets counted from the start of the heap, and a word left at zero points to the empty string
// there.
void writeParameterFile(const fs::path& dir) {
  Bytes prm(parameterBlockSize, 0);
  Bytes heap = {0};  // heap offset 0 holds an empty string
  auto addString = [&](size_t wordOffset, const std::string& text) {
    // The offset is the heap's size before the text is added: "user" gets 1, "max.log" gets 6 and
    // "olr\" gets 14.
    putU16(prm, wordOffset, static_cast<uint16_t>(heap.size()));
    heap.insert(heap.end(), text.begin(), text.end());
    heap.push_back(0);
  };
  // Must run before the heap is appended: the size here is that of the block alone, which is also
  // where the heap begins in the file.
  putU16(prm, 2, static_cast<uint16_t>(prm.size()));
  addString(563, "user");
  addString(565, "max.log");
  addString(787, "olr\\");
  addString(823, "marea");
  addString(827, "callers");
  prm.insert(prm.end(), heap.begin(), heap.end());
  writeFile(dir / "max.prm", prm);
}

// Writes the area file, in which a fixed record is followed directly by its own string heap, and
// creates the matching last-read file or folder on disk.
void writeAreas(const fs::path& dir) {
  constexpr int16_t recordLength = 64;
  Bytes areaFile = {0x0A, 0x00, 0x00, 0x00};  // header
  // One more than the number of users, since slots start at 1 and slot 0 takes up space as well.
  const size_t slots = std::size(users) + 1;
  for (const SampleArea& area : areas) {
    Bytes record(recordLength, 0);
    const std::string heap = std::string(1, '\0') + area.path + std::string(1, '\0');
    putI16(record, 0, recordLength);
    // The heap's length varies with the path, so a reader needs it to find the next record.
    putI16(record, 4, static_cast<int16_t>(heap.size()));
    putI16(record, 12, 1);  // the path follows the heap's empty string
    record[44] = area.type;
    areaFile.insert(areaFile.end(), record.begin(), record.end());
    areaFile.insert(areaFile.end(), heap.begin(), heap.end());

    std::string path = area.path;
    std::replace(path.begin(), path.end(), '\\', '/');
    // Pointers take two bytes in lastread.bbs and four in a .sql file, so 15 slots make 30 or 60
    // bytes.
    const size_t width = area.type == 2 ? 4 : 2;
    Bytes pointers(slots * width, 0);
    for (size_t slot = 0; slot < slots; ++slot) {
      // Only the low byte is set, which is enough while slot + 100 stays below 256; 14 users reach
      // 114. Distinct values show which slot a pointer came from after the files are changed.
      pointers[slot * width] = static_cast<uint8_t>(slot + 100);
    }
    if (area.type == 1) writeFile(dir / path / "lastread.bbs", pointers);
    if (area.type == 2) writeFile(dir / (path + ".sql"), pointers);
    if (area.type == 0) fs::create_directories(dir / path);
  }
  writeFile(dir / "marea.dat", areaFile);
}

// The file name is the slot in eight hexadecimal digits, so slot 10 becomes 0000000a.dat. It must
// match the slot that writeUsers stored for the same user.
void writeOfflineReaderFiles(const fs::path& dir) {
  for (size_t slot = 1; slot <= std::size(users); ++slot) {
    char name[16];
    std::snprintf(name, sizeof name, "%08zx.dat", slot);
    writeText(dir / "olr" / "dats" / name,
              std::string("packet of ") + users[slot - 1].name + "\r\n");
  }
}

// One call a day for the last 60 days, the oldest first.
void writeCallerLog(const fs::path& dir, const LocalTime& today) {
  // The day number also picks the name, modulo the 14 users: day 59 gives index 3, Carol Chandler,
  // and day 0 gives Sysop. These dates are independent of the last calls in the user file.
  Bytes log;
  for (int day = 59; day >= 0; --day) {
    Bytes record(128, 0);
    putText(record, 0, users[static_cast<size_t>(day) % std::size(users)].name);
    putU16(record, 72, packedDaysAgo(today, day));
    log.insert(log.end(), record.begin(), record.end());
  }
  writeFile(dir / "callers.bbs", log);
}

// Lists the users in table order with numbers from 555-0100 to 555-0113, between comment lines and
// under a section heading.
void writeCallbackFile(const fs::path& dir) {
  std::string text =
      "; Call-back verification list\r\n"
      "; number    name                                verified\r\n"
      "[VERIFIED]\r\n";
  int number = 100;
  for (const SampleUser& user : users) {
    char line[96];
    std::snprintf(line, sizeof line, "555-%04d    %-36s%s\r\n", number++, user.name, "yes");
    text += line;
  }
  text += "; end of list\r\n";
  writeText(dir / "callback.dat", text);
}

// Both kinds of tree use these rules, so the users' levels, call counts and ages are chosen to fit
// them. Changing a limit here means checking the removed marks in the user table,
// generatedUserRemoved and expectedOutcome.
void writeControlFile(const fs::path& dir) {
  writeText(dir / "keldran.ctl",
            "; Keldran sample control file\r\n"
            "MAXDIR .\r\n"
            "PURGE A10 D30 T5\r\n"
            "PURGE A30 D365\r\n"
            "SAVEPRGRECORDS Y\r\n"
            "CALLERSBBS 30\r\n"
            "CALLBACK .\r\n"
            "PURGELIMIT 50\r\n");
  writeText(dir / "max.log", "+ 01 Dec 08:00:00 MAX  Begin, v3.0\r\n");
}

// ---------------------------------------------------------------- generated trees

constexpr int squishFolders = 4;
// Must stay above the 30 days of the CALLERSBBS line in the control file, or the old quarter of
// the log would be kept.
constexpr int oldCallDays = 60;

// States which users the purge should take; the dates in writeGeneratedUsers make it true. The
// packet files and expectedOutcome also count on even slots being the removed ones.
bool generatedUserRemoved(int slot) {
  return slot % 2 == 0;
}

// Users, caller log and call-back list all take names from here, so they match exactly; slot 42
// gives "User 00042".
std::string generatedUserName(int slot) {
  char name[24];
  std::snprintf(name, sizeof name, "User %05d", slot);
  return name;
}

// Generated users have level 10 and one call, so under PURGE A10 D30 T5 the date alone decides:
// 400 days ago is removed, yesterday is kept. Slots are stored in 16 signed bits, which the limit
// of 4500 users respects.
void writeGeneratedUsers(const fs::path& dir, const LocalTime& today, int count, bool extensions) {
  Bytes userFile;
  userFile.reserve(static_cast<size_t>(count) * rec::size);
  Bytes extension = {'M', '!'};
  const uint16_t recent = packedDaysAgo(today, 1);
  const uint16_t old = packedDaysAgo(today, 400);
  for (int slot = 1; slot <= count; ++slot) {
    Bytes record(rec::size, 0);
    putText(record, rec::nameOffset, generatedUserName(slot));
    putI16(record, rec::lastReadSlotOffset, static_cast<int16_t>(slot));
    putI16(record, rec::callCountOffset, 1);
    record[rec::recordUnitsOffset] = rec::size / rec::recordUnitBytes;
    putU32(record, rec::lastCallOffset, generatedUserRemoved(slot) ? old : recent);
    putU16(record, rec::privilegeLevelOffset, 10);
    if (extensions) {
      const std::string data = "settings of " + generatedUserName(slot);
      // Generated names have equal length, so an entry takes 4 + 22 bytes and slot 3 starts at 2 +
      // 2 * 26 = 54.
      putI32(record, rec::extOffsetOffset, static_cast<int32_t>(extension.size()));
      Bytes entry(4, 0);
      putI16(entry, 0, static_cast<int16_t>(slot));
      putI16(entry, 2, static_cast<int16_t>(data.size()));
      entry.insert(entry.end(), data.begin(), data.end());
      extension.insert(extension.end(), entry.begin(), entry.end());
    }
    userFile.insert(userFile.end(), record.begin(), record.end());
  }
  writeFile(dir / "user.bbs", userFile);
  writeFile(dir / "user.ext", extension);
}

// Each *.MSG area is a folder of its own with its last-read file and a message; each Squish area
// is a base of three files in one of a few shared folders. The area file names them in lower
// case, which the program upper-cases, so no lookup finds them spelled as on disk.
void writeGeneratedAreas(const fs::path& dir, const TreeSize& size) {
  constexpr int16_t recordLength = 64;
  Bytes areaFile = {0x0A, 0x00, 0x00, 0x00};
  const size_t slots = static_cast<size_t>(size.users) + 1;
  // The pointer contents depend only on the number of users, so they are built once and written
  // for all areas.
  Bytes narrow(slots * 2, 0);
  Bytes wide(slots * 4, 0);
  for (size_t slot = 0; slot < slots; ++slot) {
    // Written at full width, because slot + 100 passes 255 from slot 156 on.
    putU16(narrow, slot * 2, static_cast<uint16_t>(slot + 100));
    putU32(wide, slot * 4, static_cast<uint32_t>(slot + 100));
  }
  for (int area = 1; area <= size.areas; ++area) {
    // Even areas are Squish bases, odd ones *.MSG folders.
    const bool squish = area % 2 == 0;
    char path[48];
    if (squish) {
      // Halving first spreads the even numbers over all the folders: area 2 goes to squish2, area
      // 6 to squish4 and area 8 back to squish1.
      std::snprintf(path, sizeof path, "msg\\squish%d\\sq%05d", area / 2 % squishFolders + 1, area);
    } else {
      std::snprintf(path, sizeof path, "msg\\area%05d", area);
    }
    Bytes record(recordLength, 0);
    const std::string heap = std::string(1, '\0') + path + std::string(1, '\0');
    putI16(record, 0, recordLength);
    putI16(record, 4, static_cast<int16_t>(heap.size()));
    putI16(record, 12, 1);
    record[44] = squish ? 2 : 1;
    areaFile.insert(areaFile.end(), record.begin(), record.end());
    areaFile.insert(areaFile.end(), heap.begin(), heap.end());

    std::string hostPath = path;
    std::replace(hostPath.begin(), hostPath.end(), '\\', '/');
    if (squish) {
      writeFile(dir / (hostPath + ".sql"), wide);
      writeFile(dir / (hostPath + ".sqd"), Bytes(256, 0));
      writeFile(dir / (hostPath + ".sqi"), Bytes(12, 0));
    } else {
      writeFile(dir / hostPath / "lastread.bbs", narrow);
      writeText(dir / hostPath / "1.msg", "a message\r\n");
    }
  }
  writeFile(dir / "marea.dat", areaFile);
}

// The BBS names the folder "Dats" below "olr\"; on disk it is "OLR/Dats", and the data files
// are in lower case.
void writeGeneratedOfflineReaderFiles(const fs::path& dir, int users) {
  // The mixed case is deliberate and differs from the lower-case tree of writeOfflineReaderFiles.
  fs::create_directories(dir / "OLR" / "Dats");
  // Only even slots get a packet, so these files belong to users who are to be removed.
  for (int slot = 2; slot <= users; slot += 2) {
    char name[16];
    std::snprintf(name, sizeof name, "%08x.dat", static_cast<unsigned>(slot));
    writeText(dir / "OLR" / "Dats" / name, "packet of " + generatedUserName(slot) + "\r\n");
  }
}

// The oldest quarter of the calls is older than the 30 days kept; the rest is recent. Written a
// few megabytes at a time.
void writeGeneratedCallerLog(const fs::path& dir, const LocalTime& today, int64_t count,
                             int users) {
  // Opens its file directly instead of through writeFile, so `dir` must exist already, and `users`
  // must not be zero because it is used as a divisor.
  constexpr size_t recordSize = 128;
  constexpr int64_t perChunk = 32768;
  // Rounded down, as in expectedOutcome: of 10 calls 2 are old and 8 recent.
  const int64_t old = count / 4;
  const uint16_t oldDate = packedDaysAgo(today, oldCallDays);
  const uint16_t recentDate = packedDaysAgo(today, 2);
  std::ofstream out(dir / "callers.bbs", std::ios::binary | std::ios::trunc);
  Bytes chunk;
  for (int64_t first = 0; first < count; first += perChunk) {
    // The last chunk may be shorter: 1,000,000 records make 30 full chunks of 4 MiB and one of
    // 16,960 records.
    const int64_t end = std::min(count, first + perChunk);
    // Refilling with zeros also clears the names and dates of the previous chunk.
    chunk.assign(static_cast<size_t>(end - first) * recordSize, 0);
    for (int64_t i = first; i < end; ++i) {
      // `i` counts through the whole log and picks name and date, while `at` is the position
      // within the current chunk.
      const size_t at = static_cast<size_t>(i - first) * recordSize;
      const std::string name = generatedUserName(static_cast<int>(i % users) + 1);
      std::copy(name.begin(), name.end(), chunk.begin() + static_cast<std::ptrdiff_t>(at));
      putU16(chunk, at + 72, i < old ? oldDate : recentDate);
    }
    out.write(reinterpret_cast<const char*>(chunk.data()),
              static_cast<std::streamsize>(chunk.size()));
  }
  if (!out) throw std::runtime_error("cannot write the caller log");
}

// Goes round the users in slot order, so with more lines than users a name appears on several
// lines.
void writeGeneratedCallbackFile(const fs::path& dir, int lines, int users) {
  std::string text =
      "; Call-back verification list\r\n"
      "[VERIFIED]\r\n";
  for (int i = 0; i < lines; ++i) {
    char line[96];
    // The number wraps after 9999 to keep four digits, so larger lists repeat numbers.
    std::snprintf(line, sizeof line, "555-%04d    %-36s%s\r\n", i % 10000,
                  generatedUserName(i % users + 1).c_str(), "yes");
    text += line;
  }
  writeText(dir / "callback.dat", text);
}

}  // namespace

// Works out what a run over the generated tree should leave, without reading any files. It must
// follow the same choices as the writers above.
TreeOutcome expectedOutcome(const TreeSize& size) {
  TreeOutcome outcome;
  // Even slots from 1 to the user count: 5 users give 2, slots 2 and 4.
  outcome.purged = size.users / 2;
  outcome.keptCallerRecords = size.callerRecords - size.callerRecords / 4;
  // Counted line by line because the last round may be incomplete: 7 lines over 5 users hit slots
  // 1 to 5, 1 and 2, of which 4 lines are kept. The test on users avoids a division by zero.
  for (int i = 0; i < size.callbackLines && size.users > 0; ++i) {
    if (!generatedUserRemoved(i % size.users + 1)) ++outcome.keptCallbackLines;
  }
  return outcome;
}

// The sizes are checked before anything is written, so a refused size leaves the disk untouched.
// At least two users are needed to have one kept and one removed.
void writeGeneratedBbs(const fs::path& dir, const LocalTime& today, const TreeSize& size) {
  if (size.users < 2 || size.users > 4500 || size.areas < 0 || size.callerRecords < 0 ||
      size.callbackLines < 0) {
    throw std::invalid_argument("users must be 2 to 4500, the other sizes 0 or more");
  }
  // Comes before the caller log because writing it creates `dir`, which the log writer relies on.
  writeControlFile(dir);
  writeParameterFile(dir);
  writeGeneratedUsers(dir, today, size.users, size.extensions);
  writeGeneratedAreas(dir, size);
  writeGeneratedOfflineReaderFiles(dir, size.users);
  writeGeneratedCallerLog(dir, today, size.callerRecords, size.users);
  writeGeneratedCallbackFile(dir, size.callbackLines, size.users);
}

// The span refers to the constant table itself, so it stays valid for the whole run of the
// program.
std::span<const SampleUser> sampleUsers() {
  return users;
}

// Overwrites files of the same names and leaves other files in `dir` alone; the caller has to see
// to it that the directory is empty if that matters.
void writeSampleBbs(const fs::path& dir, const LocalTime& today) {
  writeControlFile(dir);
  writeParameterFile(dir);
  writeUsers(dir, today);
  writeAreas(dir);
  writeOfflineReaderFiles(dir);
  writeCallerLog(dir, today);
  writeCallbackFile(dir);
}

}  // namespace keldran::sample
