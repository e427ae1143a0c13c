// The preview against the run: for each tree, both programs preview one copy and run on another.
// The preview must leave its copy exactly as it was, end with the run's exit code, and report the
// removals and follow-on work that the run then makes, up to the step where the run stops.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "io/bytes.h"
#include "preview/html_page.h"
#include "purge/user_record.h"
#include "tests/program/program_runner.h"
#include "tests/program/sample_tree.h"
#include "tests/support/test_support.h"
#include "tests/support/tree_snapshot.h"

namespace keldran::testing {
namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- the trees

struct Tree {
  const char* label;
  std::function<void(const TempDir&)> make;
};

const std::string sampleRules = "MAXDIR .\r\nPURGE A10 D30 T5\r\nPURGE A30 D365\r\n";

const Tree trees[] = {
    {"sample", [](const TempDir& dir) { writeSample(dir); }},
    {"follow-on tasks not set",
     [](const TempDir& dir) {
       writeSample(dir);
       dir.write("keldran.ctl", sampleRules + "CALLERSBBS 0\r\n");
     }},
    {"caller log backup read-only",
     [](const TempDir& dir) {
       writeSample(dir);
       dir.write("callers.prg", "an old backup");
       makeReadOnly(dir / "callers.prg");
     }},
    {"read-only last-read and off-line reader files, an area folder missing",
     [](const TempDir& dir) {
       writeSample(dir);
       makeReadOnly(dir / "msg/general/lastread.bbs");
       makeReadOnly(dir / "olr/dats/0000000b.dat");  // the user marked for removal
       fs::remove_all(dir / "msg/files");
     }},
    {"nothing to purge",
     [](const TempDir& dir) {
       writeSample(dir);
       dir.write("keldran.ctl", "MAXDIR .\r\nPURGE A999 D1\r\n");
       Bytes users = dir.read("user.bbs");
       users.resize(2 * userRecord::size);
       dir.write("user.bbs", users);
     }},
    {"over the purge limit",
     [](const TempDir& dir) {
       writeSample(dir);
       dir.write("keldran.ctl", sampleRules + "CALLERSBBS 30\r\nCALLBACK .\r\nPURGELIMIT 42\r\n");
     }},
    {"active node",
     [](const TempDir& dir) {
       writeSample(dir);
       dir.write("ACTIVE1.BBS", "");
     }},
    {"an unreadable journal",
     [](const TempDir& dir) {
       writeSample(dir);
       dir.write("KELDRAN.JNL", "not a journal of this program's");
     }},
};

// ---------------------------------------------------------------- what is on disk

std::string trimmed(std::string text) {
  const size_t end = text.find_last_not_of(' ');
  text.erase(end == std::string::npos ? 0 : end + 1);
  return text.substr(std::min(text.size(), text.find_first_not_of(' ')));
}

std::multiset<std::string> userNames(const Bytes& file) {
  std::multiset<std::string> names;
  for (size_t at = 0; at + userRecord::size <= file.size(); at += userRecord::size) {
    names.insert(std::string(userRecord::name(std::span(file).subspan(at, userRecord::size))));
  }
  return names;
}

// The callers named by the entry lines of a call-back file.
std::multiset<std::string> callbackNames(const std::string& text) {
  std::multiset<std::string> names;
  bool entries = false;
  for (const std::string& line : textLines(text)) {
    if (line.starts_with(";")) continue;
    if (!entries) {
      entries = line.find("[VERIFIED]") != std::string::npos;
      continue;
    }
    names.insert(trimmed(line.size() > 12 ? line.substr(12, 36) : ""));
  }
  return names;
}

std::multiset<std::string> minus(std::multiset<std::string> all,
                                 const std::multiset<std::string>& some) {
  for (const std::string& name : some) {
    auto found = all.find(name);
    if (found != all.end()) all.erase(found);
  }
  return all;
}

// ---------------------------------------------------------------- what the report says

struct Report {
  std::vector<std::string> stops;
  bool removesNobody = false;
  std::multiset<std::string> removed;
  std::string purgeCount;                       // "N of M"
  std::map<std::string, std::string> lastRead;  // tree name: "k slots zeroed, b bytes cut"
  std::set<std::string> offlineDeleted;
  std::string callerLog;
  std::multiset<std::string> callbackDropped;
};

Report parseReport(const std::string& text) {
  Report report;
  std::string section;
  std::string part;
  for (const std::string& line : textLines(text)) {
    if (line.empty()) continue;
    if (line[0] != ' ') {
      section = line;
      part.clear();
      continue;
    }
    if (section == "What would stop the run") {
      if (line.starts_with("    a run would stop there and remove nobody")) {
        report.removesNobody = true;
      } else if (line.starts_with("  ") && line[2] != ' ' && line != "  nothing") {
        report.stops.push_back(line.substr(2));
      }
    } else if (section == "The users a run would remove") {
      if (line.starts_with("  would purge ")) {
        report.purgeCount = line.substr(14, line.find(" records") - 14);
        part = "kept";
      } else if (part.empty() && line.size() > 46 && !trimmed(line).starts_with("Record")) {
        report.removed.insert(trimmed(line.substr(10, 36)));
      }
    } else if (section == "The follow-on work") {
      if (line.starts_with("  ") && line[2] != ' ') {
        part = line;
        if (line.starts_with("  Caller log: ")) report.callerLog = line.substr(14);
        continue;
      }
      const std::string item = trimmed(line);
      if (item == "none" || item == "none would change") continue;
      if (part == "  Last-read files:") {
        const size_t colon = item.rfind(": ");
        report.lastRead[treeName(item.substr(0, colon))] = item.substr(colon + 2);
      } else if (part == "  Off-line reader files deleted:") {
        report.offlineDeleted.insert(treeName(item));
      } else if (part.starts_with("  Call-back entries dropped:")) {
        report.callbackDropped.insert(item);
      }
    }
  }
  return report;
}

// What the run did to the last-read file `name`, in the report's words; empty when unchanged.
std::string lastReadChange(const Bytes& before, const Bytes& after, size_t width) {
  if (before == after) return "";
  int zeroed = 0;
  for (size_t at = 0; at + width <= after.size(); at += width) {
    if (before[at] != 0 && after[at] == 0) ++zeroed;
  }
  return std::to_string(zeroed) + " slots zeroed, " + std::to_string(before.size() - after.size()) +
         " bytes cut";
}

TEST(Preview, ChangesNothingAndForetellsTheRun) {
  const char* programs[] = {KELDRAN_PROGRAM, KELDRANP_PROGRAM};
  for (const Tree& tree : trees) {
    for (const char* program : programs) {
      SCOPED_TRACE(std::string(tree.label) + ", " + program);
      TempDir previewed;
      TempDir ran;
      tree.make(previewed);
      tree.make(ran);
      const auto before = snapshotTree(previewed.path());

      const ProgramResult preview = runProgram(program, {"--preview", "."}, previewed.path());
      EXPECT_TRUE(snapshotTree(previewed.path()) == before) << "the preview changed the tree";
      EXPECT_EQ(preview.standardOutput.find('\x1b'), std::string::npos);
      const ProgramResult run = runProgram(program, {"."}, ran.path());
      EXPECT_EQ(preview.exitCode, run.exitCode) << preview.standardOutput;
      // The preview warns of what the run warns of, each file with the same consequence; only
      // the reason of a refusal is the preview's own, as it makes no system call for a change.
      EXPECT_EQ(warningsOf(preview.standardError, previewed.path()),
                warningsOf(run.standardError, ran.path()));
      const std::string warning = std::string(program).find("keldranp") != std::string::npos
                                      ? "keldranp: warning: tree/"
                                      : "keldran: warning: tree/";
      const std::map<std::string, std::vector<std::string>> warned = {
          {"read-only last-read and off-line reader files, an area folder missing",
           {warning + "msg/general/lastread.bbs: cannot write; its slots of the removed users "
                      "stay set"}},
          {"active node",
           {warning + "active1.bbs: an active-node marker, left less than a minute ago: a node "
                      "is running, or a node that crashed left it"}},
      };
      const auto expected = warned.find(tree.label);
      // Letter case aside: Windows spells the folders as the BBS names them.
      std::vector<std::string> warnings = warningsOf(run.standardError, ran.path());
      for (std::string& line : warnings) {
        std::transform(line.begin(), line.end(), line.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      }
      EXPECT_EQ(warnings, expected == warned.end() ? std::vector<std::string>{} : expected->second);

      const Report report = parseReport(preview.standardOutput);
      const std::string log = ran.readText("max.log");
      const bool replaced = ran.has("user.bak");
      EXPECT_EQ(report.removesNobody, !replaced && run.exitCode != 0) << preview.standardOutput;
      EXPECT_EQ(report.stops.empty(), run.exitCode == 0) << preview.standardOutput;
      const std::multiset<std::string> removed =
          minus(userNames(before.at("user.bbs").bytes),
                userNames(replaced ? ran.read("user.bbs") : before.at("user.bbs").bytes));
      if (replaced) {
        EXPECT_EQ(report.removed, removed);
        EXPECT_NE(log.find("Purged " + report.purgeCount + " Records"), std::string::npos);
      } else if (log.find("Would Purge ") != std::string::npos) {
        EXPECT_NE(log.find("Would Purge " + report.purgeCount + " Records"), std::string::npos);
      }
      if (!replaced) continue;  // the run went no further

      const std::pair<const char*, size_t> lastReadFiles[] = {
          {"msg/general/lastread.bbs", 2}, {"msg/files/lastread.bbs", 2}, {"msg/local.sql", 4}};
      for (const auto& [name, width] : lastReadFiles) {
        if (!before.contains(name)) continue;
        const std::string change = lastReadChange(before.at(name).bytes, ran.read(name), width);
        const auto said = report.lastRead.find(name);
        if (change.empty()) {
          EXPECT_TRUE(said == report.lastRead.end() || said->second.starts_with("left as it is"))
              << name;
        } else {
          ASSERT_NE(said, report.lastRead.end()) << name;
          EXPECT_EQ(said->second, change) << name;
        }
      }
      std::set<std::string> deleted;
      for (const auto& [name, facts] : before) {
        if (name.starts_with("olr/dats/") && !ran.has(name)) deleted.insert(name);
      }
      EXPECT_EQ(report.offlineDeleted, deleted);

      if (log.find("Processing callers.BBS") != std::string::npos && ran.has("callers.prg") &&
          run.exitCode == 0) {
        const size_t kept = ran.read("callers.bbs").size() / 128;
        const size_t all = before.at("callers.bbs").bytes.size() / 128;
        EXPECT_TRUE(report.callerLog.starts_with(std::to_string(kept) + " records kept, " +
                                                 std::to_string(all - kept) + " dropped"))
            << report.callerLog;
      }
      if (log.find("Processing .\\CALLBACK.DAT") != std::string::npos) {
        EXPECT_EQ(report.callbackDropped,
                  minus(callbackNames(toString(before.at("callback.dat").bytes)),
                        callbackNames(ran.readText("callback.dat"))));
      }
    }
  }
}

// The options of both programs: the texts they print, where they print them and what they leave
// alone. A tree with a log shows that nothing was read or written.
TEST(Options, HelpVersionUnknownAndTheEndOfOptions) {
  struct Program {
    const char* path;
    std::string name;
    std::string version;
  };
  const Program programs[] = {{KELDRAN_PROGRAM, "keldran", "Keldran v1.01 (built for "},
                              {KELDRANP_PROGRAM, "keldranp", "Keldran/2 v1.01 (built for "}};
  for (const Program& program : programs) {
    SCOPED_TRACE(program.name);
    TempDir dir;
    dir.write("KELDRAN.CTL", "LOGFILE " + (dir / "KELD.LOG").string() + "\r\nPURGE A10 D30\r\n");
    const auto before = snapshotTree(dir.path());
    struct Case {
      std::vector<std::string> arguments;
      int exitCode;
      std::string outputStart;
      std::string error;
    };
    const Case cases[] = {
        {{"--help"},
         0,
         "Usage: " + program.name + " [--quiet] [--summary [--json]] [directory]\n",
         ""},
        {{"-h"}, 0, "Usage: " + program.name + " [--quiet]", ""},
        {{"--preview", "--help", "x"}, 0, "Usage: " + program.name, ""},
        {{"--version"}, 0, program.version, ""},
        {{"--purge", "--help"},
         255,
         "",
         program.name + ": unknown option '--purge'; see '" + program.name + " --help'\n"},
        {{"--dry-run", "--nothing"},
         255,
         "",
         program.name + ": unknown option '--nothing'; see '" + program.name + " --help'\n"},
        {{"--html"},
         255,
         "",
         program.name + ": option '--html' needs a file name; see '" + program.name + " --help'\n"},
        // A known option after the directory would have become part of the directory's name.
        {{".", "--preview"},
         255,
         "",
         program.name +
             ": option '--preview' stands after the directory; options come before the "
             "directory; see '" +
             program.name + " --help'\n"},
        {{"--quiet", "--as-of", "2027-01-15", "."},
         255,
         "",
         program.name +
             ": option '--as-of' goes with --preview, --html or --check; a run always takes "
             "today's date; see '" +
             program.name + " --help'\n"},
        {{"--check", "--as-of=2027-02-29"},
         255,
         "",
         program.name +
             ": option '--as-of' needs a date from 1980-01-01 to 2107-12-31 as YYYY-MM-DD, not "
             "'2027-02-29'; see '" +
             program.name + " --help'\n"},
        {{"--json", "."},
         255,
         "",
         program.name + ": option '--json' goes with --preview, --html or --summary; see '" +
             program.name + " --help'\n"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.arguments.front());
      const ProgramResult result = runProgram(program.path, c.arguments, dir.path());
      EXPECT_EQ(result.exitCode, c.exitCode);
      EXPECT_TRUE(result.standardOutput.starts_with(c.outputStart)) << result.standardOutput;
      if (c.outputStart.empty()) {
        EXPECT_EQ(result.standardOutput, "");
      }
      EXPECT_EQ(result.standardError, c.error);
      EXPECT_EQ(result.standardOutput.find('\x1b'), std::string::npos);
      EXPECT_TRUE(snapshotTree(dir.path()) == before) << "nothing is read into being or written";
    }
    const ProgramResult version = runProgram(program.path, {"--version"}, dir.path());
    EXPECT_EQ(std::count(version.standardOutput.begin(), version.standardOutput.end(), '\n'), 1);
    const ProgramResult help = runProgram(program.path, {"--help"}, dir.path());
    for (const char* part :
         {"--preview", "--dry-run", "--html FILE", "--version", "KELDRAN.CTL", "255", "-q, --quiet",
          "--summary", "--json", "--as-of DATE", "--check", "-h, --help", "1    warnings"}) {
      EXPECT_NE(help.standardOutput.find(part), std::string::npos) << part;
    }

    // After "--" a word that looks like an option is the directory, upper-cased as ever.
    fs::create_directory(dir / "--PREVIEW");
    dir.write("--PREVIEW/KELDRAN.CTL", "LOGFILE " + (dir / "SUB.LOG").string() + "\r\n");
    const ProgramResult ended = runProgram(program.path, {"--", "--preview"}, dir.path());
    EXPECT_EQ(ended.exitCode, 255);
    EXPECT_NE(ended.standardOutput.find("Nothing to Do? - Check Your Config"), std::string::npos)
        << ended.standardOutput;
    EXPECT_TRUE(dir.has("SUB.LOG")) << "a real run";
  }
}

// A tree whose control file earns every warning, and a purge limit a run would stop on: the
// report's sections in their order, each warning once, and names with control bytes made safe.
TEST(Preview, ReportsEveryWarningAndTheLimitStop) {
  TempDir dir;
  writeSample(dir);
  std::string rules;
  for (int i = 0; i < 28; ++i) rules += "PURGE A1 D1 T1\r\n";
  dir.write("keldran.ctl",
            "\xEF\xBB\xBF; sample\r\n"
            "MAXDIR .\r\n"
            "MAXDIR .\r\n"
            "PURGE A10 D30 t5\r\n"
            "PURGE A65566 D365\r\n"
            "CALLERSBBS\t30\r\n"
            "CALLBAK .\r\n"
            "PURGELIMIT 40\r\n" +
                rules + "PURGE A30 D1\r\n");
  Bytes users = dir.read("user.bbs");
  users[2 * userRecord::size + 3] = '\x1b';  // Bob Brewer, removed by rule 1
  dir.write("user.bbs", users);
  const auto before = snapshotTree(dir.path());
  const ProgramResult preview = runProgram(KELDRAN_PROGRAM, {"--dry-run"}, dir.path());
  EXPECT_TRUE(snapshotTree(dir.path()) == before);
  EXPECT_EQ(preview.exitCode, 255);
  const std::string& out = preview.standardOutput;
  EXPECT_EQ(out.find('\x1b'), std::string::npos);

  size_t at = 0;
  for (const char* heading :
       {"The control file as understood\n", "The BBS files\n", "What would stop the run\n",
        "The users a run would remove\n", "The follow-on work\n", "Totals\n",
        "A run would end with exit code 255\n"}) {
    const size_t found = out.find(std::string("\n") + heading, at);
    ASSERT_NE(found, std::string::npos) << heading << out;
    at = found + 1;
  }
  for (const char* warning :
       {"warning: the line begins with a UTF-8 byte-order mark\n",
        "warning: a second MAXDIR: it takes the place of the first\n",
        "warning: 't' is no parameter letter: only upper-case A, D and T are read\n",
        "warning: level 65566 wraps to level 30\n",
        "warning: the keyword is separated from its value by a tab only\n",
        "warning: unknown keyword CALLBAK; CALLBACK was probably meant\n",
        "warning: only 30 rules are read\n"}) {
    EXPECT_EQ(occurrences(out, warning), 1) << warning;
  }
  EXPECT_NE(out.find("  Purge limit: 40% of the records: a run would stop on it (7 of 14 records "
                     "would go)\n"),
            std::string::npos);
  EXPECT_NE(out.find("  Purge Aborted - Over PurgeLimit (exit 255)\n"
                     "    a run would stop there and remove nobody\n"),
            std::string::npos);
  // "t5" is not read, so rule 1 takes every call count and Dave Driscoll (12 calls) goes too.
  EXPECT_NE(out.find("  would purge 7 of 14 records; 7 kept\n"), std::string::npos);
  EXPECT_NE(out.find("  Bob?Brewer "), std::string::npos);
  EXPECT_NE(out.find("  call-back file          not set\n"), std::string::npos);
}

// The report names a file's host path as the run's line on standard error names it, however
// the command line spells the way there.
TEST(Preview, SpellsAPathAsTheFailureLineDoes) {
  TempDir dir;
  fs::create_directories(dir / "x" / "y");
  fs::create_directories(dir / "x" / "bbs");
  const std::string argument = "x/y/../bbs/./";
  const ProgramResult run = runProgram(KELDRAN_PROGRAM, {argument}, dir.path());
  const std::string stopped = "keldran: Keldran Control File Not Found: ";
  ASSERT_EQ(run.standardError.rfind(stopped, 0), 0u) << run.standardError;
  const std::string path =
      run.standardError.substr(stopped.size(), run.standardError.size() - stopped.size() - 1);
  const ProgramResult preview = runProgram(KELDRAN_PROGRAM, {"--preview", argument}, dir.path());
  EXPECT_NE(preview.standardOutput.find(" = " + path + " (missing)\n"), std::string::npos)
      << path << "\n"
      << preview.standardOutput;
}

// A control file far longer than anyone reads, with a line of 100,000 letters that are no
// parameter letters: the report shows the first 200 non-blank lines and the first 100
// warnings, each line's letters in one warning, and counts the rest; the page lists the same
// warnings and their count.
TEST(Preview, ShowsTheFirstLinesAndWarningsOfALongControlFile) {
  TempDir dir, out;
  writeSample(dir);
  std::string letters;
  for (int i = 0; i < 50000; ++i) letters += "xy";
  std::string control = sampleRules + "PURGE A99 D30 T5 " + letters + "\r\n   \r\n";
  for (int i = 1; i <= 300; ++i) control += "JUNK " + std::to_string(i) + "\r\n";
  dir.write("keldran.ctl", control);
  // Lines 1 to 3 (a note on 3), 4 (its warning), 5 blank, 6 to 305 (a warning each).
  const std::string file = (out / "page.html").string();
  const ProgramResult preview = runProgram(KELDRAN_PROGRAM, {"--html", file, "."}, dir.path());
  ASSERT_EQ(preview.exitCode, 0) << preview.standardError;
  const std::string& report = preview.standardOutput;
  EXPECT_LT(report.size(), 64u * 1024) << "the long line is quoted in full";

  int lines = 0, warnings = 0;
  for (const std::string& line : textLines(report)) {
    if (std::regex_search(line, std::regex("^  line +[0-9]+: "))) ++lines;
    if (line.find("warning: ") != std::string::npos) ++warnings;
  }
  EXPECT_EQ(lines, 200);
  EXPECT_EQ(warnings, 100);
  EXPECT_NE(report.find("  line 201: JUNK 196\n"), std::string::npos);
  EXPECT_NE(report.find("  and 104 more lines\n"), std::string::npos);
  EXPECT_NE(report.find("  line 104: JUNK 99\n            -> ignored\n"
                        "            warning: unknown keyword JUNK\n            and 201 more\n"),
            std::string::npos)
      << report;
  EXPECT_EQ(occurrences(report,
                        "warning: 'x' and 99,999 more letters are no parameter letters: "
                        "only upper-case A, D and T are read\n"),
            1);
  const size_t longLine = report.find("  line   4: PURGE A99 D30 T5 xyxy");
  ASSERT_NE(longLine, std::string::npos);
  EXPECT_LT(report.find('\n', longLine) - longLine, 400u);

  const std::string page = out.readText("page.html");
  EXPECT_LT(page.size(), 256u * 1024);
  EXPECT_EQ(occurrences(page, "<li>line "), 100);
  EXPECT_EQ(occurrences(page, "<li>and 201 more</li>\n"), 1);
}

// ---------------------------------------------------------------- the page

struct PageMark {
  std::string kind;  // "kept", "removed", "exempt", "marked"
  int users = 0;     // how many users the mark stands for
  int rule = 0;      // the rule that removed them
  double x = 0, y = 0;
};

struct PageRegion {
  int rule = 0;
  double left = 0, top = 0, right = 0, bottom = 0;
  bool holds(const PageMark& mark) const {
    return mark.x >= left && mark.x <= right && mark.y >= top && mark.y <= bottom;
  }
};

struct PagePanel {
  std::vector<PageMark> marks;
  std::vector<PageRegion> regions;
};

struct Page {
  std::vector<PagePanel> panels;
  std::string counts;                  // the header's "would remove ..." line, without its markup
  std::multiset<std::string> removed;  // the names in the table of the users a run would remove
};

double attribute(const std::string& element, const std::string& name) {
  const std::regex pattern(" " + name + "=\"(-?[0-9.]+)\"");
  std::smatch found;
  EXPECT_TRUE(std::regex_search(element, found, pattern)) << name << " in " << element;
  return found.empty() ? 0 : std::stod(found[1]);
}

// A polygon's point is the centre of its bounding box.
PageMark polygonCentre(const std::string& element) {
  const std::regex point("(-?[0-9.]+),(-?[0-9.]+)");
  double left = 1e9, right = -1e9, top = 1e9, bottom = -1e9;
  for (std::sregex_iterator at(element.begin(), element.end(), point), end; at != end; ++at) {
    const double x = std::stod((*at)[1]), y = std::stod((*at)[2]);
    left = std::min(left, x), right = std::max(right, x);
    top = std::min(top, y), bottom = std::max(bottom, y);
  }
  return {"", 0, 0, (left + right) / 2, (top + bottom) / 2};
}

Page parsePage(const std::string& html) {
  Page page;
  const std::regex mark("^<(circle|rect|polygon) class=\"user ([a-z]+)\"[^>]*><title>");
  const std::regex byRule("removed by rule ([0-9]+)");
  const std::regex region("^<rect class=\"rule shade[0-9]\"[^>]*><title>rule ([0-9]+): ");
  const std::regex counts("<th>Users</th><td>(.*)</td>");
  const std::regex removedRow("^<tr><td class=\"number\">[0-9]+</td><td>([^<]*)</td>");
  bool inRemovedTable = false;
  std::smatch found;
  for (const std::string& line : textLines(html)) {
    if (line == "<section class=\"panel\">") {
      page.panels.emplace_back();
    } else if (std::regex_search(line, found, mark)) {
      PageMark entry;
      const std::string element = found[1];
      const std::string kind = found[2];
      if (element == "circle") {
        entry.x = attribute(line, "cx"), entry.y = attribute(line, "cy");
      } else if (element == "rect") {
        entry.x = attribute(line, "x") + attribute(line, "width") / 2;
        entry.y = attribute(line, "y") + attribute(line, "height") / 2;
      } else {
        entry = polygonCentre(line.substr(0, line.find(" data-")));
      }
      entry.kind = kind;
      entry.users = static_cast<int>(attribute(line, "data-users"));
      if (std::regex_search(line, found, byRule)) entry.rule = std::stoi(found[1]);
      page.panels.back().marks.push_back(entry);
    } else if (std::regex_search(line, found, region)) {
      PageRegion entry{std::stoi(found[1])};
      entry.left = attribute(line, "x"), entry.top = attribute(line, "y");
      entry.right = entry.left + attribute(line, "width");
      entry.bottom = entry.top + attribute(line, "height");
      page.panels.back().regions.push_back(entry);
    } else if (std::regex_search(line, found, counts)) {
      page.counts = std::regex_replace(std::string(found[1]), std::regex("</?strong>"), "");
    } else if (line.starts_with("<table class=\"users ")) {
      inRemovedTable = line == "<table class=\"users removed-users\">";
    } else if (inRemovedTable && std::regex_search(line, found, removedRow)) {
      page.removed.insert(found[1]);
    }
  }
  return page;
}

// The sample with a mark of every kind, two rules on level 10 (Dave Driscoll, 12 calls and 90
// days, falls to the second) and an exempt user whose last call is no valid day.
void writeEveryMark(const TempDir& dir) {
  writeSample(dir);
  dir.write("keldran.ctl", dir.readText("keldran.ctl") + "PURGE A10 D60 T20\r\n");
  Bytes users = dir.read("user.bbs");
  const std::span<uint8_t> hank = std::span(users).subspan(8 * userRecord::size, userRecord::size);
  ASSERT_EQ(userRecord::name(hank), "Hank Holloway");
  ASSERT_EQ(userRecord::userState(hank), userRecord::alwaysKeep);
  putU16(hank, userRecord::lastCallOffset, (46 << 9) | (13 << 5) | 1);  // month 13 of 2026
  dir.write("user.bbs", users);
}

// The page names in its table whom a real run on a copy removes, with the counts of the text
// report; its marks stand for every user, each removed one inside its rule's region and each kept
// one outside them all; and writing it changes nothing in the tree.
TEST(PreviewPage, ShowsWhomTheRunRemovesAndWhere) {
  const Tree pageTrees[] = {{"sample", [](const TempDir& dir) { writeSample(dir); }},
                            {"every kind of mark", writeEveryMark}};
  for (const Tree& tree : pageTrees) {
    for (const char* program : {KELDRAN_PROGRAM, KELDRANP_PROGRAM}) {
      SCOPED_TRACE(std::string(tree.label) + ", " + program);
      TempDir previewed, ran, out;
      tree.make(previewed);
      tree.make(ran);
      const auto before = snapshotTree(previewed.path());
      const std::string file = (out / "Preview Page.HTML").string();
      const ProgramResult preview = runProgram(program, {"--html", file, "."}, previewed.path());
      ASSERT_EQ(preview.exitCode, 0) << preview.standardError;
      EXPECT_EQ(preview.standardError, "");
      EXPECT_TRUE(snapshotTree(previewed.path()) == before) << "the preview changed the tree";
      EXPECT_EQ(out.entries(), std::vector<std::string>{"Preview Page.HTML"});
      EXPECT_TRUE(hasNewFileRights(file)) << "the page has the rights of a new file";
      ASSERT_EQ(runProgram(program, {"."}, ran.path()).exitCode, 0);

      const Page page = parsePage(out.readText("Preview Page.HTML"));
      const std::multiset<std::string> all = userNames(before.at("user.bbs").bytes);
      const std::multiset<std::string> left = userNames(ran.read("user.bbs"));
      EXPECT_EQ(page.removed, minus(all, left));

      std::map<std::string, int> usersOfKind;
      for (const PagePanel& panel : page.panels) {
        for (const PageMark& mark : panel.marks) {
          usersOfKind[mark.kind] += mark.users;
          if (mark.kind == "removed") {
            const auto region = std::find_if(
                panel.regions.begin(), panel.regions.end(),
                [&](const PageRegion& r) { return r.rule == mark.rule && r.holds(mark); });
            EXPECT_NE(region, panel.regions.end()) << "a mark outside rule " << mark.rule;
          } else if (mark.kind == "kept") {
            for (const PageRegion& r : panel.regions) {
              EXPECT_FALSE(r.holds(mark)) << "a kept mark inside rule " << r.rule;
            }
          }
        }
      }
      if (std::string_view(tree.label) == "every kind of mark") {
        EXPECT_EQ(usersOfKind.size(), 4u);
      }
      EXPECT_EQ(static_cast<size_t>(usersOfKind["removed"] + usersOfKind["marked"]),
                page.removed.size());
      EXPECT_EQ(static_cast<size_t>(usersOfKind["kept"] + usersOfKind["exempt"]), left.size());

      const Report report = parseReport(preview.standardOutput);
      const std::string removedText = std::to_string(report.removed.size());
      const std::regex reportCounts("would purge ([0-9]+) of ([0-9]+) records; ([0-9]+) kept");
      std::smatch counts;
      ASSERT_TRUE(std::regex_search(preview.standardOutput, counts, reportCounts));
      EXPECT_TRUE(page.counts.starts_with("would remove " + counts[1].str() + " of " +
                                          counts[2].str() + "; kept " + counts[3].str() + ";"))
          << page.counts;
      EXPECT_EQ(counts[1].str(), removedText);
    }
  }
}

// What would stop a run stands once, in a box of its own before the facts, though the preview
// meets it twice (before the purge and before the follow-on work) and the report says so; the
// warnings list only the control file's.
TEST(PreviewPage, ShowsWhatWouldStopTheRunOnceAtTheTop) {
  TempDir dir, out;
  writeSample(dir);
  dir.write("ACTIVE1.BBS", "");
  const std::string file = (out / "page.html").string();
  const ProgramResult preview = runProgram(KELDRAN_PROGRAM, {"--html", file, "."}, dir.path());
  EXPECT_EQ(preview.exitCode, 5) << preview.standardError;
  EXPECT_EQ(occurrences(preview.standardOutput, "  Active File Found - Purge Later (exit 5)\n"), 2);
  const std::string page = out.readText("page.html");
  EXPECT_EQ(occurrences(page, "Active File Found"), 1);
  const size_t box = page.find(
      "<section class=\"stops\">\n<h2>A run would stop</h2>\n<ul>\n<li><strong>Active File "
      "Found - Purge Later</strong> (exit 5): a run would stop here and remove nobody</li>\n"
      "</ul>\n</section>\n");
  ASSERT_NE(box, std::string::npos) << page;
  EXPECT_LT(box, page.find("<table class=\"facts\">"));
  // The marker is named among the warnings, as on standard error; a rule without a call limit
  // is only a note of the report.
  const std::string marker = (dir / "ACTIVE1.BBS").string();
  EXPECT_NE(page.find("<li>" + marker +
                      ": an active-node marker, left less than a minute ago: "
                      "a node is running, or a node that crashed left it</li>"),
            std::string::npos);
  EXPECT_EQ(preview.standardError, "keldran: warning: " + marker +
                                       ": an active-node marker, left less than a minute ago: a "
                                       "node is running, or a node that crashed left it\n");
  EXPECT_EQ(page.find("no call limit:"), std::string::npos);
  EXPECT_NE(preview.standardOutput.find("            note: no call limit: the rule takes every "
                                        "call count below 32,500\n"),
            std::string::npos);
}

// A journal that cannot be read stops a run for repair: the report, the page, the JSON document
// and the check each name that stop and the journal once.
TEST(Preview, SaysThatAnUnreadableJournalStopsTheRun) {
  TempDir dir, out;
  writeSample(dir);
  dir.write("KELDRAN.JNL", "not a journal of this program's");
  const std::string file = (out / "page.html").string();
  const std::string journal = (dir / "KELDRAN.JNL").string();
  const ProgramResult page = runProgram(KELDRAN_PROGRAM, {"--html", file, "."}, dir.path());
  EXPECT_EQ(page.exitCode, 255) << page.standardError;
  EXPECT_NE(page.standardOutput.find("  Interrupted Run Needs Repair (exit 255)\n"
                                     "    a run would stop there and remove nobody\n"),
            std::string::npos)
      << page.standardOutput;
  EXPECT_NE(page.standardOutput.find("Interrupted Run Needs Repair: " + journal), std::string::npos)
      << page.standardOutput;
  EXPECT_EQ(occurrences(out.readText("page.html"), "Interrupted Run Needs Repair"), 1);
  const ProgramResult json = runProgram(KELDRAN_PROGRAM, {"--preview", "--json", "."}, dir.path());
  EXPECT_NE(json.standardOutput.find("\"Interrupted Run Needs Repair\""), std::string::npos)
      << json.standardOutput;
  const ProgramResult check = runProgram(KELDRAN_PROGRAM, {"--check", "."}, dir.path());
  EXPECT_EQ(check.exitCode, 255);
  EXPECT_EQ(occurrences(check.standardOutput, journal), 1) << check.standardOutput;
}

// The page never lands on a file the run reads, writes, creates or deletes, under any spelling or
// name of it, nor on the name of an active-node marker, nor over a file that is no page: the report
// is still written, then one line says why, with exit code 255, and nothing changes. An empty
// file and a page of the other program are replaced.
TEST(PreviewPage, NeverLandsOnAFileTheRunUsesNorOverOneThatIsNoPage) {
  struct Case {
    std::string file;  // in the tree, or in the folder `out` with "{out}/"
    // Prepares the case; `other` is the program that does not write the page.
    std::function<void(const TempDir& tree, const TempDir& out, const char* other)> prepare;
    std::string why;  // after the name; empty: the page is written
  };
  const auto nothing = [](const TempDir&, const TempDir&, const char*) {};
  const std::string used = "is a file the run uses";
  const std::vector<Case> cases = {
      {"user.bbs", nothing, used},
      {"USER.EXT", nothing, used},  // another spelling of user.ext
      {"keldran.ctl", nothing, used},
      {"max.prm", nothing, used},
      {"max.log", nothing, used},
      {"callers.bbs", nothing, used},
      {"callback.dat", nothing, used},
      {"msg/general/lastread.bbs", nothing, used},
      {"olr/dats/0000000b.dat", nothing, used},  // deleted by the run
      {"user.$$$", nothing, used},               // made and renamed by the run
      {"USER.BAK", nothing, used},               // made by the run
      {"Active7.bbs", nothing, used},            // the name of an active-node marker
      {"{out}/users",
       [](const TempDir& tree, const TempDir& out, const char*) {
         fs::create_hard_link(tree / "user.bbs", out / "users");
       },
       used},
      {"{out}/notes.txt",
       [](const TempDir&, const TempDir& out, const char*) {
         out.write("notes.txt", "a sysop's notes");
       },
       "exists and is not a page written by {program}"},
      {"{out}/short.html",
       [](const TempDir&, const TempDir& out, const char*) {
         out.write("short.html", pageBeginning.substr(0, pageBeginning.size() - 1));
       },
       "exists and is not a page written by {program}"},
      {"{out}/empty.html",
       [](const TempDir&, const TempDir& out, const char*) { out.write("empty.html", ""); }, ""},
      {"{out}/page.html",
       [](const TempDir& tree, const TempDir& out, const char* other) {
         const ProgramResult made =
             runProgram(other, {"--html", (out / "page.html").string(), "."}, tree.path());
         ASSERT_EQ(made.exitCode, 0) << made.standardError;
       },
       ""},
  };
  const auto replaced = [](std::string text, const std::string& mark, const std::string& by) {
    if (const size_t at = text.find(mark); at != std::string::npos)
      text.replace(at, mark.size(), by);
    return text;
  };
  for (const auto& [program, other] : {std::pair{KELDRAN_PROGRAM, KELDRANP_PROGRAM},
                                       std::pair{KELDRANP_PROGRAM, KELDRAN_PROGRAM}}) {
    const std::string name = fs::path(program).stem().string();
    for (const Case& c : cases) {
      SCOPED_TRACE(c.file + ", " + name);
      TempDir tree, out;
      writeSample(tree);
      c.prepare(tree, out, other);
      const std::string file = replaced(c.file, "{out}/", (out / "").string());
      const auto treeBefore = snapshotTree(tree.path());
      const auto outBefore = snapshotTree(out.path());
      const ProgramResult result = runProgram(program, {"--html", file, "."}, tree.path());
      EXPECT_NE(result.standardOutput.find("would purge 6 of 14 records"), std::string::npos);
      EXPECT_TRUE(snapshotTree(tree.path()) == treeBefore) << "the tree changed";
      if (c.why.empty()) {
        EXPECT_EQ(result.exitCode, 0) << result.standardError;
        EXPECT_EQ(result.standardError, "");
        EXPECT_TRUE(out.readText(fs::path(file).filename().string()).starts_with(pageBeginning));
        continue;
      }
      EXPECT_EQ(result.exitCode, 255);
      EXPECT_EQ(result.standardError, name + ": the page was not written: " + file + ": " +
                                          replaced(c.why, "{program}", name) + "\n");
      EXPECT_TRUE(snapshotTree(out.path()) == outBefore) << "the page's folder changed";
    }
  }
}

}  // namespace
}  // namespace keldran::testing
