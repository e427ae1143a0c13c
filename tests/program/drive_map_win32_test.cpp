// On Windows drive letters name the real drives: the Linux drive map is ignored, and the sysop
// is told so once, while the run itself goes on as without it.
#include <gtest/gtest.h>

#include "tests/program/program_runner.h"
#include "tests/support/test_support.h"

namespace keldran::testing {
namespace {

TEST(DriveMapOnWindows, IsIgnoredWithOneLineOnStandardError) {
  TempDir dir;
  ProgramResult plain = runProgram(KELDRAN_PROGRAM, {}, dir.path());
  ProgramResult mapped = runProgram(
      KELDRAN_PROGRAM, {}, dir.path(),
      {{"KELDRAN_DRIVE_C", "C:\\ELSEWHERE"}, {"KELDRAN_DRIVE_M", "M:\\"}, {"KELDRAN_DRIVE_N", ""}});
  EXPECT_EQ(plain.standardError, "");
  EXPECT_EQ(mapped.standardError,
            "keldran: KELDRAN_DRIVE_C, KELDRAN_DRIVE_M ignored: on Windows a drive letter names "
            "the drive itself\n");
  EXPECT_EQ(mapped.exitCode, plain.exitCode);
  EXPECT_EQ(mapped.standardOutput, plain.standardOutput);
}

}  // namespace
}  // namespace keldran::testing
