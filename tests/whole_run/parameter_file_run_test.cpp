// Whole runs that stop on a damaged parameter file: the driver traps the failure, shows and logs
// it, and ends with 255.
#include <gtest/gtest.h>

#include <string>

#include "driver/run.h"
#include "tests/support/parameter_image.h"
#include "tests/support/test_support.h"

namespace keldran {
namespace {

using testing::prmImage;
using testing::TempDir;
using testing::TestHost;
using testing::typicalImage;
using namespace testing::parameterWord;

TEST(ParameterFileRun, StringWithoutNulEndsTheRun) {
  TempDir dir;
  TestHost t;
  dir.write("KELDRAN.CTL", "MAXDIR " + dir.path().string() + "/\r\nPURGE A10 D30\r\n");
  dir.write("MAX.PRM",
            prmImage(900, {{logWord, (dir / "LOG").string()}, {userWord, std::string(300, 'u')}}));
  EXPECT_EQ(runKeldran(t.host(), dir.path().string()), 255);
  EXPECT_NE(t.console.plainText().find("Program Error #D2002:0005 Occured"), std::string::npos)
      << t.console.plainText();
  EXPECT_NE(dir.readText("LOG").find("Program Error #D2002:0005 Occured\r\n"), std::string::npos);
}

// A failure that the driver itself meets (here opening a name with a wildcard, which the
// existence test accepts) is trapped with the driver's location and ends the run with 255.
TEST(ParameterFileRun, FailureWhileOpeningIsTheDriversOwn) {
  TempDir dir;
  TestHost t;
  t.environment["MAXIMUS"] = (dir / "*.PRM").string();
  dir.write("KELDRAN.CTL", "LOGFILE " + (dir / "LOG").string() + "\r\nPURGE A10 D30\r\n");
  dir.write("MAX.PRM", typicalImage());
  EXPECT_EQ(runKeldran(t.host(), dir.path().string()), 255);
  EXPECT_EQ(t.console.rowText(6).substr(6, 34), "Program Error #D1001:0064 Occured ");
  EXPECT_NE(dir.readText("LOG").find("KELD Program Error #D1001:0064 Occured\r\n"),
            std::string::npos);
}

}  // namespace
}  // namespace keldran
