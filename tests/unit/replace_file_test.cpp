#include "io/replace_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "io/failure.h"
#include "io/forwarding_file_system.h"
#include "tests/support/fault_file_system.h"
#include "tests/support/test_support.h"

namespace keldran {
namespace {

using testing::TempDir;
using testing::TestHost;

// The real file system, but one that refuses hard links, as some network file systems do.
class NoLinks : public ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;
  bool link(const std::string&, const std::string&, Spelling) override { return false; }
};

class ReplaceFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.write("USER.BBS", "old users");
    dir.write("USER.EXT", "old ext");
    dir.write("USER.BAK", "older users");
    dir.write("USER.$$$", "new users");
    dir.write("USEREXT.$$$", "new ext");
  }
  std::string at(const char* name) const { return (dir / name).string(); }

  // Runs `check` once through a file system that makes hard links and once through one that
  // refuses them, each time over the tree written anew and through a failing file system that
  // traces the operations.
  template <typename Check>
  void withAndWithoutHardLinks(Check check) {
    for (bool links : {true, false}) {
      SCOPED_TRACE(links ? "hard links" : "renames");
      SetUp();
      t.listings.forget();  // the tree was written anew behind the file system's back
      NoLinks refusing(*t.files);
      testing::FaultFileSystem faults(links ? *t.files : refusing);
      check(faults, links);
    }
  }
  ReplacementNames users() const { return {at("USER.BBS"), at("USER.BAK"), at("USER.$$$")}; }
  ReplacementNames extension() const { return {at("USER.EXT"), at("USER.UED"), at("USEREXT.$$$")}; }

  TempDir dir;
  TestHost t;
};

TEST_F(ReplaceFile, APairGoesInWithBothBackupsWithOrWithoutHardLinks) {
  withAndWithoutHardLinks([&](testing::FaultFileSystem& files, bool links) {
    replaceWithBackups(files, {users(), extension()});
    EXPECT_EQ(dir.readText("USER.BBS"), "new users");
    EXPECT_EQ(dir.readText("USER.EXT"), "new ext");
    EXPECT_EQ(dir.readText("USER.BAK"), "old users");
    EXPECT_EQ(dir.readText("USER.UED"), "old ext");
    EXPECT_EQ(dir.entries(),
              (std::vector<std::string>{"USER.BAK", "USER.BBS", "USER.EXT", "USER.UED"}));
    // With hard links the live names are replaced in one step each and never missing.
    if (links) {
      for (const std::string& op : files.trace()) EXPECT_NE(op.rfind("rename ", 0), 0u) << op;
    }
    std::filesystem::remove(dir / "USER.UED");
  });
}

// When the extension file cannot go in after the user file did, the old user file comes back:
// the live pair stays old, and the work files are left for the caller to delete.
TEST_F(ReplaceFile, ASecondFileThatCannotGoInTakesTheFirstBack) {
  withAndWithoutHardLinks([&](testing::FaultFileSystem& files, bool) {
    files.beforeEach([&](const std::string& op) {
      if (op.find("USEREXT.$$$") != std::string::npos) fail(code::diskFull);
    });
    try {
      replaceWithBackups(files, {users(), extension()});
      ADD_FAILURE() << "no failure passed on";
    } catch (const StepFailure& failure) {
      EXPECT_EQ(failure.errorCode, code::diskFull);
    }
    EXPECT_EQ(dir.readText("USER.BBS"), "old users");
    EXPECT_EQ(dir.readText("USER.EXT"), "old ext");
    EXPECT_FALSE(dir.has("USER.UED"));
    EXPECT_EQ(dir.readText("USEREXT.$$$"), "new ext");
  });
}

}  // namespace
}  // namespace keldran
