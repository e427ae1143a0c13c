// Reading the plain screen dump that a program writes when its output is not a terminal; the
// same on every host.
#include <cstdint>
#include <sstream>

#include "tests/program/program_runner.h"

namespace keldran::testing {

std::vector<std::string> screenLines(const std::string& dump) {
  std::vector<std::string> lines;
  std::istringstream in(dump);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string screenText(const std::string& line, int column) {
  size_t at = 0;
  for (int c = 1; c < column && at < line.size(); ++c) {
    const auto lead = static_cast<uint8_t>(line[at]);
    at += lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  }
  return at < line.size() ? line.substr(at) : std::string();
}

}  // namespace keldran::testing
