// Whole runs as the driver steers them: its own stops in the control-file and parameter-file
// steps, and which of the later steps run.
#include <gtest/gtest.h>

#include "purge/user_record.h"
#include "tests/program/program_runner.h"
#include "tests/program/sample_tree.h"
#include "tests/support/test_support.h"

namespace keldran::testing {
namespace {

// The status text of the first frame (row 6, from column 7), as the plain dump shows it.
std::string firstStatus(const std::vector<std::string>& lines) {
  // A screen of fewer than six lines gives an empty text, so the comparison fails instead of
  // reading past the end.
  return lines.size() > 5 ? screenText(lines[5], 7) : "";
}

TEST(ControlRun, MissingControlFileShowsUsageAndEnds255) {
  TempDir dir;
  ProgramResult run = runProgram(KELDRAN_PROGRAM, {}, dir.path());
  EXPECT_EQ(run.exitCode, 255);
  EXPECT_EQ(run.standardError,
            "keldran: Keldran Control File Not Found: " + (dir / "KELDRAN.CTL").string() + "\n");
  auto lines = screenLines(run.standardOutput);
  // Asserted, not expected: the checks below index up to lines[19].
  ASSERT_EQ(lines.size(), 20u);
  // Captured output is the plain dump, so it holds no escape sequence, bell or carriage return.
  EXPECT_EQ(run.standardOutput.find('\x1b'), std::string::npos);
  EXPECT_EQ(run.standardOutput.find('\a'), std::string::npos);
  EXPECT_EQ(run.standardOutput.find('\r'), std::string::npos);
  // The box characters take several bytes each in UTF-8, so the border is built from strings: a
  // corner, 78 dashes and a corner make 80 columns.
  std::string titleTop = "┌";
  for (int i = 0; i < 78; ++i) titleTop += "─";
  EXPECT_EQ(lines[0], titleTop + "┐");
  EXPECT_NE(lines[1].find("Keldran v1.01"), std::string::npos);
  // Only the first 30 characters, the length of the message, are compared; what follows it in the
  // row is left out.
  EXPECT_EQ(firstStatus(lines).substr(0, 30), "Keldran Control File Not Found");
  EXPECT_EQ(lines[8], "  USAGE: KELDRAN <drive:path>");
  EXPECT_EQ(lines[9], "  Where <drive:\\path> is the full path to the KELDRAN.CTL file.");
  EXPECT_EQ(lines[19], "Keldran: End [255]");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{}) << "nothing is written";
}

TEST(ControlRun, NoPurgeRuleIsLoggedAndEnds255) {
  TempDir dir;
  // LOGSTYLE 1 gives the "  Keld: " form of the log lines checked below, where the tests without
  // it look for " KELD ".
  dir.write("KELDRAN.CTL", "LOGFILE " + (dir / "KELD.LOG").string() + "\r\nLOGSTYLE 1\r\n");
  ProgramResult run = runProgram(KELDRAN_PROGRAM, {dir.path().string()}, "/");
  EXPECT_EQ(run.exitCode, 255);
  auto lines = screenLines(run.standardOutput);
  EXPECT_EQ(firstStatus(lines).substr(0, 34), "Nothing to Do? - Check Your Config");
  const std::string log = dir.readText("KELD.LOG");
  // The "* " after the line end is the start of the next log line, so the message must end there
  // with nothing added.
  EXPECT_NE(log.find("  Keld: Nothing to Do? - Check Your Config\r\n* "), std::string::npos);
  // The expected ending is 21 characters: 8 for "  Keld: ", 9 for "End [255]" and 4 for the two
  // line ends.
  EXPECT_EQ(log.substr(log.size() - 21), "  Keld: End [255]\r\n\r\n");
}

TEST(ControlRun, RuleWithoutDaysIsReportedAsControlFileNotFound) {
  TempDir dir;
  dir.write("keldran.ctl", "PURGE A10\r\n");
  ProgramResult run = runProgram(KELDRAN_PROGRAM, {"."}, dir.path());
  EXPECT_EQ(run.exitCode, 255);
  // The 31st character is the blank after the message: the screen shows the bare text even though
  // the file exists and it is the rule in it that lacks its D value.
  EXPECT_EQ(firstStatus(screenLines(run.standardOutput)).substr(0, 31),
            "Keldran Control File Not Found ");
}

TEST(ControlRun, NumberTooLargeNamesTheBuildInTheMessage) {
  struct Case {
    const char* program;
    const char* message;
  };
  // The two programs differ here only in the letter after "#". Each gets a directory of its own,
  // so the log checked holds no message from the other.
  for (const Case& c : {Case{KELDRAN_PROGRAM, "Program Error #D2001:0006 Occured"},
                        Case{KELDRANP_PROGRAM, "Program Error #P2001:0006 Occured"}}) {
    TempDir dir;
    // LOGFILE stands before the bad rule, and the log it names still receives the message although
    // reading the control file fails.
    dir.write("KELDRAN.CTL", "LOGFILE " + (dir / "KELD.LOG").string() + "\r\nPURGE A10 D40000\r\n");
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
  // The second run uses the same directory and control file. MAXIMUS now has a value, but no
  // max.prm was written, so the run gets one stop further.
  run = runProgram(KELDRAN_PROGRAM, {dir.path().string()}, "/",
                   {{"MAXIMUS", (dir / "max.prm").string()}});
  EXPECT_EQ(run.exitCode, 255);
  EXPECT_EQ(firstStatus(screenLines(run.standardOutput)).substr(0, 22), "MAX.PRM file NOT found");
  // Read once after both runs: finding both messages also shows that the second run added to the
  // log and did not replace it.
  const std::string log = dir.readText("KELD.LOG");
  EXPECT_NE(log.find("KELD Cannot Find Environment 'MAXIMUS'\r\n"), std::string::npos);
  EXPECT_NE(log.find("KELD MAX.PRM file NOT found\r\n"), std::string::npos);
}

// The argument may name the control file itself, in whatever case it and the file are spelled.
TEST(ControlRun, ArgumentMayNameTheControlFileItself) {
  struct Case {
    const char* onDisk;
    const char* argument;
  };
  // In the last pair every letter differs in case between the disk and the argument, so an exact
  // comparison of names could not find the file.
  const Case cases[] = {{"KELDRAN.CTL", "KELDRAN.CTL"},
                        {"keldran.ctl", "keldran.ctl"},
                        {"Keldran.Ctl", "kELDRAN.cTL"}};
  for (const Case& c : cases) {
    TempDir dir;
    dir.write(c.onDisk, "PURGE A10 D30\r\n");
    ProgramResult run = runProgram(KELDRAN_PROGRAM, {(dir / c.argument).string()}, "/");
    EXPECT_EQ(run.exitCode, 255);
    // Read, it leads on to the next stop: no BBS directory is named.
    EXPECT_EQ(run.standardError, "keldran: Cannot Find Environment 'MAXIMUS'\n") << c.onDisk;
  }
}

// A sample BBS tree in `dir` with its control file replaced by `control`.
void writeSampleTree(const TempDir& dir, const std::string& control) {
  // The sample brings a keldran.ctl of its own, so it has to be written first; in the other order
  // it would replace `control`.
  writeSample(dir);
  dir.write("keldran.ctl", control);
}

// What a status frame shows: the frame of step `step` (0 for the control-file frame).
std::string frameText(const std::vector<std::string>& lines, int step) {
  // Each further step's frame lies two rows lower and five columns further right: step 0 is
  // lines[5] from column 7, as in firstStatus, and step 3 is lines[11] from column 22. A frame
  // that was never drawn reads as empty.
  const size_t row = static_cast<size_t>(5 + 2 * step);
  return lines.size() > row ? screenText(lines[row], 7 + 5 * step) : "";
}

TEST(ControlRun, NothingToPurgeRemovesTheLeftOverWorkFileAndEndsZero) {
  TempDir dir;
  writeSampleTree(dir, "MAXDIR .\r\nPURGE A999 D1\r\n");
  // The first two users only: the sample's later ones include one marked for removal.
  Bytes userFile = dir.read("user.bbs");
  userFile.resize(2 * userRecord::size);
  dir.write("user.bbs", userFile);
  // Stands for the work file of a run that was cut short; it has to go even though this run writes
  // no new user file.
  dir.write("user.$$$", "left over");
  ProgramResult run = runProgram(KELDRAN_PROGRAM, {}, dir.path());  // no argument: here
  EXPECT_EQ(run.exitCode, 0);
  auto lines = screenLines(run.standardOutput);
  // The blank after "Current" is compared too, so the message must end there.
  EXPECT_EQ(frameText(lines, 1).substr(0, 36), "No Purged Needed - user.BBS Current ");
  EXPECT_EQ(lines[19], "Keldran: End [0]");
  EXPECT_FALSE(dir.has("user.$$$"));
  // No backup and an unchanged user file together show that the file was not replaced, not even by
  // an equal copy.
  EXPECT_FALSE(dir.has("user.bak"));
  EXPECT_TRUE(dir.read("user.bbs") == userFile);
  const std::string log = dir.readText("max.log");
  EXPECT_NE(log.find(" KELD No Purged Needed - user.BBS Current\r\n* "), std::string::npos) << log;
}

// Each follow-on task runs only under its own setting; the caller log and the call-back file
// are left alone when CALLERSBBS is 0 and no CALLBACK line is given.
TEST(ControlRun, FollowOnTasksRunOnlyWhenConfigured) {
  TempDir dir;
  writeSampleTree(dir, "MAXDIR .\r\nPURGE A10 D30 T5\r\nPURGE A30 D365\r\nCALLERSBBS 0\r\n");
  // Taken before the run, to be compared byte for byte after it.
  const Bytes callers = dir.read("callers.bbs");
  const Bytes callback = dir.read("callback.dat");
  ProgramResult run = runProgram(KELDRAN_PROGRAM, {"."}, dir.path());
  EXPECT_EQ(run.exitCode, 0);
  // Shows that the purge did its work, so the untouched files below are not just the result of a
  // run with nothing to do.
  EXPECT_TRUE(dir.has("user.bak")) << "users were purged";
  EXPECT_TRUE(dir.read("callers.bbs") == callers);
  EXPECT_TRUE(dir.read("callback.dat") == callback);
  // The .prg files are the backups these two steps make, so their absence shows that neither step
  // replaced its file.
  EXPECT_FALSE(dir.has("callers.prg"));
  EXPECT_FALSE(dir.has("callback.prg"));
  auto lines = screenLines(run.standardOutput);
  // Step 3 is the last frame expected; with both later tasks off, the row of step 4 must stay
  // empty.
  EXPECT_NE(frameText(lines, 3), "") << "the off-line reader step ran";
  EXPECT_EQ(frameText(lines, 4), "") << "no fourth task";
}

TEST(ControlRun, FailedCallerLogTrimmingSkipsTheCallBackFile) {
  TempDir dir;
  writeSampleTree(dir,
                  "MAXDIR .\r\nPURGE A10 D30 T5\r\nPURGE A30 D365\r\nCALLERSBBS 30\r\n"
                  "CALLBACK .\r\n");
  dir.write("callers.prg", "an old backup");
  // On POSIX systems deleting a file depends on the rights of its directory, not on the file's own
  // bits, so the refusal this test needs comes from the program's own check for read-only files.
  std::filesystem::permissions(dir / "callers.prg",  // read-only: cannot be deleted
                               std::filesystem::perms::owner_read |
                                   std::filesystem::perms::group_read |
                                   std::filesystem::perms::others_read);
  const Bytes callers = dir.read("callers.bbs");
  const Bytes callback = dir.read("callback.dat");
  ProgramResult run = runProgram(KELDRAN_PROGRAM, {"."}, dir.path());
  EXPECT_EQ(run.exitCode, 255);
  auto lines = screenLines(run.standardOutput);
  // Frame 4 is the caller log's here. Error 75 arises while the old backup is being cleared away,
  // before callers.bbs is touched, which is why that file must be unchanged below.
  EXPECT_EQ(frameText(lines, 4).substr(0, 39), "Path/Filename Error #D2008:0075 Occured");
  EXPECT_EQ(frameText(lines, 5), "") << "the call-back step did not start";
  EXPECT_EQ(lines[19], "Keldran: End [255]");
  EXPECT_TRUE(dir.read("callers.bbs") == callers);
  EXPECT_TRUE(dir.read("callback.dat") == callback);
  EXPECT_FALSE(dir.has("callback.prg"));
  const std::string log = dir.readText("max.log");
  // The pattern runs on into the "* " of the next line, so the message must be a whole line with
  // another after it.
  const size_t message = log.rfind(" KELD Path/Filename Error #D2008:0075 Occured\r\n* ");
  // The arithmetic below means nothing if the message was not found.
  ASSERT_NE(message, std::string::npos) << log;
  // Only the length of this text is used, since the real date and time vary; the letters hold
  // their places.
  const std::string closing = "* dd Mon hh:mm:ss KELD End [255]\r\n\r\n";
  // 47 is the message line without the "* " of the next: 6 for " KELD ", 39 for the message and 2
  // for the line end. What remains must be as long as the closing line, 36 characters, so no line
  // of a later step fits between.
  EXPECT_EQ(log.size() - (message + 47), closing.size()) << "the closing line comes next";
  EXPECT_TRUE(log.ends_with(" KELD End [255]\r\n\r\n")) << log;
}

}  // namespace
}  // namespace keldran::testing
