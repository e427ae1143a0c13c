// Host text on Linux: bytes that are meant as UTF-8, whatever the file system holds.
#include "platform/host_text.h"

#include <cstdint>

namespace keldran {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";  // U+FFFD

// How many bytes a character that begins with `lead` takes, and the range its second byte must
// lie in (the later ones lie in 0x80..0xBF); 0 when `lead` begins no character.
struct Lead {
  int length;
  uint8_t secondLow;
  uint8_t secondHigh;
};

Lead leadOf(uint8_t lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
  if (lead == 0xE0) return {3, 0xA0, 0xBF};  // no overlong form
  if (lead == 0xED) return {3, 0x80, 0x9F};  // no surrogate
  if (lead >= 0xE1 && lead <= 0xEF) return {3, 0x80, 0xBF};
  if (lead == 0xF0) return {4, 0x90, 0xBF};  // no overlong form
  if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};
  if (lead == 0xF4) return {4, 0x80, 0x8F};  // nothing above U+10FFFF
  return {0, 0, 0};
}

}  // namespace

std::string hostTextToUtf8(std::string_view hostText) {
  std::string text;
  text.reserve(hostText.size());
  size_t at = 0;
  while (at < hostText.size()) {
    const auto lead = static_cast<uint8_t>(hostText[at]);
    if (lead < 0x80) {
      text += static_cast<char>(lead);
      ++at;
      continue;
    }
    const Lead expected = leadOf(lead);
    // The bytes that may belong to this character: the lead, then each one that fits.
    size_t fitting = 1;
    while (expected.length > 0 && fitting < static_cast<size_t>(expected.length) &&
           at + fitting < hostText.size()) {
      const auto next = static_cast<uint8_t>(hostText[at + fitting]);
      const uint8_t low = fitting == 1 ? expected.secondLow : uint8_t{0x80};
      const uint8_t high = fitting == 1 ? expected.secondHigh : uint8_t{0xBF};
      if (next < low || next > high) break;
      ++fitting;
    }
    if (expected.length > 0 && fitting == static_cast<size_t>(expected.length)) {
      text.append(hostText.substr(at, fitting));
    } else {
      text += replacement;
    }
    at += fitting;
  }
  return text;
}

}  // namespace keldran
