#include "config/number_text.h"

#include "io/failure.h"

namespace keldran {

int64_t readNumber(std::string_view text, int64_t minimum, int64_t maximum) {
  constexpr int64_t limit = int64_t{1} << 31;
  size_t at = text.find_first_not_of(" \t\n");
  if (at == std::string_view::npos) return 0;
  bool negative = false;
  if (text[at] == '+' || text[at] == '-') {
    negative = text[at] == '-';
    ++at;
  }
  int64_t magnitude = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    magnitude = magnitude * 10 + (text[at] - '0');
    if (magnitude >= limit) fail(code::overflow);
  }
  int64_t value = negative ? -magnitude : magnitude;
  if (value < minimum || value > maximum) fail(code::overflow);
  return value;
}

}  // namespace keldran
