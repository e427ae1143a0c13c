#include "io/temporary_name.h"

namespace keldran {

std::string temporaryFileName(std::string_view name, unsigned long process, int attempt,
                              size_t longest) {
  const std::string suffix = "." + std::to_string(process) + "." + std::to_string(attempt) + ".tmp";
  const size_t room = longest > suffix.size() + 1 ? longest - suffix.size() - 1 : 0;
  if (name.size() > room) {
    size_t cut = room;
    // Back to the start of a character: a continuation byte is 10xxxxxx.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name = name.substr(0, cut);
  }
  return "." + std::string(name) + suffix;
}

}  // namespace keldran
