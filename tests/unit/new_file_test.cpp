#include "platform/new_file.h"

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "io/failure.h"
#include "tests/support/test_support.h"

namespace keldran {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A page over an older, more open file: the new bytes, mode 0600, and nothing else in the folder.
TEST(NewFile, ReplacesARegularFileWithAPrivateOne) {
  TempDir dir;
  dir.write("page.html", "an old page that was longer");
  fs::permissions(dir / "page.html", fs::perms::owner_all | fs::perms::others_read);
  writeNewFileAtomically((dir / "page.html").string(), "new");
  EXPECT_EQ(dir.readText("page.html"), "new");
  EXPECT_EQ(fs::status(dir / "page.html").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"page.html"});
}

// A disk that fills up while the page is written: the old file is whole and no work file stays.
TEST(NewFile, AFullDiskLeavesTheOldFileAndNoWorkFile) {
  TempDir dir;
  if (::mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=64k") != 0) {
    const char* ci = std::getenv("CI");
    if (ci != nullptr && *ci != '\0') FAIL() << "cannot mount a tmpfs";
    GTEST_SKIP() << "needs root to mount a small tmpfs";
  }
  dir.write("page.html", "the old page");
  const std::string path = (dir / "page.html").string();
  try {
    writeNewFileAtomically(path, std::string(1 << 20, 'x'));
    ADD_FAILURE() << "a megabyte fitted on a disk of 64 KiB";
  } catch (const StepFailure& failure) {
    EXPECT_EQ(failure.errorCode, code::diskFull);
    EXPECT_STREQ(failure.operation, "write");
    EXPECT_TRUE(failure.hostPath.starts_with(dir.path().string() + "/.page.html."))
        << failure.hostPath;
  }
  EXPECT_EQ(dir.readText("page.html"), "the old page");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"page.html"});
  ::umount(dir.path().c_str());
}

}  // namespace
}  // namespace keldran
