/*
 * Looks a name up as a view, with no string built for it, and gives an empty string where it is
 * missing.
 */
#include "io/environment.h"

namespace keldran {

std::string environmentValue(const Environment& environment, std::string_view name) {
  auto found = environment.find(name);
  return found == environment.end() ? std::string() : found->second;
}

}  // namespace keldran
