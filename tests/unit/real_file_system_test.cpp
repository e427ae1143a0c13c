#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "io/failure.h"
#include "io/replace_file.h"
#include "platform/platform.h"
#include "tests/support/fault_file_system.h"
#include "tests/support/test_support.h"

namespace keldran {
namespace {

using testing::Bytes;
using testing::failureCode;
using testing::TempDir;
namespace fs = std::filesystem;

class RealFileSystemTest : public ::testing::Test {
 protected:
  // Drive C: is the temporary directory.
  TempDir dir;
  Environment environment{{"KELDRAN_DRIVE_C", dir.path().string()}};
  DirectoryCache listings;
  std::unique_ptr<FileSystem> files = makeRealFileSystem(environment, listings);

  void writeWithMode(const std::string& name, std::string_view contents, mode_t mode) {
    dir.write(name, contents);
    ASSERT_EQ(::chmod((dir / name).c_str(), mode), 0);
  }
  mode_t modeOf(const std::string& name) {
    struct stat status;
    EXPECT_EQ(::stat((dir / name).c_str(), &status), 0) << name;
    return status.st_mode & 07777;
  }
  std::vector<std::string> entriesOf(const std::string& subdirectory) {
    std::vector<std::string> names;
    for (auto& entry : fs::directory_iterator(dir / subdirectory)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  void createFile(const std::string& path, const std::string& permissionsFrom = {}) {
    files->open(path, OpenMode::create, permissionsFrom)->close();
  }
};

TEST_F(RealFileSystemTest, ExistsOnlyForOrdinaryFiles) {
  dir.write("USER.BBS", "x");
  dir.write(".hidden", "x");
  dir.write("EMPTY/.keep", "x");
  fs::create_directory(dir / "SUBDIR");
  ASSERT_EQ(::mkfifo((dir / "PIPE").c_str(), 0644), 0);
  fs::create_symlink(dir / "USER.BBS", dir / "LINK.BBS");
  fs::create_symlink(dir / "GONE", dir / "DEAD.BBS");
  writeWithMode("LOCKED.DAT", "x", 0444);

  struct Case {
    const char* pattern;
    bool exists;
  };
  const Case cases[] = {
      {"C:\\USER.BBS", true},
      {"c:/user.bbs", true},
      {"C:\\LINK.BBS", true},
      {"C:\\LOCKED.DAT", true},
      {"C:\\.hidden", false},
      {"C:\\SUBDIR", false},
      {"C:\\PIPE", false},
      {"C:\\DEAD.BBS", false},
      {"C:\\NODIR\\USER.BBS", false},
      {"C:\\USER.BBS\\X", false},
      {"C:\\*.*", true},
      {"C:\\U*.B?S", true},
      {"C:\\SUB*", false},
      {"C:\\.h*", false},
      {"C:\\PI?E", false},
      {"C:\\DEAD*.*", false},
      {"C:\\EMPTY\\*.*", false},
      {"C:\\NODIR\\*.*", false},
      {"C:\\", false},
  };
  for (const Case& c : cases) EXPECT_EQ(files->exists(c.pattern), c.exists) << c.pattern;
}

TEST_F(RealFileSystemTest, FailuresNameWhatIsMissingOrRefused) {
  dir.write("USER.BBS", "x");
  dir.write(".hidden", "x");
  fs::create_directory(dir / "SUBDIR");
  ASSERT_EQ(::mkfifo((dir / "PIPE").c_str(), 0644), 0);
  struct Case {
    const char* what;
    std::function<void(FileSystem&)> action;
    int code;
  };
  const Case cases[] = {
      {"read missing file", [](FileSystem& f) { f.open("C:\\NONE.BBS", OpenMode::read); }, 53},
      {"read in missing dir", [](FileSystem& f) { f.open("C:\\NODIR\\NONE.BBS", OpenMode::read); },
       76},
      {"read below a file", [](FileSystem& f) { f.open("C:\\USER.BBS\\X", OpenMode::read); }, 76},
      {"readWrite missing", [](FileSystem& f) { f.open("C:\\NONE", OpenMode::readWrite); }, 53},
      {"create in missing dir", [](FileSystem& f) { f.open("C:\\NODIR\\NEW", OpenMode::create); },
       76},
      {"read a directory", [](FileSystem& f) { f.open("C:\\SUBDIR", OpenMode::read); }, 75},
      {"read a FIFO", [](FileSystem& f) { f.open("C:\\PIPE", OpenMode::read); }, 75},
      {"open a wildcard", [](FileSystem& f) { f.open("C:\\*.BBS", OpenMode::read); }, 64},
      {"remove missing", [](FileSystem& f) { f.remove("C:\\NONE"); }, 53},
      {"remove in missing dir", [](FileSystem& f) { f.remove("C:\\NODIR\\NONE"); }, 76},
      {"remove a directory", [](FileSystem& f) { f.remove("C:\\SUBDIR"); }, 75},
      {"remove a dot-file", [](FileSystem& f) { f.remove("C:\\.hidden"); }, 75},
      {"sync missing dir", [](FileSystem& f) { f.syncDirectory("C:\\NODIR\\X"); }, 76},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failureCode([&] { c.action(*files); }), c.code) << c.what;
  }
  EXPECT_EQ(failureCode([&] { files->syncDirectory("C:\\USER.BBS"); }), 0);
}

TEST_F(RealFileSystemTest, FailuresCarryTheInnermostLocation) {
  LocationScope here{Location::newRule};
  try {
    files->open("C:\\NONE", OpenMode::read);
    FAIL() << "opened a missing file";
  } catch (const StepFailure& failure) {
    EXPECT_EQ(failure.locationNumber, 3002);
  }
}

// Tests run as root in CI, where the kernel would allow all of this.
TEST_F(RealFileSystemTest, ReadOnlyFileIsNeverChangedButMayBeRenamed) {
  writeWithMode("LOCKED.BBS", "keep", 0444);
  EXPECT_EQ(failureCode([&] { files->remove("C:\\LOCKED.BBS"); }), 75);
  for (OpenMode mode : {OpenMode::readWrite, OpenMode::append}) {
    EXPECT_EQ(failureCode([&] { files->open("C:\\locked.bbs", mode); }), 75);
  }
  // create never opens an existing name.
  EXPECT_EQ(failureCode([&] { files->open("C:\\locked.bbs", OpenMode::create); }), 58);
  EXPECT_EQ(dir.readText("LOCKED.BBS"), "keep");
  EXPECT_NO_THROW(files->open("C:\\LOCKED.BBS", OpenMode::read)->close());

  files->rename("C:\\LOCKED.BBS", "C:\\LOCKED.BAK");
  EXPECT_EQ(dir.readText("LOCKED.BAK"), "keep");
  EXPECT_EQ(modeOf("LOCKED.BAK"), 0444u);
}

TEST_F(RealFileSystemTest, NewFilesTakeTheSourceBitsWithOwnerWrite) {
  writeWithMode("USER.BBS", "u", 0640);
  writeWithMode("CALLBACK.DAT", "c", 0444);
  writeWithMode("SECRET.BBS", "s", 0600);
  writeWithMode("USER.PRG", "saved", 0604);
  mode_t mask = ::umask(0);
  ::umask(mask);

  createFile("C:\\USER.$$$", "C:\\USER.BBS");
  EXPECT_EQ(modeOf("USER.$$$"), 0640u);
  createFile("C:\\CALLBACK.$$$", "C:\\callback.dat");
  EXPECT_EQ(modeOf("CALLBACK.$$$"), 0644u);
  createFile("C:\\SECRET.$$$", "C:\\SECRET.BBS");
  EXPECT_EQ(modeOf("SECRET.$$$"), 0600u);
  createFile("C:\\PLAIN.TXT");
  EXPECT_EQ(modeOf("PLAIN.TXT"), 0666u & ~mask);
  createFile("C:\\ORPHAN.$$$", "C:\\NONE.BBS");
  EXPECT_EQ(modeOf("ORPHAN.$$$"), 0666u & ~mask);

  // Run as root, the new file also gets the source's owner, so the BBS can still write it.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown((dir / "USER.BBS").c_str(), 1234, 5678), 0);
    files->remove("C:\\USER.$$$");
    createFile("C:\\USER.$$$", "C:\\USER.BBS");
    struct stat status;
    ASSERT_EQ(::stat((dir / "USER.$$$").c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 1234u);
    EXPECT_EQ(status.st_gid, 5678u);
  }

  // append: bits only for a file it makes; an existing file keeps bits and contents.
  files->open("C:\\NEW.PRG", OpenMode::append, "C:\\USER.BBS")->close();
  EXPECT_EQ(modeOf("NEW.PRG"), 0640u);
  files->open("C:\\USER.PRG", OpenMode::append, "C:\\USER.BBS")->close();
  EXPECT_EQ(modeOf("USER.PRG"), 0604u);
  EXPECT_EQ(dir.readText("USER.PRG"), "saved");
}

TEST_F(RealFileSystemTest, NewNamesTakeTheCaseOfTheirDirectory) {
  dir.write("low/user.bbs", "live");
  dir.write("low/callers.bbs", "c");
  dir.write("UP/USER.BBS", "live");
  dir.write("UP/CALLERS.BBS", "c");
  dir.write("Mixed/USER.BBS", "live");
  dir.write("Mixed/notes.txt", "n");

  for (const char* directory : {"C:\\LOW\\", "C:\\up\\", "C:\\MIXED\\"}) {
    createFile(std::string(directory) + "User.$$$");
    files->rename(std::string(directory) + "USER.BBS", std::string(directory) + "User.BAK");
    files->rename(std::string(directory) + "User.$$$", std::string(directory) + "User.BBS");
  }
  EXPECT_EQ(entriesOf("low"), (std::vector<std::string>{"callers.bbs", "user.bak", "user.bbs"}));
  EXPECT_EQ(entriesOf("UP"), (std::vector<std::string>{"CALLERS.BBS", "USER.BAK", "USER.BBS"}));
  EXPECT_EQ(entriesOf("Mixed"), (std::vector<std::string>{"User.BAK", "User.BBS", "notes.txt"}));
  EXPECT_EQ(dir.readText("low/user.bak"), "live");
  EXPECT_EQ(dir.readText("low/user.bbs"), "");

  // An exact rename gives back a spelling that the directory's case would not.
  files->rename("C:\\UP\\USER.BBS", "C:\\UP\\User.new", Spelling::exact);
  EXPECT_EQ(entriesOf("UP"), (std::vector<std::string>{"CALLERS.BBS", "USER.BAK", "User.new"}));
}

// A failure of the host names the operation, the host path and the host's reason.
TEST_F(RealFileSystemTest, HostFailuresSayWhatFailedWhereAndWhy) {
  writeWithMode("LOCKED.BBS", "keep", 0444);
  dir.write("USER.BBS", "live");
  dir.write("USER.BAK", "backup");
  fs::create_directory(dir / "AREA");
  const std::string root = dir.path().string();
  struct Case {
    std::function<void()> action;
    std::string text;
  };
  const Case cases[] = {
      {[&] { files->open("C:\\none.bbs", OpenMode::read); },
       "cannot open " + root + "/none.bbs: No such file or directory"},
      {[&] { files->remove("C:\\locked.bbs"); },
       "cannot remove " + root + "/LOCKED.BBS: Permission denied"},
      {[&] { files->open("C:\\AREA", OpenMode::create); },
       "cannot create " + root + "/AREA: File exists"},
      {[&] { files->rename("C:\\USER.BBS", "C:\\user.bak"); },
       "cannot rename to " + root + "/USER.BAK: File exists"},
      {[&] { files->open("C:\\NODIR\\NEW.BBS", OpenMode::create); },
       "cannot create " + root + "/NODIR/NEW.BBS: No such file or directory"},
  };
  for (const Case& c : cases) {
    try {
      c.action();
      ADD_FAILURE() << c.text;
    } catch (const StepFailure& failure) {
      EXPECT_EQ(hostFailureText(failure), c.text);
    }
  }
  // Without a system call there is nothing of the host to tell.
  try {
    files->remove("C:\\USER.*");
  } catch (const StepFailure& failure) {
    EXPECT_EQ(failure.errorCode, 64);
    EXPECT_EQ(hostFailureText(failure), "");
  }
}

TEST_F(RealFileSystemTest, HostPathGivesTheSpellingOnDiskFromTheRoot) {
  dir.write("Msg/Muffin.sqi", "x");
  const std::string root = dir.path().string();
  EXPECT_EQ(files->hostPath("C:\\MSG\\MUFFIN.SQI"), root + "/Msg/Muffin.sqi");
  EXPECT_EQ(files->hostPath("C:\\MSG\\NEW.SQI"), root + "/Msg/NEW.SQI");
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  EXPECT_EQ(files->hostPath("MSG\\MUFFIN.SQI"), root + "/Msg/Muffin.sqi");
  fs::current_path(before);
}

TEST_F(RealFileSystemTest, RenameNeverReplaces) {
  dir.write("USER.BBS", "live");
  dir.write("USER.BAK", "backup");
  struct Case {
    const char* from;
    const char* to;
    int code;
  };
  const Case cases[] = {
      {"C:\\USER.BBS", "C:\\USER.BAK", 58},   {"C:\\USER.BBS", "C:\\user.bak", 58},
      {"C:\\USER.BBS", "C:\\user.bbs", 58},   {"C:\\NONE.BBS", "C:\\NEW.BBS", 53},
      {"C:\\USER.*", "C:\\NEW.BBS", 64},      {"C:\\USER.BBS", "C:\\NEW.?", 64},
      {"C:\\USER.BBS", "C:\\NODIR\\NEW", 76},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failureCode([&] { files->rename(c.from, c.to); }), c.code) << c.from << " " << c.to;
  }
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"USER.BAK", "USER.BBS"}));
  EXPECT_EQ(dir.readText("USER.BAK"), "backup");
}

TEST_F(RealFileSystemTest, PositionedReadsAndWrites) {
  dir.write("DATA.BIN", "abcdef");
  std::unique_ptr<File> file = files->open("C:\\data.bin", OpenMode::readWrite);
  uint8_t buffer[10] = {};
  EXPECT_EQ(file->readAt(4, buffer, sizeof buffer), 2u);
  EXPECT_EQ(std::string(buffer, buffer + 2), "ef");
  EXPECT_EQ(file->readAt(6, buffer, sizeof buffer), 0u);
  EXPECT_EQ(file->readAt(100, buffer, sizeof buffer), 0u);

  const uint8_t more[] = {'X', 'Y'};
  file->writeAt(8, more, sizeof more);
  EXPECT_EQ(file->length(), 10u);
  file->truncate(3);
  file->sync();
  file->close();
  EXPECT_EQ(dir.readText("DATA.BIN"), "abc");
}

TEST_F(RealFileSystemTest, CopyRangeCopiesExactlyTheRange) {
  Bytes source(3 * 1024 * 1024 + 77);
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 7 + i / 251);
  dir.write("FROM.BIN", source);
  dir.write("TO.BIN", "0123456789");
  std::unique_ptr<File> from = files->open("C:\\FROM.BIN", OpenMode::read);
  std::unique_ptr<File> to = files->open("C:\\TO.BIN", OpenMode::readWrite);

  const uint64_t offset = 123;
  const uint64_t length = source.size() - offset - 5;
  files->copyRange(*from, offset, *to, 4, length);
  to->close();
  Bytes expected = testing::toBytes("0123");
  expected.insert(expected.end(), source.begin() + offset, source.begin() + offset + length);
  EXPECT_TRUE(dir.read("TO.BIN") == expected);

  // A source that ends inside the range is reported, not padded.
  std::unique_ptr<File> shortTarget = files->open("C:\\SHORT.BIN", OpenMode::create);
  EXPECT_EQ(failureCode([&] { files->copyRange(*from, source.size() - 3, *shortTarget, 0, 4); }),
            62);
}

// A symlink planted at a name the program writes, appends to or deletes is never followed: the
// file it points at keeps its bytes and its mode.
TEST_F(RealFileSystemTest, SymlinksAreNeverFollowedIntoAFileThatChanges) {
  fs::create_directory(dir / "elsewhere");
  writeWithMode("elsewhere/target", "secret", 0640);
  const fs::path target = dir / "elsewhere" / "target";
  for (const char* name : {"WORK.$$$", "LOG", "LASTREAD.BBS", "OLD.BAK"}) {
    fs::create_symlink(target, dir / name);
  }
  fs::create_symlink(dir / "nowhere", dir / "DANGLING.BAK");
  fs::create_directory_symlink(dir / "elsewhere", dir / "FOLDER.BAK");

  EXPECT_EQ(failureCode([&] { createFile("C:\\WORK.$$$", "C:\\LOG"); }), 58);
  EXPECT_EQ(failureCode([&] { files->open("C:\\LOG", OpenMode::append); }), 75);
  EXPECT_EQ(failureCode([&] { files->open("C:\\LASTREAD.BBS", OpenMode::readWrite); }), 75);
  EXPECT_FALSE(files->exists("C:\\DANGLING.BAK"));
  for (const char* name : {"C:\\DANGLING.BAK", "C:\\FOLDER.BAK", "C:\\OLD.BAK", "C:\\WORK.$$$"}) {
    EXPECT_TRUE(files->entryExists(name)) << name;
    EXPECT_EQ(failureCode([&] { files->remove(name); }), 0) << name;
    EXPECT_FALSE(files->entryExists(name)) << name;
  }
  EXPECT_EQ(dir.readText("elsewhere/target"), "secret");
  EXPECT_EQ(modeOf("elsewhere/target"), 0640u);
  EXPECT_TRUE(fs::exists(dir / "elsewhere"));
}

// An entry that appears between the removal of a work name and its creation (a racer re-making
// a symlink) makes the create fail; nothing is opened through it.
TEST_F(RealFileSystemTest, CreateFailsWhenTheNameReappearsAfterItsRemoval) {
  // Upper-case names only, so the new work file is spelled as the one the racer makes.
  writeWithMode("TARGET", "secret", 0640);
  fs::create_symlink(dir / "TARGET", dir / "WORK.$$$");
  testing::FaultFileSystem racing(*files);
  racing.beforeEach([&](const std::string& operation) {
    if (operation == "open C:\\WORK.$$$") fs::create_symlink(dir / "TARGET", dir / "WORK.$$$");
  });
  removeIfPresent(racing, "C:\\WORK.$$$");
  EXPECT_EQ(failureCode([&] { racing.open("C:\\WORK.$$$", OpenMode::create, {}); }), 58);
  EXPECT_EQ(dir.readText("TARGET"), "secret");
  EXPECT_EQ(modeOf("TARGET"), 0640u);
}

TEST_F(RealFileSystemTest, LinkMakesASecondNameAndReplaceSwapsAtomically) {
  dir.write("USER.BBS", "old");
  dir.write("USER.$$$", "new");
  ASSERT_TRUE(files->link("C:\\USER.BBS", "C:\\USER.BAK"));
  EXPECT_EQ(fs::hard_link_count(dir / "USER.BBS"), 2u);
  EXPECT_EQ(failureCode([&] { files->link("C:\\USER.BBS", "C:\\user.bak"); }), 58);
  EXPECT_EQ(failureCode([&] { files->link("C:\\NONE", "C:\\NEW"); }), 53);
  files->replace("C:\\USER.$$$", "C:\\user.bbs");
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"USER.BAK", "USER.BBS"}));
  EXPECT_EQ(dir.readText("USER.BBS"), "new");
  EXPECT_EQ(dir.readText("USER.BAK"), "old");
}

// A file written in place keeps its identity and changes its length and time; a second name
// shares it; a replaced name gets another; a link is looked at itself.
TEST_F(RealFileSystemTest, IdentityTellsAReplacedFileFromOneWrittenInPlace) {
  dir.write("A", "one");
  const std::optional<FileIdentity> first = files->identity("C:\\a");
  ASSERT_TRUE(first && first->id);
  EXPECT_EQ(first->length, 3u);
  {
    auto file = files->open("C:\\A", OpenMode::readWrite);
    file->writeAt(3, reinterpret_cast<const uint8_t*>("two"), 3);
    file->close();
  }
  const std::optional<FileIdentity> grown = files->identity("C:\\A");
  EXPECT_TRUE(grown->sameFile(*first));
  EXPECT_EQ(grown->length, 6u);
  ASSERT_TRUE(files->link("C:\\A", "C:\\B"));
  EXPECT_EQ(files->identity("C:\\B"), grown);
  dir.write("NEW", "three");
  listings.forget();  // made behind the file system's back
  files->replace("C:\\NEW", "C:\\A");
  EXPECT_FALSE(files->identity("C:\\A")->sameFile(*first));
  EXPECT_FALSE(files->identity("C:\\MISSING"));
  fs::create_symlink(dir / "B", dir / "LINK");
  listings.forget();
  EXPECT_FALSE(files->identity("C:\\LINK")->sameFile(*grown));
}

// The undo folder's calls: a folder only its owner may enter, and a move into it that refuses
// what remove() refuses and never replaces.
TEST_F(RealFileSystemTest, MakeDirectoryAndMoveFileIntoIt) {
  files->makeDirectory("C:\\KELDRAN.UND");
  EXPECT_EQ(modeOf("KELDRAN.UND"), 0700u);
  EXPECT_EQ(failureCode([&] { files->makeDirectory("C:\\keldran.und"); }), 58);
  EXPECT_EQ(failureCode([&] { files->makeDirectory("C:\\NONE\\SUB"); }), 76);
  writeWithMode("DATA", "d", 0640);
  listings.forget();
  files->moveFile("C:\\DATA", "C:\\KELDRAN.UND\\DATA");
  EXPECT_EQ(entriesOf("KELDRAN.UND"), std::vector<std::string>{"DATA"});
  EXPECT_EQ(modeOf("KELDRAN.UND/DATA"), 0640u);
  EXPECT_FALSE(dir.has("DATA"));
  writeWithMode("LOCKED", "l", 0444);
  listings.forget();
  EXPECT_EQ(failureCode([&] { files->moveFile("C:\\LOCKED", "C:\\KELDRAN.UND\\LOCKED"); }), 75);
  dir.write("AGAIN", "a");
  dir.write("KELDRAN.UND/AGAIN", "taken");
  listings.forget();
  EXPECT_EQ(failureCode([&] { files->moveFile("C:\\AGAIN", "C:\\KELDRAN.UND\\AGAIN"); }), 58);
  EXPECT_EQ(failureCode([&] { files->moveFile("C:\\GONE", "C:\\KELDRAN.UND\\GONE"); }), 53);
  // To another file system, when there is one at hand, the move is refused for a copy.
  struct stat here;
  struct stat shm;
  if (::stat(dir.path().c_str(), &here) == 0 && ::stat("/dev/shm", &shm) == 0 &&
      here.st_dev != shm.st_dev && ::access("/dev/shm", W_OK) == 0) {
    TempDir other;
    const fs::path far = fs::path("/dev/shm") / other.path().filename();
    fs::create_directory(far);
    Environment both{{"KELDRAN_DRIVE_C", dir.path().string()}, {"KELDRAN_DRIVE_D", far.string()}};
    DirectoryCache cache;
    auto across = makeRealFileSystem(both, cache);
    dir.write("FAR", "f");
    listings.forget();
    EXPECT_EQ(failureCode([&] { across->moveFile("C:\\FAR", "D:\\FAR"); }), 74);
    fs::remove_all(far);
  }
}

TEST_F(RealFileSystemTest, ADirectoryLockIsHeldUntilItsHolderGoes) {
  dir.write("USER.BBS", "u");
  DirectoryLock first = files->lockDirectory("C:\\USER.BBS");
  ASSERT_EQ(first.kind, DirectoryLock::Kind::locked);
  // A second open of the directory is a second holder, as another process would be.
  EXPECT_EQ(files->lockDirectory("C:\\USER.BBS").kind, DirectoryLock::Kind::heldElsewhere);
  first = {};
  EXPECT_EQ(files->lockDirectory("C:\\USER.BBS").kind, DirectoryLock::Kind::locked);
}

// A directory is read once and its listing kept: the program's own creates, renames and
// deletes show in it at once, while a file made behind its back is seen only by existsAfresh or
// after the run's cache is forgotten.
TEST_F(RealFileSystemTest, ListingsFollowTheProgramsOwnChanges) {
  dir.write("Olr/Dats/0000000A.dat", "a");
  EXPECT_TRUE(files->exists("C:\\OLR\\DATS\\0000000A.DAT"));

  createFile("C:\\OLR\\DATS\\WORK.$$$");
  EXPECT_TRUE(files->exists("C:\\OLR\\DATS\\work.$$$"));
  files->rename("C:\\OLR\\DATS\\WORK.$$$", "C:\\OLR\\DATS\\DONE.DAT");
  EXPECT_FALSE(files->exists("C:\\OLR\\DATS\\WORK.$$$"));
  EXPECT_TRUE(files->exists("C:\\OLR\\DATS\\DONE.DAT"));
  files->remove("C:\\OLR\\DATS\\0000000a.dat");
  EXPECT_FALSE(files->exists("C:\\OLR\\DATS\\0000000A.DAT"));
  EXPECT_FALSE(files->exists("C:\\OLR\\DATS\\0*.*"));
  EXPECT_EQ(entriesOf("Olr/Dats"), std::vector<std::string>{"DONE.DAT"});

  dir.write("Olr/Dats/ACTIVE1.BBS", "node 1");
  EXPECT_FALSE(files->exists("C:\\OLR\\DATS\\ACTIVE*.BBS"));
  EXPECT_TRUE(files->existsAfresh("C:\\OLR\\DATS\\ACTIVE*.BBS"));
  listings.forget();
  EXPECT_TRUE(files->exists("C:\\OLR\\DATS\\active1.bbs"));

  // The listing of a directory of the run's own lasts across the steps' fresh starts.
  createFile("C:\\OLR\\OWN.DAT");
  files->keepListing("C:\\OLR");
  dir.write("Olr/Planted.dat", "behind the file system's back");
  listings.forget();
  EXPECT_FALSE(files->exists("C:\\OLR\\PLANTED.DAT"));
  EXPECT_TRUE(files->exists("C:\\OLR\\OWN.DAT"));
  EXPECT_EQ(failureCode([&] { createFile("C:\\OLR\\Planted.dat"); }), code::fileAlreadyExists);
}

// Deletions left to go on beside the caller: the name is gone for every lookup at once, the file
// once they are finished. Of the earlier run's undo data, what remove() refuses is left and comes
// back as a failure then; a step's own file is refused at once, as remove() refuses it. A missing
// name fails at once, and each kind's failures come back only to its own finish.
TEST_F(RealFileSystemTest, DeletionsBesideTheRunEndByTheirFinish) {
  for (int i = 0; i < 50; ++i) dir.write("UNDO/OLD" + std::to_string(i) + ".DAT", "old");
  for (int i = 0; i < 20; ++i) dir.write("OLR/" + std::to_string(i) + ".DAT", "step");
  writeWithMode("UNDO/KEPT.DAT", "read-only", 0444);
  writeWithMode("OLR/KEPT.DAT", "read-only", 0444);
  fs::create_directory(dir / "UNDO" / "DIR.DAT");
  for (int i = 0; i < 50; ++i) {
    files->removeSoon("C:\\UNDO\\old" + std::to_string(i) + ".dat", Beside::earlierUndoData);
  }
  files->removeSoon("C:\\UNDO\\KEPT.DAT", Beside::earlierUndoData);
  for (int i = 0; i < 20; ++i) {
    files->removeSoon("C:\\OLR\\" + std::to_string(i) + ".DAT", Beside::stepFiles);
  }
  EXPECT_EQ(failureCode([&] { files->removeSoon("C:\\OLR\\KEPT.DAT", Beside::stepFiles); }),
            code::pathFileAccessError);
  for (const Beside kind : {Beside::earlierUndoData, Beside::stepFiles}) {
    EXPECT_EQ(failureCode([&] { files->removeSoon("C:\\UNDO\\NONE.DAT", kind); }),
              code::fileNotFound);
  }
  EXPECT_FALSE(files->entryExists("C:\\UNDO\\OLD7.DAT"));
  EXPECT_FALSE(files->entryExists("C:\\OLR\\7.DAT"));

  EXPECT_TRUE(files->finishBeside(Beside::stepFiles).empty());
  EXPECT_EQ(entriesOf("OLR"), (std::vector<std::string>{"KEPT.DAT"}));
  const std::vector<StepFailure> failures = files->finishBeside(Beside::earlierUndoData);
  EXPECT_EQ(entriesOf("UNDO"), (std::vector<std::string>{"DIR.DAT", "KEPT.DAT"}));
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].errorCode, code::pathFileAccessError);
  EXPECT_NE(failures[0].hostPath.find("KEPT.DAT"), std::string::npos);
  EXPECT_TRUE(files->finishBeside(Beside::earlierUndoData).empty());  // nothing is left

  // A new round after the finish, as the next run's first deletion would make.
  files->removeSoon("C:\\UNDO\\DIR.DAT", Beside::earlierUndoData);
  ASSERT_EQ(files->finishBeside(Beside::earlierUndoData).size(),
            1u);  // a directory is no file
  EXPECT_EQ(entriesOf("UNDO"), (std::vector<std::string>{"DIR.DAT", "KEPT.DAT"}));
}

// Moves left to go on beside the caller: the file is at its new name for every lookup at once,
// and on the disk once they are finished; what moveFile() refuses fails at once, and a rename
// that fails (a name planted behind a kept listing's back) comes back from the finish.
TEST_F(RealFileSystemTest, MovesBesideTheRunEndByTheirFinish) {
  for (int i = 0; i < 20; ++i) dir.write("OLR/" + std::to_string(i) + ".DAT", "data");
  writeWithMode("OLR/KEPT.DAT", "read-only", 0444);
  fs::create_directory(dir / "UNDO");
  files->keepListing("C:\\UNDO");
  for (int i = 0; i < 19; ++i) {
    EXPECT_EQ(files->moveSoon("C:\\OLR\\" + std::to_string(i) + ".DAT",
                              "C:\\UNDO\\M" + std::to_string(i) + ".DAT"),
              4u);
  }
  EXPECT_TRUE(files->entryExists("C:\\UNDO\\M7.DAT"));
  EXPECT_FALSE(files->entryExists("C:\\OLR\\7.DAT"));
  EXPECT_EQ(failureCode([&] { files->moveSoon("C:\\OLR\\KEPT.DAT", "C:\\UNDO\\K.DAT"); }),
            code::pathFileAccessError);
  EXPECT_EQ(failureCode([&] { files->moveSoon("C:\\OLR\\19.DAT", "C:\\UNDO\\M3.DAT"); }),
            code::fileAlreadyExists);
  dir.write("UNDO/PLANTED.DAT", "behind the listing's back");
  files->moveSoon("C:\\OLR\\19.DAT", "C:\\UNDO\\PLANTED.DAT");

  EXPECT_TRUE(files->finishBeside(Beside::earlierUndoData).empty());
  const std::vector<StepFailure> failures = files->finishBeside(Beside::stepFiles);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].errorCode, code::fileAlreadyExists);
  EXPECT_EQ(entriesOf("OLR"), (std::vector<std::string>{"19.DAT", "KEPT.DAT"}));
  EXPECT_EQ(entriesOf("UNDO").size(), 20u);
  EXPECT_EQ(dir.readText("UNDO/M7.DAT"), "data");
}

// A write and flush beside the caller: the bytes are there once it is awaited, and a failure of
// the write is raised then, naming the file.
TEST_F(RealFileSystemTest, AWriteBesideTheCallerIsAwaited) {
  dir.write("UNDO.DAT", "");
  std::unique_ptr<File> file = files->open("C:\\UNDO.DAT", OpenMode::readWrite);
  const std::vector<uint8_t> first(300000, 'a');
  const std::vector<uint8_t> second(1000, 'b');
  file->writeDurablyBeside(0, [&] { return std::span<const uint8_t>(first); });
  // After the first, which it waits for.
  file->writeDurablyBeside(first.size(), [&] { return std::span<const uint8_t>(second); });
  file->awaitWrite();
  file->close();
  const std::string text = dir.readText("UNDO.DAT");
  EXPECT_EQ(text, std::string(first.size(), 'a') + std::string(second.size(), 'b'));

  std::unique_ptr<File> readOnly = files->open("C:\\UNDO.DAT", OpenMode::read);
  readOnly->writeDurablyBeside(0, [&] { return std::span<const uint8_t>(second); });
  try {
    readOnly->awaitWrite();
    ADD_FAILURE() << "a write to a file opened for reading was not refused";
  } catch (const StepFailure& failure) {
    EXPECT_STREQ(failure.operation, "write");
    EXPECT_NE(failure.hostPath.find("UNDO.DAT"), std::string::npos);
  }
  EXPECT_FALSE(readOnly->awaitWrite());  // told once, and nothing is left to wait for
}

// A directory that cannot be read for lack of descriptors fails with that reason's code, not as
// a missing path.
TEST_F(RealFileSystemTest, ADirectoryThatCannotBeReadFailsWithItsReason) {
  dir.write("Msg/Area/LASTREAD.BBS", "x");
  // A low limit for the moment, so that using up the descriptors is quick.
  struct rlimit limit;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  struct rlimit low = limit;
  low.rlim_cur = std::min<rlim_t>(limit.rlim_cur, 256);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> spent;
  for (int descriptor; (descriptor = ::dup(2)) >= 0;) spent.push_back(descriptor);
  const int code = failureCode([&] { files->open("C:\\MSG\\AREA\\LASTREAD.BBS", OpenMode::read); });
  for (int descriptor : spent) ::close(descriptor);
  ::setrlimit(RLIMIT_NOFILE, &limit);
  EXPECT_EQ(code, 67);
  EXPECT_EQ(failureCode([&] { files->open("C:\\MSG\\AREA\\LASTREAD.BBS", OpenMode::read); }), 0);
}

}  // namespace
}  // namespace keldran
