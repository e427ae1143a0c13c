// Host text on Windows: the program holds it in the OEM code page (see wide_text_win32.h).
#include "platform/host_text.h"

#include "platform/wide_text_win32.h"

namespace keldran {

std::string hostTextToUtf8(std::string_view hostText) {
  return narrowText(wideText(hostText), CP_UTF8);
}

}  // namespace keldran
