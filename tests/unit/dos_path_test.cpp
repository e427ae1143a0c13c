/*
 * Checks how DOS paths become host paths. mapDosPath splits a path into a host root and components
 * without looking at the disk, and resolveDosPath then finds each component in the real
 * directories whatever its letter case. The wildcard match and the choice of spelling for a new
 * name are tested on plain strings and listings, and the resolver on files in a temporary
 * directory that stands in for drive C.
 */
#include "platform/dos_path.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/test_support.h"

namespace keldran {
namespace {

using testing::TempDir;
using Names = std::vector<std::string>;

struct MappingCase {
  std::string dosPath;
  std::string driveC;  // KELDRAN_DRIVE_C, empty for unset
  std::string root;
  Names components;
};

TEST(MapDosPath, DrivesSeparatorsAndRelativePaths) {
  // Repeated separators leave no empty components, and "." and ".." are passed on as they are. The
  // root is taken exactly as configured, with its final slash or as a relative "bbs". "C:MAX"
  // counts from the root of the drive, as "C:\MAX" does.
  const MappingCase cases[] = {
      {"C:\\MAX\\USER.BBS", "", "/", {"MAX", "USER.BBS"}},
      {"c:\\max\\user.bbs", "/srv/bbs", "/srv/bbs", {"max", "user.bbs"}},
      {"C:/MAX//USER\\\\X", "/srv/bbs/", "/srv/bbs/", {"MAX", "USER", "X"}},
      {"C:MAX", "bbs", "bbs", {"MAX"}},
      {"C:\\", "/srv/bbs", "/srv/bbs", {}},
      {"D:\\MAX", "/srv/bbs", "/", {"MAX"}},  // only drive C is mapped
      {"\\MAX\\USER", "/srv/bbs", "/", {"MAX", "USER"}},
      {"/MAX/USER", "", "/", {"MAX", "USER"}},
      {"MSG\\MUFFIN", "", ".", {"MSG", "MUFFIN"}},
      {"..\\MSG\\.\\A", "", ".", {"..", "MSG", ".", "A"}},
      {"", "", ".", {}},
  };
  for (const MappingCase& c : cases) {
    Environment environment;
    // The variable is set even when the case has no value for it, so the first row also shows that
    // an empty value maps drive C to "/".
    environment["KELDRAN_DRIVE_C"] = c.driveC;
    HostPath mapped = mapDosPath(c.dosPath, environment);
    EXPECT_EQ(mapped.root, c.root) << c.dosPath;
    EXPECT_EQ(mapped.components, c.components) << c.dosPath;
  }
}

TEST(MatchesWildcard, StarQuestionMarkAndCase) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  // A star may match nothing, but a question mark needs exactly one character. A final ".*" also
  // accepts a name without a dot, so "USER.*" takes "USER" but not "USERS". The pattern must cover
  // the whole name, which is why "*.BBS" refuses "USER.BBS.OLD".
  const Case cases[] = {
      {"ACTIVE*.BBS", "ACTIVE1.BBS", true},
      {"ACTIVE*.BBS", "active12.bbs", true},
      {"ACTIVE*.BBS", "ACTIVE.BBS", true},
      {"ACTIVE*.BBS", "ACTIVE1.BAK", false},
      {"ACTIVE*.BBS", "XACTIVE1.BBS", false},
      {"ACTIVE?.BBS", "ACTIVE1.BBS", true},
      {"ACTIVE?.BBS", "ACTIVE.BBS", false},
      {"ACTIVE?.BBS", "ACTIVE12.BBS", false},
      {"*.*", "USER.BBS", true},
      {"*.*", "README", true},
      {"*.*", ".hidden", true},
      {"USER.*", "USER", true},
      {"USER.*", "USERS", false},
      {"*", "A.B.C", true},
      {"*.BBS", "USER.BBS.OLD", false},
      {"U*R*.B?S", "USER.BBS", true},
      {"USER.BBS", "user.bbs", true},
      {"USER.BBS", "USER.BB", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(matchesWildcard(c.pattern, c.name), c.matches) << c.pattern << " / " << c.name;
  }
}

TEST(NewEntryName, TakesAnExistingSpellingElseTheCaseTheDirectoryShares) {
  struct Case {
    Names names;
    const char* made;
  };
  // Names without letters, such as "123" and "_", have no say in the case. One mixed name or one
  // of the other case is enough to leave the new name as written.
  const Case cases[] = {
      {{"user.bbs", "callers.bbs", "123", "_"}, "user.$$$"},
      {{"USER.BBS", "CALLERS.BBS", "123", "_"}, "USER.$$$"},
      {{"user.bbs", "CALLERS.BBS"}, "User.$$$"},  // mixed: as the BBS spells it
      {{"user.bbs", "Callers.bbs"}, "User.$$$"},
      {{"USER.BBS", ".profile"}, "User.$$$"},  // hidden entries count too
      {{"123", "4_5"}, "User.$$$"},            // no lettered entry: no sign of a case
      {{}, "User.$$$"},
      {{"USER.BBS", "user.$$$"}, "user.$$$"},  // an entry of that name keeps its spelling
  };
  for (const Case& c : cases) {
    EXPECT_EQ(newEntryName("User.$$$", DirectoryListing(c.names)), c.made)
        << ::testing::PrintToString(c.names);
  }
}

TEST(ResolveDosPath, FindsEachComponentWhateverItsCase) {
  TempDir dir;
  dir.write("Max/Msg/USER.BBS", "x");
  dir.write("Max/Msg/Note.txt", "x");
  Environment environment{{"KELDRAN_DRIVE_C", dir.path().string()}};

  ResolvedPath found = resolveDosPath("c:\\MAX\\msg\\user.bbs", environment);
  EXPECT_TRUE(found.exists);
  EXPECT_EQ(found.hostPath, (dir / "Max/Msg/USER.BBS").string());
  EXPECT_EQ(found.name, "USER.BBS");

  // A new name in a mixed-case directory is made as written.
  ResolvedPath fresh = resolveDosPath("C:/max/MSG/User.$$$", environment);
  EXPECT_FALSE(fresh.exists);
  // A missing file in an existing directory is told apart from a missing directory: here exists is
  // false but directoryExists is true.
  EXPECT_TRUE(fresh.directoryExists);
  EXPECT_EQ(fresh.hostPath, (dir / "Max/Msg/User.$$$").string());

  ResolvedPath middleMissing = resolveDosPath("C:\\MAX\\NOPE\\USER.BBS", environment);
  EXPECT_FALSE(middleMissing.exists);
  EXPECT_FALSE(middleMissing.directoryExists);
  // The part that was found takes the spelling on disk, "Max", and everything from the first
  // missing component on stays as written.
  EXPECT_EQ(middleMissing.hostPath, (dir / "Max/NOPE/USER.BBS").string());

  // The "." adds nothing to the host path, but ".." is kept and not folded with the "Msg" before
  // it, so the host decides where it leads.
  ResolvedPath dotted = resolveDosPath("C:\\MAX\\MSG\\..\\.\\msg\\note.TXT", environment);
  // A "." on the way stays where it is; a ".." leads where the host says.
  EXPECT_EQ(dotted.hostPath, dir.path().string() + "/Max/Msg/../Msg/Note.txt");
}

TEST(ResolveDosPath, RelativePathsStartAtTheCurrentDirectory) {
  TempDir dir;
  dir.write("Msg/Muffin.sqi", "x");
  std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  ResolvedPath found = resolveDosPath("MSG\\MUFFIN.SQI", {});
  // The current directory belongs to the whole process, so it is put back right after the call,
  // before other tests can depend on it.
  std::filesystem::current_path(before);
  EXPECT_TRUE(found.exists);
  // The leading "./" is the root that a path without a drive or first separator gets.
  EXPECT_EQ(found.hostPath, "./Msg/Muffin.sqi");
}

}  // namespace
}  // namespace keldran
