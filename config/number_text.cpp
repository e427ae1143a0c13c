#include "config/number_text.h"

#include "io/failure.h"

namespace keldran {

namespace {

// Where the digits of a number in `text` begin (after the blanks and the sign); `negative` is set
// by the sign.
size_t digitsStart(std::string_view text, bool& negative) {
  size_t at = text.find_first_not_of(" \t\n");
  negative = false;
  if (at == std::string_view::npos) return text.size();
  if (text[at] == '+' || text[at] == '-') {
    negative = text[at] == '-';
    ++at;
  }
  return at;
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

int64_t readNumber(std::string_view text, int64_t minimum, int64_t maximum) {
  constexpr int64_t limit = int64_t{1} << 31;
  bool negative = false;
  size_t at = digitsStart(text, negative);
  int64_t magnitude = 0;
  for (; at < text.size() && isDigit(text[at]); ++at) {
    magnitude = magnitude * 10 + (text[at] - '0');
    if (magnitude >= limit) fail(code::overflow);
  }
  int64_t value = negative ? -magnitude : magnitude;
  if (value < minimum || value > maximum) fail(code::overflow);
  return value;
}

bool hasDigits(std::string_view text) {
  bool negative = false;
  const size_t at = digitsStart(text, negative);
  return at < text.size() && isDigit(text[at]);
}

}  // namespace keldran
