// The host's own text for a system error number, on POSIX hosts.

#include <cstring>

#include "platform/platform.h"

namespace keldran {

std::string systemErrorText(int systemError) {
  // One thread, and the text is copied at once.
  return std::strerror(systemError);
}

}  // namespace keldran
