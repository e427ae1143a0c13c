// The standard-error line on Windows: the host path as Windows gives it and the reason in the
// system's own words, and the run's exit code kept when the screen cannot be written.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>

#include "io/failure.h"
#include "platform/platform.h"
#include "tests/program/program_runner.h"
#include "tests/program/sample_tree.h"
#include "tests/support/test_support.h"

namespace keldran::testing {
namespace {

namespace fs = std::filesystem;

TEST(FailureLineOnWindows, NamesTheWindowsPathAndTheSystemsReason) {
  TempDir dir;
  writeSample(dir);
  dir.write("user.bak", "old");
  // Windows refuses to delete a read-only file with ERROR_ACCESS_DENIED, which gives the run a
  // removal failure whose reason is known beforehand.
  ASSERT_TRUE(::SetFileAttributesW((dir / "user.bak").c_str(), FILE_ATTRIBUTE_READONLY));
  ProgramResult run = runProgram(KELDRANP_PROGRAM, {"."}, dir.path());
  EXPECT_EQ(run.exitCode, 255);
  const std::string reason = systemErrorText(ERROR_ACCESS_DENIED);
  // The expected line below is built from this same text, so an empty reason, a bare error number
  // or a doubled full stop would match there unnoticed.
  EXPECT_FALSE(reason.empty() || reason.starts_with("Windows error") || reason.ends_with("."))
      << reason;
  EXPECT_EQ(run.standardError, "keldranp: cannot remove " + (dir / "user.bak").string() + ": " +
                                   reason + " (Path/Filename Error #P2004:0075)\n");
  EXPECT_EQ(dir.readText("user.bak"), "old");
}

TEST(FailureLineOnWindows, AScreenThatCannotBeWrittenKeepsTheRunsExitCode) {
  // Each kind of unusable output gets a fresh tree, since a run changes the one it works on.
  for (Output output : {Output::closedPipe, Output::closed}) {
    TempDir dir;
    writeSample(dir);
    ProgramResult run = runProgram(KELDRAN_PROGRAM, {"."}, dir.path(), {}, {.output = output});
    EXPECT_EQ(run.exitCode, 0);
    const std::string prefix = "keldran: the screen could not be written to standard output: ";
    EXPECT_TRUE(run.standardError.starts_with(prefix)) << run.standardError;
    // The 1 is for the closing newline: a line that stopped right after the prefix would have
    // exactly this size and fail.
    EXPECT_GT(run.standardError.size(), prefix.size() + 1) << "a reason follows";
    EXPECT_EQ(run.standardError.find("Windows error"), std::string::npos) << run.standardError;
    // The log must close with the same code 0 that the process returned.
    EXPECT_TRUE(dir.readText("max.log").ends_with(" KELD End [0]\r\n\r\n"));
  }
}

}  // namespace
}  // namespace keldran::testing
