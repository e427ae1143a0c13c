#include "platform/host_text.h"

#include <gtest/gtest.h>

namespace keldran {
namespace {

// UTF-8 stays as it is; every ill-formed sequence becomes U+FFFD, one for each longest start of
// a character, so that what follows it is read afresh.
TEST(HostText, IllFormedUtf8BecomesReplacementCharacters) {
  const std::string bad = "\uFFFD";
  struct Case {
    std::string host;
    std::string shown;
  };
  const Case cases[] = {
      {"/srv/bbs", "/srv/bbs"},
      {"/srv/caf\xC3\xA9/\xE2\x82\xAC/\xF0\x9F\x98\x80", "/srv/caf\u00E9/\u20AC/\U0001F600"},
      {"a\xFF"
       "b\xFE",
       "a" + bad + "b" + bad},
      {"\x80\xBF", bad + bad},                      // continuation bytes without a lead
      {"\xC0\xAF\xC1\xBF", bad + bad + bad + bad},  // overlong forms of two bytes
      {"\xE0\x80\xAF", bad + bad + bad},            // overlong form of three bytes
      {"\xED\xA0\x80", bad + bad + bad},            // a surrogate
      {"\xF4\x90\x80\x80", bad + bad + bad + bad},  // above U+10FFFF
      {"\xF5\x80", bad + bad},
      {"\xE2\x82x", bad + "x"},      // cut short before another character
      {"x\xF0\x9F\x98", "x" + bad},  // cut short at the end
      {"\xC3\xC3\xA9", bad + "\u00E9"},
  };
  for (const Case& c : cases) EXPECT_EQ(hostTextToUtf8(c.host), c.shown) << c.host;
}

}  // namespace
}  // namespace keldran
