#include "platform/new_file.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "io/failure.h"
#include "io/temporary_name.h"
#include "tests/support/posix_only.h"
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

// An existing file is replaced only when it is empty or begins with the bytes asked for; any other
// is left as it was, with no work file beside it.
TEST(NewFile, ReplacesOnlyAnEmptyFileOrOneThatBeginsAsAsked) {
  const std::string start = "<!DOCTYPE page><title>Mine";
  struct Case {
    std::string old;
    bool replaced;
  };
  const Case cases[] = {{"", true},
                        {start + " of yesterday", true},
                        {start, true},
                        {"<!DOCTYPE page><title>Min", false},
                        {"user records", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.old);
    TempDir dir;
    dir.write("page.html", c.old);
    const NewFileRefusal refusal =
        writeNewFileAtomically((dir / "page.html").string(), "new", {.replaceableStart = start});
    EXPECT_EQ(refusal.reason,
              c.replaced ? NewFileRefusal::Reason::none : NewFileRefusal::Reason::notReplaceable);
    EXPECT_EQ(dir.readText("page.html"), c.replaced ? "new" : c.old);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"page.html"});
  }
}

// Names as long as the folder takes, in letters of one byte and of two, still get a temporary
// name the folder takes.
TEST(NewFile, WritesNamesUpToTheLongestTheFolderTakes) {
  TempDir dir;
  std::vector<std::string> names;
  for (size_t length = 250; length <= 255; ++length) names.push_back(std::string(length, 'p'));
  std::string accented;
  while (accented.size() < 254) accented += "\xC3\xA9";
  names.push_back(accented + "x");  // 255 bytes, a cut after 238 would split a letter
  for (const std::string& name : names) {
    writeNewFileAtomically((dir / name).string(), "page");
    EXPECT_EQ(dir.readText(name), "page") << name.size();
  }
  EXPECT_EQ(dir.entries().size(), names.size());
}

// A cut stem keeps whole characters, and each attempt has a name of its own.
TEST(NewFile, TemporaryNamesFitAndStayApart) {
  EXPECT_EQ(temporaryFileName("page.html", 12, 3, 255), ".page.html.12.3.tmp");
  std::string accented;
  while (accented.size() < 254) accented += "\xC3\xA9";
  const std::string first = temporaryFileName(accented, 4294967295UL, 0, 255);
  const std::string second = temporaryFileName(accented, 4294967295UL, 99, 255);
  EXPECT_NE(first, second);
  for (const std::string& name : {first, second}) {
    EXPECT_LE(name.size(), 255U);
    const size_t stem = name.find(".4294967295.") - 1;
    EXPECT_EQ(stem % 2, 0U) << name;
    EXPECT_EQ(name.substr(1, stem), accented.substr(0, stem));
  }
}

// As root, the file goes only into a folder that nobody but root may change, reached through
// folders and links that nobody else may change either; the first one that fails is named and
// nothing is made there.
TEST(NewFile, AsRootEveryFolderOnTheWayIsRootsAlone) {
  REQUIRE_ROOT();
  constexpr uid_t account = 65534;
  const auto folder = [](const fs::path& path, mode_t mode, uid_t owner = 0) {
    fs::create_directories(path);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    ASSERT_EQ(::chown(path.c_str(), owner, owner), 0);
  };
  const auto link = [](const fs::path& target, const fs::path& at, uid_t owner) {
    fs::create_symlink(target, at);
    ASSERT_EQ(::lchown(at.c_str(), owner, owner), 0);
  };
  struct Case {
    const char* label;
    std::function<void(const fs::path&)> prepare;
    std::string file;     // below the base folder
    std::string refused;  // the folder named, below the base folder; empty: the file is written
  };
  const Case cases[] = {
      {"a folder only root may write", [&](const fs::path& base) { folder(base / "r", 0700); },
       "r/page.html", ""},
      {"a folder of another account",
       [&](const fs::path& base) { folder(base / "theirs", 0755, account); }, "theirs/page.html",
       "theirs"},
      {"a folder its group may write", [&](const fs::path& base) { folder(base / "g", 0775); },
       "g/page.html", "g"},
      {"a sticky folder anyone may write", [&](const fs::path& base) { folder(base / "t", 01777); },
       "t/page.html", "t"},
      {"root's folder in another account's",
       [&](const fs::path& base) {
         folder(base / "theirs", 0755, account);
         folder(base / "theirs/r", 0700);
       },
       "theirs/r/page.html", "theirs"},
      {"root's link on the way",
       [&](const fs::path& base) {
         folder(base / "r/sub", 0700);
         link(base / "r", base / "via", 0);
       },
       "via/sub/page.html", ""},
      {"another account's link on the way",
       [&](const fs::path& base) {
         folder(base / "r/sub", 0700);
         link(base / "r", base / "via", account);
       },
       "via/sub/page.html", "via"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir base;
    ASSERT_EQ(::chmod(base.path().c_str(), 0755), 0);
    c.prepare(base.path());
    const fs::path file = base / c.file;
    const NewFileRefusal refusal =
        writeNewFileAtomically(file.string(), "page", {.replaceableStart = {}, .root = true});
    if (c.refused.empty()) {
      EXPECT_EQ(refusal.reason, NewFileRefusal::Reason::none);
      EXPECT_EQ(base.readText(c.file), "page");
      continue;
    }
    EXPECT_EQ(refusal.reason, NewFileRefusal::Reason::othersMayChange);
    EXPECT_EQ(refusal.hostPath, (base / c.refused).string());
    EXPECT_TRUE(fs::is_empty(file.parent_path())) << "something was made in the folder";
  }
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
