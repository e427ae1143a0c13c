// Writes the sample BBS tree into a new or empty directory.
//
//   make-sample-bbs DIR
#include <filesystem>
#include <iostream>

#include "platform/platform.h"
#include "tools/sample/sample_bbs.h"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  if (argc != 2 || argv[1][0] == '-') {
    std::cerr << "usage: make-sample-bbs DIR\n";
    return 2;
  }
  const fs::path dir = argv[1];
  try {
    if (fs::exists(dir) && !fs::is_empty(dir)) {
      std::cerr << "make-sample-bbs: " << dir.string() << " exists and is not empty\n";
      return 2;
    }
    fs::create_directories(dir);
    keldran::sample::writeSampleBbs(dir, keldran::systemClock().now());
  } catch (const std::exception& error) {
    std::cerr << "make-sample-bbs: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
