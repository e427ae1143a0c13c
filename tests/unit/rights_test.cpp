/*
 * Asks the real file system, as root, who owns an entry, which directory on the way to a file
 * others could change, and what a process keeps after it turns into another account. The fixture
 * shares one listing cache between the file system and the rights object, and tests that ask about
 * changed modes build a new rights object. Each case lays out directories, alters modes or owners,
 * and compares the answer. The last test forks for each case, since the switch cannot be undone,
 * and judges the child by its exit code and by the status text it sends through a pipe.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "io/failure.h"
#include "platform/platform.h"
#include "tests/support/posix_only.h"
#include "tests/support/test_support.h"
#include "tests/support/throwaway_account_posix.h"

namespace keldran {
namespace {

using testing::TempDir;
using testing::ThrowawayAccount;
using testing::userWithoutAccount;
namespace fs = std::filesystem;

class RealRights : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_ROOT();
    // Without group or other write bits, the temporary directory itself is not reported when the
    // chain above a file is walked.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  }
  std::string at(const std::string& name) const { return (dir / name).string(); }

  TempDir dir;  // root's, below the sticky /tmp
  // Members are initialised in this order and destroyed in reverse: files needs environment and
  // listings, and rights needs files, so moving one up would hand out an object not yet built.
  Environment environment;
  DirectoryCache listings;
  std::unique_ptr<FileSystem> files = makeRealFileSystem(environment, listings);
  std::unique_ptr<Rights> rights = makeRealRights(*files, listings);
};

TEST_F(RealRights, OwnersOfAnEntryAndOfItsDirectory) {
  fs::create_directory(dir / "bbs");
  dir.write("bbs/USER.BBS", "u");
  // The link's target does not exist, so an owner reported for LINK can only be read from the link
  // itself.
  fs::create_symlink(dir / "nowhere", dir / "bbs" / "LINK");
  ASSERT_EQ(::chown(at("bbs").c_str(), 65534, 100), 0);
  // lchown changes the link; plain chown would follow it to the absent target and fail.
  ASSERT_EQ(::lchown(at("bbs/LINK").c_str(), 4321, 8765), 0);
  // The lower-case name must still find USER.BBS. Its owner stays 0 because the chown above
  // changed the directory alone, not what it holds.
  EXPECT_EQ(rights->ownerOf(at("bbs/user.bbs"))->user, 0u);
  EXPECT_EQ(rights->ownerOfDirectoryOf(at("bbs/USER.BBS"))->group, 100u);
  EXPECT_EQ(rights->ownerOf(at("bbs/LINK"))->user, 4321u);  // the link itself
  // A missing entry and a missing directory both give an empty optional, not a failure.
  EXPECT_FALSE(rights->ownerOf(at("bbs/NONE")).has_value());
  EXPECT_FALSE(rights->ownerOfDirectoryOf(at("nodir/X")).has_value());
}

// Each directory from the one holding the file up to "/" must be root's with no group or other
// write bit; above the first, root's sticky directories (as /tmp) are safe too.
TEST_F(RealRights, OnlyDirectoriesThatRootAloneMayChangeAreSafe) {
  fs::create_directories(dir / "a" / "b");
  dir.write("a/b/FILE", "f");
  // An empty string means that no directory on the way up was found changeable by others.
  EXPECT_EQ(rights->directoryOthersMayChange(at("a/b/FILE")), "");
  struct Case {
    const char* label;
    const char* directory;
    mode_t mode;
    uid_t owner;
    const char* unsafe;  // relative to the temporary directory
  };
  // The last two cases share mode 01777 and differ only in place: on "a", which is above the
  // file's directory, the sticky bit is enough, while on "a/b", which holds FILE itself, the
  // directory is reported.
  const Case cases[] = {
      {"group may write the file's directory", "a/b", 0775, 0, "a/b"},
      {"another account owns a directory above", "a", 0755, 65534, "a"},
      {"sticky, others may write, above", "a", 01777, 0, ""},
      {"sticky, others may write, the file's own", "a/b", 01777, 0, "a/b"},
  };
  for (const Case& c : cases) {
    DirectoryCache looks;  // the answers are kept for the run
    std::unique_ptr<Rights> fresh = makeRealRights(*files, looks);
    ASSERT_EQ(::chmod(at(c.directory).c_str(), c.mode), 0);
    ASSERT_EQ(::chown(at(c.directory).c_str(), c.owner, 0), 0);
    // The answer is a resolved path, so the expected one is made canonical too; an empty `unsafe`
    // stays empty instead of naming the temporary directory.
    const std::string expected = *c.unsafe ? fs::canonical(dir / c.unsafe).string() : "";
    EXPECT_EQ(fresh->directoryOthersMayChange(at("a/b/FILE")), expected) << c.label;
    // Mode and owner are put back so that the next case differs from the sound tree in one
    // directory only.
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
  std::unique_ptr<Rights> fresh = makeRealRights(*files, listings);
  const std::string open = fs::canonical(dir / "open").string();
  // By its text the path stays below "safe", but the link leads to open/deep, and "open" has mode
  // 0777 without the sticky bit.
  EXPECT_EQ(fresh->directoryOthersMayChange(at("safe/link/FILE")), open);
  EXPECT_EQ(fresh->directoryOthersMayChange(at("safe/none/more/FILE")), "");
  EXPECT_EQ(fresh->directoryOthersMayChange(at("open/none/FILE")), open);
  EXPECT_EQ(fresh->directoryOthersMayChange(at("safe/../open/deep/FILE")), open);
}

// What /proc/self/status says of a process's groups: the real, effective, saved and file-system
// group ("Gid:"), and the supplementary groups ("Groups:"), sorted.
struct ProcessGroups {
  std::vector<gid_t> gid;
  std::vector<gid_t> groups;
  // Vectors compare element by element, so both sides must be sorted; numbersAfter sorts what it
  // reads, and the test builds its expected groups in ascending order.
  bool operator==(const ProcessGroups&) const = default;
};

// Searching for the label behind a newline matches it only at the start of a line. For
// "\nGid:\t5\t5\t5\t5\n" the result is {5, 5, 5, 5}; a label that is not found gives an empty
// list.
std::vector<gid_t> numbersAfter(const std::string& status, const std::string& label) {
  std::vector<gid_t> numbers;
  const size_t at = status.find("\n" + label);
  if (at == std::string::npos) return numbers;
  const size_t start = at + 1 + label.size();
  std::istringstream line(status.substr(start, status.find('\n', start) - start));
  for (gid_t number; line >> number;) numbers.push_back(number);
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

// GoogleTest uses this operator to print both sides when a comparison fails.
std::ostream& operator<<(std::ostream& out, const ProcessGroups& groups) {
  out << "Gid:";
  for (gid_t group : groups.gid) out << ' ' << group;
  out << " Groups:";
  for (gid_t group : groups.groups) out << ' ' << group;
  return out;
}

// The switch is for good: in a child process, the account's user, a group the account is in,
// only the account's own supplementary groups, and no way back.
TEST_F(RealRights, BecomingTheOwnerTakesOnlyTheAccountsGroupsForGood) {
  ThrowawayAccount account;
  // An account that cannot be set up fails the test where CI is set in the environment, so the gap
  // is noticed there, and merely skips it elsewhere.
  if (!account.failure().empty()) {
    if (std::getenv("CI") != nullptr) FAIL() << account.failure();
    GTEST_SKIP() << account.failure();
  }
  const uid_t noEntry = userWithoutAccount();
  const std::vector<gid_t> own = {std::min(account.primaryGroup, account.memberGroup),
                                  std::max(account.primaryGroup, account.memberGroup)};
  const auto all = [](gid_t group) { return std::vector<gid_t>(4, group); };
  struct Case {
    const char* label;
    EntryOwner owner;
    ProcessGroups expected;
  };
  // The entry's group is taken only if the account is in it; otherwise, root's group included, the
  // account's primary group is used. A user id without an account entry ends with 65534 in all
  // four places and no supplementary groups.
  const Case cases[] = {
      {"a group the account is not in",
       {account.user, account.otherGroup},
       {all(account.primaryGroup), own}},
      {"the account's supplementary group",
       {account.user, account.memberGroup},
       {all(account.memberGroup), own}},
      {"the account's primary group",
       {account.user, account.primaryGroup},
       {all(account.primaryGroup), own}},
      {"root's group", {account.user, 0}, {all(account.primaryGroup), own}},
      {"no account entry", {noEntry, account.otherGroup}, {all(65534), {}}},
      {"no account entry, root's group", {noEntry, 0}, {all(65534), {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    int status[2];
    ASSERT_EQ(::pipe(status), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit on each path, so it never goes on with the parent's remaining
    // cases or runs the test program's exit handlers. Codes: 0 as expected, 1 wrong ids or a way
    // back to root, 2 the switch failed, 3 the text was not fully written.
    if (child == 0) {
      ::close(status[0]);
      try {
        rights->becomeOwner(c.owner);
      } catch (const StepFailure&) {
        _exit(2);
      }
      // If a saved id were still root's, setuid(0) or setgid(0) would succeed, so both must fail.
      const bool ok = ::getuid() == c.owner.user && ::geteuid() == c.owner.user &&
                      ::setuid(0) != 0 && ::setgid(0) != 0 && !rights->isRoot();
      // /proc/self describes the process that reads it, so the child has to read it, after the
      // switch.
      std::ifstream in("/proc/self/status");
      const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      if (::write(status[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        _exit(3);
      }
      _exit(ok ? 0 : 1);
    }
    ::close(status[1]);
    std::string text;
    char buffer[4096];
    // read returns 0 only once every write end is closed, which is why the parent closes its own
    // copy first. Draining the pipe before waitpid also keeps a child from blocking on a full pipe
    // while the parent waits for it.
    for (ssize_t count; (count = ::read(status[0], buffer, sizeof buffer)) > 0;) {
      text.append(buffer, static_cast<size_t>(count));
    }
    ::close(status[0]);
    int result = 0;
    ::waitpid(child, &result, 0);
    EXPECT_TRUE(WIFEXITED(result) && WEXITSTATUS(result) == 0) << c.owner.user;
    const ProcessGroups groups{numbersAfter(text, "Gid:"), numbersAfter(text, "Groups:")};
    EXPECT_EQ(groups, c.expected);
  }
}

}  // namespace
}  // namespace keldran
