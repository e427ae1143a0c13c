// What a night's run tells the sysop, as cron or a batch file sees it: nothing on a sound night
// with --quiet, every warning on standard error, the summary of what the run did, the check of
// a tree with its findings and exit code, and a preview as of another day.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "purge/user_record.h"
#include "tests/program/program_runner.h"
#include "tests/program/sample_tree.h"
#include "tests/support/test_support.h"
#include "tests/support/tree_snapshot.h"

namespace keldran::testing {
namespace {

namespace fs = std::filesystem;

struct Program {
  const char* path;
  std::string name;
  std::string banner;
};
const Program programs[] = {{KELDRAN_PROGRAM, "keldran", "Keldran v1.01"},
                            {KELDRANP_PROGRAM, "keldranp", "Keldran/2 v1.01"}};

// `text` with the tree's path written "TREE", every "\\" as "/" and the rest of each path in the
// tree in lower case: the hosts differ there (Windows names a new file as the BBS spells it, and
// a path as written).
std::string portable(std::string text, const TempDir& tree) {
  const std::string path = tree.path().string();
  for (size_t at; (at = text.find(path)) != std::string::npos;) {
    text.replace(at, path.size(), "TREE");
  }
  std::replace(text.begin(), text.end(), '\\', '/');
  for (size_t at = text.find("TREE/"); at != std::string::npos; at = text.find("TREE/", at)) {
    for (at += 5;
         at < text.size() && std::string_view(" ,:;)\n").find(text[at]) == std::string_view::npos;
         ++at) {
      text[at] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[at])));
    }
  }
  return text;
}

// The lines of `text` that begin with `prefix`.
std::vector<std::string> linesStarting(const std::string& text, const std::string& prefix) {
  std::vector<std::string> lines;
  for (const std::string& line : textLines(text)) {
    if (line.starts_with(prefix)) lines.push_back(line);
  }
  return lines;
}

// A quiet run writes nothing on standard output; standard error holds only the warnings, in the
// order they were met, then the failure line of a run that fails. A sound tree is silent.
TEST(NightRun, QuietWritesOnlyWarningsAndTheFailureLine) {
  struct Case {
    const char* label;
    std::function<void(const TempDir&)> change;
    int exitCode;
    std::vector<std::string> warnings;  // after "NAME: warning: "
    std::string failureLine = {};       // after "NAME: "
  };
  const Case cases[] = {
      {"a sound tree", [](const TempDir&) {}, 0, {}},
      {"a slip in the control file and a log that cannot be written",
       [](const TempDir& dir) {
         dir.write("keldran.ctl", dir.readText("keldran.ctl") + "PURGELIMT 20\r\n");
         makeReadOnly(dir / "max.log");
       },
       0,
       {"TREE/keldran.ctl line 9: unknown keyword PURGELIMT; PURGELIMIT was probably meant",
        "TREE/max.log: cannot write; the run goes on without its log"}},
      {"a run that fails after a warning",
       [](const TempDir& dir) {
         dir.write("keldran.ctl", dir.readText("keldran.ctl") + "SAVEPRGRECORDS yes\r\n");
         fs::remove(dir / "user.bbs");
       },
       255,
       {"TREE/keldran.ctl line 9: an earlier line switched saving on, and no line switches it "
        "off"},
       "user.BBS NOT Found: TREE/user.bbs"},
  };
  for (const Program& program : programs) {
    for (const Case& c : cases) {
      SCOPED_TRACE(program.name + ", " + c.label);
      TempDir dir;
      writeSample(dir);
      c.change(dir);
      for (const char* quiet : {"-q", "--quiet"}) {
        const ProgramResult run = runProgram(program.path, {quiet, "."}, dir.path());
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_EQ(run.standardOutput, "");
        std::string expected;
        for (const std::string& warning : c.warnings) {
          expected += program.name + ": warning: " + warning + "\n";
        }
        if (!c.failureLine.empty()) expected += program.name + ": " + c.failureLine + "\n";
        // The reason of a refusal is the host's own.
        const std::string error = std::regex_replace(
            portable(run.standardError, dir), std::regex("cannot ([a-z]+): [^;]*;"), "cannot $1;");
        EXPECT_EQ(error, expected);
      }
    }
  }
}

// However many warnings a run meets, standard error gets the first 100 and their count.
TEST(NightRun, WarningsAreBoundedAndCounted) {
  TempDir dir;
  writeSample(dir);
  std::string control = dir.readText("keldran.ctl");
  for (int i = 1; i <= 150; ++i) control += "JUNK " + std::to_string(i) + "\r\n";
  dir.write("keldran.ctl", control);
  const ProgramResult run = runProgram(KELDRAN_PROGRAM, {"-q", "."}, dir.path());
  EXPECT_EQ(run.exitCode, 0);
  const std::vector<std::string> lines = textLines(run.standardError);
  ASSERT_EQ(lines.size(), 101u) << run.standardError;
  EXPECT_EQ(portable(lines[0], dir),
            "keldran: warning: TREE/keldran.ctl line 9: unknown keyword JUNK");
  EXPECT_EQ(portable(lines[99], dir),
            "keldran: warning: TREE/keldran.ctl line 108: unknown keyword JUNK");
  EXPECT_EQ(lines[100], "keldran: warning: and 50 more");
}

// An active node stops the run with 5, and each marker is named with its age, so that one a
// crashed node left behind can be found.
TEST(NightRun, ActiveNodeMarkersAreNamedWithTheirAges) {
  for (const Program& program : programs) {
    SCOPED_TRACE(program.name);
    TempDir dir;
    writeSample(dir);
    dir.write("ACTIVE1.BBS", "");
    dir.write("active7.bbs", "");
    fs::last_write_time(dir / "active7.bbs",
                        fs::file_time_type::clock::now() - std::chrono::hours(50));
    const auto before = snapshotTree(dir.path());
    const ProgramResult run = runProgram(program.path, {"--quiet", "."}, dir.path());
    EXPECT_EQ(run.exitCode, 5);
    EXPECT_TRUE(snapshotTree(dir.path()) == before) << "nothing is changed, the log included";
    std::vector<std::string> warnings = warningsOf(run.standardError, dir.path());
    std::sort(warnings.begin(), warnings.end());
    const std::string cause = ": a node is running, or a node that crashed left it";
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            program.name +
                                ": warning: TREE/ACTIVE1.BBS: an active-node marker, left less "
                                "than a minute ago" +
                                cause,
                            program.name +
                                ": warning: TREE/active7.bbs: an active-node marker, left 2 days "
                                "ago" +
                                cause}));
    EXPECT_EQ(textLines(run.standardError).size(), 2u) << "no failure line for 5";
  }
}

// The summary of the sample tree's run: after the screen, or alone with --quiet, the outcome,
// the users by rule and by name, each step's figures, the files replaced and the warnings. The
// preview's totals are the same account in the other tense, with the same figures.
TEST(NightRun, SummaryTellsWhatTheRunDidAsThePreviewForetold) {
  for (const Program& program : programs) {
    SCOPED_TRACE(program.name);
    TempDir dir, previewed, screened;
    writeSample(dir);
    writeSample(previewed);
    writeSample(screened);
    const ProgramResult run = runProgram(program.path, {"-q", "--summary", "."}, dir.path());
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.standardError, "");
    std::string summary = portable(run.standardOutput, dir);
    // Run as root over root's tree the run keeps root's rights and says so; elsewhere nothing.
    const std::string rights = "  Rights: it ran as root, as root owns the BBS files\n";
    if (const size_t at = summary.find(rights); at != std::string::npos) {
      summary.erase(at, rights.size());
    }
    EXPECT_EQ(summary, program.banner +
                           " summary: what the run did\n"
                           "  Outcome: exit code 0 (done)\n"
                           "  Users removed: 6 of 14 records, 8 kept; their records "
                           "were saved in TREE/user.prg\n"
                           "    rule 1: level 10, 30 days or more, fewer than 5 "
                           "calls: 3\n"
                           "    rule 2: level 30, 365 days or more, no call limit "
                           "(below 32,500 calls): 2\n"
                           "    marked for removal: 1\n"
                           "  Removed:\n"
                           "    Bob Brewer (rule 1)\n"
                           "    Carol Chandler (rule 2)\n"
                           "    Erin Easton (rule 1)\n"
                           "    Ivy Ingram (rule 1)\n"
                           "    Jack Jennings (marked for removal)\n"
                           "    Kate Kimball (rule 2)\n"
                           "  Last-read files: 3 files changed, 18 slots zeroed\n"
                           "  Off-line reader files deleted: 6\n"
                           "  Caller log: 29 records dropped, 31 kept\n"
                           "  Call-back entries dropped: 6\n"
                           "  Undo data: about 508 bytes kept in KELDRAN.UND until the next run\n"
                           "  Files replaced:\n"
                           "    TREE/user.bbs, the old one kept as TREE/user.bak\n"
                           "    TREE/user.ext, the old one kept as TREE/user.ued\n"
                           "    TREE/callers.bbs, the old one kept as "
                           "TREE/callers.prg\n"
                           "    TREE/callback.dat, the old one kept as "
                           "TREE/callback.prg\n"
                           "  Warnings: none\n");

    // After the screen when not quiet.
    const ProgramResult shown = runProgram(program.path, {"--summary", "."}, screened.path());
    const size_t title = shown.standardOutput.find(program.banner + " summary: ");
    ASSERT_NE(title, std::string::npos);
    ASSERT_GT(title, 2u);
    EXPECT_EQ(shown.standardOutput.substr(title - 2, 2), "\n\n") << "an empty line between";
    EXPECT_EQ(screenLines(shown.standardOutput.substr(0, title - 1)).size(), 20u);
    EXPECT_EQ(portable(shown.standardOutput.substr(title), screened),
              portable(run.standardOutput, dir));

    // The totals that end the preview: the same rules, users and files, each figure the same.
    const ProgramResult preview = runProgram(program.path, {"--preview", "."}, previewed.path());
    const std::string report = portable(preview.standardOutput, previewed);
    const size_t totals = report.find("\nTotals\n");
    ASSERT_NE(totals, std::string::npos);
    const std::string foretold = report.substr(totals);
    EXPECT_EQ(linesStarting(foretold, "    "), linesStarting(summary, "    "));
    for (const char* line : {"  Outcome: exit code 0 (done)\n",
                             "  Users a run would remove: 6 of 14 records, 8 kept; their records "
                             "would be saved in TREE/user.prg\n",
                             "  Last-read files: 3 files would change, 18 slots zeroed\n",
                             "  Off-line reader files that would be deleted: 6\n",
                             "  Caller log: 29 records would be dropped, 31 kept\n",
                             "  Call-back entries that would be dropped: 6\n",
                             "  Undo data: about 508 bytes would be kept in KELDRAN.UND until the "
                             "next run\n"}) {
      EXPECT_NE(foretold.find(line), std::string::npos) << line << foretold;
    }
    EXPECT_TRUE(foretold.ends_with("  Warnings: none\n\nA run would end with exit code 0\n"))
        << foretold;
  }
}

// --check reads and looks as a run would, changes nothing, and ends with what it found: 255 for
// a problem, 1 for warnings only, 0 otherwise. --quiet keeps only the last line.
TEST(NightRun, CheckListsTheFindingsAndEndsByThem) {
  struct Case {
    const char* label;
    std::function<void(const TempDir&)> change;
    int exitCode;
    std::vector<std::string> findings;  // "CTL" stands for the control file's host path
    std::string lastLine;
  };
  const auto control = [](std::string text) {
    return [text](const TempDir& dir) { dir.write("keldran.ctl", text); };
  };
  const std::string noLimit =
      "note: CTL line 3: no call limit: the rule takes every call count below 32,500";
  const Case cases[] = {
      {"the sample tree",
       [](const TempDir&) {},
       0,
       {"note: CTL line 4: no call limit: the rule takes every call count below 32,500"},
       "0 problems, 0 warnings"},
      {"the slips of a control file",
       control("MAXDIR .\r\nPURGE A10 D3O T5\r\nPURGE A30 D365\r\nPURGELIMT 50\r\n"
               "SAVEPRGRECORDS yes\r\nCALLERSBBS thirty\r\nCALLBACK\t.\r\n"),
       1,
       {"warning: CTL line 2: 'O' is no parameter letter: only upper-case A, D and T are read",
        "warning: CTL line 4: unknown keyword PURGELIMT; PURGELIMIT was probably meant",
        "warning: CTL line 5: only a value that begins with an upper-case Y saves the removed "
        "records; 'yes' saves nothing",
        "warning: CTL line 6: 'thirty' has no digits: it is read as 0, and the caller log is "
        "left alone",
        "warning: CTL line 7: the keyword is separated from its value by a tab only", noLimit},
       "0 problems, 5 warnings"},
      {"a rule without days",
       control("MAXDIR .\r\nPURGE A10\r\n"),
       255,
       {"problem: Keldran Control File Not Found: CTL (Missing DaysLapsed Parameter 'D#' in "
        "KELDRAN.CTL: CTL line 2) (a run ends with 255)"},
       "1 problem, 0 warnings"},
      {"an active node and a rule that removes nobody tonight",
       [](const TempDir& dir) {
         dir.write("keldran.ctl", "MAXDIR .\r\nPURGE A999 D1 T1\r\n");
         dir.write("ACTIVE1.BBS", "");
         // The first two users only: the sample's later ones include one marked for removal.
         Bytes users = dir.read("user.bbs");
         users.resize(2 * userRecord::size);
         dir.write("user.bbs", users);
         makeReadOnly(dir / "msg/local.sql");
       },
       255,
       {"problem: Active File Found - Purge Later: TREE/active1.bbs (a run ends with 5)",
        "warning: TREE/active1.bbs: an active-node marker, left less than a minute ago: a node "
        "is running, or a node that crashed left it",
        "warning: TREE/msg/local.sql: cannot write: the file is read-only; a run would leave "
        "its slots of the removed users set"},
       "1 problem, 2 warnings"},
  };
  for (const Program& program : programs) {
    for (const Case& c : cases) {
      SCOPED_TRACE(program.name + ", " + c.label);
      TempDir dir;
      writeSample(dir);
      c.change(dir);
      const auto before = snapshotTree(dir.path());
      const ProgramResult check = runProgram(program.path, {"--check", "."}, dir.path());
      EXPECT_TRUE(snapshotTree(dir.path()) == before) << "the check changed the tree";
      EXPECT_EQ(check.exitCode, c.exitCode);
      EXPECT_EQ(check.standardError, "");
      std::string output = portable(check.standardOutput, dir);
      for (size_t at; (at = output.find("TREE/keldran.ctl")) != std::string::npos;) {
        output.replace(at, 16, "CTL");
      }
      std::vector<std::string> expected = c.findings;
      expected.push_back(c.lastLine);
      EXPECT_EQ(textLines(output), expected) << check.standardOutput;
      const ProgramResult quiet = runProgram(program.path, {"--check", "-q", "."}, dir.path());
      EXPECT_EQ(quiet.exitCode, c.exitCode);
      EXPECT_EQ(quiet.standardOutput, c.lastLine + "\n");
    }
  }
}

// The names of the users a preview's report says a run would remove.
std::set<std::string> removedNames(const std::string& report) {
  std::set<std::string> names;
  bool inTable = false;
  for (const std::string& line : textLines(report)) {
    if (line == "The users a run would remove") inTable = true;
    if (!inTable) continue;
    if (line.starts_with("  would purge ")) break;
    if (line.size() > 46 && !line.starts_with("  Record")) {
      std::string name = line.substr(10, 36);
      name.erase(name.find_last_not_of(' ') + 1);
      names.insert(name);
    }
  }
  return names;
}

// A preview as of another day judges the users' ages and the caller log's cut by that day, says
// so, and changes nothing; a run takes no such date.
TEST(NightRun, AsOfJudgesAsIfTodayWereThatDay) {
  TempDir dir, out;
  writeSample(dir);
  std::string control = dir.readText("keldran.ctl");
  control.erase(control.find("PURGELIMIT"));
  dir.write("keldran.ctl", control);
  const auto before = snapshotTree(dir.path());
  const ProgramResult today = runProgram(KELDRAN_PROGRAM, {"--preview", "."}, dir.path());
  const ProgramResult late = runProgram(
      KELDRAN_PROGRAM, {"--html", (out / "page.html").string(), "--as-of", "2107-12-31", "."},
      dir.path());
  const ProgramResult early =
      runProgram(KELDRAN_PROGRAM, {"--preview", "--as-of=1980-01-01", "."}, dir.path());
  EXPECT_TRUE(snapshotTree(dir.path()) == before);
  ASSERT_EQ(late.exitCode, 0) << late.standardError;
  EXPECT_NE(today.standardOutput.find("\nAs of "), std::string::npos);
  EXPECT_NE(late.standardOutput.find(
                "\nAs of 2107-12-31 (the date given with --as-of; a run always takes today's)\n"),
            std::string::npos);
  EXPECT_NE(out.readText("page.html").find("2107-12-31"), std::string::npos);
  EXPECT_NE(out.readText("page.html").find("(as of this date, given with --as-of)"),
            std::string::npos);

  // Later, everyone the rules take today and more; the whole caller log is old.
  const std::set<std::string> now = removedNames(today.standardOutput);
  const std::set<std::string> then = removedNames(late.standardOutput);
  EXPECT_EQ(now.size(), 6u);
  EXPECT_GT(then.size(), now.size());
  EXPECT_TRUE(std::includes(then.begin(), then.end(), now.begin(), now.end()));
  EXPECT_NE(late.standardOutput.find("  Caller log: 0 records kept, 60 dropped"),
            std::string::npos);
  // In 1980 every call lies ahead: only the user marked for removal goes.
  EXPECT_EQ(removedNames(early.standardOutput), std::set<std::string>{"Jack Jennings"});

  const ProgramResult check =
      runProgram(KELDRAN_PROGRAM, {"--check", "-q", "--as-of", "2107-12-31", "."}, dir.path());
  EXPECT_EQ(check.standardOutput, "0 problems, 0 warnings\n");
  const ProgramResult run = runProgram(KELDRAN_PROGRAM, {"--as-of", "2107-12-31", "."}, dir.path());
  EXPECT_EQ(run.exitCode, 255);
  EXPECT_EQ(run.standardOutput, "");
  EXPECT_TRUE(snapshotTree(dir.path()) == before) << "a run with a date runs not at all";
}

TEST(NightRun, TheSampleToolsHelpEndsZero) {
  const ProgramResult help = runProgram(KELDRAN_SAMPLE_TOOL, {"--help"}, fs::current_path());
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_TRUE(help.standardOutput.starts_with("usage: make-sample-bbs ")) << help.standardOutput;
  EXPECT_EQ(help.standardError, "");
  EXPECT_EQ(runProgram(KELDRAN_SAMPLE_TOOL, {"--frob"}, fs::current_path()).exitCode, 2);
}

}  // namespace
}  // namespace keldran::testing
