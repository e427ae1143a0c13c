#include "driver/command_line.h"

#include <gtest/gtest.h>

namespace keldran {
namespace {

TEST(CommandLine, OptionsComeFirstAndTheRestIsTheDirectory) {
  struct Case {
    std::vector<std::string> words;
    Action action;
    std::string argument;
    std::string badOption;
    std::string htmlFile = {};
  };
  const Case cases[] = {
      {{}, Action::run, "", ""},
      {{"c:\\max"}, Action::run, "c:\\max", ""},
      {{"C:\\BBS", "ONE", "TWO"}, Action::run, "C:\\BBS ONE TWO", ""},  // joined as ever
      {{"--preview", "c:\\max"}, Action::preview, "c:\\max", ""},
      {{"--dry-run"}, Action::preview, "", ""},
      {{"dir", "--preview"}, Action::run, "dir --preview", ""},  // after the first other word
      {{"--", "--preview"}, Action::run, "--preview", ""},
      {{"--preview", "--", "--", "x"}, Action::preview, "-- x", ""},
      {{"--version", "--help"}, Action::help, "", ""},
      {{"--preview", "--version"}, Action::version, "", ""},
      {{"--help", "--frobnicate", "--also"}, Action::badOption, "", "--frobnicate"},
      {{"--PREVIEW"}, Action::badOption, "", "--PREVIEW"},
      {{"-p"}, Action::run, "-p", ""},  // one dash is no option: a directory, as before
      // The page's file is taken as written, and asking for it is a preview.
      {{"--html", "Page.html", "c:\\max"}, Action::preview, "c:\\max", "", "Page.html"},
      {{"--html=/tmp/My Page.html", "--preview"}, Action::preview, "", "", "/tmp/My Page.html"},
      {{"--html", "--", "dir"}, Action::preview, "dir", "", "--"},  // the next word is the file
      {{"--html"}, Action::badOption, "", "--html"},
      {{"--html=", "dir"}, Action::badOption, "dir", "--html="},
      {{"--html", "p.html", "--help"}, Action::help, "", "", "p.html"},
  };
  for (const Case& c : cases) {
    const CommandLine line = parseCommandLine(c.words);
    std::string words;
    for (const std::string& word : c.words) words += word + " ";
    SCOPED_TRACE(words);
    EXPECT_EQ(line.action, c.action);
    EXPECT_EQ(line.argument, c.argument);
    EXPECT_EQ(line.badOption, c.badOption);
    EXPECT_EQ(line.htmlFile, c.htmlFile);
  }
}

}  // namespace
}  // namespace keldran
