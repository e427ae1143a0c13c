#include "io/recording_file_system.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "io/failure.h"
#include "tests/support/fault_file_system.h"
#include "tests/support/test_support.h"
#include "tests/support/tree_snapshot.h"

namespace keldran {
namespace {

using testing::Bytes;
using testing::TempDir;
namespace fs = std::filesystem;

// The same small tree in any directory: files to read, one read-only, a folder and a file in it.
void writeTree(const TempDir& dir) {
  dir.write("DATA.BBS", "0123456789");
  dir.write("LOCKED.BBS", "read only");
  fs::permissions(dir / "LOCKED.BBS", fs::perms::owner_read | fs::perms::group_read);
  dir.write("area/lastread.bbs", "abcdef");
  dir.write("TAKEN.BAK", "old backup");
}

// One step's outcome as text: what it returned, or the code it failed with.
using Step = std::function<std::string(FileSystem&, const std::string&)>;

std::string outcome(const Step& step, FileSystem& files, const std::string& root) {
  try {
    return step(files, root);
  } catch (const StepFailure& failure) {
    return "fails " + std::to_string(failure.errorCode);
  }
}

std::string readAll(FileSystem& files, const std::string& path) {
  auto file = files.open(path, OpenMode::read);
  std::string bytes(static_cast<size_t>(file->length()), '\0');
  bytes.resize(file->readAt(0, reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()));
  return bytes;
}

void writeAt(FileSystem& files, const std::string& path, OpenMode mode, uint64_t at,
             std::string_view text) {
  auto file = files.open(path, mode);
  file->writeAt(at, reinterpret_cast<const uint8_t*>(text.data()), text.size());
  file->close();
}

std::string yesNo(bool value) {
  return value ? "yes" : "no";
}

// Every step gives through the recording file system what it gives through the real one, and
// the tree under the recording one stays as it was.
TEST(RecordingFileSystem, ChecksAndShowsChangesAsTheRealOneMakesThem) {
  const std::vector<std::pair<const char*, Step>> steps = {
      {"write a read-only file",
       [](FileSystem& f, const std::string& r) {
         f.open(r + "LOCKED.BBS", OpenMode::readWrite);
         return std::string("opened");
       }},
      {"empty a read-only file",
       [](FileSystem& f, const std::string& r) {
         f.open(r + "LOCKED.BBS", OpenMode::create);
         return std::string("opened");
       }},
      {"append in a missing folder",
       [](FileSystem& f, const std::string& r) {
         f.open(r + "NOWHERE\\LOG", OpenMode::append);
         return std::string("opened");
       }},
      {"write a missing file",
       [](FileSystem& f, const std::string& r) {
         f.open(r + "NONE.BBS", OpenMode::readWrite);
         return std::string("opened");
       }},
      {"change bytes in place and cut",
       [](FileSystem& f, const std::string& r) {
         writeAt(f, r + "AREA\\LASTREAD.BBS", OpenMode::readWrite, 1, "XY");
         auto file = f.open(r + "AREA\\LASTREAD.BBS", OpenMode::readWrite);
         file->truncate(4);
         file->close();  // a host that shares no file being written would refuse the read
         return readAll(f, r + "area\\LASTREAD.BBS");
       }},
      {"append to a log",
       [](FileSystem& f, const std::string& r) {
         writeAt(f, r + "NEW.LOG", OpenMode::append, 0, "one");
         const uint64_t length = f.open(r + "NEW.LOG", OpenMode::append)->length();
         writeAt(f, r + "NEW.LOG", OpenMode::append, length, "two");
         return readAll(f, r + "NEW.LOG") + " " + yesNo(f.exists(r + "NEW.*"));
       }},
      {"delete a read-only file",
       [](FileSystem& f, const std::string& r) {
         f.remove(r + "LOCKED.BBS");
         return std::string("deleted");
       }},
      {"delete a folder",
       [](FileSystem& f, const std::string& r) {
         f.remove(r + "AREA");
         return std::string("deleted");
       }},
      {"delete, then look and read",
       [](FileSystem& f, const std::string& r) {
         f.remove(r + "area\\lastread.bbs");
         const std::string seen =
             yesNo(f.exists(r + "AREA\\LASTREAD.BBS")) + yesNo(f.exists(r + "AREA\\*.*"));
         return seen + " " +
                outcome([](FileSystem& g,
                           const std::string& s) { return readAll(g, s + "AREA\\LASTREAD.BBS"); },
                        f, r);
       }},
      {"delete a missing file",
       [](FileSystem& f, const std::string& r) {
         f.remove(r + "NONE.BBS");
         return std::string("deleted");
       }},
      {"rename onto a taken name",
       [](FileSystem& f, const std::string& r) {
         f.rename(r + "DATA.BBS", r + "TAKEN.BAK");
         return std::string("renamed");
       }},
      {"rename into a missing folder",
       [](FileSystem& f, const std::string& r) {
         f.rename(r + "DATA.BBS", r + "NOWHERE\\DATA.BBS");
         return std::string("renamed");
       }},
      {"replace with a backup",
       [](FileSystem& f, const std::string& r) {
         writeAt(f, r + "DATA.$$$", OpenMode::create, 0, "new");
         f.remove(r + "TAKEN.BAK");
         f.rename(r + "DATA.BBS", r + "TAKEN.BAK");
         f.rename(r + "DATA.$$$", r + "DATA.BBS");
         return readAll(f, r + "DATA.BBS") + " " + readAll(f, r + "TAKEN.BAK") + " " +
                yesNo(f.exists(r + "DATA.$$$"));
       }},
      {"rename a read-only file and write it",
       [](FileSystem& f, const std::string& r) {
         f.rename(r + "LOCKED.BBS", r + "MOVED.BBS");
         return outcome(
             [](FileSystem& g, const std::string& s) {
               g.open(s + "MOVED.BBS", OpenMode::readWrite);
               return std::string("opened");
             },
             f, r);
       }},
      {"copy a range",
       [](FileSystem& f, const std::string& r) {
         auto from = f.open(r + "DATA.BBS", OpenMode::readWrite);
         auto to = f.open(r + "COPY.TMP", OpenMode::create);
         f.copyRange(*from, 4, *to, 0, 6);
         to->close();
         return readAll(f, r + "COPY.TMP");
       }},
  };
  for (const auto& [label, step] : steps) {
    SCOPED_TRACE(label);
    TempDir realDir;
    TempDir recordedDir;
    writeTree(realDir);
    writeTree(recordedDir);
    const auto before = testing::snapshotTree(recordedDir.path());
    testing::TestHost host;
    auto recording = makeRecordingFileSystem(*host.files);
    const std::string expected = outcome(step, *host.files, realDir.dosPath());
    EXPECT_EQ(outcome(step, *recording, recordedDir.dosPath()), expected);
    const auto after = testing::snapshotTree(recordedDir.path());
    ASSERT_EQ(after.size(), before.size());
    for (const auto& [name, state] : before) {
      EXPECT_EQ(after.at(name).bytes, state.bytes) << name;
      EXPECT_TRUE(after.at(name).stamp == state.stamp) << name << ": mode or times changed";
    }
  }
}

// A bulk copy of a real file's bytes into a new file stays a window of the real file, so a
// preview holds none of the bytes it copies (a caller log of any size costs it no memory),
// also when the copy comes through a file system in front of it.
TEST(RecordingFileSystem, ABulkCopyOfARealFileStaysAWindowOfIt) {
  for (const bool inFront : {false, true}) {
    SCOPED_TRACE(inFront ? "through a file system in front" : "direct");
    TempDir dir;
    dir.write("CALLERS.BBS", "0123456789");
    testing::TestHost host;
    auto recording = makeRecordingFileSystem(*host.files);
    testing::FaultFileSystem front(*recording);
    FileSystem& files = inFront ? static_cast<FileSystem&>(front) : *recording;
    auto from = files.open(dir.dosPath() + "CALLERS.BBS", OpenMode::readWrite);
    auto to = files.open(dir.dosPath() + "CALLERS.TMP", OpenMode::create);
    files.copyRange(*from, 2, *to, 0, 6);
    // The window is read from the real file when it is read.
    dir.write("CALLERS.BBS", "abcdefghij");
    std::string copied(6, '\0');
    ASSERT_EQ(to->readAt(0, reinterpret_cast<uint8_t*>(copied.data()), copied.size()), 6u);
    EXPECT_EQ(copied, "cdefgh");
  }
}

// Writes over a real file are held as what they change, and every read sees the file as the
// writes and cuts so far made it: zeros and other bytes, overlapping and adjacent writes, a cut
// and writes past the end. The real file never changes.
TEST(RecordingFileSystem, ChangesOverARealFileReadBackAsWritten) {
  struct Change {
    const char* what;
    uint64_t at;
    std::string bytes;  // written at `at`; empty: the file is cut to `at`
  };
  const std::string zeros2(2, '\0');
  const std::vector<Change> changes = {
      {"zeros over two places", 4, zeros2},
      {"zeros far on", 300, zeros2 + zeros2},
      {"the same bytes as the real ones", 10, "klm"},
      {"zeros and other bytes mixed", 20, std::string("x\0y\0\0z", 6)},
      {"over a zeroed place", 3, "QRS"},
      {"adjacent to what was written", 6, "TU"},
      {"a long write over everything so far", 0, std::string(40, 'w') + zeros2 + "tail"},
      {"a cut inside a written range", 30, ""},
      {"a write past the end leaves zeros between", 50, "far"},
      {"an append", 53, "more"},
      {"a cut, then the old end again: zeros, not the real bytes", 10, ""},
      {"written over the part the cut took", 200, "after"},
  };
  TempDir dir;
  Bytes real(400);
  for (size_t i = 0; i < real.size(); ++i) real[i] = static_cast<uint8_t>('a' + i % 26);
  dir.write("LASTREAD.BBS", real);
  testing::TestHost host;
  auto recording = makeRecordingFileSystem(*host.files);
  FileSystem& files = *recording;
  const std::string path = dir.dosPath() + "LASTREAD.BBS";
  Bytes expected = real;
  auto file = files.open(path, OpenMode::readWrite);
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    if (c.bytes.empty()) {
      file->truncate(c.at);
      expected.resize(c.at);
    } else {
      file->writeAt(c.at, reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
      if (expected.size() < c.at + c.bytes.size()) expected.resize(c.at + c.bytes.size(), 0);
      std::copy(c.bytes.begin(), c.bytes.end(), expected.begin() + static_cast<ptrdiff_t>(c.at));
    }
    ASSERT_EQ(file->length(), expected.size());
    for (const uint64_t from : {uint64_t{0}, uint64_t{5}, uint64_t{21}}) {
      Bytes seen(expected.size() + 7, 0xEE);
      const size_t count = file->readAt(from, seen.data(), seen.size());
      ASSERT_EQ(count, from < expected.size() ? expected.size() - from : 0);
      seen.resize(count);
      EXPECT_EQ(seen, Bytes(expected.begin() +
                                static_cast<ptrdiff_t>(std::min<uint64_t>(from, expected.size())),
                            expected.end()));
    }
  }
  file->close();
  EXPECT_EQ(readAll(files, path), std::string(expected.begin(), expected.end()));
  EXPECT_EQ(dir.read("LASTREAD.BBS"), real);
}

}  // namespace
}  // namespace keldran
