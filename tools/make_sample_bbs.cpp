// Writes a sample BBS tree into a new or empty directory.
//
//   make-sample-bbs [--largest] [--users N] [--areas N] [--callers N] [--callbacks N]
//                   [--extensions] DIR
//   make-sample-bbs --help
//
// Without options it writes the small sample tree. With any option it writes a generated tree
// for measuring whole runs: --largest takes the largest tree the program accepts (4500 users,
// 2000 message areas, 1,000,000 caller records, 20,000 call-back lines), and the size options
// change one of those figures; --extensions gives every user an entry in the extension file.
#include <charconv>
#include <filesystem>
#include <iostream>
#include <string_view>

#include "platform/platform.h"
#include "tools/sample/sample_bbs.h"

namespace {

constexpr std::string_view usage =
    "usage: make-sample-bbs [--largest] [--users N] [--areas N] [--callers N] [--callbacks N] "
    "[--extensions] DIR\n";

template <typename Number>
bool parseNumber(std::string_view text, Number& value) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc{} && end == text.data() + text.size() && value >= 0;
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  using keldran::sample::TreeSize;
  TreeSize size = keldran::sample::largestTree;
  bool generated = false;
  fs::path dir;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    const bool hasValue = i + 1 < argc;
    bool good = true;
    if (argument == "--help" || argument == "-h") {
      std::cout << usage;
      return 0;
    }
    if (argument == "--largest") {
      generated = true;
    } else if (argument == "--extensions") {
      size.extensions = true;
    } else if (argument == "--users" && hasValue) {
      good = parseNumber(argv[++i], size.users);
    } else if (argument == "--areas" && hasValue) {
      good = parseNumber(argv[++i], size.areas);
    } else if (argument == "--callers" && hasValue) {
      good = parseNumber(argv[++i], size.callerRecords);
    } else if (argument == "--callbacks" && hasValue) {
      good = parseNumber(argv[++i], size.callbackLines);
    } else if (!argument.empty() && argument[0] != '-' && dir.empty() && i + 1 == argc) {
      dir = argv[i];
      continue;
    } else {
      good = false;
    }
    if (!good) {
      std::cerr << usage;
      return 2;
    }
    generated = true;
  }
  if (dir.empty()) {
    std::cerr << usage;
    return 2;
  }
  try {
    if (fs::exists(dir) && !fs::is_empty(dir)) {
      std::cerr << "make-sample-bbs: " << dir.string() << " exists and is not empty\n";
      return 2;
    }
    fs::create_directories(dir);
    const keldran::LocalTime today = keldran::systemClock().now();
    if (generated) {
      keldran::sample::writeGeneratedBbs(dir, today, size);
    } else {
      keldran::sample::writeSampleBbs(dir, today);
    }
  } catch (const std::exception& error) {
    std::cerr << "make-sample-bbs: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
