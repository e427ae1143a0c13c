// Runs as root over trees that an unprivileged BBS account may write, and runs that race each
// other: the programs never act with more than the tree owner's rights, never follow a link
// planted in the tree, and never lose or double a user.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "purge/user_record.h"
#include "tests/program/program_runner.h"
#include "tests/program/sample_tree.h"
#include "tests/support/posix_only.h"
#include "tests/support/test_support.h"
#include "tests/support/throwaway_account_posix.h"
#include "tests/support/tree_snapshot.h"

namespace keldran::testing {
namespace {

namespace fs = std::filesystem;

constexpr uid_t bbsAccount = 65534;

#ifdef KELDRAN_SANITIZED
constexpr int repeatedTrials = 50;
#else
constexpr int repeatedTrials = 200;
#endif

struct Program {
  const char* path;
  const char* name;
};
const Program programs[] = {{KELDRAN_PROGRAM, "keldran"}, {KELDRANP_PROGRAM, "keldranp"}};

void ownTree(const fs::path& dir, uid_t user) {
  ASSERT_EQ(::lchown(dir.c_str(), user, user), 0);
  for (auto& entry : fs::recursive_directory_iterator(dir)) {
    ASSERT_EQ(::lchown(entry.path().c_str(), user, user), 0) << entry.path();
  }
}

std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A root-owned directory that only root may write, holding the BBS tree `bbs` and a root-owned
// 0640 file outside it that a planted link points at.
struct RootSetup {
  TempDir base;
  fs::path bbs = base / "bbs";
  fs::path secret = base / "secret";
  RootSetup() {
    fs::create_directory(bbs);
    ::chmod(base.path().c_str(), 0755);
    std::ofstream(secret) << "root's own bytes";
    ::chmod(secret.c_str(), 0640);
  }
};

// Gives `path` to root with `mode`.
void giveToRoot(const fs::path& path, mode_t mode) {
  ASSERT_EQ(::lchown(path.c_str(), 0, 0), 0) << path;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

void plantLink(const fs::path& target, const fs::path& at) {
  fs::remove_all(at);
  fs::create_symlink(target, at);
  ASSERT_EQ(::lchown(at.c_str(), bbsAccount, bbsAccount), 0);
}

// A tree owned by the BBS account with links planted where the program writes: whatever the
// program does, the root-owned target keeps its bytes, owner and mode, and everything new
// belongs to the account.
TEST(RootRun, LinksPlantedInTheAccountsTreeReachNothing) {
  REQUIRE_ROOT();
  struct Case {
    const char* label;
    std::vector<const char*> links;  // names in the tree that become links to the secret
    bool dangling;                   // the links point nowhere instead
    bool olrFolderLink;              // olr/dats becomes a link to a root-owned folder
    bool areaOutside;                // an area's path leads to a root-owned folder outside
    bool completes;                  // the run ends with 0
  };
  const Case cases[] = {
      {"work, backup and written names",
       {"user.$$$", "userext.$$$", "user.bak", "user.ued", "callers.tmp", "callers.prg",
        "callback.$$$", "callback.prg", "max.log", "msg/general/lastread.bbs"},
       false,
       false,
       false,
       true},
      {"dangling backups",
       {"user.bak", "user.ued", "callers.prg", "callback.prg"},
       true,
       false,
       false,
       true},
      {"saved records", {"user.prg"}, false, false, false, false},
      {"off-line reader folder", {}, false, true, false, false},
      {"area path out of the tree", {}, false, false, true, true},
  };
  for (const Program& program : programs) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(program.name) + ": " + c.label);
      RootSetup setup;
      writeSample(setup.bbs);
      const fs::path elsewhere = setup.base / "elsewhere";
      if (c.olrFolderLink) {
        fs::copy(setup.bbs / "olr" / "dats", elsewhere);
        fs::remove_all(setup.bbs / "olr" / "dats");
      }
      const fs::path rootOnly = setup.base / "rootonly";
      if (c.areaOutside) {
        // "msg\general" becomes "..\rootonly", a folder of root's with a last-read file.
        std::string areas = slurp(setup.bbs / "marea.dat");
        areas.replace(areas.find("msg\\general"), 11, "..\\rootonly");
        std::ofstream(setup.bbs / "marea.dat", std::ios::binary) << areas;
        fs::create_directory(rootOnly);
        fs::copy(setup.bbs / "msg" / "general" / "lastread.bbs", rootOnly / "lastread.bbs");
        ::chmod((rootOnly / "lastread.bbs").c_str(), 0640);
      }
      ownTree(setup.bbs, bbsAccount);
      for (const char* name : c.links) {
        plantLink(c.dangling ? setup.base / "nowhere" : setup.secret, setup.bbs / name);
      }
      if (c.olrFolderLink) plantLink(elsewhere, setup.bbs / "olr" / "dats");
      const TreeEntry secret = treeEntry(setup.secret);
      const TreeSnapshot outside = c.olrFolderLink ? snapshotTree(elsewhere) : TreeSnapshot{};
      const TreeSnapshot rootsFolder = c.areaOutside ? snapshotTree(rootOnly) : TreeSnapshot{};

      ProgramResult run = runProgram(program.path, {"."}, setup.bbs);
      EXPECT_TRUE(run.exitCode == 0 || run.exitCode == 255) << run.exitCode;
      EXPECT_EQ(treeEntry(setup.secret), secret);
      if (c.olrFolderLink) {
        EXPECT_EQ(snapshotTree(elsewhere), outside);
      }
      if (c.areaOutside) {
        EXPECT_EQ(snapshotTree(rootOnly), rootsFolder);
      }
      for (const auto& [name, entry] : snapshotTree(setup.bbs)) {
        EXPECT_EQ(entry.stamp.owner, bbsAccount) << name;
      }
      if (c.completes) {
        EXPECT_EQ(run.exitCode, 0) << run.standardOutput;
      }
    }
  }
}

// Root owns the BBS directory (0755) but the message and off-line reader folders belong to the
// account: the steps leave those folders alone and say so, and nothing outside is touched.
TEST(RootRun, FoldersOthersMayChangeAreLeftAloneWithAWarning) {
  REQUIRE_ROOT();
  for (const Program& program : programs) {
    SCOPED_TRACE(program.name);
    RootSetup setup;
    writeSample(setup.bbs);
    ::chmod(setup.bbs.c_str(), 0755);
    for (const char* folder : {"msg", "olr"}) ownTree(setup.bbs / folder, bbsAccount);
    plantLink(setup.secret, setup.bbs / "msg" / "general" / "lastread.bbs");
    const TreeEntry secret = treeEntry(setup.secret);
    const TreeSnapshot msg = snapshotTree(setup.bbs / "msg");
    const TreeSnapshot olr = snapshotTree(setup.bbs / "olr");

    ProgramResult run = runProgram(program.path, {"."}, setup.bbs);
    EXPECT_EQ(run.exitCode, 0) << run.standardOutput;
    EXPECT_EQ(treeEntry(setup.secret), secret);
    EXPECT_EQ(snapshotTree(setup.bbs / "msg"), msg);
    EXPECT_EQ(snapshotTree(setup.bbs / "olr"), olr);
    // The user file and the caller log in root's own directory were done.
    EXPECT_TRUE(fs::exists(setup.bbs / "user.bak"));
    EXPECT_TRUE(fs::exists(setup.bbs / "callers.prg"));
    const std::string prefix = std::string(program.name) + ": warning: ";
    for (const char* folder : {"/msg/general: ", "/msg/files: ", "/msg: ", "/olr/dats: "}) {
      EXPECT_NE(run.standardError.find(prefix + (setup.bbs.string() + folder) +
                                       "the folder may be changed by others than root"),
                std::string::npos)
          << folder << "\n"
          << run.standardError;
    }
  }
}

// A tree the account owns, but for files of root's in it: as root the run takes the account's
// rights, so it cannot change them. It leaves them and goes on, as its steps say, and names each
// with the reason: a last-read file, the log (once), an off-line reader folder it may not read.
// The preview and the check name the same files, and the summary the account.
TEST(RootRun, FilesTheAccountMayNotChangeAreNamedNotPassedOver) {
  REQUIRE_ROOT();
  for (const Program& program : programs) {
    SCOPED_TRACE(program.name);
    RootSetup setup;
    writeSample(setup.bbs);
    ownTree(setup.bbs, bbsAccount);
    giveToRoot(setup.bbs / "msg" / "general" / "lastread.bbs", 0644);
    giveToRoot(setup.bbs / "max.log", 0644);
    giveToRoot(setup.bbs / "olr" / "dats", 0700);
    const TreeEntry lastRead = treeEntry(setup.bbs / "msg" / "general" / "lastread.bbs");

    const ProgramResult check = runProgram(program.path, {"--check", "."}, setup.bbs);
    const ProgramResult preview = runProgram(program.path, {"--preview", "."}, setup.bbs);
    const ProgramResult run = runProgram(program.path, {"-q", "--summary", "."}, setup.bbs);
    EXPECT_EQ(run.exitCode, 0) << run.standardError;
    EXPECT_EQ(treeEntry(setup.bbs / "msg" / "general" / "lastread.bbs"), lastRead);
    const std::string warning = std::string(program.name) + ": warning: TREE/";
    EXPECT_EQ(warningsOf(run.standardError, setup.bbs),
              (std::vector<std::string>{
                  warning + "max.log: cannot open; the run goes on without its log",
                  warning + "msg/general/lastread.bbs: cannot open; its slots of the removed "
                            "users stay set",
                  warning + "olr/dats: this account may not read the folder, so the removed "
                            "users' off-line reader files in it are left"}));
    EXPECT_EQ(warningsOf(preview.standardError, setup.bbs),
              (std::vector<std::string>{
                  warning + "max.log: cannot write; the run goes on without its log",
                  warning + "msg/general/lastread.bbs: cannot write; its slots of the removed "
                            "users stay set",
                  warning + "olr/dats: this account may not read the folder, so the removed "
                            "users' off-line reader files in it are left"}));
    EXPECT_EQ(check.exitCode, 1);
    EXPECT_TRUE(check.standardOutput.ends_with("0 problems, 3 warnings\n")) << check.standardOutput;
    const std::string account = std::to_string(bbsAccount);
    EXPECT_NE(run.standardOutput.find("  Rights: started as root, it took those of user " +
                                      account + " ("),
              std::string::npos)
        << run.standardOutput;
    EXPECT_NE(run.standardOutput.find("  Last-read files: 2 files changed, 12 slots zeroed, 1 left "
                                      "as they were (see the warnings)\n"),
              std::string::npos)
        << run.standardOutput;
  }
}

// Root's directory that others may write: the run stops before the pass and changes nothing.
TEST(RootRun, ADirectoryOthersMayWriteStopsTheRun) {
  REQUIRE_ROOT();
  for (const Program& program : programs) {
    SCOPED_TRACE(program.name);
    RootSetup setup;
    writeSample(setup.bbs);
    ::chmod(setup.bbs.c_str(), 0777);
    const TreeSnapshot before = snapshotTree(setup.bbs);
    ProgramResult run = runProgram(program.path, {"."}, setup.bbs);
    EXPECT_EQ(run.exitCode, 255);
    auto lines = screenLines(run.standardOutput);
    ASSERT_GT(lines.size(), 5u);
    EXPECT_EQ(screenText(lines[5], 7).substr(0, 41), "Unsafe Directory - Run as the BBS Account");
    EXPECT_EQ(snapshotTree(setup.bbs), before);
    // The log in that directory is not written (a warning), and the run stops (its line).
    EXPECT_EQ(
        run.standardError.rfind(std::string(program.name) + ": warning: " + setup.bbs.string() +
                                    ": the folder may be changed by others than root; run "
                                    "as the account that owns the BBS files",
                                0),
        0u)
        << run.standardError;
    EXPECT_NE(run.standardError.find("\n" + std::string(program.name) +
                                     ": Unsafe Directory - Run as the BBS Account: " +
                                     setup.bbs.string() + " may be changed by others than root"),
              std::string::npos)
        << run.standardError;
  }
}

// Root's own control file or MAX.PRM that a group may write would let that group point a run
// that keeps root's rights anywhere: the run stops before the pass, naming the file.
TEST(RootRun, AControlFileOrParameterFileOthersMayWriteStopsTheRun) {
  REQUIRE_ROOT();
  for (const char* name : {"keldran.ctl", "max.prm"}) {
    SCOPED_TRACE(name);
    RootSetup setup;
    writeSample(setup.bbs);
    ::chmod((setup.bbs / name).c_str(), 0664);
    TreeSnapshot before = snapshotTree(setup.bbs);
    ProgramResult run = runProgram(KELDRAN_PROGRAM, {"."}, setup.bbs);
    EXPECT_EQ(run.exitCode, 255);
    // Only the closing lines reach the log, which lies in a directory root alone may change.
    TreeSnapshot after = snapshotTree(setup.bbs);
    before.erase("max.log");
    after.erase("max.log");
    EXPECT_TRUE(after == before) << "the run changed the tree";
    EXPECT_NE(run.standardError.find("keldran: Unsafe Directory - Run as the BBS Account: " +
                                     (setup.bbs / name).string() + " may be changed by others"),
              std::string::npos)
        << run.standardError;
  }
}

// The items the preview's report lists under `heading` ("  Last-read files:"), without their
// indentation.
std::vector<std::string> reportItems(const std::string& report, const std::string& heading) {
  std::vector<std::string> items;
  const std::vector<std::string> lines = textLines(report);
  auto line = std::find(lines.begin(), lines.end(), heading);
  if (line == lines.end()) return items;
  while (++line != lines.end() && line->starts_with("    ")) items.push_back(line->substr(4));
  return items;
}

// The preview as root judges each change by the rights the run has, the account's: a last-read
// file the account may not write, folders it may not delete or create in, and a read-only file
// that must be written in place are met as the run on a copy meets them. The report names the
// failure the run ends with, says "left as it is" of each last-read file the run leaves alone, and
// lists the off-line reader files the run deletes.
TEST(RootRun, APreviewJudgesEachChangeByTheAccountsRights) {
  REQUIRE_ROOT();
  struct Case {
    const char* label;
    std::function<void(const fs::path&)> restrict;
    int exitCode;
  };
  const auto rootsFolder = [](mode_t mode) {
    return [mode](const fs::path& bbs) {
      for (auto& entry : fs::directory_iterator(bbs / "olr" / "dats")) {
        giveToRoot(entry.path(), 0644);
      }
      giveToRoot(bbs / "olr" / "dats", mode);
    };
  };
  const Case cases[] = {
      {"a last-read file of root's",
       [](const fs::path& bbs) { giveToRoot(bbs / "msg" / "general" / "lastread.bbs", 0644); }, 0},
      {"an off-line reader folder of root's", rootsFolder(0755), 255},
      {"root's files in a sticky folder anyone may write", rootsFolder(01777), 255},
      {"the BBS folder of root's", [](const fs::path& bbs) { giveToRoot(bbs, 0755); }, 255},
      {"root's caller log in a sticky BBS folder anyone may write",
       [](const fs::path& bbs) {
         giveToRoot(bbs, 01777);
         giveToRoot(bbs / "callers.bbs", 0666);
       },
       255},
      {"a read-only caller log of the account's",
       [](const fs::path& bbs) { ASSERT_EQ(::chmod((bbs / "callers.bbs").c_str(), 0444), 0); },
       255},
  };
  for (const Program& program : programs) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(program.name) + ": " + c.label);
      TempDir previewed, ran;
      for (const TempDir* dir : {&previewed, &ran}) {
        writeSample(dir->path());
        ownTree(dir->path(), bbsAccount);
        c.restrict(dir->path());
      }
      const TreeSnapshot before = snapshotTree(previewed.path());
      const ProgramResult preview = runProgram(program.path, {"--preview", "."}, previewed.path());
      EXPECT_EQ(snapshotTree(previewed.path()), before);
      const ProgramResult run = runProgram(program.path, {"."}, ran.path());
      EXPECT_EQ(run.exitCode, c.exitCode) << run.standardOutput;
      EXPECT_EQ(preview.exitCode, run.exitCode) << preview.standardOutput;

      const std::string& report = preview.standardOutput;
      for (const std::string& line : logTexts(ran.readText("max.log"))) {
        if (line.ends_with(" Occured")) {
          EXPECT_NE(report.find("\n  " + line + " (exit 255)\n"), std::string::npos) << line << "\n"
                                                                                     << report;
        }
      }
      if (!ran.has("user.bak")) continue;  // the run went no further
      for (const std::string& item : reportItems(report, "  Last-read files:")) {
        const std::string name = treeName(item.substr(0, item.find(": ")));
        const bool leftAlone = item.find(": left as it is") != std::string::npos;
        EXPECT_EQ(leftAlone, toBytes(slurp(ran / name)) == before.at(name).bytes) << item;
      }
      std::set<std::string> deleted, saidDeleted;
      for (const auto& [name, entry] : before) {
        if (name.starts_with("olr/dats/") && !ran.has(name)) deleted.insert(name);
      }
      for (const std::string& item : reportItems(report, "  Off-line reader files deleted:")) {
        if (item != "none") saidDeleted.insert(treeName(item));
      }
      EXPECT_EQ(saidDeleted, deleted);
    }
  }
}

// The switch takes the tree's group only when the account is in it. In a tree of a group the
// account is not in, the run has the account's primary group: a log only that group may write is
// left alone, each file replaced takes the run's group, and the run and the preview each warn once
// per file, naming both groups. In a group the account is in, the group stays and nothing warns.
TEST(RootRun, TheSwitchTakesOnlyAGroupTheAccountIsIn) {
  REQUIRE_ROOT();
  ThrowawayAccount account;
  if (!account.failure().empty()) {
    if (std::getenv("CI") != nullptr) FAIL() << account.failure();
    GTEST_SKIP() << account.failure();
  }
  struct Case {
    const char* label;
    gid_t treeGroup;
    gid_t runGroup;
  };
  const Case cases[] = {
      {"a group the account is not in", account.otherGroup, account.primaryGroup},
      {"a group the account is in", account.memberGroup, account.memberGroup},
  };
  const auto groupText = [](gid_t group) {
    const struct group* entry = ::getgrgid(group);
    return "group " + std::to_string(group) + " (" + (entry ? entry->gr_name : "?") + ")";
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    writeSample(dir.path());
    ASSERT_EQ(::lchown(dir.path().c_str(), account.user, c.treeGroup), 0);
    for (auto& entry : fs::recursive_directory_iterator(dir.path())) {
      ASSERT_EQ(::lchown(entry.path().c_str(), account.user, c.treeGroup), 0);
    }
    giveToRoot(dir / "max.log", 0660);
    ASSERT_EQ(::chown((dir / "max.log").c_str(), 0, c.treeGroup), 0);
    const std::string log = dir.readText("max.log");

    const ProgramResult preview = runProgram(KELDRAN_PROGRAM, {"--preview", "."}, dir.path());
    EXPECT_EQ(preview.exitCode, 0) << preview.standardOutput;
    const ProgramResult run = runProgram(KELDRAN_PROGRAM, {"."}, dir.path());
    EXPECT_EQ(run.exitCode, 0) << run.standardOutput;
    EXPECT_EQ(dir.readText("max.log") == log, c.runGroup != c.treeGroup);
    // A log the account may not write is named once, with the reason, by the run and the preview.
    const int unwritten = c.runGroup != c.treeGroup ? 1 : 0;
    EXPECT_EQ(occurrences(run.standardError, "keldran: warning: " + (dir / "max.log").string() +
                                                 ": cannot open: Permission denied; the run goes "
                                                 "on without its log\n"),
              unwritten)
        << run.standardError;
    EXPECT_EQ(occurrences(preview.standardError, "keldran: warning: " + (dir / "max.log").string() +
                                                     ": cannot write: this account may not write "
                                                     "it; the run goes on without its log\n"),
              unwritten)
        << preview.standardError;
    for (const char* name : {"user.bbs", "user.ext", "callers.bbs", "callback.dat"}) {
      SCOPED_TRACE(name);
      struct stat status;
      ASSERT_EQ(::stat((dir / name).c_str(), &status), 0);
      EXPECT_EQ(status.st_gid, c.runGroup);
      const std::string warning = "keldran: warning: " + (dir / name).string() +
                                  ": the new file takes " + groupText(c.runGroup) +
                                  " in place of " + groupText(c.treeGroup) + "\n";
      const int expected = c.runGroup != c.treeGroup ? 1 : 0;
      EXPECT_EQ(occurrences(run.standardError, warning), expected) << run.standardError;
      EXPECT_EQ(occurrences(preview.standardError, warning), expected) << preview.standardError;
    }
  }
}

// A user name with a line end and an escape sequence in it stays on one line of the log and
// sends no escape byte anywhere.
TEST(RootRun, ControlBytesOfAUserNameReachNeitherLogNorScreen) {
  TempDir dir;
  writeSample(dir.path());
  std::string users = slurp(dir / "user.bbs");
  // The record of the first user the sample removes.
  const size_t at = (removedSlots().front() - 1) * userRecord::size;
  const std::string name = std::string("Evil\r\n* 01 Dec\x1b[2J", 19);
  std::copy(name.begin(), name.end(), users.begin() + static_cast<std::ptrdiff_t>(at));
  users[at + name.size()] = '\0';
  dir.write("user.bbs", users);
  ProgramResult run = runProgram(KELDRAN_PROGRAM, {"."}, dir.path());
  EXPECT_EQ(run.exitCode, 0);
  const std::string log = dir.readText("max.log");
  EXPECT_EQ(log.find('\x1b'), std::string::npos);
  EXPECT_EQ(run.standardOutput.find('\x1b'), std::string::npos);
  EXPECT_NE(log.find(" KELD   Del: Evil??* 01 Dec?[2J"), std::string::npos) << log;
  EXPECT_EQ(log.find("\r\n* 01 Dec\x1b"), std::string::npos);
}

// A preview gives up root's rights just as a run does: in a tree of the BBS account, a user file
// that only root may read stops both the run and the preview, and a run and a preview of the
// same tree end alike.
TEST(RootRun, APreviewTakesTheAccountsRightsAsARunDoes) {
  REQUIRE_ROOT();
  TempDir outside;
  TempDir dir;
  writeSample(dir.path());
  fs::copy_file(dir / "user.bbs", outside / "users");
  ASSERT_EQ(::chmod((outside / "users").c_str(), 0600), 0);
  fs::remove(dir / "user.bbs");
  fs::create_symlink(outside / "users", dir / "user.bbs");
  ownTree(dir.path(), bbsAccount);
  const TreeSnapshot before = snapshotTree(dir.path());
  for (const Program& program : programs) {
    SCOPED_TRACE(program.name);
    ProgramResult preview = runProgram(program.path, {"--preview", "."}, dir.path());
    EXPECT_EQ(preview.exitCode, 255);
    EXPECT_NE(preview.standardOutput.find("Error #"), std::string::npos) << preview.standardOutput;
    EXPECT_EQ(snapshotTree(dir.path()), before);
  }
  ProgramResult run = runProgram(KELDRAN_PROGRAM, {"."}, dir.path());
  EXPECT_EQ(run.exitCode, 255);
  EXPECT_NE(run.standardError.find("Permission denied"), std::string::npos) << run.standardError;
}

// A process that keeps planting links at every work name while runs are made: it never gets a
// root run to write through one.
TEST(RootRun, ARacerAtTheWorkNamesNeverWins) {
  REQUIRE_ROOT();
  RootSetup setup;
  const TreeEntry secret = treeEntry(setup.secret);
  const fs::path master = setup.base / "master";
  fs::create_directory(master);
  writeSample(master);
  const std::vector<fs::path> names = {setup.bbs / "user.$$$", setup.bbs / "userext.$$$",
                                       setup.bbs / "callers.tmp", setup.bbs / "callback.$$$"};
  pid_t racer = ::fork();
  ASSERT_GE(racer, 0);
  if (racer == 0) {
    // A link that stayed at a name would stop every run at its first work file, and no run
    // would reach the later names. So the racer plants a link at every name, takes back those
    // that are still its own a moment later, and rests a random while (up to 4 ms) before the
    // next round, so that on a slow machine (two cores, a sanitizer build) runs still get through.
    std::mt19937 rest{std::random_device{}()};
    for (;;) {
      for (const fs::path& name : names) {
        // A try fails where the name is taken; the racer only needs to win now and then.
        [[maybe_unused]] int linked = ::symlink(setup.secret.c_str(), name.c_str());
      }
      for (const fs::path& name : names) {
        struct stat status;
        if (::lstat(name.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) ::unlink(name.c_str());
      }
      ::usleep(static_cast<useconds_t>(rest() % 4000));
    }
  }
  int finished = 0;
  for (int trial = 0; trial < repeatedTrials; ++trial) {
    // The racer rests while the tree is made anew, so its links are not written through here.
    ::kill(racer, SIGSTOP);
    for (auto& entry : fs::directory_iterator(setup.bbs)) fs::remove_all(entry.path());
    fs::copy(master, setup.bbs, fs::copy_options::recursive);
    ::kill(racer, SIGCONT);
    ProgramResult run = runProgram(programs[trial % 2].path, {"."}, setup.bbs);
    if (run.exitCode == 0) ++finished;
    ASSERT_EQ(treeEntry(setup.secret), secret) << "trial " << trial;
  }
  ::kill(racer, SIGKILL);
  ::waitpid(racer, nullptr, 0);
  RecordProperty("finished", finished);
  // Runs that the racer stopped at a work name stopped early; only runs that got past it show
  // that a link planted later, at a name the run has not reached yet, is not written through.
  EXPECT_GT(finished, 0) << "every trial stopped before the end of the run";
}
// Without undo data, the removed users' off-line reader files after the first are deleted beside
// the steps after theirs. One the account may not delete fails the run all the same, whether the
// deletion beside the run fails (root's file in a sticky folder) or the look before it refuses
// the file (read-only): the run ends 255 naming it, it stays and is not counted, and once the
// sysop gives it to the account the next run completes the step.
TEST(RootRun, AnOfflineReaderFileTheAccountMayNotDeleteFailsTheRun) {
  REQUIRE_ROOT();
  struct Case {
    const char* label;
    size_t removed;  // of the removed users', the file made undeletable
    bool rootsFile;  // root's, 0644; else the account's, read-only
    const char* reason;
    size_t deleted;  // the files counted as deleted; 0 for all but that one
  };
  const Case cases[] = {
      {"root's file", 1, true, "Operation not permitted", 0},
      {"read-only file", 2, false, "Permission denied", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RootSetup setup;
    writeSample(setup.bbs);
    std::ofstream(setup.bbs / "keldran.ctl", std::ios::app) << "UNDO N\n";
    ownTree(setup.bbs, bbsAccount);
    giveToRoot(setup.bbs / "olr" / "dats", 01777);
    const std::vector<size_t> slots = removedSlots();
    ASSERT_GT(slots.size(), c.removed + 1);
    const fs::path kept = setup.bbs / dataFileName(slots[c.removed]);
    ASSERT_TRUE(fs::exists(kept));
    if (c.rootsFile) {
      giveToRoot(kept, 0644);
    } else {
      ASSERT_EQ(::chmod(kept.c_str(), 0444), 0);
    }

    const ProgramResult run = runProgram(KELDRAN_PROGRAM, {"-q", "--summary", "."}, setup.bbs);
    EXPECT_EQ(run.exitCode, 255) << run.standardOutput << run.standardError;
    EXPECT_NE(run.standardError.find("cannot remove " + kept.string() + ": " + c.reason),
              std::string::npos)
        << run.standardError;
    EXPECT_TRUE(fs::exists(kept));
    for (size_t i = 0; i < c.removed; ++i) {
      EXPECT_FALSE(fs::exists(setup.bbs / dataFileName(slots[i]))) << slots[i];
    }
    const size_t deleted = c.deleted != 0 ? c.deleted : slots.size() - 1;
    EXPECT_NE(run.standardOutput.find(
                  "\n  Off-line reader files deleted: " + std::to_string(deleted) + "\n"),
              std::string::npos)
        << run.standardOutput;

    ASSERT_EQ(::lchown(kept.c_str(), bbsAccount, bbsAccount), 0);
    ASSERT_EQ(::chmod(kept.c_str(), 0644), 0);
    const ProgramResult next = runProgram(KELDRAN_PROGRAM, {"-q", "."}, setup.bbs);
    EXPECT_EQ(next.exitCode, 0) << next.standardError;
    for (const size_t slot : slots)
      EXPECT_FALSE(fs::exists(setup.bbs / dataFileName(slot))) << slot;
    EXPECT_NE(slurp(setup.bbs / "max.log").find("Completing Interrupted Run of "),
              std::string::npos);
  }
}

// A preview only tries the lock and lets go at once: while another run holds it, the preview
// reports that a run would stop there (exit 5) and changes nothing; once it is let go, the lock
// can be taken at once, so the preview held nothing.
TEST(LockedRun, APreviewReportsAHeldLockAndHoldsNone) {
  TempDir dir;
  writeSample(dir.path());
  const TreeSnapshot before = snapshotTree(dir.path());
  int directory = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(directory, 0);
  ASSERT_EQ(::flock(directory, LOCK_EX | LOCK_NB), 0);
  ProgramResult held = runProgram(KELDRAN_PROGRAM, {"--preview", "."}, dir.path());
  ::close(directory);
  EXPECT_EQ(held.exitCode, 5);
  EXPECT_NE(held.standardOutput.find("Keldran Already Running - Purge Later (exit 5)"),
            std::string::npos)
      << held.standardOutput;
  ProgramResult free = runProgram(KELDRAN_PROGRAM, {"--preview", "."}, dir.path());
  EXPECT_EQ(free.exitCode, 0);
  directory = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(directory, 0);
  EXPECT_EQ(::flock(directory, LOCK_EX | LOCK_NB), 0);
  ::close(directory);
  EXPECT_EQ(snapshotTree(dir.path()), before);
}

// Two runs started together, again and again: the user file holds the old or the new records,
// the extension file belongs to it, and every removed record is saved once.
TEST(LockedRun, TwoRunsStartedTogetherNeverLoseOrDoubleAUser) {
  TempDir clean;
  writeSample(clean.path());
  TempDir done;
  writeSample(done.path());
  ASSERT_EQ(runProgram(KELDRAN_PROGRAM, {"."}, done.path()).exitCode, 0);
  const std::string oldUsers = slurp(clean / "user.bbs");
  const std::string oldExt = slurp(clean / "user.ext");
  const std::string newUsers = slurp(done / "user.bbs");
  const std::string newExt = slurp(done / "user.ext");
  const std::string saved = slurp(done / "user.prg");
  for (int trial = 0; trial < repeatedTrials; ++trial) {
    TempDir dir;
    writeSample(dir.path());
    ProgramResult first, second;
    std::thread other([&] { second = runProgram(KELDRANP_PROGRAM, {"."}, dir.path()); });
    first = runProgram(KELDRAN_PROGRAM, {"."}, dir.path());
    other.join();
    SCOPED_TRACE("trial " + std::to_string(trial));
    const std::string users = slurp(dir / "user.bbs");
    const std::string ext = slurp(dir / "user.ext");
    ASSERT_TRUE((users == newUsers && ext == newExt) || (users == oldUsers && ext == oldExt));
    ASSERT_EQ(slurp(dir / "user.prg"), users == newUsers ? saved : "");
    for (int code : {first.exitCode, second.exitCode}) ASSERT_TRUE(code == 0 || code == 5);
  }
}

// Each way the extension file can refuse to be replaced stops the run with the live pair old,
// no work file and nothing saved.
TEST(ExtensionRefusal, TheLiveUserFileAndExtensionFileStayAPair) {
  struct Case {
    const char* label;
    std::function<bool(const fs::path&)> refuse;  // false: cannot be set up here
  };
  const Case cases[] = {
      {"no write bit on the old backup",
       [](const fs::path& d) {
         std::ofstream(d / "user.ued") << "old";
         return ::chmod((d / "user.ued").c_str(), 0444) == 0;
       }},
      {"a directory at the backup name",
       [](const fs::path& d) { return fs::create_directory(d / "user.ued"); }},
      {"a FIFO at the backup name",
       [](const fs::path& d) { return ::mkfifo((d / "user.ued").c_str(), 0644) == 0; }},
      {"an immutable extension file",
       [](const fs::path& d) {
         return std::system(("chattr +i " + (d / "user.ext").string() + " 2>/dev/null").c_str()) ==
                0;
       }},
  };
  // chattr comes with e2fsprogs; where it is there, only the file system may refuse it.
  if (std::system("command -v chattr >/dev/null 2>&1") != 0 && std::getenv("CI") != nullptr) {
    FAIL() << "chattr is missing";
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    writeSample(dir.path());
    if (!c.refuse(dir.path())) {
      std::cout << "[ SKIPPED  ] " << c.label << ": the file system refuses it here\n";
      continue;
    }
    const std::string users = slurp(dir / "user.bbs");
    const std::string ext = slurp(dir / "user.ext");
    ProgramResult run = runProgram(KELDRAN_PROGRAM, {"."}, dir.path());
    // Undone for the next case; a file that was never made immutable needs nothing.
    [[maybe_unused]] int undone =
        std::system(("chattr -i " + (dir / "user.ext").string() + " 2>/dev/null").c_str());
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_EQ(slurp(dir / "user.bbs"), users);
    EXPECT_EQ(slurp(dir / "user.ext"), ext);
    for (const char* gone : {"user.$$$", "userext.$$$", "user.prg", "user.bak"}) {
      EXPECT_FALSE(fs::exists(dir / gone)) << gone;
    }
  }
}

// A full disk during the caller-log trim leaves no work file filling it.
TEST(FullDisk, AFailedTrimLeavesNoWorkFile) {
  REQUIRE_ROOT();
  TempDir base;
  const fs::path disk = base / "disk";
  fs::create_directory(disk);
  if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m,mode=0755") != 0) {
    if (std::getenv("CI") != nullptr) FAIL() << "cannot mount a tmpfs";
    GTEST_SKIP() << "cannot mount a tmpfs here";
  }
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{disk};
  writeSample(disk);
  // Calls of today, enough that the kept copy cannot fit beside them.
  std::string callers = slurp(disk / "callers.bbs");
  const std::string recent = callers.substr(callers.size() - 128);
  std::ofstream out(disk / "callers.bbs", std::ios::binary | std::ios::app);
  for (int i = 0; i < 5000; ++i) out << recent;
  out.close();
  ASSERT_GT(fs::file_size(disk / "callers.bbs"), 500u * 1024);
  const std::string before = slurp(disk / "callers.bbs");
  ProgramResult run = runProgram(KELDRAN_PROGRAM, {"."}, disk);
  EXPECT_EQ(run.exitCode, 255);
  EXPECT_NE(run.standardOutput.find("#D2008:0061"), std::string::npos) << run.standardOutput;
  EXPECT_FALSE(fs::exists(disk / "callers.tmp"));
  EXPECT_EQ(slurp(disk / "callers.bbs"), before);
}

}  // namespace
}  // namespace keldran::testing

namespace keldran::testing {
namespace {

// The built program killed at each file-changing system call in turn: every live file exists
// and holds its old or its new contents, and the user file and the extension file belong
// together, except when the kill fell between their two renames.
TEST(KilledRun, EveryLiveFileIsWholeAtEveryKill) {
#ifdef KELDRAN_SANITIZED
  GTEST_SKIP() << "the kill test runs in the build without sanitizers";
#endif
  if (std::system("strace -V >/dev/null 2>&1") != 0) {
    if (std::getenv("CI") != nullptr) FAIL() << "strace is missing";
    GTEST_SKIP() << "strace is not installed";
  }
  TempDir clean;
  writeSample(clean.path());
  TempDir done;
  writeSample(done.path());
  ASSERT_EQ(runProgram(KELDRAN_PROGRAM, {"."}, done.path()).exitCode, 0);
  const char* live[] = {"user.bbs", "user.ext", "callers.bbs", "callback.dat"};
  std::map<std::string, std::pair<std::string, std::string>> contents;
  for (const char* name : live) contents[name] = {slurp(clean / name), slurp(done / name)};
  const std::string savedRecords = slurp(done / "user.prg");

  // The calls the program changes files with (fchown and fchmod change no contents).
  const char* calls[] = {"unlink",    "rename", "linkat",         "pwrite64",
                         "ftruncate", "fsync",  "copy_file_range"};
  // Each call is worked through on its own thread: the runs wait mostly on the disk.
  std::atomic<int> kills = 0;
  auto killAtEach = [&](const std::string call) {
    for (int n = 1; n < 400; ++n) {
      TempDir dir;
      writeSample(dir.path());
      const std::string inject = "inject=" + call + ":signal=KILL:when=" + std::to_string(n);
      ProgramResult run = runProgram(
          "/usr/bin/strace",
          {"-f", "-o", "/dev/null", "-e", "trace=" + call, "-e", inject, KELDRAN_PROGRAM, "."},
          dir.path());
      const std::string when = call + " #" + std::to_string(n);
      std::map<std::string, int> state;  // 0 old, 1 new, -1 neither
      for (const char* name : live) {
        const std::string now = fs::exists(dir / name) ? slurp(dir / name) : "<missing>";
        state[name] = now == contents[name].first ? 0 : now == contents[name].second ? 1 : -1;
        EXPECT_NE(state[name], -1) << name << " at " << when;
      }
      // The removed records are saved once or not at all.
      const std::string saved = fs::exists(dir / "user.prg") ? slurp(dir / "user.prg") : "";
      EXPECT_TRUE(saved.empty() || saved == savedRecords) << "user.prg at " << when;
      const bool apart = state["user.bbs"] == 1 && state["user.ext"] == 0;
      EXPECT_TRUE(state["user.bbs"] == state["user.ext"] || (apart && call == "rename")) << when;
      if (run.exitCode == 0) return;
      ++kills;
    }
    ADD_FAILURE() << call << " never ran out";
  };
  std::vector<std::thread> threads;
  for (const char* call : calls) threads.emplace_back(killAtEach, call);
  for (std::thread& thread : threads) thread.join();
  EXPECT_GT(kills, 20);
}

// Root's cron job undoes a run over the BBS account's tree as the account: the tree comes back
// as it was, and everything the undo made or put back belongs to the account.
TEST(RootRun, AnUndoTakesTheAccountsRightsAndGivesBackItsTree) {
  REQUIRE_ROOT();
  for (const Program& program : programs) {
    RootSetup setup;
    writeSample(setup.bbs);
    ownTree(setup.bbs, bbsAccount);
    const TreeSnapshot before = runContents(setup.bbs);
    ASSERT_EQ(runProgram(program.path, {"."}, setup.bbs).exitCode, 0) << program.name;
    const ProgramResult undo = runProgram(program.path, {"--undo", "."}, setup.bbs);
    EXPECT_EQ(undo.exitCode, 0) << program.name << ": " << undo.standardError;
    const TreeSnapshot after = runContents(setup.bbs);
    EXPECT_TRUE(after == before) << program.name << snapshotDifference(before, after);
    for (const auto& [name, entry] : snapshotTree(setup.bbs)) {
      EXPECT_EQ(entry.stamp.owner, bbsAccount) << program.name << ": " << name;
    }
  }
}

// Off-line reader files on another file system than the user file's undo folder are copied
// there and back: the undo gives back the tree as it was, their bits too.
TEST(OtherFileSystem, AnUndoGivesBackOfflineReaderFilesFromATmpfs) {
  REQUIRE_ROOT();
  TempDir dir;
  writeSample(dir);
  const fs::path dats = dir / "olr" / "dats";
  const fs::path aside = dir / "dats-aside";
  fs::rename(dats, aside);
  fs::create_directory(dats);
  if (::mount("tmpfs", dats.c_str(), "tmpfs", 0, "size=1m,mode=0755") != 0) {
    if (std::getenv("CI") != nullptr) FAIL() << "cannot mount a tmpfs";
    GTEST_SKIP() << "cannot mount a tmpfs here";
  }
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{dats};
  for (const auto& entry : fs::directory_iterator(aside)) {
    fs::copy_file(entry.path(), dats / entry.path().filename());
  }
  fs::remove_all(aside);
  fs::permissions(dats / "00000003.dat", fs::perms::owner_read | fs::perms::owner_write);
  const TreeSnapshot before = runContents(dir.path());
  ASSERT_EQ(runProgram(KELDRAN_PROGRAM, {"."}, dir.path()).exitCode, 0);
  EXPECT_FALSE(fs::exists(dats / "00000003.dat"));
  const ProgramResult undo = runProgram(KELDRAN_PROGRAM, {"--undo", "."}, dir.path());
  EXPECT_EQ(undo.exitCode, 0) << undo.standardError;
  const TreeSnapshot after = runContents(dir.path());
  EXPECT_TRUE(after == before) << snapshotDifference(before, after);
}

}  // namespace
}  // namespace keldran::testing
