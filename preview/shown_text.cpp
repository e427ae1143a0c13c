/*
 * Both conversions replace control bytes first and turn the result into UTF-8 second, so the
 * filter sees only source bytes.
 */
#include "preview/shown_text.h"

#include <cstdint>

#include "io/console.h"
#include "io/text.h"
#include "platform/host_text.h"

namespace keldran {

std::string shownText(std::string_view cp437) {
  std::string text;
  text.reserve(cp437.size());
  for (char c : printableText(cp437)) {
    const auto byte = static_cast<uint8_t>(c);
    // ASCII bytes are already UTF-8; a higher one grows, as 0x82 (é) becomes C3 A9, so the text
    // can outgrow the reserve.
    if (byte < 0x80) {
      text += c;
    } else {
      text += cp437ToUtf8(byte);
    }
  }
  return text;
}

std::string shownHostPath(std::string_view hostPath) {
  return hostTextToUtf8(printableText(hostPath));
}

}  // namespace keldran
