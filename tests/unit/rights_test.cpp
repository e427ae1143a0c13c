#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "io/failure.h"
#include "platform/platform.h"
#include "tests/support/test_support.h"

namespace keldran {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

class RealRights : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) {
      if (std::getenv("CI") != nullptr) FAIL() << "CI must run as root";
      GTEST_SKIP() << "needs root";
    }
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  }
  std::string at(const std::string& name) const { return (dir / name).string(); }

  TempDir dir;  // root's, below the sticky /tmp
  Environment environment;
  std::unique_ptr<Rights> rights = makeRealRights(environment);
};

TEST_F(RealRights, OwnersOfAnEntryAndOfItsDirectory) {
  fs::create_directory(dir / "bbs");
  dir.write("bbs/USER.BBS", "u");
  fs::create_symlink(dir / "nowhere", dir / "bbs" / "LINK");
  ASSERT_EQ(::chown(at("bbs").c_str(), 65534, 100), 0);
  ASSERT_EQ(::lchown(at("bbs/LINK").c_str(), 4321, 8765), 0);
  EXPECT_EQ(rights->ownerOf(at("bbs/user.bbs"))->user, 0u);
  EXPECT_EQ(rights->ownerOfDirectoryOf(at("bbs/USER.BBS"))->group, 100u);
  EXPECT_EQ(rights->ownerOf(at("bbs/LINK"))->user, 4321u);  // the link itself
  EXPECT_FALSE(rights->ownerOf(at("bbs/NONE")).has_value());
  EXPECT_FALSE(rights->ownerOfDirectoryOf(at("nodir/X")).has_value());
}

// Each directory from the one holding the file up to "/" must be root's with no group or other
// write bit; above the first, root's sticky directories (as /tmp) are safe too.
TEST_F(RealRights, OnlyDirectoriesThatRootAloneMayChangeAreSafe) {
  fs::create_directories(dir / "a" / "b");
  dir.write("a/b/FILE", "f");
  EXPECT_EQ(rights->directoryOthersMayChange(at("a/b/FILE")), "");
  struct Case {
    const char* label;
    const char* directory;
    mode_t mode;
    uid_t owner;
    const char* unsafe;  // relative to the temporary directory
  };
  const Case cases[] = {
      {"group may write the file's directory", "a/b", 0775, 0, "a/b"},
      {"another account owns a directory above", "a", 0755, 65534, "a"},
      {"sticky, others may write, above", "a", 01777, 0, ""},
      {"sticky, others may write, the file's own", "a/b", 01777, 0, "a/b"},
  };
  for (const Case& c : cases) {
    std::unique_ptr<Rights> fresh = makeRealRights(environment);  // the answers are cached
    ASSERT_EQ(::chmod(at(c.directory).c_str(), c.mode), 0);
    ASSERT_EQ(::chown(at(c.directory).c_str(), c.owner, 0), 0);
    const std::string expected = *c.unsafe ? fs::canonical(dir / c.unsafe).string() : "";
    EXPECT_EQ(fresh->directoryOthersMayChange(at("a/b/FILE")), expected) << c.label;
    ASSERT_EQ(::chmod(at(c.directory).c_str(), 0755), 0);
    ASSERT_EQ(::chown(at(c.directory).c_str(), 0, 0), 0);
  }
}

// The chain is walked where it really leads: a folder reached through a symlink is judged by
// the directories the link leads to, and one that does not exist yet by the nearest one above.
TEST_F(RealRights, LinksAreFollowedAndMissingFoldersJudgedByTheirParent) {
  fs::create_directories(dir / "safe");
  fs::create_directories(dir / "open" / "deep");
  ASSERT_EQ(::chmod(at("open").c_str(), 0777), 0);
  fs::create_directory_symlink(dir / "open" / "deep", dir / "safe" / "link");
  std::unique_ptr<Rights> fresh = makeRealRights(environment);
  const std::string open = fs::canonical(dir / "open").string();
  EXPECT_EQ(fresh->directoryOthersMayChange(at("safe/link/FILE")), open);
  EXPECT_EQ(fresh->directoryOthersMayChange(at("safe/none/more/FILE")), "");
  EXPECT_EQ(fresh->directoryOthersMayChange(at("open/none/FILE")), open);
  EXPECT_EQ(fresh->directoryOthersMayChange(at("safe/../open/deep/FILE")), open);
}

// The switch is for good: in a child process, the account's user and group, and no way back.
TEST_F(RealRights, BecomingTheOwnerCannotBeUndone) {
  struct Case {
    EntryOwner owner;
    gid_t group;
  };
  // The entry's group is taken; for one of root's group, an account without an account entry
  // takes nobody's group.
  for (const Case& c : {Case{{65534, 4242}, 4242}, Case{{54321, 0}, 65534}}) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      try {
        rights->becomeOwner(c.owner);
      } catch (const StepFailure&) {
        _exit(2);
      }
      const bool ok = ::getuid() == c.owner.user && ::geteuid() == c.owner.user &&
                      ::getgid() == c.group && ::getegid() == c.group && ::setuid(0) != 0 &&
                      !rights->isRoot();
      _exit(ok ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.owner.user;
  }
}

}  // namespace
}  // namespace keldran
