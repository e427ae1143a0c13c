// Whole runs that end in the control-file and parameter-file steps.
#include <gtest/gtest.h>

#include "tests/program/program_runner.h"
#include "tests/support/test_support.h"

namespace keldran::testing {
namespace {

// The status text of the first frame (row 6, from column 7), as the plain dump shows it.
std::string firstStatus(const std::vector<std::string>& lines) {
  return lines.size() > 5 ? screenText(lines[5], 7) : "";
}

TEST(ControlRun, MissingControlFileShowsUsageAndEnds255) {
  TempDir dir;
  ProgramResult run = runProgram(KELDRAN_PROGRAM, {}, dir.path());
  EXPECT_EQ(run.exitCode, 255);
  EXPECT_EQ(run.standardError, "");
  auto lines = screenLines(run.standardOutput);
  ASSERT_EQ(lines.size(), 20u);
  EXPECT_EQ(run.standardOutput.find('\x1b'), std::string::npos);
  EXPECT_EQ(run.standardOutput.find('\a'), std::string::npos);
  EXPECT_EQ(run.standardOutput.find('\r'), std::string::npos);
  EXPECT_EQ(lines[0], "┌" + [] { std::string s; for (int i = 0; i < 78; ++i) s += "─"; return s; }() + "┐");
  EXPECT_NE(lines[1].find("Keldran v1.01"), std::string::npos);
  EXPECT_EQ(firstStatus(lines).substr(0, 30), "Keldran Control File Not Found");
  EXPECT_EQ(lines[8], "  USAGE: KELDRAN <drive:path>");
  EXPECT_EQ(lines[9], "  Where <drive:\\path> is the full path to the KELDRAN.CTL file.");
  EXPECT_EQ(lines[19], "Keldran: End [255]");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{}) << "nothing is written";
}

TEST(ControlRun, NoPurgeRuleIsLoggedAndEnds255) {
  TempDir dir;
  dir.write("KELDRAN.CTL", "LOGFILE " + (dir / "KELD.LOG").string() + "\r\nLOGSTYLE 1\r\n");
  ProgramResult run = runProgram(KELDRAN_PROGRAM, {dir.path().string()}, "/");
  EXPECT_EQ(run.exitCode, 255);
  auto lines = screenLines(run.standardOutput);
  EXPECT_EQ(firstStatus(lines).substr(0, 34), "Nothing to Do? - Check Your Config");
  const std::string log = dir.readText("KELD.LOG");
  EXPECT_NE(log.find("  Keld: Nothing to Do? - Check Your Config\r\n* "), std::string::npos);
  EXPECT_EQ(log.substr(log.size() - 21), "  Keld: End [255]\r\n\r\n");
}

TEST(ControlRun, RuleWithoutDaysIsReportedAsControlFileNotFound) {
  TempDir dir;
  dir.write("keldran.ctl", "PURGE A10\r\n");
  ProgramResult run = runProgram(KELDRAN_PROGRAM, {"."}, dir.path());
  EXPECT_EQ(run.exitCode, 255);
  EXPECT_EQ(firstStatus(screenLines(run.standardOutput)).substr(0, 31),
            "Keldran Control File Not Found ");
}

TEST(ControlRun, NumberTooLargeNamesTheBuildInTheMessage) {
  struct Case {
    const char* program;
    const char* message;
  };
  for (const Case& c : {Case{KELDRAN_PROGRAM, "Program Error #D2001:0006 Occured"},
                        Case{KELDRANP_PROGRAM, "Program Error #P2001:0006 Occured"}}) {
    TempDir dir;
    dir.write("KELDRAN.CTL",
              "LOGFILE " + (dir / "KELD.LOG").string() + "\r\nPURGE A10 D40000\r\n");
    ProgramResult run = runProgram(c.program, {dir.path().string()}, "/");
    EXPECT_EQ(run.exitCode, 255);
    auto lines = screenLines(run.standardOutput);
    EXPECT_EQ(firstStatus(lines).substr(0, 33), c.message);
    EXPECT_EQ(lines[19], "Keldran: End [255]");
    const std::string log = dir.readText("KELD.LOG");
    EXPECT_NE(log.find(std::string(" KELD ") + c.message + "\r\n"), std::string::npos) << log;
  }
}

TEST(ControlRun, ParameterFileMissingOrUnnamed) {
  TempDir dir;
  dir.write("KELDRAN.CTL", "LOGFILE " + (dir / "KELD.LOG").string() + "\r\nPURGE A10 D30\r\n");
  ProgramResult run = runProgram(KELDRAN_PROGRAM, {dir.path().string()}, "/");
  EXPECT_EQ(run.exitCode, 255);
  EXPECT_EQ(firstStatus(screenLines(run.standardOutput)).substr(0, 33),
            "Cannot Find Environment 'MAXIMUS'");
  run = runProgram(KELDRAN_PROGRAM, {dir.path().string()}, "/",
                   {{"MAXIMUS", (dir / "max.prm").string()}});
  EXPECT_EQ(run.exitCode, 255);
  EXPECT_EQ(firstStatus(screenLines(run.standardOutput)).substr(0, 22), "MAX.PRM file NOT found");
  const std::string log = dir.readText("KELD.LOG");
  EXPECT_NE(log.find("KELD Cannot Find Environment 'MAXIMUS'\r\n"), std::string::npos);
  EXPECT_NE(log.find("KELD MAX.PRM file NOT found\r\n"), std::string::npos);
}

}  // namespace
}  // namespace keldran::testing
