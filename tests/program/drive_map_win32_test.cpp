// On Windows drive letters name the real drives: the Linux drive map is ignored, and the sysop
// is told so once, while the run itself goes on as without it.
#include <gtest/gtest.h>

#include "tests/program/program_runner.h"
#include "tests/support/test_support.h"

namespace keldran::testing {
namespace {

// The line is a warning, held while the run goes on and written before the run's own line.
TEST(DriveMapOnWindows, IsIgnoredWithOneLineOnStandardError) {
  const std::map<std::string, std::string> driveMap = {
      {"KELDRAN_DRIVE_C", "C:\\ELSEWHERE"}, {"KELDRAN_DRIVE_M", "M:\\"}, {"KELDRAN_DRIVE_N", ""}};
  for (const auto& [program, name] :
       {std::pair{KELDRAN_PROGRAM, "keldran"}, std::pair{KELDRANP_PROGRAM, "keldranp"}}) {
    TempDir dir;
    ProgramResult plain = runProgram(program, {}, dir.path());
    ProgramResult mapped = runProgram(program, {}, dir.path(), driveMap);
    EXPECT_TRUE(plain.standardError.starts_with(std::string(name) + ": Keldran Control File"))
        << plain.standardError;
    EXPECT_EQ(mapped.standardError,
              std::string(name) +
                  ": warning: KELDRAN_DRIVE_C, KELDRAN_DRIVE_M ignored: on Windows a drive letter "
                  "names "
                  "the drive itself\n" +
                  plain.standardError);
    EXPECT_EQ(mapped.exitCode, plain.exitCode);
    EXPECT_EQ(mapped.standardOutput, plain.standardOutput);
  }
}

}  // namespace
}  // namespace keldran::testing
