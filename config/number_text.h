// Numbers written in text, read as the control file's values are read.
#pragma once

#include <cstdint>
#include <string_view>

namespace keldran {

// Leading spaces, tabs and line feeds skipped, an optional sign, then decimal digits up to the
// first other character; no digits give 0. A magnitude of 2^31 or more, or a value outside
// [minimum, maximum], fails with code 6.
int64_t readNumber(std::string_view text, int64_t minimum, int64_t maximum);

// True when readNumber finds a digit in `text`: false for "", "thirty" and "-x", which read as 0.
bool hasDigits(std::string_view text);

inline int16_t readInt16(std::string_view text) {
  return static_cast<int16_t>(readNumber(text, INT16_MIN, INT16_MAX));
}
inline int32_t readInt32(std::string_view text) {
  return static_cast<int32_t>(readNumber(text, INT32_MIN, INT32_MAX));
}

}  // namespace keldran
