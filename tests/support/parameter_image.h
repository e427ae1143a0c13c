// MAX.PRM images for the tests: the 829-byte parameter block and a string heap.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "config/parameter_file.h"
#include "io/bytes.h"
#include "tests/support/test_support.h"

namespace keldran::testing {

// Word offsets of the parameter block that name strings of the heap.
namespace parameterWord {
inline constexpr size_t userWord = 563;
inline constexpr size_t logWord = 565;
inline constexpr size_t offlineWord = 787;
inline constexpr size_t areaWord = 823;
inline constexpr size_t callerWord = 827;
}  // namespace parameterWord

// A MAX.PRM image: the 829-byte block, then a string heap at `heapBase` holding the given
// strings (each NUL-ended), with each word pointing at its string.
inline Bytes prmImage(uint16_t heapBase,
                      const std::vector<std::pair<size_t, std::string>>& strings) {
  Bytes image(heapBase, 0);
  image.resize(std::max<size_t>(image.size(), parameterBlockSize), 0);
  putU16(image, 2, heapBase);
  size_t heapOffset = 0;
  for (const auto& [word, text] : strings) {
    putU16(image, word, static_cast<uint16_t>(heapOffset));
    image.resize(std::max(image.size(), heapBase + heapOffset + text.size() + 1), 0);
    std::copy(text.begin(), text.end(), image.begin() + static_cast<long>(heapBase + heapOffset));
    heapOffset += text.size() + 1;
  }
  return image;
}

inline Bytes typicalImage() {
  using namespace parameterWord;
  return prmImage(1000, {{userWord, "C:\\Max\\User"},
                         {logWord, "C:\\Max\\Max.Log"},
                         {offlineWord, "OLR\\"},
                         {areaWord, "C:\\Max\\Area"},
                         {callerWord, "C:\\Max\\Callers"}});
}

}  // namespace keldran::testing
