/*
 * Feeds word lists to parseCommandLine and checks the CommandLine that comes back: the chosen
 * action, the directory text, the option to blame and the switches. The parser's verdict is a
 * value, so no test needs a process or a file. Dates are checked twice, directly through asOfDate
 * for the accepted range and then through the parser, whose result commandLineErrorText turns into
 * the message for the user.
 */
#include "driver/command_line.h"

#include <gtest/gtest.h>

namespace keldran {
namespace {

TEST(CommandLine, OptionsComeFirstAndTheRestIsTheDirectory) {
  // htmlFile has a default so that rows without a page can leave it out; the loop still compares
  // it, and so proves that no page was set.
  struct Case {
    std::vector<std::string> words;
    Action action;
    std::string argument;
    std::string badOption;
    std::string htmlFile = {};
  };
  // Some rows fix precedence: an unknown option beats --help, --help beats --version, and
  // --version beats --preview. When several words are wrong, the first is the one named, as with
  // --frobnicate before --also.
  const Case cases[] = {
      {{}, Action::run, "", ""},
      {{"c:\\max"}, Action::run, "c:\\max", ""},
      {{"C:\\BBS", "ONE", "TWO"}, Action::run, "C:\\BBS ONE TWO", ""},  // joined as ever
      {{"--preview", "c:\\max"}, Action::preview, "c:\\max", ""},
      {{"--dry-run"}, Action::preview, "", ""},
      // A known option after the first other word is plainly misplaced; an unknown one is part
      // of the directory, as before, and "--" makes any word part of it.
      {{"dir", "--preview"}, Action::misplaced, "dir --preview", "--preview"},
      {{"dir", "x", "-q"}, Action::misplaced, "dir x -q", "-q"},
      {{"dir", "--html=p.html"}, Action::misplaced, "dir --html=p.html", "--html=p.html"},
      {{"dir", "--frob"}, Action::run, "dir --frob", ""},
      {{"--", "--preview"}, Action::run, "--preview", ""},
      {{"--", "dir", "--preview"}, Action::run, "dir --preview", ""},
      {{"--preview", "--", "--", "x"}, Action::preview, "-- x", ""},
      {{"--version", "--help"}, Action::help, "", ""},
      {{"--version", "-h"}, Action::help, "", ""},
      {{"--preview", "--version"}, Action::version, "", ""},
      {{"--help", "--frobnicate", "--also"}, Action::badOption, "", "--frobnicate"},
      {{"--PREVIEW"}, Action::badOption, "", "--PREVIEW"},
      {{"-p"}, Action::run, "-p", ""},  // one dash is no option but -q and -h: a directory
      {{"-Q"}, Action::run, "-Q", ""},
      // The page's file is taken as written, and asking for it is a preview.
      {{"--html", "Page.html", "c:\\max"}, Action::preview, "c:\\max", "", "Page.html"},
      {{"--html=/tmp/My Page.html", "--preview"}, Action::preview, "", "", "/tmp/My Page.html"},
      {{"--html", "--", "dir"}, Action::preview, "dir", "", "--"},  // the next word is the file
      {{"--html"}, Action::badOption, "", "--html"},
      {{"--html=", "dir"}, Action::badOption, "dir", "--html="},
      {{"--html", "p.html", "--help"}, Action::help, "", "", "p.html"},
      {{"--check", "dir"}, Action::check, "dir", ""},
      {{"--check", "--preview"}, Action::conflict, "", "--check"},
      {{"--check", "--json"}, Action::conflict, "", "--check"},
      {{"--summary", "--preview"}, Action::conflict, "", "--summary"},
      {{"--json"}, Action::conflict, "", "--json"},
      {{"--as-of", "2027-01-15"}, Action::conflict, "", "--as-of"},  // a run takes today
      {{"--as-of"}, Action::badOption, "", "--as-of"},
  };
  for (const Case& c : cases) {
    const CommandLine line = parseCommandLine(c.words);
    std::string words;
    for (const std::string& word : c.words) words += word + " ";
    // The joined words label a failure, since the rows have no names of their own.
    SCOPED_TRACE(words);
    EXPECT_EQ(line.action, c.action);
    EXPECT_EQ(line.argument, c.argument);
    EXPECT_EQ(line.badOption, c.badOption);
    EXPECT_EQ(line.htmlFile, c.htmlFile);
  }
}

// The switches each option sets, and --json standing for the whole output.
TEST(CommandLine, QuietSummaryJsonAndTheDateOfAPreview) {
  // The same variable takes a whole new result each time, so no switch carries over from the parse
  // before.
  CommandLine line = parseCommandLine({"-q", "--summary", "dir"});
  EXPECT_EQ(line.action, Action::run);
  EXPECT_TRUE(line.quiet && line.summary && !line.json);
  line = parseCommandLine({"--summary", "--json"});
  EXPECT_EQ(line.action, Action::run);
  EXPECT_TRUE(line.quiet && line.json) << "--json implies --quiet";
  line = parseCommandLine({"--json", "--html", "p.html", "--as-of=2024-02-29"});
  EXPECT_EQ(line.action, Action::preview);
  // An assertion that stops the test, because the next line dereferences the optional date.
  ASSERT_TRUE(line.asOf);
  // Packs the date into one number so that a single comparison covers it: 2024 * 10000 + 2 * 100 +
  // 29 = 20240229.
  EXPECT_EQ(line.asOf->year * 10000 + line.asOf->month * 100 + line.asOf->day, 20240229);
  line = parseCommandLine({"--check", "-q", "--as-of", "1980-01-01", "dir"});
  EXPECT_EQ(line.action, Action::check);
  EXPECT_TRUE(line.quiet && line.asOf);
}

// A DOS file date holds the year as seven bits counted from 1980, so the last year is 1980 + 127 =
// 2107. 2000-02-29 is good because a century divisible by 400 is a leap year.
TEST(CommandLine, AsOfTakesTheDaysAFileCanStore) {
  for (const char* good : {"1980-01-01", "2107-12-31", "2000-02-29", "2026-12-22"}) {
    EXPECT_TRUE(asOfDate(good)) << good;
  }
  // Covers both ends of the range, days and months that don't exist, and near misses in form:
  // single digits, a short year, slashes and trailing text.
  for (const char* bad :
       {"1979-12-31", "2108-01-01", "2023-02-29", "1900-02-29", "2026-13-01", "2026-04-31",
        "2026-00-10", "2026-1-5", "26-01-05", "2026/01/05", "2026-01-05x", "", "today"}) {
    EXPECT_FALSE(asOfDate(bad)) << bad;
  }
  // A date that is present but out of range is a conflict, whereas --as-of with no word after it
  // is a bad option. The result must keep the rejected text, because the message quotes it.
  const CommandLine line = parseCommandLine({"--preview", "--as-of", "2108-01-01"});
  EXPECT_EQ(line.action, Action::conflict);
  EXPECT_EQ(commandLineErrorText(dosEdition, line),
            "option '--as-of' needs a date from 1980-01-01 to 2107-12-31 as YYYY-MM-DD, not "
            "'2108-01-01'; see 'keldran --help'");
}

}  // namespace
}  // namespace keldran
