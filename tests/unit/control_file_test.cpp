/*
 * Feeds small control files to readControlFile and checks what comes back: the settings, the
 * warnings and line notes, the screen output and the failure message. The fixture holds one
 * temporary directory, one host and one run state, and its read() writes the text and runs the
 * reader on it. Purge rules add up when the same settings are read into twice, so tests that count
 * rules per case build a fresh RunState, while values that are simply overwritten are checked on
 * the shared one. The helpers for values, rule parameters and numbers are called directly, without
 * a file.
 */
#include "config/control_file.h"

#include <gtest/gtest.h>

#include "config/number_text.h"
#include "io/failure.h"
#include "io/text.h"
#include "run/status.h"
#include "run/step.h"
#include "tests/support/test_support.h"

namespace keldran {
namespace {

using testing::TempDir;
using testing::TestHost;

class ControlFile : public ::testing::Test {
 protected:
  // Reads `contents` as KELDRAN.CTL from the directory named as the command line delivers it.
  bool read(std::string_view contents) {
    // The name is the same on every call, so a second read() in one test replaces the text, while
    // state still holds what the first read left in it.
    dir.write("KELDRAN.CTL", contents);
    // The path goes in upper-cased, so the reader has to find the directory even where its letters
    // differ in case from those on disk.
    return readControlFile(state.run, state.settings, upperCase(dir.path().string())) ==
           StepEnd::ok;
  }

  TempDir dir;
  TestHost t;
  // Built from t.host(), so t must stay declared above it: members are initialised in the order of
  // their declaration.
  RunState state{t.host()};
};

TEST_F(ControlFile, EmptyFileAndCommentsGiveNoRule) {
  EXPECT_TRUE(read(""));
  EXPECT_EQ(state.settings.purgeRuleCount, 0);
  // A bare PURGE is skipped, unlike "PURGE A10", which has a value but no days and stops the
  // reading. The unknown word "xx" does not stop it either, and a semicolon after leading blanks
  // still starts a comment.
  EXPECT_TRUE(read("; a comment\r\n   ; another PURGE A10 D30\r\nxx\r\nPURGE\r\n"));
  EXPECT_EQ(state.settings.purgeRuleCount, 0);
}

TEST_F(ControlFile, PurgeRulesFromTheirParameters) {
  struct Case {
    const char* line;
    PurgeRule rule;
  };
  // The order of the parameters does not matter. The level is cut to 16 unsigned bits, so -1
  // becomes 65535 and 70000 becomes 70000 - 65536 = 4464. A missing, zero or negative T gives
  // 32500, the value for no call limit. A number ends at its first non-digit, so "D3.7" is 3 days.
  const Case cases[] = {
      {"purge A10 D30", {10, 30, 32500}},
      {"PURGE A100 D30 T5", {100, 30, 5}},
      {"PURGE D30 A100 T5", {100, 30, 5}},
      {"PURGE T5 A100 D30", {100, 30, 5}},
      {"PURGE A10 D30 T0", {10, 30, 32500}},
      {"PURGE A10 D30 T-4", {10, 30, 32500}},
      {"PURGE A-1 D30", {65535, 30, 32500}},
      {"PURGE A70000 D30", {4464, 30, 32500}},
      {"PURGE D90", {0, 90, 32500}},
      {"PURGE A 30 D90", {0, 90, 32500}},  // the number must follow the letter directly
      {"  PURGE   A10 D30 ;", {10, 30, 32500}},
      {"PURGE A12abc D3.7", {12, 3, 32500}},
  };
  for (const Case& c : cases) {
    TestHost host;
    // Rules are appended to the settings, so each case needs its own state for its rule to be
    // number 0 and the count to be 1.
    RunState fresh(host.host());
    dir.write("KELDRAN.CTL", std::string(c.line) + "\r\n");
    ASSERT_EQ(readControlFile(fresh.run, fresh.settings, dir.path().string()), StepEnd::ok)
        << c.line;
    ASSERT_EQ(fresh.settings.purgeRuleCount, 1) << c.line;
    EXPECT_EQ(fresh.settings.purgeRules[0].accessLevel, c.rule.accessLevel) << c.line;
    EXPECT_EQ(fresh.settings.purgeRules[0].daysLapsed, c.rule.daysLapsed) << c.line;
    EXPECT_EQ(fresh.settings.purgeRules[0].callLimit, c.rule.callLimit) << c.line;
  }
}

TEST_F(ControlFile, RuleWithoutUsableDaysStopsReading) {
  // Parameter letters count in upper case only, so "d30" is the same as no days at all. Zero and
  // negative days are refused with the same message as missing ones.
  for (const char* line : {"PURGE a10 d30", "PURGE A10 D0", "PURGE A10", "PURGE A10 D-3"}) {
    TestHost host;
    RunState fresh(host.host());
    // The log is set by hand because the control file here has no LOGFILE line, and the message is
    // expected in it further down.
    fresh.settings.logFile = (dir / "LOG.TXT").string();
    // The second line is a probe: had the reading gone on past the bad rule, callerLogDays would
    // be 30 and not 0.
    dir.write("KELDRAN.CTL", std::string(line) + "\r\nCALLERSBBS 30\r\n");
    EXPECT_NE(readControlFile(fresh.run, fresh.settings, dir.path().string()), StepEnd::ok) << line;
    EXPECT_EQ(fresh.settings.callerLogDays, 0) << "lines after the bad rule are not read";
    // The status line shows the first 46 characters.
    EXPECT_EQ(host.console.rowText(6).substr(6, 47),
              "Missing DaysLapsed Parameter 'D#' in KELDRAN.C ");
    EXPECT_EQ(host.console.bellCount(), 1);
    // A missing D parameter ends the step with a message on the screen and in the log, but it is
    // not a program error. A number out of range is one, as NumberTooLargeFailsAtTheReader shows.
    EXPECT_TRUE(failureMessage(fresh.run).empty());
    // The log line holds the whole file name, which the status line cuts off after "KELDRAN.C".
    EXPECT_NE(dir.readText("LOG.TXT").find("KELD Missing DaysLapsed Parameter 'D#' in KELDRAN.CTL"),
              std::string::npos);
  }
}

TEST_F(ControlFile, NumberTooLargeFailsAtTheReader) {
  // Days must fit a signed 16-bit number, so 40000 is above the limit of 32767 and fails with code
  // 6. A level that is too large wraps instead, as "A70000" does in the rule table.
  EXPECT_FALSE(read("PURGE A10 D40000\r\n"));
  EXPECT_EQ(failureMessage(state.run), "Program Error #D2001:0006");
  TestHost host;
  RunState fresh(host.host());
  dir.write("KELDRAN.CTL", "CALLERSBBS 99999\r\n");
  EXPECT_NE(readControlFile(fresh.run, fresh.settings, dir.path().string()), StepEnd::ok);
  EXPECT_EQ(failureMessage(fresh.run), "Program Error #D2001:0006");
}

TEST_F(ControlFile, ThirtyRulesAtMost) {
  std::string contents;
  // Rule i has level i, so the level of a stored rule tells which line it came from.
  for (int i = 1; i <= 32; ++i) contents += "PURGE A" + std::to_string(i) + " D10\r\n";
  // Were this line parsed as a rule, its missing days would stop the reading. That read() still
  // succeeds shows that the limit of 30 is applied before the parameters are checked.
  contents += "PURGE A99\r\n";  // beyond the 30th: ignored, even without days
  EXPECT_TRUE(read(contents));
  EXPECT_EQ(state.settings.purgeRuleCount, 30);
  // Index 29 holds level 30, so the first thirty rules are kept and the last two do not push out
  // earlier ones.
  EXPECT_EQ(state.settings.purgeRules[29].accessLevel, 30);
}

TEST_F(ControlFile, MaxDirForms) {
  struct Case {
    const char* value;
    const char* maxDir;
    const char* prmPath;
  };
  // A final MAX.PRM is taken off only when it is in upper case; "c:\max\max.prm" is therefore read
  // as a directory and gets a second MAX.PRM behind it. A backslash is added unless the value
  // already ends in a separator, which turns an empty value into "\".
  const Case cases[] = {
      {"C:\\MAX", "C:\\MAX\\", "C:\\MAX\\MAX.PRM"},
      {"C:\\MAX\\", "C:\\MAX\\", "C:\\MAX\\MAX.PRM"},
      {"C:\\MAX\\MAX.PRM", "C:\\MAX\\", "C:\\MAX\\MAX.PRM"},
      {"c:\\max\\max.prm", "c:\\max\\max.prm\\", "c:\\max\\max.prm\\MAX.PRM"},
      {"", "\\", "\\MAX.PRM"},
      {"C:\\MAX ;", "C:\\MAX\\", "C:\\MAX\\MAX.PRM"},
      // On this host "/" separates as well.
      {"/srv/max", "/srv/max\\", "/srv/max\\MAX.PRM"},
      {"/srv/max/", "/srv/max/", "/srv/max/MAX.PRM"},
      {"/srv/max/MAX.PRM", "/srv/max/", "/srv/max/MAX.PRM"},
  };
  for (const Case& c : cases) {
    // Both fields are set anew by each MAXDIR line, so the cases can share one state without
    // leftovers from the case before.
    EXPECT_TRUE(read(std::string("MAXDIR ") + c.value + "\r\n")) << c.value;
    EXPECT_EQ(state.settings.maxDir, c.maxDir) << c.value;
    EXPECT_EQ(state.settings.prmPath, c.prmPath) << c.value;
  }
}

TEST_F(ControlFile, SettingsAndTheirSwitches) {
  EXPECT_TRUE(
      read("LOGFILE C:\\MAX\\MAX.LOG;\r\n"
           "LOGFILE C:\\MAX\\KELD.LOG ;\r\n"
           "LOGSTYLE\r\n"
           "CALLERSBBS 30;\r\n"
           "CALLBACK\tC:\\MAX\r\n"
           "CALLBACK C:\\MAX\\CB\r\n"
           "SAVEPRGRECORDS yes\r\n"
           "unknown keyword\r\n"));
  // The later LOGFILE line wins, and its final semicolon is dropped together with the blank before
  // it.
  EXPECT_EQ(state.settings.logFile, "C:\\MAX\\KELD.LOG");
  EXPECT_EQ(state.settings.logStyle, LogStyle::standard) << "LOGSTYLE alone has no space";
  EXPECT_EQ(state.settings.callerLogDays, 30);
  EXPECT_EQ(state.settings.callbackDir, "C:\\MAX\\CB") << "a tab is no separator";
  // Only a value beginning with an upper-case Y switches saving on, so "yes" leaves it off.
  EXPECT_FALSE(state.settings.savePurgedRecords);
  // Keywords are matched in any letter case, but values are not. The closing "No" comes after a
  // "Yes" to show that no later line can switch saving off again.
  EXPECT_TRUE(read("LOGSTYLE N\r\nsaveprgrecords Yes\r\nSAVEPRGRECORDS No\r\n"));
  EXPECT_EQ(state.settings.logStyle, LogStyle::shortLines);
  EXPECT_TRUE(state.settings.savePurgedRecords) << "only switches on";
  EXPECT_TRUE(state.settings.keepUndoData) << "no UNDO line keeps it";
}

// UNDO N turns the undo data off, UNDO Y keeps it; the last line stands, and a value that is
// neither keeps it with a warning on its line.
TEST_F(ControlFile, UndoTakesYOrN) {
  const struct {
    const char* value;
    bool kept;
    const char* warning;
  } cases[] = {{"N", false, nullptr},
               {"No;", false, nullptr},
               {"Y", true, nullptr},
               {"no", true, "'no' keeps it"},
               {"0", true, "'0' keeps it"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    RunState fresh(t.host());
    // read() works on the shared state, so the settings go back to their defaults and the warnings
    // are emptied before each case. Otherwise warnings of earlier cases would be counted again.
    state.settings = fresh.settings;
    state.run.warnings = {};
    // The leading "UNDO N" turns the undo data off first, so a kept result proves that the second
    // line turned it back on and is not just the default.
    EXPECT_TRUE(read(std::string("UNDO N\r\nUNDO ") + c.value + "\r\n"));
    EXPECT_EQ(state.settings.keepUndoData, c.kept);
    if (c.warning == nullptr) {
      EXPECT_TRUE(state.run.warnings.kept.empty());
    } else {
      ASSERT_EQ(state.run.warnings.kept.size(), 1u);
      EXPECT_EQ(state.run.warnings.kept[0].controlLine, 2);
      EXPECT_EQ(state.run.warnings.kept[0].text,
                "only a value that begins with an upper-case N turns the undo data off; " +
                    std::string(c.warning));
    }
  }
}

TEST_F(ControlFile, HostLineEndsReadAsLines) {
  std::string withNul("CALLERSBBS 7\r");
  // The NUL is added by itself because a string built from a literal would end at it. It sits
  // between the carriage return and the line feed and must spoil neither the 7 before it nor the
  // PURGE after it. That last line has no line end and is still read.
  withNul.push_back('\0');
  withNul += "\nPURGE A1 D2";
  EXPECT_TRUE(read(withNul));
  EXPECT_EQ(state.settings.callerLogDays, 7);
  EXPECT_EQ(state.settings.purgeRuleCount, 1);
  EXPECT_TRUE(read("CALLERSBBS 9\nPURGE A1 D2\n"));
  EXPECT_EQ(state.settings.callerLogDays, 9);
  // The count is 2 because this read adds its rule to the one from the read before; callerLogDays
  // is just overwritten.
  EXPECT_EQ(state.settings.purgeRuleCount, 2);
}

TEST_F(ControlFile, MissingFileWritesTheUsageText) {
  showStatus(state.run, "Reading Control & PRM Files");
  // Nothing has been written to the directory, so there is no control file to find. The step then
  // ends with the usage text and one bell, and without a program error.
  EXPECT_NE(readControlFile(state.run, state.settings, upperCase(dir.path().string())),
            StepEnd::ok);
  EXPECT_TRUE(failureMessage(state.run).empty());
  EXPECT_EQ(t.console.rowText(9).substr(0, 30), "  USAGE: KELDRAN <drive:path> ");
  const std::string where = "  Where <drive:\\path> is the full path to the KELDRAN.CTL file. ";
  EXPECT_EQ(t.console.rowText(10).substr(0, where.size()), where);
  // Column 3 lies in the word USAGE and column 10 in KELDRAN, so these two checks show that the
  // colour changes within the line.
  EXPECT_EQ(t.console.cell(9, 3).foreground, colour::brightGreen);
  EXPECT_EQ(t.console.cell(9, 10).foreground, colour::brightWhite);
  EXPECT_EQ(t.console.cell(10, 3).foreground, colour::brightCyan);
  EXPECT_EQ(t.console.cell(10, 3).background, colour::black);
  EXPECT_EQ(t.console.bellCount(), 1);
}

TEST_F(ControlFile, ArgumentNamesTheDirectoryOrTheFileItself) {
  dir.write("keldran.ctl", "PURGE A1 D1\r\n");
  // Here KELDRAN.CTL is itself a directory with a file of the same name in it, so an argument
  // ending in that name can mean either.
  dir.write("Sub/KELDRAN.CTL/KELDRAN.CTL", "PURGE A2 D2\r\n");
  dir.write("OTHER.CTL", "PURGE A3 D3\r\n");
  const std::string root = dir.path().string();
  struct Case {
    std::string argument;
    std::string controlFile;  // as the run looks for it; empty when it is not found
  };
  // The stored path keeps the spelling of the argument, not that of the disk: "Keldran.Ctl" stays
  // so although the file is "keldran.ctl". A directory without a final separator gets a backslash
  // before the file name.
  const Case cases[] = {
      {root + "\\", root + "\\KELDRAN.CTL"},
      {root + "/KELDRAN.CTL", root + "/KELDRAN.CTL"},
      {root + "\\keldran.ctl", root + "\\keldran.ctl"},
      {root + "/Keldran.Ctl", root + "/Keldran.Ctl"},
      // A directory of that name is a directory; another file name is not the control file.
      {root + "/SUB/KELDRAN.CTL", root + "/SUB/KELDRAN.CTL\\KELDRAN.CTL"},
      {root + "/OTHER.CTL", ""},
  };
  for (const Case& c : cases) {
    RunState fresh(t.host());
    EXPECT_EQ(readControlFile(fresh.run, fresh.settings, c.argument) == StepEnd::ok,
              !c.controlFile.empty())
        << c.argument;
    if (!c.controlFile.empty()) {
      EXPECT_EQ(fresh.settings.controlFile, c.controlFile);
    }
    // OTHER.CTL holds a valid rule, so a count of 0 shows that it was not read.
    EXPECT_EQ(fresh.settings.purgeRuleCount, c.controlFile.empty() ? 0 : 1) << c.argument;
  }
}

TEST(CleanValue, OnlyAFinalSemicolonGoes) {
  EXPECT_EQ(cleanValue("C:\\MAX\\ ;"), "C:\\MAX\\");
  EXPECT_EQ(cleanValue("30;"), "30");
  EXPECT_EQ(cleanValue("a;b"), "a;b");
  // One semicolon goes per call, so "a;;" keeps its first.
  EXPECT_EQ(cleanValue("a;;"), "a;");
  EXPECT_EQ(cleanValue(";"), "");
  EXPECT_EQ(cleanValue("plain"), "plain");
}

TEST(RuleParameter, FindsTheLetterAnywhereAndGrowsTheValue) {
  std::string value = "A30 D90 T10";
  EXPECT_EQ(ruleParameter(value, 'D'), "90");
  // The string is passed by reference and comes back with a blank at its end, so a caller that
  // uses it again sees the longer text.
  EXPECT_EQ(value, "A30 D90 T10 ");
  EXPECT_EQ(ruleParameter(value, 'T'), "10");
  EXPECT_EQ(ruleParameter(value, 'X'), "");
  std::string inWord = "BAD30 A5";
  // The first A wins even inside a word: in "BAD30" it is the second letter, and what follows up
  // to the blank is "D30". The later "A5" is never reached.
  EXPECT_EQ(ruleParameter(inWord, 'A'), "D30");
}

TEST(ReadNumber, DigitsSignsAndLimits) {
  EXPECT_EQ(readInt16(""), 0);
  // Leading blanks, tabs and line feeds are skipped, and reading stops at the first character that
  // is no digit. Text without digits gives 0 and no failure.
  EXPECT_EQ(readInt16(" \t\n-12x"), -12);
  EXPECT_EQ(readInt16("+7"), 7);
  EXPECT_EQ(readInt16("32767"), 32767);
  EXPECT_EQ(readInt16("-32768"), -32768);
  EXPECT_EQ(readInt32("-2147483647"), -2147483647);
  for (auto text : {"32768", "-32769", "99999999999999999999"}) {
    try {
      // The next line is reached only if nothing was thrown. A try block is used because the error
      // code is checked as well as the type.
      readInt16(text);
      ADD_FAILURE() << text;
    } catch (const StepFailure& failure) {
      EXPECT_EQ(failure.errorCode, 6);
    }
  }
  // The two widths differ at the lower end: -32768 is accepted in 16 bits, but -2147483648 is
  // refused in 32.
  EXPECT_THROW(readInt32("2147483648"), StepFailure);
  EXPECT_THROW(readInt32("-2147483648"), StepFailure);  // a magnitude of 2^31 fails
}

TEST_F(ControlFile, PurgeLimitTakesOneToThreeDigitsFromOneToHundred) {
  struct Case {
    const char* value;
    int limit;  // 0: the reader fails with code 6 at 2001
  };
  // The count of digits matters as well as the value: "050;" is three digits once the semicolon is
  // gone and gives 50, while "0050" has four and fails. Signs, fractions and a percent sign fail
  // too, and so does an empty value.
  const Case cases[] = {{"1", 1},    {"50", 50}, {"100", 100}, {"050;", 50}, {"0", 0}, {"150", 0},
                        {"12.5", 0}, {"50%", 0}, {"-5", 0},    {"0050", 0},  {"", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    TestHost host;
    RunState fresh(host.host());
    dir.write("KELDRAN.CTL", std::string("PURGE A10 D30\r\nPURGELIMIT ") + c.value + "\r\n");
    const bool read =
        readControlFile(fresh.run, fresh.settings, dir.path().string()) == StepEnd::ok;
    EXPECT_EQ(read, c.limit != 0);
    // A failed read leaves the limit at 0, which is also the table's mark for failure, so one
    // comparison serves both outcomes.
    EXPECT_EQ(fresh.settings.purgeLimit, c.limit);
    EXPECT_EQ(failureMessage(fresh.run), c.limit != 0 ? "" : "Program Error #D2001:0006");
  }
}

// Every line is noted with what it became; the lines that are ignored or probably not meant as
// read carry a warning of the run, naming the control file and the line, a rule without a call
// limit a note, and the reading itself stays as it was.
TEST_F(ControlFile, LinesAreNotedWithWhatTheyBecameAndWarnings) {
  std::string rules;
  for (int i = 0; i < 27; ++i) rules += "PURGE A1 D1 T1\r\n";
  ASSERT_TRUE(
      read("\xEF\xBB\xBFMAXDIR /a\r\n"
           "; comment\r\n"
           "MAXDIR /b\r\n"
           "MAXDIR /c\r\n"
           "PURGE A10 D30 t5\r\n"
           "PURGE A70000 D30 T3\r\n"
           "LOGFILE\t/x/log\r\n"
           "PURGE\tA10 D30\r\n"
           "CALLBAK /x\r\n"
           "LOGSTYLE\r\n"
           "PURGELIMIT 40\r\n"
           "PURGELIMT 50\r\n"
           "CALLERSBBS thirty\r\n"
           "SAVEPRGRECORDS yes\r\n"
           "SAVEPRGRECORDS N\r\n"
           "SAVEPRGRECORDS Y\r\n"
           "SAVEPRGRECORDS no\r\n"
           "PURGE Ax D9 Tfive\r\n" +
           rules + "PURGE A2 D2 T2\r\n"));
  EXPECT_EQ(state.settings.maxDir, "/c\\");
  EXPECT_EQ(state.settings.purgeRuleCount, 30);
  EXPECT_EQ(state.settings.purgeRules[0].callLimit, 32500);
  EXPECT_EQ(state.settings.purgeRules[1].accessLevel, 4464);
  EXPECT_EQ(state.settings.logFile, "");
  EXPECT_EQ(state.settings.logStyle, LogStyle::standard);
  EXPECT_EQ(state.settings.purgeLimit, 40);
  EXPECT_EQ(state.settings.callerLogDays, 0);
  EXPECT_TRUE(state.settings.savePurgedRecords);

  auto note = [&](int line) -> const ControlLineNote& {
    for (const ControlLineNote& n : state.settings.controlFileNotes.lines) {
      if (n.lineNumber == line) return n;
    }
    // The lambda returns a reference, so the fallback is static: it must outlive the call for the
    // caller to read its text after a failed search.
    static const ControlLineNote none;
    ADD_FAILURE() << "no note for line " << line;
    return none;
  };
  // Warnings name the control file by its host path, while the settings keep the path as the run
  // looks for it, so it is converted before the comparison.
  const std::string controlFile = t.files->hostPath(state.settings.controlFile);
  auto warnings = [&](int line) {
    std::vector<std::string> texts;
    for (const RunWarning& w : state.run.warnings.kept) {
      EXPECT_EQ(w.file, controlFile);
      if (w.controlLine == line) texts.push_back(w.text);
    }
    return texts;
  };
  auto notes = [&](int line) {
    std::vector<std::string> texts;
    for (const ControlNote& n : state.settings.controlFileNotes.notes) {
      if (n.lineNumber == line) texts.push_back(n.text);
    }
    return texts;
  };
  struct Case {
    int line;
    std::string understood;
    std::vector<std::string> warnings;
    std::vector<std::string> notes = {};
  };
  const std::vector<std::string> noLimit = {
      "no call limit: the rule takes every call count below 32,500"};
  const Case cases[] = {
      {1, "ignored", {"the line begins with a UTF-8 byte-order mark"}},
      {2, "comment", {}},
      {3, "BBS directory /b\\, parameter file /b\\MAX.PRM", {}},
      {4,
       "BBS directory /c\\, parameter file /c\\MAX.PRM",
       {"a second MAXDIR: it takes the place of the first"}},
      {5,
       "rule 1: level 10, 30 days or more, no call limit (below 32,500 calls)",
       {"'t' is no parameter letter: only upper-case A, D and T are read"},
       noLimit},
      {6,
       "rule 2: level 4464, 30 days or more, fewer than 3 calls",
       {"level 70000 wraps to level 4464"}},
      {7, "ignored", {"the keyword is separated from its value by a tab only"}},
      {8, "ignored", {"the keyword is separated from its value by a tab only"}},
      {9, "ignored", {"unknown keyword CALLBAK; CALLBACK was probably meant"}},
      {10, "ignored", {"a keyword without a value"}},
      {11, "purge limit 40% of the records", {}},
      {12, "ignored", {"unknown keyword PURGELIMT; PURGELIMIT was probably meant"}},
      {13,
       "caller log left alone",
       {"'thirty' has no digits: it is read as 0, and the caller log is left alone"}},
      {14,
       "removed records are not saved",
       {"only a value that begins with an upper-case Y saves the removed records; 'yes' saves "
        "nothing"}},
      {15, "removed records are not saved", {}},  // a "no" read as one
      {16, "removed records are saved", {}},
      {17,
       "removed records are saved",
       {"an earlier line switched saving on, and no line switches it off"}},
      {18,
       "rule 3: level 0, 9 days or more, no call limit (below 32,500 calls)",
       {"'x' and 4 more letters are no parameter letters: only upper-case A, D and T are read",
        "'Ax' has no digits: it is read as level 0",
        "'Tfive' has no digits: it is read as no call limit"},
       noLimit},
      {19, "rule 4: level 1, 1 day or more, fewer than 1 call", {}},
      {46, "ignored", {"only 30 rules are read"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(note(c.line).understood, c.understood);
    // The lists are compared whole, so a surplus warning fails the case just as a missing one
    // does.
    EXPECT_EQ(warnings(c.line), c.warnings);
    EXPECT_EQ(notes(c.line), c.notes);
  }
}

// An unknown keyword one letter away from a known one (a letter added, left out, changed, or
// two neighbours swapped) names the one that was probably meant; others name none.
TEST(ControlFileKeywords, AKeywordOneLetterAwayNamesTheOneMeant) {
  struct Case {
    const char* keyword;
    const char* meant;  // empty: none
  };
  // "PURGELIMITS2" has two characters too many, and in "MDAXIR" the D has moved two places, so
  // neither is one step from a known keyword and neither gets a suggestion.
  const Case cases[] = {
      {"PURGELIMT", "PURGELIMIT"}, {"pugre", "PURGE"},      {"MAXDIRR", "MAXDIR"},
      {"LOGSTILE", "LOGSTYLE"},    {"CALBACK", "CALLBACK"}, {"CALLERSBS", "CALLERSBBS"},
      {"PURGES", "PURGE"},         {"MAXDRI", "MAXDIR"},    {"XYZZY", ""},
      {"PURGELIMITS2", ""},        {"MDAXIR", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keyword);
    TempDir dir;
    TestHost host;
    RunState state(host.host());
    dir.write("KELDRAN.CTL", std::string(c.keyword) + " 1\r\n");
    ASSERT_EQ(readControlFile(state.run, state.settings, dir.path().string()), StepEnd::ok);
    ASSERT_EQ(state.run.warnings.kept.size(), 1u);
    // The keyword is quoted as the line spells it, "pugre" for instance, while the suggestion is
    // in upper case.
    const std::string expected =
        "unknown keyword " + std::string(c.keyword) +
        (*c.meant ? "; " + std::string(c.meant) + " was probably meant" : std::string());
    EXPECT_EQ(state.run.warnings.kept[0].text, expected);
  }
}

}  // namespace
}  // namespace keldran
