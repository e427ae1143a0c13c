/*
 * Checks the error line put together from a build letter, a location number and an error code, and
 * the scopes that supply the location. The code alone picks the wording, and its last four digits
 * follow the colon.
 */
#include "run/error_text.h"

#include <gtest/gtest.h>

namespace keldran {
namespace {

TEST(ErrorText, ClassLocationAndPaddedCode) {
  struct Case {
    int code;
    int location;
    const char* text;
  };
  const Case cases[] = {
      {5, 2002, "Program Error #D2002:0005"},
      {6, 2001, "Program Error #D2001:0006"},
      {53, 2004, "Path/Filename Error #D2004:0053"},
      {75, 2006, "Path/Filename Error #D2006:0075"},
      {76, 1001, "Path/Filename Error #D1001:0076"},
      {70, 2004, "Drive Access Error #D2004:0070"},
      {24, 2008, "Drive Access Error #D2008:0024"},
      {61, 2007, "Drive Access Error #D2007:0061"},
      {58, 2004, "Program Error #D2004:0058"},
      {62, 2007, "Program Error #D2007:0062"},
      {7, 1001, "Program Error #D1001:0007"},
      {12345, 3001, "Program Error #D3001:2345"},  // only the last four digits fit
  };
  for (const Case& c : cases) {
    EXPECT_EQ(errorText('D', c.code, c.location), c.text) << c.code;
  }
}

TEST(ErrorText, EveryDriveAccessCodeAndTheLongestMessageFitsTheStatusLine) {
  for (int code : {24, 25, 57, 61, 68, 70, 71, 72}) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(errorText('D', code, 2004).rfind("Drive Access Error #D", 0), 0u) << code;
  }
  // The path message has 31 characters and the suffix 8, so 39 of 46 are used.
  EXPECT_LE((errorText('P', 53, 2004) + " Occured").size(), 46u);
}

TEST(ErrorText, BuildLetterNamesTheEdition) {
  EXPECT_EQ(errorText(os2Edition.buildLetter, 5, 2002), "Program Error #P2002:0005");
  EXPECT_EQ(errorText(dosEdition.buildLetter, 5, 2002), "Program Error #D2002:0005");
}

TEST(LocationScope, FailureKeepsTheInnermostNumber) {
  LocationScope outer{Location::controlFile};
  try {
    LocationScope inner{Location::controlValue};
    fail(code::overflow);
  } catch (const StepFailure& failure) {
    // Unwinding has already ended the inner scope here, so the failure must carry 2003 itself.
    EXPECT_EQ(failure.locationNumber, 2003);
    EXPECT_EQ(failure.errorCode, 6);
  }
  EXPECT_EQ(LocationScope::current(), 2001);  // the inner scope ended with the unwinding
}

}  // namespace
}  // namespace keldran
