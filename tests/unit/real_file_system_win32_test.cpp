// The Windows file system: paths as Windows takes them, DOS's attributes, sharing, and the
// error codes the POSIX build gives for the same conditions.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "io/failure.h"
#include "io/recording_file_system.h"
#include "io/replace_file.h"
#include "platform/platform.h"
#include "tests/support/test_support.h"

namespace keldran {
namespace {

using testing::failureCode;
using testing::TempDir;
namespace fs = std::filesystem;

class RealFileSystemWin32 : public ::testing::Test {
 protected:
  TempDir dir;
  Environment environment;
  DirectoryCache listings;
  std::unique_ptr<FileSystem> files = makeRealFileSystem(environment, listings);

  // The folder as a Windows path with "\" separators and the drive letter in front.
  std::string base() const { return dir.path().string() + "\\"; }
  void addAttributes(const std::string& name, DWORD attributes) {
    const std::wstring path = (dir / name).wstring();
    ASSERT_TRUE(
        ::SetFileAttributesW(path.c_str(), ::GetFileAttributesW(path.c_str()) | attributes));
  }
};

TEST_F(RealFileSystemWin32, ExistsCountsOnlyOrdinaryFiles) {
  dir.write("USER.BBS", "x");
  dir.write("HIDDEN.BBS", "x");
  dir.write("SYSTEM.BBS", "x");
  dir.write("LOCKED.DAT", "x");
  dir.write("ONLY/HIDDEN.BBS", "x");
  dir.write("LONG/ARCHIVE.BBSX", "x");  // its 8.3 short name would end in ".BBS"
  fs::create_directory(dir / "SUBDIR.BBS");
  addAttributes("HIDDEN.BBS", FILE_ATTRIBUTE_HIDDEN);
  addAttributes("ONLY/HIDDEN.BBS", FILE_ATTRIBUTE_HIDDEN);
  addAttributes("SYSTEM.BBS", FILE_ATTRIBUTE_SYSTEM);
  addAttributes("LOCKED.DAT", FILE_ATTRIBUTE_READONLY);

  struct Case {
    std::string pattern;
    bool exists;
  };
  const std::string slashes = dir.path().generic_string() + "/";
  const Case cases[] = {
      {base() + "USER.BBS", true},
      {slashes + "user.bbs", true},  // "/" separators, either case
      {base() + "US?R.*", true},
      {base() + "*.*", true},
      {base() + "LOCKED.DAT", true},  // read-only files are files
      {base() + "HIDDEN.BBS", false},
      {base() + "SYSTEM.BBS", false},
      {base() + "SUBDIR.BBS", false},
      {base() + "ONLY\\*.BBS", false},  // only a hidden file there
      {base() + "LONG\\*.BBS", false},  // matched by the long name alone
      {base() + "LONG\\*.BBS?", true},
      {base() + "NONE\\*.*", false},    // no such folder
      {base() + "*\\USER.BBS", false},  // a wildcard names no folder
      {"NUL", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(files->exists(c.pattern), c.exists) << c.pattern;
}

TEST_F(RealFileSystemWin32, FailuresGiveTheSameCodesAsOnLinux) {
  dir.write("LOCKED.DAT", "x");
  dir.write("HIDDEN.BBS", "x");
  dir.write("USER.BBS", "x");
  dir.write("USER.BAK", "x");
  fs::create_directory(dir / "SUBDIR");
  addAttributes("LOCKED.DAT", FILE_ATTRIBUTE_READONLY);
  addAttributes("HIDDEN.BBS", FILE_ATTRIBUTE_HIDDEN);

  struct Case {
    const char* what;
    std::function<void()> action;
    int code;
  };
  const Case cases[] = {
      {"read a missing file", [&] { files->open(base() + "GONE.BBS", OpenMode::read); },
       code::fileNotFound},
      {"read in a missing folder", [&] { files->open(base() + "NONE\\GONE.BBS", OpenMode::read); },
       code::pathNotFound},
      {"create in a missing folder",
       [&] { files->open(base() + "NONE\\NEW.BBS", OpenMode::create); }, code::pathNotFound},
      {"write a read-only file", [&] { files->open(base() + "LOCKED.DAT", OpenMode::readWrite); },
       code::pathFileAccessError},
      {"create over a file", [&] { files->open(base() + "USER.BAK", OpenMode::create); },
       code::fileAlreadyExists},
      {"read a folder", [&] { files->open(base() + "SUBDIR", OpenMode::read); },
       code::pathFileAccessError},
      {"write a device", [&] { files->open("NUL", OpenMode::append); }, code::pathFileAccessError},
      {"open a wildcard", [&] { files->open(base() + "*.BBS", OpenMode::read); },
       code::badFileNameForm},
      {"delete a read-only file", [&] { files->remove(base() + "LOCKED.DAT"); },
       code::pathFileAccessError},
      {"delete a hidden file", [&] { files->remove(base() + "HIDDEN.BBS"); },
       code::pathFileAccessError},
      {"delete a folder", [&] { files->remove(base() + "SUBDIR"); }, code::pathFileAccessError},
      {"delete a missing file", [&] { files->remove(base() + "GONE.BBS"); }, code::fileNotFound},
      {"rename onto a file", [&] { files->rename(base() + "USER.BBS", base() + "user.bak"); },
       code::fileAlreadyExists},
      {"rename a missing file", [&] { files->rename(base() + "GONE.BBS", base() + "NEW.BBS"); },
       code::fileNotFound},
      {"replace with a missing file",
       [&] { files->replace(base() + "GONE.BBS", base() + "USER.BBS"); }, code::fileNotFound},
      {"link onto a file", [&] { files->link(base() + "USER.BBS", base() + "user.bak"); },
       code::fileAlreadyExists},
  };
  for (const Case& c : cases) EXPECT_EQ(failureCode(c.action), c.code) << c.what;
  // Nothing was changed by a refused operation.
  EXPECT_EQ(dir.readText("LOCKED.DAT"), "x");
  EXPECT_EQ(dir.readText("USER.BAK"), "x");
  EXPECT_TRUE(dir.has("HIDDEN.BBS"));
}

// Each failure says what was tried, on which file as Windows names it, and why, in the
// system's own words.
TEST_F(RealFileSystemWin32, FailuresNameTheOperationThePathAndTheReason) {
  dir.write("locked.dat", "x");
  dir.write("USER.BBS", "x");
  dir.write("user.bak", "x");
  addAttributes("locked.dat", FILE_ATTRIBUTE_READONLY);
  const std::string folder = dir.path().string() + "\\";
  struct Case {
    const char* what;
    std::function<void()> action;
    std::string text;
  };
  const Case cases[] = {
      {"read a missing file", [&] { files->open(base() + "GONE.BBS", OpenMode::read); },
       "cannot open " + folder + "GONE.BBS: " + systemErrorText(ERROR_FILE_NOT_FOUND)},
      {"delete a read-only file", [&] { files->remove(base() + "LOCKED.DAT"); },
       "cannot remove " + folder + "locked.dat: " + systemErrorText(ERROR_ACCESS_DENIED)},
      {"rename onto a file", [&] { files->rename(base() + "USER.BBS", base() + "USER.BAK"); },
       "cannot rename to " + folder + "user.bak: " + systemErrorText(ERROR_ALREADY_EXISTS)},
  };
  for (const Case& c : cases) {
    try {
      c.action();
      ADD_FAILURE() << c.what << " did not fail";
    } catch (const StepFailure& failure) {
      EXPECT_EQ(hostFailureText(failure), c.text) << c.what;
    }
  }
  // The host path of an entry is its full path with the name as it is on disk, and of a new
  // one its full path as written.
  EXPECT_EQ(files->hostPath(base() + "LOCKED.DAT"), folder + "locked.dat");
  EXPECT_EQ(files->hostPath(base() + "NEW.DAT"), folder + "NEW.DAT");
}

// The preview's file system judges Windows entries by their attributes as the real one does,
// and finds one entry under every spelling of its name.
TEST_F(RealFileSystemWin32, RecordingFileSystemSeesWhatTheRealOneSees) {
  dir.write("HIDDEN.BBS", "x");
  dir.write("LOCKED.DAT", "x");
  dir.write("LONG/ARCHIVE.BBSX", "x");
  dir.write("user.bbs", "x");
  addAttributes("HIDDEN.BBS", FILE_ATTRIBUTE_HIDDEN);
  addAttributes("LOCKED.DAT", FILE_ATTRIBUTE_READONLY);
  std::unique_ptr<FileSystem> recording = makeRecordingFileSystem(*files);
  for (FileSystem* f : {files.get(), recording.get()}) {
    const char* which = f == files.get() ? "real" : "recording";
    EXPECT_FALSE(f->exists(base() + "H*.BBS")) << which;
    EXPECT_FALSE(f->exists(base() + "LONG\\*.BBS")) << which;
    EXPECT_EQ(failureCode([&] { f->remove(base() + "HIDDEN.BBS"); }), code::pathFileAccessError)
        << which;
    EXPECT_EQ(failureCode([&] { f->open(base() + "LOCKED.DAT", OpenMode::append); }),
              code::pathFileAccessError)
        << which;
  }
  recording->remove(base() + "USER.BBS");
  EXPECT_FALSE(recording->exists(base() + "User.Bbs"));
  EXPECT_FALSE(recording->exists(base() + "u*.*"));
  EXPECT_TRUE(dir.has("user.bbs"));
}

// A reader lets others read and write; a writer lets nobody in until it closes.
TEST_F(RealFileSystemWin32, ReadsAreSharedAndWritesAreNot) {
  dir.write("USER.BBS", "users");
  dir.write("CALLERS.BBS", "calls");
  {
    auto first = files->open(base() + "USER.BBS", OpenMode::read);
    auto second = files->open(base() + "user.bbs", OpenMode::read);
    uint8_t byte = 0;
    EXPECT_EQ(second->readAt(4, &byte, 1), 1u);
    EXPECT_EQ(byte, 's');
  }
  auto writer = files->open(base() + "CALLERS.BBS", OpenMode::readWrite);
  EXPECT_EQ(failureCode([&] { files->open(base() + "CALLERS.BBS", OpenMode::read); }),
            code::permissionDenied);
  writer->close();
  files->open(base() + "CALLERS.BBS", OpenMode::read)->close();
}

// The live file keeps its spelling on disk through a replacement, whatever case the BBS names
// it in; the backup and a new file take the name as given.
TEST_F(RealFileSystemWin32, ReplacedFileKeepsItsNameOnDisk) {
  dir.write("user.bbs", "old");
  {
    auto work = files->open(base() + "USER.$$$", OpenMode::create);
    const std::string text = "new";
    work->writeAt(0, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    work->sync();
    work->close();
  }
  replaceWithBackup(*files, {base() + "USER.BBS", base() + "USER.BAK", base() + "USER.$$$"});
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"USER.BAK", "user.bbs"}));
  EXPECT_EQ(dir.readText("user.bbs"), "new");
  EXPECT_EQ(dir.readText("USER.BAK"), "old");
}

// A file written in place keeps its identity; a second name shares it; a replaced name gets
// another. The undo folder's move refuses a read-only file and never replaces.
TEST_F(RealFileSystemWin32, IdentityAndTheUndoFoldersCalls) {
  dir.write("A", "one");
  const std::optional<FileIdentity> first = files->identity(base() + "a");
  ASSERT_TRUE(first && first->id);
  {
    auto file = files->open(base() + "A", OpenMode::append);
    file->append(reinterpret_cast<const uint8_t*>("two"), 3);
    file->close();
  }
  const std::optional<FileIdentity> grown = files->identity(base() + "A");
  EXPECT_TRUE(grown->sameFile(*first));
  EXPECT_EQ(grown->length, 6u);
  EXPECT_EQ(dir.readText("A"), "onetwo");
  ASSERT_TRUE(files->link(base() + "A", base() + "B"));
  EXPECT_TRUE(files->identity(base() + "B")->sameFile(*first));
  dir.write("NEW", "three");
  files->replace(base() + "NEW", base() + "A");
  EXPECT_FALSE(files->identity(base() + "A")->sameFile(*first));
  EXPECT_FALSE(files->identity(base() + "MISSING"));

  files->makeDirectory(base() + "KELDRAN.UND");
  EXPECT_EQ(failureCode([&] { files->makeDirectory(base() + "keldran.und"); }), 58);
  files->moveFile(base() + "B", base() + "KELDRAN.UND\\B");
  EXPECT_EQ(dir.readText("KELDRAN.UND/B"), "onetwo");
  dir.write("LOCKED", "l");
  addAttributes("LOCKED", FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(failureCode([&] { files->moveFile(base() + "LOCKED", base() + "KELDRAN.UND\\L"); }),
            75);
  dir.write("KELDRAN.UND/A", "taken");
  EXPECT_EQ(failureCode([&] { files->moveFile(base() + "A", base() + "KELDRAN.UND\\A"); }), 58);
}

// The run lock is a file of its own in the user file's folder: while one holder has it, a second
// lock and a probe find it held; a probe makes nothing, and the file goes with its holder.
TEST_F(RealFileSystemWin32, TheRunLockIsHeldUntilItsHolderGoes) {
  dir.write("USER.BBS", "x");
  const std::string userFile = base() + "user.bbs";
  EXPECT_EQ(files->probeDirectoryLock(userFile), DirectoryLock::Kind::locked);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"USER.BBS"}) << "a probe makes nothing";
  DirectoryLock first = files->lockDirectory(userFile);
  ASSERT_EQ(first.kind, DirectoryLock::Kind::locked);
  EXPECT_EQ(files->lockDirectory(base() + "USER.BBS").kind, DirectoryLock::Kind::heldElsewhere);
  EXPECT_EQ(files->probeDirectoryLock(userFile), DirectoryLock::Kind::heldElsewhere);
  // The user file itself stays open to readers and to the replacement.
  files->open(userFile, OpenMode::read)->close();
  EXPECT_FALSE(files->exists(base() + "*.LCK")) << "the lock file is hidden";
  first = {};
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"USER.BBS"});

  // A lock file that nobody holds (left by a power cut) is taken, and goes with its new holder.
  dir.write("KELDRAN.LCK", "");
  EXPECT_EQ(files->probeDirectoryLock(userFile), DirectoryLock::Kind::locked);
  EXPECT_EQ(files->lockDirectory(userFile).kind, DirectoryLock::Kind::locked);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"USER.BBS"});
  // A folder of that name is a failure, never a run that seems to hold the lock for good.
  fs::create_directory(dir / "KELDRAN.LCK");
  EXPECT_EQ(failureCode([&] { files->lockDirectory(userFile); }), code::pathFileAccessError);
  EXPECT_EQ(failureCode([&] { files->probeDirectoryLock(userFile); }), code::pathFileAccessError);
}

}  // namespace
}  // namespace keldran
